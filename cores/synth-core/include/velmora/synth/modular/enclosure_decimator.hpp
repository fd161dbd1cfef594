#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"

// The interval twin of the checked source decimation: the same halfband and final taps over
// enclosures, every sum rounded outward, so that the result holds the exact filtered value.
namespace velmora::synth::modular {

struct SourceKernelTables;

struct EnclosureStageState {
    std::array<dsp::Enclosure, 128> fir{};  // 64 entries twice
    std::array<dsp::Enclosure, 32> centre{};
    std::uint64_t index = 0;
    friend bool operator==(const EnclosureStageState&, const EnclosureStageState&) = default;
};

struct EnclosureDecimatorState {
    std::array<EnclosureStageState, 4> stages{};
    std::array<dsp::Enclosure, 512> output{};  // 256 entries twice
    std::uint64_t index = 0;
    friend bool operator==(const EnclosureDecimatorState&, const EnclosureDecimatorState&) = default;
};

struct EnclosureDecimator {
    // The enclosure of the sample, or the stage and lane of the first non-finite bound; a bad
    // input writes nothing.
    static std::expected<dsp::Enclosure, PhaseReturnFailure> decimate(EnclosureDecimatorState& state,
                                                                      const SourceKernelTables& tables,
                                                                      std::span<const dsp::Enclosure, 32> in) noexcept;
};

}  // namespace velmora::synth::modular
