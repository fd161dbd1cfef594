/*
 * Checks value rules of the synth's shared entries: cleaning envelope settings, matching control
 * targets, matching a voice state against its layout, and cloning a shared backing. The matching
 * tests start from a pair that agrees and change one field at a time, so that a wrong answer
 * points at the field that caused it. The clone tests compare payload addresses and counts, and
 * one of them runs in a child process because the code under test ends the process.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/shared_entries.hpp"

namespace velmora::synth::modular {

// Lets a test put the count next to its limit, which no test could reach by making handles one by
// one. It stands outside the unnamed namespace below, since a type in there would be local to this
// translation unit.
struct SharedBackingTestAccess {
    static void set_strong_count(SharedBacking& b, std::int64_t count) { b.set_strong_count(count); }
};

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(EnvelopeSettingsSanitized, EveryFieldFallsBackOrClamps) {
    // NaN and infinity take the field's fallback, and finite values are clamped: 25000 becomes
    // 20000 and -9 becomes -8. The infinite last field gives 0 rather than an upper limit.
    const EnvelopeSettings bad{nan, nan, -inf, 25000.0f, -0.2f, 40000.0f, 9.0f, -9.0f, inf};
    const EnvelopeSettings want{0.0f, 5.0f, 0.0f, 20000.0f, 0.0f, 30000.0f, 8.0f, -8.0f, 0.0f};
    EXPECT_EQ(bad.sanitized(), want);
    // Swaps the kinds of bad value, so fields clamped above now show their fallbacks (150, 0.7 and
    // 250) and the second field shows its upper limit of 20000.
    const EnvelopeSettings odd{-1.0f, 30000.0f, 25000.0f, nan, nan, nan, nan, nan, nan};
    const EnvelopeSettings fixed{0.0f, 20000.0f, 20000.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(odd.sanitized(), fixed);
    const EnvelopeSettings keep{1.0f, nan, 2.0f, 3.0f, 0.5f, 25000.0f, -1.5f, 2.5f, 7.5f};
    // NaN is unequal to itself, so the expected copy needs 5 in place of the NaN attack. The other
    // fields are in range and must come back unchanged, 25000 included, because the sixth field's
    // limit is 30000.
    EnvelopeSettings kept = keep;
    kept.attack = 5.0f;
    EXPECT_EQ(keep.sanitized(), kept);
}

// Indexed kinds (171 to 212) compare their indexes, every other kind ignores them; the scan of
// the parameter tables finds an indexed role's row of that index only.
TEST(ControlTargetMatches, IndexedKindsCompareTheirIndexes) {
    struct Case {
        ControlTarget a, b;
        bool matches;
    };
    const Case cases[] = {
        {{171, 0}, {171, 1}, false}, {{171, 2}, {171, 2}, true}, {{212, 0}, {212, 1}, false},
        {{170, 0}, {170, 9}, true},  {{213, 1}, {213, 4}, true}, {{8, 0}, {8, 5}, true},
        {{3, 0}, {4, 0}, false},     {{171, 1}, {172, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlTarget::matches(c.a, c.b), c.matches) << int(c.a.kind) << "/" << int(c.a.index) << " against "
                                                              << int(c.b.kind) << "/" << int(c.b.index);
        // Matching must not depend on the order of its arguments.
        EXPECT_EQ(ControlTarget::matches(c.b, c.a), c.matches);
    }
    const NodeType partials = NodeKind::additive(3).node_type();
    const auto first = NodeKind::parameter_slot_by_scan(partials, 171, 0);
    const auto second = NodeKind::parameter_slot_by_scan(partials, 171, 1);
    // Both slots must exist before the next line dereferences them.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(second, NodeKind::parameter_slot(partials, 171, 1));
}

TEST(VoiceStateLayoutMatch, TotalsKindsAndBoundaries) {
    // The rows add 30 and 20 to the view's own 50, which gives the total of 100 that the layout
    // must name.
    const std::vector<VoiceStateRow> rows{{0, 30, 0}, {0, 20, 0}};
    const VoiceStateView plain{50, rows, 0, false};  // total 100
    const VoiceStateLayout expected{0, 0, 0, 100, std::nullopt, 100};
    EXPECT_TRUE(VoiceStateLayout::matches(expected, plain));

    VoiceStateView at_total = plain;
    at_total.boundary = 100;  // at the total: no boundary
    EXPECT_TRUE(VoiceStateLayout::matches(expected, at_total));
    // A layout that claims a boundary at 100 must fail, since a boundary at the total counts as
    // none.
    VoiceStateLayout bounded = expected;
    bounded.boundary_flag = 1;
    bounded.boundary_position = 100;
    EXPECT_FALSE(VoiceStateLayout::matches(bounded, at_total));

    VoiceStateView inner = plain;
    inner.boundary = 40;
    bounded.boundary_position = 40;
    EXPECT_TRUE(VoiceStateLayout::matches(bounded, inner));
    EXPECT_FALSE(VoiceStateLayout::matches(expected, inner));
    // The position is compared exactly: 41 against the view's 40 is refused although both lie
    // inside the total.
    bounded.boundary_position = 41;
    EXPECT_FALSE(VoiceStateLayout::matches(bounded, inner));

    // The alternative total takes precedence once it is set: 99 there fails although the ordinary
    // total is right, and 100 there matches although the ordinary total is then 99.
    VoiceStateLayout other_total = expected;
    other_total.alternative_total = 99;
    EXPECT_FALSE(VoiceStateLayout::matches(other_total, plain));
    other_total.total = 99;
    other_total.alternative_total = 100;
    EXPECT_TRUE(VoiceStateLayout::matches(other_total, plain));
    VoiceStateLayout short_end = expected;
    // The end is checked separately, so a correct total does not make up for it.
    short_end.end = 99;
    EXPECT_FALSE(VoiceStateLayout::matches(short_end, plain));

    VoiceStateLayout special = expected;
    special.kind = 1;
    EXPECT_FALSE(VoiceStateLayout::matches(special, plain));
    VoiceStateView special_state = plain;
    special_state.special_form = true;
    EXPECT_TRUE(VoiceStateLayout::matches(special, special_state));
    EXPECT_FALSE(VoiceStateLayout::matches(expected, special_state));

    // In 64 bits, the largest value plus 101 wraps round to exactly 100, the expected total. The
    // match must therefore notice the overflow instead of comparing the wrapped sum.
    const std::vector<VoiceStateRow> huge{{0, std::numeric_limits<std::uint64_t>::max(), 0}, {0, 101, 0}};
    EXPECT_FALSE(VoiceStateLayout::matches(expected, VoiceStateView{0, huge, 0, false}));
}

// Both forms of a further handle share their payload; the plain form is an ordinary reference.
TEST(SharedBackingClone, BothFormsShareTheirPayload) {
    SharedBacking::Payload p{};
    p[3] = std::byte{42};
    const auto plain = std::make_shared<const SharedBacking::Payload>(p);
    const auto plain_twin = SharedBacking::clone(plain);
    EXPECT_EQ(plain.get(), plain_twin.get());
    EXPECT_EQ(plain.use_count(), 2);

    const SharedBacking counted = SharedBacking::from_reservation(std::nullopt, p);
    const SharedBacking counted_twin = SharedBacking::clone(counted);
    // Equal addresses prove sharing, where equal bytes could also come from a copy.
    EXPECT_EQ(&counted.payload(), &counted_twin.payload());
    EXPECT_EQ(counted.strong_count(), 2);
    EXPECT_EQ(counted_twin.payload()[3], std::byte{42});
}

// A further reference to a counted backing stops at the largest count.
TEST(SharedBackingCloneDeath, CountedOverflowStops) {
    // The count starts one below the largest value, so one clone fits and the next would overflow.
    // All of it runs in the child process, so handles with an invented count are not destroyed in
    // the test process. The anchors in the pattern tie it to the complete message.
    EXPECT_DEATH(
        {
            SharedBacking counted = SharedBacking::from_reservation(std::nullopt, SharedBacking::Payload{});
            SharedBackingTestAccess::set_strong_count(counted, std::numeric_limits<std::int64_t>::max() - 1);
            const SharedBacking last = SharedBacking::clone(counted);
            const SharedBacking beyond = SharedBacking::clone(counted);
        },
        "^shared strong-reference count overflow\n$");
}

}  // namespace
}  // namespace velmora::synth::modular
