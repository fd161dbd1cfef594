#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/synth/modular/controls/smoother_storage.hpp"
#include "velmora/synth/modular/node_kind.hpp"

namespace velmora::synth::modular {

class EffectiveOverlay;

// A node's control record in a voice: the smoothers, the effective values the render code reads
// (binary32 always, binary64 for nodes with a binary64 parameter law) and the active-slot set.
// Built cold with the voice; the frame operations never allocate.
struct NodeControls {
    SmootherStorage smoothers;
    std::vector<float> values32;
    std::vector<std::uint64_t> groups;
    std::optional<std::vector<double>> values64;
    std::uint64_t first = 0;
    std::uint64_t summary = 0;
    NodeKind kind;
    std::unique_ptr<EffectiveOverlay> overlay;

    NodeControls();
    NodeControls(NodeControls&&) noexcept;
    NodeControls& operator=(NodeControls&&) noexcept;
    ~NodeControls();

    // Storage for the smoothers with every slot active, as the voice build leaves it; the
    // values start at the catalog's current values.
    static NodeControls build(NodeKind kind, SmootherStorage smoothers, bool wide_values);

    ActiveSlots active() { return {first, groups, summary}; }
    bool any_active() const { return first != 0 || summary != 0; }

    void mark_active(std::size_t slot);
    void mark_all_active();
    void step_binary32();
    // Steps into the binary64 values and narrows them into the binary32 ones.
    void step_binary64();
    // Narrows the first min(binary32, binary64) binary64 values to nearest.
    void narrow_values();
    // Note start: no stale modulation bases, every slot at its target and active.
    void reset_for_note();
    // A new target and the slot marked active; the new value pair.
    SmootherValues set_parameter(std::size_t slot, ParameterValue value);
};

}  // namespace velmora::synth::modular
