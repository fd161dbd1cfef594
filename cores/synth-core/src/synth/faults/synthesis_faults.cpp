/*
 * Turns render faults, their nested causes and related enums into readable debug text, and checks
 * that an oscillator's numerics suit its source. Structs are written through Fields, variants
 * through std::visit, and enums through name tables or switches. The debug_form overloads call one
 * another, so a fault prints as one nested line, from the instrument location down to the
 * innermost failure. Field and case names are string literals, so renaming a member leaves the
 * text unchanged.
 */
#include "velmora/synth/faults/synthesis_faults.hpp"

#include <charconv>
#include <string_view>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Shortest round-trip text; a whole number keeps a ".0" so it still reads as a float.
std::string float_text(double v) {
    char buffer[40];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // The letters cover the forms that must stay as they are: "1e+30" has an e, "inf" and "nan"
    // have an n. So 3.0 is printed as "3" and becomes "3.0", while 0.5 is left alone.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Builds text such as "Name { a: 1, b: 2 }" by chained calls, with the fields in call order.
// Values are inserted as given, without quoting, so nested structs need no special handling.
class Fields {
public:
    explicit Fields(std::string_view name) : text_(name) {}
    Fields& add(std::string_view name, const std::string& value) {
        // The first field opens the brace and later ones add a comma. first_ also tells done()
        // whether there is a brace to close, so a struct without fields prints as its bare name.
        text_ += first_ ? " { " : ", ";
        first_ = false;
        text_ += name;
        text_ += ": ";
        text_ += value;
        return *this;
    }
    // Floating-point values must go through float_text() first. A bare double would convert to an
    // integer here, and 0.5 would print as 0.
    Fields& add(std::string_view name, std::uint64_t value) { return add(name, std::to_string(value)); }
    std::string done() { return first_ ? text_ : text_ + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

std::string wrapped(std::string_view name, const std::string& inner) {
    return std::string(name) + "(" + inner + ")";
}

template <typename T>
std::string optional_text(const std::optional<T>& value) {
    // A present 3 prints as "Some(3)" and an empty optional as "None", so a missing value cannot
    // be mistaken for zero.
    return value ? wrapped("Some", std::to_string(*value)) : std::string("None");
}

// Gathers the lambdas' call operators into one object, and std::visit picks by the type of the
// active alternative. A variant alternative that no lambda accepts is a compile error, so a new
// fault kind cannot be left out unnoticed.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string debug_form(PhaseMixtureFailure failure) {
    static constexpr std::string_view names[] = {
        "InvalidInterval",         "InvalidTrajectory",      "NonfiniteEnclosure",
        "WorkBudgetExceeded",      "ComponentBudgetExceeded", "BoundaryBudgetExceeded",
        "DepthLimit",              "PrecisionFloor",          "AccuracyNotMet"};
    // The enumerator's numeric value is the index, so the table has to keep the order of those
    // values. A value past the end prints as a number: 9 gives "PhaseMixtureFailure(9)".
    const auto i = static_cast<std::size_t>(failure);
    return i < std::size(names) ? std::string(names[i]) : "PhaseMixtureFailure(" + std::to_string(i) + ")";
}

// A counter shows up in the text only if it is listed here, so a new one needs its own line. Zero
// counters are printed too, which keeps the set of fields the same for each fault.
std::string debug_form(const PhaseMixtureWork& w) {
    return Fields("PhaseMixtureWork")
        .add("candidate_panels", w.candidate_panels)
        .add("stable_panels", w.stable_panels)
        .add("boundary_panels", w.boundary_panels)
        .add("component_attempts", w.component_attempts)
        .add("taylor_preparation_failures", w.taylor_preparation_failures)
        .add("taylor_preflight_refinements", w.taylor_preflight_refinements)
        .add("taylor_completion_attempts", w.taylor_completion_attempts)
        .add("taylor_completion_failures", w.taylor_completion_failures)
        .add("reader_hull_calls", w.reader_hull_calls)
        .add("boundary_admitted_panels", w.boundary_admitted_panels)
        .add("zero_components", w.zero_components)
        .add("affine_attempts", w.affine_attempts)
        .add("affine_component_attempts", w.affine_component_attempts)
        .add("affine_admitted_intervals", w.affine_admitted_intervals)
        .add("affine_harmonics", w.affine_harmonics)
        .add("affine_series_terms", w.affine_series_terms)
        .add("reader_affine_attempts", w.reader_affine_attempts)
        .add("reader_cell_pieces", w.reader_cell_pieces)
        .add("reader_cell_boundaries", w.reader_cell_boundaries)
        .add("reader_affine_admitted_intervals", w.reader_affine_admitted_intervals)
        .add("reader_polynomial_attempts", w.reader_polynomial_attempts)
        .add("reader_polynomial_component_evaluations", w.reader_polynomial_component_evaluations)
        .add("reader_polynomial_radius_evaluations", w.reader_polynomial_radius_evaluations)
        .add("reader_polynomial_admitted_panels", w.reader_polynomial_admitted_panels)
        .add("reader_polynomial_fallbacks", w.reader_polynomial_fallbacks)
        .add("derivative_anchor_builds", w.derivative_anchor_builds)
        .add("derivative_anchor_shifts", w.derivative_anchor_shifts)
        .add("derivative_anchor_completion_attempts", w.derivative_anchor_completion_attempts)
        .add("derivative_anchor_fallbacks", w.derivative_anchor_fallbacks)
        .add("reader_moment_blocks", w.reader_moment_blocks)
        .add("reader_moment_cells", w.reader_moment_cells)
        .add("reader_moment_fallbacks", w.reader_moment_fallbacks)
        .done();
}

std::string debug_form(const PhaseMixtureIntegrationError& e) {
    // With no work details spelled out, an error in interval 2 from 0 to 0.5 reads
    // "PhaseMixtureIntegrationError { failure: DepthLimit, interval_index: 2, begin: 0.0, end:
    // 0.5, work: PhaseMixtureWork { ... } }".
    return Fields("PhaseMixtureIntegrationError")
        .add("failure", debug_form(e.failure))
        .add("interval_index", e.interval_index)
        .add("begin", float_text(e.begin))
        .add("end", float_text(e.end))
        .add("work", debug_form(e.work))
        .done();
}

std::string debug_form(const OscillatorPhaseFault& fault) {
    using namespace phase_fault;
    // The shape of the text follows the content: a case without data prints its bare name, a
    // single wrapped error uses parentheses, and named fields use braces.
    return std::visit(
        Overloaded{
            [](const UnsupportedArithmetic&) { return std::string("UnsupportedArithmetic"); },
            [](const LookupRateMismatch& f) {
                return Fields("LookupRateMismatch")
                    .add("expected", float_text(f.expected))
                    .add("actual", float_text(f.actual))
                    .done();
            },
            [](const Integration& f) { return wrapped("Integration", debug_form(f.error)); },
            [](const Prefilter& f) {
                return Fields("Prefilter").add("interval_index", f.interval_index).add("work", debug_form(f.work)).done();
            },
            [](const Return& f) {
                return Fields("Return").add("failure", debug_form(f.failure)).add("work", debug_form(f.work)).done();
            },
            [](const Bounds& f) {
                return Fields("Bounds").add("failure", debug_form(f.failure)).add("work", debug_form(f.work)).done();
            },
        },
        fault);
}

std::string debug_form(WavetablePreparationError error) {
    static constexpr std::string_view names[] = {"InvalidRate",       "UnsupportedArithmetic", "HarmonicPreparation",
                                                 "TaylorPreparation", "ReaderPreparation",     "NonfiniteBounds"};
    // Same scheme as the other name tables: inserting an enumerator in the middle without moving
    // the names would label later errors wrongly, while one added at the end falls back to its
    // number.
    const auto i = static_cast<std::size_t>(error);
    return i < std::size(names) ? std::string(names[i]) : "WavetablePreparationError(" + std::to_string(i) + ")";
}

std::string debug_form(SourceProgramFault fault) {
    static constexpr std::string_view names[] = {"EventCapacity", "ExternalCommand", "CursorCommit"};
    const auto i = static_cast<std::size_t>(fault);
    return i < std::size(names) ? std::string(names[i]) : "SourceProgramFault(" + std::to_string(i) + ")";
}

std::string debug_form(const RenderFaultCause& cause) {
    using namespace render_fault;
    // Each level adds one wrapper, so an arithmetic fault inside the phase case reads
    // "Phase(UnsupportedArithmetic)".
    return std::visit(Overloaded{
                          [](const Phase& c) { return wrapped("Phase", debug_form(c.fault)); },
                          [](const WavetablePreparation& c) {
                              return wrapped("WavetablePreparation", debug_form(c.error));
                          },
                          [](const NonfiniteSample&) { return std::string("NonfiniteSample"); },
                          [](const WorkOverflow&) { return std::string("WorkOverflow"); },
                          [](const SourceRejected&) { return std::string("SourceRejected"); },
                          [](const SourceProgram& c) { return wrapped("SourceProgram", debug_form(c.fault)); },
                      },
                      cause);
}

std::string debug_form(OscillatorNumerics numerics) {
    // Matching on enumerators, unlike the name tables, does not depend on their numeric values.
    // There is no default label, so a value outside the listed cases leaves the switch and is
    // printed as a number.
    switch (numerics) {
    case OscillatorNumerics::LegacyPoint:
        return "LegacyPoint";
    case OscillatorNumerics::Reconstructed20:
        return "Reconstructed20";
    case OscillatorNumerics::Moment20:
        return "Moment20";
    }
    return "OscillatorNumerics(" + std::to_string(static_cast<int>(numerics)) + ")";
}

std::string debug_form(LfoShape shape) {
    switch (shape) {
    case LfoShape::Sine:
        return "Sine";
    case LfoShape::Triangle:
        return "Triangle";
    }
    return "LfoShape(" + std::to_string(static_cast<int>(shape)) + ")";
}

// Leaves the format to the id type's own to_string, so this text changes with that function.
std::string debug_form(WavetableId id) { return to_string(id); }

std::string debug_form(DecimatorStage stage) {
    static constexpr std::string_view names[] = {"Input",     "Halfband1", "Halfband2",
                                                 "Halfband3", "Halfband4", "FinalReturn"};
    const auto i = static_cast<std::size_t>(stage);
    return i < std::size(names) ? std::string(names[i]) : "DecimatorStage(" + std::to_string(i) + ")";
}

std::string debug_form(const PhaseReturnFailure& failure) {
    return Fields("PhaseReturnFailure").add("stage", debug_form(failure.stage)).add("lane", failure.lane).done();
}

std::string debug_form(const BoundsFailure& failure) {
    using namespace bounds_failure;
    return std::visit(Overloaded{
                          [](const Prefilter& f) {
                              // Only the interval index is given here. The work counters are added
                              // one level up, by the Bounds case of the phase fault.
                              return Fields("Prefilter").add("interval_index", f.interval_index).done();
                          },
                          [](const Return& f) { return wrapped("Return", debug_form(f.failure)); },
                          [](const Output&) { return std::string("Output"); },
                      },
                      failure);
}

// The location fields are optional and are printed even when empty: a bad sample in voice 3 with
// no node or lane reads "InstrumentRenderFault { voice: Some(3), node: None, lane: None, cause:
// NonfiniteSample }".
std::string debug_form(const InstrumentRenderFault& fault) {
    return Fields("InstrumentRenderFault")
        .add("voice", optional_text(fault.voice))
        .add("node", optional_text(fault.node))
        .add("lane", optional_text(fault.lane))
        .add("cause", debug_form(fault.cause))
        .done();
}

// Stops the program when the numerics and the source kind do not go together, since a mismatch
// here is an internal error and not a render fault to report. Reconstructed20 needs an FM source
// and Moment20 a wavetable source; LegacyPoint passes with either flag set or clear.
void check_oscillator_numerics(OscillatorNumerics numerics, bool fm_source, bool wavetable_source) {
    if (numerics == OscillatorNumerics::Reconstructed20 && !fm_source) {
        fatal("internal error: entered unreachable code: compiler restricts Reconstructed20 to FM");
    }
    if (numerics == OscillatorNumerics::Moment20 && !wavetable_source) {
        fatal("internal error: entered unreachable code: compiler restricts Moment20 to wavetables");
    }
}

}  // namespace velmora::synth::modular
