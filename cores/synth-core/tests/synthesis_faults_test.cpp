/*
 * Checks the debug text of the synthesis fault records, the way shared backing blocks hold and
 * return a memory reservation, and the stops on broken preconditions. The text tests build a
 * record, nest it in the larger fault types and compare the whole string, so a renamed or
 * reordered field shows up at once. The backing tests reserve from a budget, hand the reservation
 * to a block, and watch the budget's usage while shares are copied, moved and dropped. The death
 * tests match the complete message printed before the process ends.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "velmora/dsp/memory_debug.hpp"
#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"

namespace velmora::synth::modular {

namespace {

// Sets the first and last counters of the printed record and one in the middle, so a shifted or
// dropped field changes the text. 1 << 40 is 1099511627776, too large for 32 bits, so a counter
// narrowed on the way to the text would also show.
PhaseMixtureWork counted_work() {
    PhaseMixtureWork w;
    w.candidate_panels = 1;
    w.zero_components = 1ULL << 40;
    w.reader_moment_fallbacks = 32;
    return w;
}

// Must list the counters in printed order and agree with counted_work(): the three values set
// there appear here and the others stay 0. A new counter needs an entry here as well.
const std::string work_text =
    "PhaseMixtureWork { candidate_panels: 1, stable_panels: 0, boundary_panels: 0, component_attempts: 0, "
    "taylor_preparation_failures: 0, taylor_preflight_refinements: 0, taylor_completion_attempts: 0, "
    "taylor_completion_failures: 0, reader_hull_calls: 0, boundary_admitted_panels: 0, "
    "zero_components: 1099511627776, affine_attempts: 0, affine_component_attempts: 0, "
    "affine_admitted_intervals: 0, affine_harmonics: 0, affine_series_terms: 0, reader_affine_attempts: 0, "
    "reader_cell_pieces: 0, reader_cell_boundaries: 0, reader_affine_admitted_intervals: 0, "
    "reader_polynomial_attempts: 0, reader_polynomial_component_evaluations: 0, "
    "reader_polynomial_radius_evaluations: 0, reader_polynomial_admitted_panels: 0, "
    "reader_polynomial_fallbacks: 0, derivative_anchor_builds: 0, derivative_anchor_shifts: 0, "
    "derivative_anchor_completion_attempts: 0, derivative_anchor_fallbacks: 0, reader_moment_blocks: 0, "
    "reader_moment_cells: 0, reader_moment_fallbacks: 32 }";

TEST(SynthesisFaultRecordsTest, DebugFormsNameVariantsAndFieldsInOrder) {
    // Both bounds are exact in binary, so their text has no rounding digits. The whole number 1.0
    // must keep its ".0" when printed.
    const PhaseMixtureIntegrationError integration{PhaseMixtureFailure::DepthLimit, 7, 0.25, 1.0, counted_work()};
    const std::string integration_text = "PhaseMixtureIntegrationError { failure: DepthLimit, interval_index: 7, "
                                         "begin: 0.25, end: 1.0, work: " + work_text + " }";
    struct Case {
        std::string actual;
        std::string expected;
    };
    // Variants without data print as a bare name, wrapped values in parentheses, and named fields
    // in braces. Rows that pass {} for the work counters build their expected text with
    // debug_form(PhaseMixtureWork{}), so they check only the nesting; the spelling of the counters
    // themselves is pinned by the work_text row.
    const Case cases[] = {
        {dsp::debug_form(dsp::SynthesisMemoryError::from_layout(dsp::StorageError::CapacityOverflow)),
         "Layout(CapacityOverflow)"},
        {dsp::debug_form(dsp::SynthesisMemoryError::limit_exceeded({96, 1}, {10, 2}, {100, 3})),
         "LimitExceeded { required: StorageSize { bytes: 96, allocations: 1 }, retained: StorageSize { bytes: 10, "
         "allocations: 2 }, limits: ResourceLimits { maximum_bytes: 100, maximum_allocations: 3 } }"},
        {debug_form(PhaseMixtureFailure::InvalidInterval), "InvalidInterval"},
        {debug_form(PhaseMixtureFailure::BoundaryBudgetExceeded), "BoundaryBudgetExceeded"},
        {debug_form(PhaseMixtureFailure::AccuracyNotMet), "AccuracyNotMet"},
        {debug_form(counted_work()), work_text},
        {debug_form(integration), integration_text},
        {debug_form(OscillatorPhaseFault{phase_fault::UnsupportedArithmetic{}}), "UnsupportedArithmetic"},
        {debug_form(OscillatorPhaseFault{phase_fault::LookupRateMismatch{48000.0, 44100.5}}),
         "LookupRateMismatch { expected: 48000.0, actual: 44100.5 }"},
        {debug_form(OscillatorPhaseFault{phase_fault::Integration{integration}}),
         "Integration(" + integration_text + ")"},
        {debug_form(OscillatorPhaseFault{phase_fault::Prefilter{3, {}}}),
         "Prefilter { interval_index: 3, work: " + debug_form(PhaseMixtureWork{}) + " }"},
        {debug_form(OscillatorPhaseFault{phase_fault::Return{{DecimatorStage::Halfband2, 5}, {}}}),
         "Return { failure: PhaseReturnFailure { stage: Halfband2, lane: 5 }, work: " + debug_form(PhaseMixtureWork{}) +
             " }"},
        {debug_form(OscillatorPhaseFault{phase_fault::Bounds{bounds_failure::Output{}, {}}}),
         "Bounds { failure: Output, work: " + debug_form(PhaseMixtureWork{}) + " }"},
        {debug_form(OscillatorPhaseFault{phase_fault::Bounds{bounds_failure::Prefilter{4}, {}}}),
         "Bounds { failure: Prefilter { interval_index: 4 }, work: " + debug_form(PhaseMixtureWork{}) + " }"},
        {debug_form(RenderFaultCause{render_fault::Phase{phase_fault::UnsupportedArithmetic{}}}),
         "Phase(UnsupportedArithmetic)"},
        {debug_form(RenderFaultCause{render_fault::WavetablePreparation{WavetablePreparationError::NonfiniteBounds}}),
         "WavetablePreparation(NonfiniteBounds)"},
        {debug_form(RenderFaultCause{render_fault::WavetablePreparation{WavetablePreparationError::InvalidRate}}),
         "WavetablePreparation(InvalidRate)"},
        {debug_form(RenderFaultCause{render_fault::NonfiniteSample{}}), "NonfiniteSample"},
        {debug_form(RenderFaultCause{render_fault::WorkOverflow{}}), "WorkOverflow"},
        {debug_form(RenderFaultCause{render_fault::SourceRejected{}}), "SourceRejected"},
        {debug_form(RenderFaultCause{render_fault::SourceProgram{SourceProgramFault::CursorCommit}}),
         "SourceProgram(CursorCommit)"},
        {debug_form(RenderFaultCause{render_fault::SourceProgram{SourceProgramFault::EventCapacity}}),
         "SourceProgram(EventCapacity)"},
        {debug_form(OscillatorNumerics::LegacyPoint), "LegacyPoint"},
        {debug_form(OscillatorNumerics::Reconstructed20), "Reconstructed20"},
        {debug_form(OscillatorNumerics::Moment20), "Moment20"},
        {debug_form(LfoShape::Sine), "Sine"},
        {debug_form(LfoShape::Triangle), "Triangle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Marks the byte at index 63 as well as the first, so a payload that was copied only in part is
// noticed. The value initialisation leaves the bytes between them zero.
SharedBacking::Payload payload_of(std::byte first) {
    SharedBacking::Payload p{};
    p[0] = first;
    p[63] = std::byte{0x5a};
    return p;
}

TEST(SharedBackingTest, TheLastDropGivesTheReservationBackOnce) {
    const dsp::SynthesisMemoryBudget budget({1024, 8});
    auto reservation = budget.reserve(SharedBacking::layout());
    // An assertion rather than an expectation, because the next block dereferences the
    // reservation.
    ASSERT_TRUE(reservation.has_value());
    {
        // The reservation moves into the block, which now answers for it: the budget must show
        // exactly one layout in use, however many shares follow.
        const SharedBacking first = SharedBacking::from_reservation(std::move(*reservation), payload_of(std::byte{7}));
        EXPECT_EQ(budget.in_use(), SharedBacking::layout());
        SharedBacking second = first;
        // The move passes on the share held by second without adding one, so first and third make
        // 2. The emptied second is still destroyed at the end of the scope and must not give up a
        // share again.
        SharedBacking third(std::move(second));
        EXPECT_EQ(first.strong_count(), 2);
        EXPECT_EQ(third.payload()[0], std::byte{7});
        EXPECT_EQ(third.payload()[63], std::byte{0x5a});
        {
            SharedBacking fourth = third;
            // Assigns a share of the block that fourth already holds. One share is dropped and one
            // taken, so the count stays at 3; a missed release would give 4.
            fourth = first;
            EXPECT_EQ(first.strong_count(), 3);
        }
        // Dropping fourth leaves two shares alive, so nothing may return to the budget yet.
        EXPECT_EQ(budget.in_use(), SharedBacking::layout());
    }
    // With first and third gone the usage must be exactly zero, which fails both when the
    // reservation is kept and when it is subtracted more than once.
    EXPECT_EQ(budget.in_use(), (dsp::StorageSize{0, 0}));
}

TEST(SharedBackingTest, BlockWithoutReservationOwnsNothing) {
    // A block can exist with no reservation behind it. It still counts its one share, and the
    // layout, being static, does not depend on any block.
    const SharedBacking b = SharedBacking::from_reservation(std::nullopt, payload_of(std::byte{1}));
    EXPECT_EQ(b.strong_count(), 1);
    EXPECT_EQ(SharedBacking::layout(), (dsp::StorageSize{96, 1}));
}

class SharedBackingDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test program again for the child process and runs the test
    // up to the death statement, instead of continuing straight from a fork. Code placed before
    // such a statement therefore runs in the child too.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SharedBackingDeathTest, AWrongShareStopsWithItsFixedText) {
    const dsp::SynthesisMemoryBudget budget({4096, 8});
    const dsp::StorageSize exact = SharedBacking::layout();
    // Each wrong size differs in one member only, 88 bytes with 1 allocation and 96 bytes with 2,
    // so both members have to be compared.
    for (const dsp::StorageSize wrong : {dsp::StorageSize{exact.bytes - 8, 1}, dsp::StorageSize{exact.bytes, 2}}) {
        // The budget of 4096 bytes and 8 allocations covers both wrong sizes, so the stop comes
        // from the block and not from reserve. For the first size the text reads "(88, 1) != (96,
        // 1)", and the anchors allow nothing else on stderr.
        EXPECT_DEATH(
            {
                auto r = budget.reserve(wrong);
                (void)SharedBacking::from_reservation(std::move(*r), {});
            },
            "^shared backing must consume its exact reserved layout: \\(" + std::to_string(wrong.bytes) + ", " +
                std::to_string(wrong.allocations) + "\\) != \\(" + std::to_string(exact.bytes) + ", 1\\)\n$");
    }
}

TEST_F(SharedBackingDeathTest, NumericsOutsideTheirSourcesStop) {
    // The accepted combinations come first and must return: Reconstructed20 with the first flag,
    // Moment20 with the second, LegacyPoint with neither. The death cases below swap the flags of
    // the first two.
    check_oscillator_numerics(OscillatorNumerics::Reconstructed20, true, false);
    check_oscillator_numerics(OscillatorNumerics::Moment20, false, true);
    check_oscillator_numerics(OscillatorNumerics::LegacyPoint, false, false);
    EXPECT_DEATH(check_oscillator_numerics(OscillatorNumerics::Reconstructed20, false, true),
                 "^internal error: entered unreachable code: compiler restricts Reconstructed20 to FM\n$");
    EXPECT_DEATH(check_oscillator_numerics(OscillatorNumerics::Moment20, true, false),
                 "^internal error: entered unreachable code: compiler restricts Moment20 to wavetables\n$");
}

}  // namespace
}  // namespace velmora::synth::modular
