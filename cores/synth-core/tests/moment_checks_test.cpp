/*
 * Checks that a moment source accepts a sample only when its bank rate is 32 times the sample rate
 * and the SSE control register holds its default arithmetic state. Altered control words last for
 * the scope of a guard object, and the error variant tells which of the two conditions failed.
 */
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "moment_test_support.hpp"
#include "velmora/synth/modular/nodes/moment_checks.hpp"

// The enclosures rely on IEEE rounding: a fast-math build would also set flush-to-zero at start-up.
#if defined(__FAST_MATH__)
#error "the synthesizer must not be built with -ffast-math"
#endif

namespace velmora::synth::modular {
namespace {

using moment_test::ControlWord;

TEST(MomentChecks, TheProcessStartsWithTheDefaultControlState) { EXPECT_TRUE(float_control_default()); }

TEST(MomentChecks, OnlyTheDefaultControlStatePasses) {
    struct Case {
        const char* name;
        unsigned word;
        bool passes;
    };
    // 0x1F80 | 0x3F gives 0x1FBF and still passes, since the status flags only record past
    // exceptions; a changed rounding, denormal or mask bit alters how later arithmetic behaves.
    const Case cases[] = {
        {"default", 0x1F80, true},
        {"sticky flags raised", 0x1F80 | 0x3F, true},
        {"flush to zero", 0x1F80 | 0x8000, false},
        {"denormals are zero", 0x1F80 | 0x0040, false},
        {"round up", 0x1F80 | 0x4000, false},
        {"round toward zero", 0x1F80 | 0x6000, false},
        {"invalid unmasked", 0x1F80 & ~0x0080u, false},
    };
    for (const Case& k : cases) {
        bool passes = false;
        std::expected<void, OscillatorPhaseFault> checked;
        {
            // Results are stored in this block and asserted after it, under the restored word. The
            // bank rate matches here, so only the control state can fail the check.
            const ControlWord word(k.word);
            passes = float_control_default();
            checked = MomentSource::check_sample(32.0 * 48000.0, 48000.0f);
        }
        EXPECT_EQ(passes, k.passes) << k.name;
        EXPECT_EQ(checked.has_value(), k.passes) << k.name;
        if (!k.passes) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_TRUE(std::holds_alternative<phase_fault::UnsupportedArithmetic>(checked.error())) << k.name;
        }
    }
    EXPECT_TRUE(float_control_default());
}

TEST(MomentChecks, ABankOfAnotherRateIsAMismatchCarryingThirtyTwoTimesTheRate) {
    ASSERT_TRUE(MomentSource::check_sample(1536000.0, 48000.0f).has_value());
    const auto wrong = MomentSource::check_sample(1411200.0, 48000.0f);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(std::get<phase_fault::LookupRateMismatch>(wrong.error()),
              (phase_fault::LookupRateMismatch{1536000.0, 1411200.0}));
    // The rate is compared before the control state.
    const ControlWord ftz(0x1F80 | 0x8000);
    // Both conditions fail here: 0 is not 32 × 44100 = 1411200, and flush-to-zero is set.
    const auto both = MomentSource::check_sample(0.0, 44100.0f);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(std::get<phase_fault::LookupRateMismatch>(both.error()), (phase_fault::LookupRateMismatch{1411200.0, 0.0}));
}

}  // namespace
}  // namespace velmora::synth::modular
