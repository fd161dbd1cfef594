/*
 * Turns admission and build errors into text: message gives a readable sentence, debug_form a
 * variant name or structured form. Build errors nest an admission error, and memory errors are
 * passed on to the dsp formatters.
 */
#include "velmora/synth/instrument/contract/errors.hpp"

#include "velmora/dsp/memory_debug.hpp"

namespace velmora::synth {

std::string message(const AdmissionError& error) {
    switch (error.code) {
        case AdmissionErrorCode::Layout: return dsp::message(error.layout);
        // The sizes are left out here; debug_form passes required, retained and limits on.
        case AdmissionErrorCode::LimitExceeded: return "synthesis memory budget exceeded";
        case AdmissionErrorCode::UnsupportedInstrument: return "unsupported instrument";
        case AdmissionErrorCode::UnadmittedAssets: return "instrument assets are not admitted";
        case AdmissionErrorCode::UnadmittedPreparation: return "instrument preparation is not admitted";
    }
    // Reached only when the code holds a value outside the listed enumerators; the switch has no
    // default, so compilers can warn about a newly added one.
    return "unsupported instrument";
}

std::string debug_form(const AdmissionError& error) {
    switch (error.code) {
        // The two budget variants read as the budget's own refusal does.
        case AdmissionErrorCode::Layout: return dsp::debug_form(dsp::SynthesisMemoryError::from_layout(error.layout));
        case AdmissionErrorCode::LimitExceeded:
            return dsp::debug_form(
                dsp::SynthesisMemoryError::limit_exceeded(error.required, error.retained, error.limits));
        case AdmissionErrorCode::UnsupportedInstrument: return "UnsupportedInstrument";
        case AdmissionErrorCode::UnadmittedAssets: return "UnadmittedAssets";
        case AdmissionErrorCode::UnadmittedPreparation: return "UnadmittedPreparation";
    }
    return "AdmissionError";
}

std::string debug_form(const InstrumentBuildError& error) {
    switch (error.code) {
        // The nested error is formatted by the overload above, so one with code UnadmittedAssets
        // reads Resource(UnadmittedAssets).
        case InstrumentBuildErrorCode::Resource: return "Resource(" + debug_form(error.resource) + ")";
        case InstrumentBuildErrorCode::UnsupportedInstrument: return "UnsupportedInstrument";
        case InstrumentBuildErrorCode::IncompatibleTopology: return "IncompatibleTopology";
        case InstrumentBuildErrorCode::WrongSource: return "WrongSource";
        case InstrumentBuildErrorCode::IncompatibleRuntime: return "IncompatibleRuntime";
        case InstrumentBuildErrorCode::InvalidControls: return "InvalidControls";
    }
    return "InstrumentBuildError";
}

}  // namespace velmora::synth
