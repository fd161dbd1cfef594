#pragma once

#include <memory>
#include <optional>

#include "velmora/synth/faults/synthesis_faults.hpp"

namespace velmora::synth::phase_reconstruction {
struct WavetableMixturePlan;
}

namespace velmora::synth::modular {

// The compiled moment bank of a Moment20 wavetable, or the code of its failed preparation.
struct MomentBank {
    std::shared_ptr<const phase_reconstruction::WavetableMixturePlan> plan;
    std::optional<WavetablePreparationError> failure;
};

}  // namespace velmora::synth::modular
