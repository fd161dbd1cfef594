#pragma once

#include <cstdint>
#include <string>

namespace velmora::synth {

// Why an instrument, a preparation or a storage is refused, variants in this order. The
// payloads of Layout (a storage error) and LimitExceeded (required, retained, limits) are the
// synthesis memory budget's records and join this record with that budget.
enum class AdmissionErrorCode : std::uint8_t {
    Layout = 0,
    LimitExceeded = 1,
    UnsupportedInstrument = 2,
    UnadmittedAssets = 3,
    UnadmittedPreparation = 4,
};

struct AdmissionError {
    AdmissionErrorCode code = AdmissionErrorCode::UnsupportedInstrument;
    friend bool operator==(const AdmissionError&, const AdmissionError&) = default;
};

// The error of instrument construction: Resource carries the admission error; the other
// variants answer `preflight_mapping` and `install_mapping`.
enum class InstrumentBuildErrorCode : std::uint8_t {
    Resource,
    UnsupportedInstrument,
    IncompatibleTopology,
    WrongSource,
    IncompatibleRuntime,
    InvalidControls,
};

struct InstrumentBuildError {
    InstrumentBuildErrorCode code = InstrumentBuildErrorCode::UnsupportedInstrument;
    AdmissionError resource;  // Resource only
    friend bool operator==(const InstrumentBuildError&, const InstrumentBuildError&) = default;
};

// Debug forms: the variant name; Resource adds its admission error as a tuple field,
// "Resource(UnsupportedInstrument)".
std::string debug_form(const AdmissionError& error);
std::string debug_form(const InstrumentBuildError& error);

}  // namespace velmora::synth
