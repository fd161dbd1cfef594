#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "velmora/synth/voice/voice_pool.hpp"

// Whether every voice of a bank still belongs to the program and node layout a prepared mapping
// expects. Answers yes or no; never stops. Render thread; nothing allocates.
namespace velmora::synth {

namespace modular {
struct ModularProgram;
class ModularVoice;
class EffectiveOverlay;
}  // namespace modular

// One voice's share of a prepared mapping: the new program and the new overlays of the changed
// nodes, in the order of the changed indices.
struct VoiceMappingItem {
    std::shared_ptr<const modular::ModularProgram> program;
    std::span<const modular::EffectiveOverlay* const> overlays;
};

struct VoiceMappingRequest {
    std::shared_ptr<const modular::ModularProgram> old_program;
    std::uint64_t instance_stamp = 0;
    float rate = 48000.0f;
    std::span<const std::uint64_t> changed;  // node indices
    std::span<const VoiceMappingItem> items;  // one per voice
    // Modulation targets per node of the old and the new program (0: the node takes no
    // modulation, so no overlay fits it).
    std::span<const std::uint64_t> old_targets;
    std::span<const std::uint64_t> new_targets;
};

// No overlay fits a node without modulation targets; an overlay fits one with targets when it
// holds one base per target.
bool overlay_fits_node(const modular::EffectiveOverlay* overlay, std::uint64_t targets) noexcept;

// The node loop: from `cursor` on, true at the first changed node that does not fit (an index
// past the voice's nodes, the voice's overlay against the old program or the item's against the
// new one); `cursor` keeps the position.
bool any_voice_changed(const modular::ModularVoice& voice, const VoiceMappingItem& item,
                       const VoiceMappingRequest& request, std::size_t& cursor) noexcept;

// One voice against its item.
bool voice_matches_mapping(const modular::ModularVoice& voice, const VoiceMappingItem& item,
                           const VoiceMappingRequest& request) noexcept;

// Every voice in order; the first failing one ends the check. An empty pool passes.
bool voices_match_mapping(const VoicePool<modular::ModularVoice>& pool, const VoiceMappingRequest& request) noexcept;

}  // namespace velmora::synth
