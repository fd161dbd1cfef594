/*
 * Tests whether voices, and the overlays listed for them, still have the shape that a mapping
 * request describes. Pool voices and the mono voice are paired with an item by index and go
 * through the same check: program, stamp, rates and counts first, then a walk over the changed
 * nodes. The checks leave voice and request untouched and answer with a bool. A separate helper
 * formats two unequal counts and hands the text to fatal.
 */
#include "velmora/synth/voice/voice_mapping.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/voice/mono_voice.hpp"

namespace velmora::synth {

void stop_unequal(std::string_view text, std::uint64_t left, std::uint64_t right) noexcept {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%.*s: %llu != %llu", static_cast<int>(text.size()), text.data(),
                                static_cast<unsigned long long>(left), static_cast<unsigned long long>(right));
    // snprintf returns the length the full text would have had, so a 200-character message is cut
    // to the 159 stored here; a negative result gives an empty view.
    fatal(std::string_view(line, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1) : 0));
}

namespace {

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN match itself.
bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

bool overlay_fits_node(const modular::EffectiveOverlay* overlay, std::uint64_t targets) noexcept {
    if (targets == 0 || overlay == nullptr) return false;
    // Binary64 targets keep their bases in binary64 alone.
    return (overlay->bases64 ? overlay->bases64->size() : overlay->bases32.size()) == targets &&
           overlay->domains.size() == targets;
}

// Returns true at the first mismatch and leaves cursor on it. Overlays run parallel to
// request.changed, while the target counts are indexed by node.
bool any_voice_changed(const modular::ModularVoice& voice, const VoiceMappingItem& item,
                       const VoiceMappingRequest& request, std::size_t& cursor) noexcept {
    for (; cursor < request.changed.size(); ++cursor) {
        const std::uint64_t node = request.changed[cursor];
        if (node >= voice.node_count() || node >= request.old_targets.size() || node >= request.new_targets.size() ||
            cursor >= item.overlays.size())
            return true;
        const modular::EffectiveOverlay* current = voice.overlay(node);
        // No overlay is right only for a node with zero targets; a present one must match a
        // nonzero count.
        const bool old_fits = current == nullptr ? request.old_targets[node] == 0
                                                 : overlay_fits_node(current, request.old_targets[node]);
        const modular::EffectiveOverlay* next = item.overlays[cursor];
        const bool new_fits =
            next == nullptr ? request.new_targets[node] == 0 : overlay_fits_node(next, request.new_targets[node]);
        if (!old_fits || !new_fits) return true;
    }
    return false;
}

bool voice_matches_mapping(const modular::ModularVoice& voice, const VoiceMappingItem& item,
                           const VoiceMappingRequest& request) noexcept {
    if (!request.old_program || voice.program_handle() != request.old_program || !item.program ||
        voice.instance_stamp() != request.instance_stamp)
        return false;
    // Narrowed before multiplying, since a product rounded from double could differ in its last
    // bit and fail the bitwise comparison.
    const float factor = static_cast<float>(request.old_program->rate_factor());
    if (!same_bits(voice.sample_rate(), request.rate) || !same_bits(voice.internal_rate(), request.rate * factor))
        return false;
    if (voice.node_count() != request.old_program->nodes.size() || item.overlays.size() != request.changed.size())
        return false;
    std::size_t cursor = 0;
    return !any_voice_changed(voice, item, request, cursor);
}

// An empty pool matches; a voice without an item does not.
bool voices_match_mapping(const VoicePool<modular::ModularVoice>& pool, const VoiceMappingRequest& request) noexcept {
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (i >= request.items.size() || !voice_matches_mapping(pool.voice(i), request.items[i], request)) return false;
    }
    return true;
}

bool MonoVoice::voice_matches_mapping(const VoiceMappingRequest& request) const noexcept {
    return !request.items.empty() && synth::voice_matches_mapping(voice_, request.items[0], request);
}

}  // namespace velmora::synth
