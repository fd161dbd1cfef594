#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/shared_entries.hpp"

namespace velmora::synth::modular {

struct SharedBackingTestAccess {
    static void set_strong_count(SharedBacking& b, std::int64_t count) { b.set_strong_count(count); }
};

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(EnvelopeSettingsSanitized, EveryFieldFallsBackOrClamps) {
    const EnvelopeSettings bad{nan, nan, -inf, 25000.0f, -0.2f, 40000.0f, 9.0f, -9.0f, inf};
    const EnvelopeSettings want{0.0f, 5.0f, 0.0f, 20000.0f, 0.0f, 30000.0f, 8.0f, -8.0f, 0.0f};
    EXPECT_EQ(bad.sanitized(), want);
    const EnvelopeSettings odd{-1.0f, 30000.0f, 25000.0f, nan, nan, nan, nan, nan, nan};
    const EnvelopeSettings fixed{0.0f, 20000.0f, 20000.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(odd.sanitized(), fixed);
    const EnvelopeSettings keep{1.0f, nan, 2.0f, 3.0f, 0.5f, 25000.0f, -1.5f, 2.5f, 7.5f};
    EnvelopeSettings kept = keep;
    kept.attack = 5.0f;
    EXPECT_EQ(keep.sanitized(), kept);
}

// A further reference to a counted backing stops at the largest count.
TEST(SharedBackingCloneDeath, CountedOverflowStops) {
    EXPECT_DEATH(
        {
            SharedBacking counted = SharedBacking::from_reservation(std::nullopt, SharedBacking::Payload{});
            SharedBackingTestAccess::set_strong_count(counted, std::numeric_limits<std::int64_t>::max() - 1);
            const SharedBacking last = counted;
            const SharedBacking beyond = counted;
        },
        "shared strong-reference count overflow");
}

}  // namespace
}  // namespace velmora::synth::modular
