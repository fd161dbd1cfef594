/*
 * Describes a failed render as plain values that can be compared and printed. Causes nest from the
 * inside out: an integrator, decimator or bounds failure becomes an alternative of the phase
 * fault, which render_fault::Phase wraps as one alternative of the render cause, and
 * InstrumentRenderFault adds the place. Equality is defaulted at each level, so two faults match
 * only when they hold the same alternatives with equal fields. The debug_form overloads cover the
 * same levels as text, and the last function checks an oscillator's numerics against its source
 * type.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velmora/synth/modular/node_kind.hpp"

namespace velmora::synth::modular {

// Why the phase-reconstruction integrator gave up on an interval.
enum class PhaseMixtureFailure : std::uint8_t {
    // Value 0, and also the default of PhaseMixtureIntegrationError::failure, so an error left
    // unfilled reads as a real invalid interval rather than as no failure.
    InvalidInterval,
    InvalidTrajectory,
    NonfiniteEnclosure,
    WorkBudgetExceeded,
    ComponentBudgetExceeded,
    BoundaryBudgetExceeded,
    DepthLimit,
    PrecisionFloor,
    AccuracyNotMet,
};

// The integrator's work counters; the order is the order fault reports list them in.
struct PhaseMixtureWork {
    std::uint32_t candidate_panels = 0;
    std::uint32_t stable_panels = 0;
    std::uint32_t boundary_panels = 0;
    std::uint32_t component_attempts = 0;
    std::uint32_t taylor_preparation_failures = 0;
    std::uint32_t taylor_preflight_refinements = 0;
    std::uint32_t taylor_completion_attempts = 0;
    std::uint32_t taylor_completion_failures = 0;
    std::uint32_t reader_hull_calls = 0;
    std::uint32_t boundary_admitted_panels = 0;
    // The one 64-bit counter. The ten 32-bit counters before it fill 40 bytes, so it falls on an
    // 8-byte boundary without a gap; the 21 after it bring the fields to 132 bytes, which 8-byte
    // alignment pads to 136. Compare with ==, since a bytewise comparison would also read that
    // padding.
    std::uint64_t zero_components = 0;
    std::uint32_t affine_attempts = 0;
    std::uint32_t affine_component_attempts = 0;
    std::uint32_t affine_admitted_intervals = 0;
    std::uint32_t affine_harmonics = 0;
    std::uint32_t affine_series_terms = 0;
    std::uint32_t reader_affine_attempts = 0;
    std::uint32_t reader_cell_pieces = 0;
    std::uint32_t reader_cell_boundaries = 0;
    std::uint32_t reader_affine_admitted_intervals = 0;
    std::uint32_t reader_polynomial_attempts = 0;
    std::uint32_t reader_polynomial_component_evaluations = 0;
    std::uint32_t reader_polynomial_radius_evaluations = 0;
    std::uint32_t reader_polynomial_admitted_panels = 0;
    std::uint32_t reader_polynomial_fallbacks = 0;
    std::uint32_t derivative_anchor_builds = 0;
    std::uint32_t derivative_anchor_shifts = 0;
    std::uint32_t derivative_anchor_completion_attempts = 0;
    std::uint32_t derivative_anchor_fallbacks = 0;
    std::uint32_t reader_moment_blocks = 0;
    std::uint32_t reader_moment_cells = 0;
    std::uint32_t reader_moment_fallbacks = 0;
    // Work takes part in equality, so two faults with the same failure and interval still differ
    // when one counter differs.
    friend bool operator==(const PhaseMixtureWork&, const PhaseMixtureWork&) = default;
};

struct PhaseMixtureIntegrationError {
    PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;
    std::uint64_t interval_index = 0;
    // Compared as doubles: an error whose begin or end is NaN is not equal even to its own copy,
    // while 0.0 and -0.0 match.
    double begin = 0.0;
    double end = 0.0;
    PhaseMixtureWork work;
    friend bool operator==(const PhaseMixtureIntegrationError&, const PhaseMixtureIntegrationError&) = default;
};

// The stage of the output decimator at which a reconstructed phase did not return.
enum class DecimatorStage : std::uint8_t { Input, Halfband1, Halfband2, Halfband3, Halfband4, FinalReturn };

struct PhaseReturnFailure {
    DecimatorStage stage = DecimatorStage::Input;
    std::uint8_t lane = 0;
    friend bool operator==(const PhaseReturnFailure&, const PhaseReturnFailure&) = default;
};

// Why a wavetable source's sample bounds could not be formed.
namespace bounds_failure {
// Carries no work counters, unlike the phase fault's alternative of the same name, because
// phase_fault::Bounds stores them beside the BoundsFailure.
struct Prefilter {
    std::uint64_t interval_index = 0;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
};
struct Return {
    PhaseReturnFailure failure;
    friend bool operator==(const Return&, const Return&) = default;
};
// Has no fields: which alternative the variant holds is the whole message, so two of these are
// equal.
struct Output {
    friend bool operator==(const Output&, const Output&) = default;
};
}  // namespace bounds_failure

using BoundsFailure = std::variant<bounds_failure::Prefilter, bounds_failure::Return, bounds_failure::Output>;

// The phase-reconstruction fault of one oscillator source.
namespace phase_fault {
// The first alternative of OscillatorPhaseFault, hence what a default-constructed phase fault
// holds; moving another type to the front changes that default.
struct UnsupportedArithmetic {
    friend bool operator==(const UnsupportedArithmetic&, const UnsupportedArithmetic&) = default;
};
struct LookupRateMismatch {
    double expected = 0.0;
    double actual = 0.0;
    friend bool operator==(const LookupRateMismatch&, const LookupRateMismatch&) = default;
};
// Needs no work field of its own, as the error already contains the counters.
struct Integration {
    PhaseMixtureIntegrationError error;
    friend bool operator==(const Integration&, const Integration&) = default;
};
struct Prefilter {
    std::uint64_t interval_index = 0;
    PhaseMixtureWork work;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
};
struct Return {
    PhaseReturnFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Return&, const Return&) = default;
};
struct Bounds {
    BoundsFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
}  // namespace phase_fault

using OscillatorPhaseFault = std::variant<phase_fault::UnsupportedArithmetic, phase_fault::LookupRateMismatch,
                                          phase_fault::Integration, phase_fault::Prefilter, phase_fault::Return,
                                          phase_fault::Bounds>;

enum class WavetablePreparationError : std::uint8_t {
    InvalidRate,
    UnsupportedArithmetic,
    HarmonicPreparation,
    TaylorPreparation,
    ReaderPreparation,
    NonfiniteBounds,
};

enum class SourceProgramFault : std::uint8_t { EventCapacity, ExternalCommand, CursorCommit };

// The cause of an instrument render fault.
namespace render_fault {
// The first alternative of RenderFaultCause. A default InstrumentRenderFault therefore already
// reports Phase holding UnsupportedArithmetic, so "no fault" has to be expressed outside these
// types, for example by an empty optional.
struct Phase {
    OscillatorPhaseFault fault;
    friend bool operator==(const Phase&, const Phase&) = default;
};
struct WavetablePreparation {
    WavetablePreparationError error = WavetablePreparationError::InvalidRate;
    friend bool operator==(const WavetablePreparation&, const WavetablePreparation&) = default;
};
struct NonfiniteSample {
    friend bool operator==(const NonfiniteSample&, const NonfiniteSample&) = default;
};
struct WorkOverflow {
    friend bool operator==(const WorkOverflow&, const WorkOverflow&) = default;
};
struct SourceRejected {
    friend bool operator==(const SourceRejected&, const SourceRejected&) = default;
};
struct SourceProgram {
    SourceProgramFault fault = SourceProgramFault::EventCapacity;
    friend bool operator==(const SourceProgram&, const SourceProgram&) = default;
};
}  // namespace render_fault

using RenderFaultCause =
    std::variant<render_fault::Phase, render_fault::WavetablePreparation, render_fault::NonfiniteSample,
                 render_fault::WorkOverflow, render_fault::SourceRejected, render_fault::SourceProgram>;

// The cause field of an instrument render fault.
using SourceRenderError = RenderFaultCause;

// A render fault with where it happened; a field that does not apply is empty.
struct InstrumentRenderFault {
    // Empty and 0 are different answers: voice 0 is a real voice, and an empty field equals only
    // another empty one.
    std::optional<std::uint8_t> voice;
    std::optional<std::uint32_t> node;
    // Separate from the lane inside a PhaseReturnFailure, which is a plain number and cannot say
    // that no lane applies.
    std::optional<std::uint8_t> lane;
    SourceRenderError cause;
    friend bool operator==(const InstrumentRenderFault&, const InstrumentRenderFault&) = default;
};


// Debug forms as fault texts show them: the type or variant name, then the fields in order.
std::string debug_form(PhaseMixtureFailure failure);
std::string debug_form(const PhaseMixtureWork& work);
std::string debug_form(const PhaseMixtureIntegrationError& error);
std::string debug_form(const OscillatorPhaseFault& fault);
std::string debug_form(WavetablePreparationError error);
std::string debug_form(SourceProgramFault fault);
// Also serves SourceRenderError, which is an alias of the same variant, so a separate overload for
// it would only redeclare this one. A single alternative such as render_fault::WorkOverflow
// converts to the variant and lands here too.
std::string debug_form(const RenderFaultCause& cause);
std::string debug_form(OscillatorNumerics numerics);
std::string debug_form(LfoShape shape);
std::string debug_form(WavetableId id);
std::string debug_form(DecimatorStage stage);
std::string debug_form(const PhaseReturnFailure& failure);
std::string debug_form(const BoundsFailure& failure);
// Empty fields print as None, present ones as Some(value).
std::string debug_form(const InstrumentRenderFault& fault);

// A compiled program may pair Reconstructed20 only with FM sources and Moment20 only with
// wavetable sources; anything else stops the program.
void check_oscillator_numerics(OscillatorNumerics numerics, bool fm_source, bool wavetable_source);

}  // namespace velmora::synth::modular
