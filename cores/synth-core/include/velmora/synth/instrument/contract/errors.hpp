#pragma once

#include <cstdint>
#include <string>

#include "velmora/dsp/memory.hpp"

namespace velmora::synth {

// Why an instrument, a preparation or a storage is refused, variants in this order. The
// payloads of Layout (a storage error) and LimitExceeded (required, retained, limits) are the
// synthesis memory budget's records.
enum class AdmissionErrorCode : std::uint8_t {
    Layout = 0,
    LimitExceeded = 1,
    UnsupportedInstrument = 2,
    UnadmittedAssets = 3,
    UnadmittedPreparation = 4,
};

struct AdmissionError {
    AdmissionErrorCode code = AdmissionErrorCode::UnsupportedInstrument;
    dsp::StorageError layout = dsp::StorageError::InvalidShape;  // Layout only
    dsp::StorageSize required;                                    // LimitExceeded only, with the two below
    dsp::StorageSize retained;
    dsp::ResourceLimits limits;

    static AdmissionError from_layout(dsp::StorageError error) {
        AdmissionError e{AdmissionErrorCode::Layout};
        e.layout = error;
        return e;
    }
    // The budget's refusal, field for field.
    static AdmissionError from_memory(const dsp::SynthesisMemoryError& error) {
        if (error.code == dsp::SynthesisMemoryErrorCode::Layout) return from_layout(error.layout);
        AdmissionError e{AdmissionErrorCode::LimitExceeded};
        e.required = error.required;
        e.retained = error.retained;
        e.limits = error.limits;
        return e;
    }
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

// The text: the storage and budget texts for Layout and LimitExceeded, a phrase for the others.
std::string message(const AdmissionError& error);

// Debug forms: the variant name with its fields, "Layout(InvalidShape)",
// "LimitExceeded { required: StorageSize { … }, retained: …, limits: ResourceLimits { … } }";
// Resource adds its admission error as a tuple field, "Resource(UnsupportedInstrument)".
std::string debug_form(const AdmissionError& error);
std::string debug_form(const InstrumentBuildError& error);

}  // namespace velmora::synth
