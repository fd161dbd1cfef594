#include "velmora/synth/instrument/contract/errors.hpp"

namespace velmora::synth {

std::string debug_form(const AdmissionError& error) {
    switch (error.code) {
        case AdmissionErrorCode::Layout: return "Layout";
        case AdmissionErrorCode::LimitExceeded: return "LimitExceeded";
        case AdmissionErrorCode::UnsupportedInstrument: return "UnsupportedInstrument";
        case AdmissionErrorCode::UnadmittedAssets: return "UnadmittedAssets";
        case AdmissionErrorCode::UnadmittedPreparation: return "UnadmittedPreparation";
    }
    return "AdmissionError";
}

std::string debug_form(const InstrumentBuildError& error) {
    switch (error.code) {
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
