#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "velmora/synth/modular/nodes/moment_plant.hpp"
#include "velmora/synth/modular/nodes/wavetable_source.hpp"

// The wavetable node's state under either numerics: the point-sampled source, or the moment
// plant that renders through the checked path only.
namespace velmora::synth::modular {

// What a moment-integrated wavetable needs from the patch's prepared resources; any of them may
// be missing, and preparation stops on the first one that is.
struct MomentResources {
    SourceTablesRef reconstruction;
    PrefilterRef prefilter;
    std::optional<MomentBank> bank;
};

struct WavetableSourceState {
    std::variant<WavetableSource, std::unique_ptr<MomentPlant>> value;

    // Point numerics keep `bank`; Moment20 builds the plant from `resources` and lets the point
    // bank go; Reconstructed20 stops with its compiler text. Cold.
    static WavetableSourceState prepare(std::shared_ptr<const WavetableBank> bank, float start_phase,
                                        std::uint8_t numerics, float rate, const MomentResources& resources);
    MomentPlant* moment() const noexcept;
    // Note start: the phase from the node's start phase (the plant's whole reset under Moment20).
    void reset(float start_phase) noexcept;
    // Both sides of one numerics, else "checkpoint program binds source law". Never allocates.
    static void copy_checkpoint(WavetableSourceState& checkpoint, const WavetableSourceState& live) noexcept;
};

}  // namespace velmora::synth::modular
