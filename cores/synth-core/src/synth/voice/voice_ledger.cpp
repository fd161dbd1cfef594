#include "velmora/synth/voice/voice_ledger.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

constexpr VoiceMask bit(std::size_t index) noexcept { return VoiceMask{1} << index; }
constexpr bool has(VoiceMask mask, std::size_t index) noexcept { return (mask & bit(index)) != 0; }

float lane(float value, float low, float high) noexcept {
    return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

constexpr std::uint8_t max_key = 127;

}  // namespace

NoteExpression sanitize_expression(const NoteExpression& values) noexcept {
    return {lane(values[0], -120.0f, 120.0f), lane(values[1], 0.0f, 1.0f), lane(values[2], 0.0f, 1.0f),
            lane(values[3], 0.0f, 1.0f)};
}

ExpressionControls sanitize_expression(const ExpressionControls& values) noexcept {
    const NoteExpression lanes =
        sanitize_expression(NoteExpression{values.bend_semitones, values.pressure, values.modulation, values.timbre});
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

VoiceLedger::VoiceLedger(std::size_t voice_count, bool separate_restrikes)
    : count_(voice_count), separate_restrikes_(separate_restrikes) {
    if (voice_count > max_pool_voices) fatal("voice pool holds at most 64 voices");
}

const VoiceSlot& VoiceLedger::slot(std::size_t index) const noexcept {
    if (index >= count_) fatal("voice index out of range");
    return slots_[index];
}

std::optional<std::size_t> VoiceLedger::choose_voice(std::uint8_t key, bool allow_same_key,
                                                     const VoiceStates& states) const noexcept {
    const bool same_key_allowed = allow_same_key && !separate_restrikes_;
    std::optional<std::size_t> same_key, free, releasing, oldest;
    for (std::size_t i = 0; i < count_; ++i) {
        const VoiceSlot& s = slots_[i];
        if (!has(states.sounding, i)) {
            if (!free || s.stamp < slots_[*free].stamp) free = i;
            continue;
        }
        if (same_key_allowed && !s.has_note_id && s.key == key && (!same_key || s.stamp > slots_[*same_key].stamp))
            same_key = i;
        if (has(states.releasing, i) && (!releasing || s.stamp < slots_[*releasing].stamp)) releasing = i;
        if (!oldest || s.stamp < slots_[*oldest].stamp) oldest = i;
    }
    if (same_key) return same_key;
    if (free) return free;
    if (releasing) return releasing;
    return oldest;
}

void VoiceLedger::begin_note(std::size_t index, std::uint8_t key) noexcept {
    (void)slot(index);
    VoiceSlot& s = slots_[index];
    s.stamp = ++stamp_counter_;
    s.key = key;
    s.has_note_id = false;
    s.note_id = 0;
    s.hold.key_down = 1;
    s.hold.held_by_group = 0;
}

void VoiceLedger::begin_identified(std::size_t index, std::uint64_t note_id, std::uint8_t key) noexcept {
    begin_note(index, std::min(key, max_key));
    slots_[index].has_note_id = true;
    slots_[index].note_id = note_id;
}

std::optional<std::size_t> VoiceLedger::note_off(std::uint8_t key, const VoiceStates& states) noexcept {
    const VoiceMask held = states.held();
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < count_; ++i) {
        const VoiceSlot& s = slots_[i];
        if (s.has_note_id || s.key != key || !has(held, i) || s.hold.key_down == 0) continue;
        if (!newest || s.stamp > slots_[*newest].stamp) newest = i;
    }
    if (!newest) return std::nullopt;
    slots_[*newest].hold.key_down = 0;
    slots_[*newest].hold.held_by_group = 0;
    if (sustain_) return std::nullopt;
    return newest;
}

VoiceMask VoiceLedger::release_key(std::uint8_t key, const VoiceStates& states) noexcept {
    const VoiceMask held = states.held();
    VoiceMask released = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        VoiceSlot& s = slots_[i];
        if (s.has_note_id || s.key != key || !has(held, i)) continue;
        s.hold.key_down = 0;
        released |= bit(i);
    }
    return sustain_ ? 0 : released;
}

VoiceMask VoiceLedger::set_sustain(bool down, const VoiceStates& states) noexcept {
    if (down == sustain_) return 0;
    sustain_ = down;
    if (down) return 0;
    const VoiceMask held = states.held();
    VoiceMask released = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const NoteHold& h = slots_[i].hold;
        if (h.key_down == 0 && h.held_by_group == 0 && has(held, i)) released |= bit(i);
    }
    return released;
}

std::optional<std::size_t> VoiceLedger::find_note_id(std::uint64_t note_id, const VoiceStates& states) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i].has_note_id && slots_[i].note_id == note_id && has(states.sounding, i)) return i;
    }
    return std::nullopt;
}

VoiceLedger::IdRelease VoiceLedger::release_identified(std::uint64_t note_id, bool keep_held, std::uint8_t group,
                                                       const VoiceStates& states) noexcept {
    const std::optional<std::size_t> target = find_note_id(note_id, states);
    if (!target) return {};
    if (has(states.releasing, *target)) return {.found = true};
    NoteHold& h = slots_[*target].hold;
    if (h.key_down == 0) return {.found = true};
    h.key_down = 0;
    h.held_by_group = keep_held ? 1 : 0;
    h.hold_group = group;
    if (keep_held || sustain_) return {.found = true};
    return {.found = true, .release = target};
}

VoiceMask VoiceLedger::release_hold_group(std::uint8_t group, const VoiceStates& states) noexcept {
    const VoiceMask held = states.held();
    VoiceMask released = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        NoteHold& h = slots_[i].hold;
        if (h.held_by_group == 0 || h.hold_group != group) continue;
        h.held_by_group = 0;
        if (!sustain_ && h.key_down == 0 && has(held, i)) released |= bit(i);
    }
    return released;
}

VoiceMask VoiceLedger::release_all(const VoiceStates& states) noexcept {
    clear_holds();
    return states.held();
}

std::optional<std::size_t> VoiceLedger::find(const VoiceSelector& selector, const VoiceStates& states) const noexcept {
    switch (selector.kind) {
        case VoiceSelector::Kind::NewestSounding: {
            std::optional<std::size_t> newest;
            for (std::size_t i = 0; i < count_; ++i) {
                if (has(states.sounding, i) && (!newest || slots_[i].stamp >= slots_[*newest].stamp)) newest = i;
            }
            return newest;
        }
        case VoiceSelector::Kind::Index:
            if (selector.value < count_ && has(states.sounding, static_cast<std::size_t>(selector.value)))
                return static_cast<std::size_t>(selector.value);
            return std::nullopt;
        case VoiceSelector::Kind::NoteId: return find_note_id(selector.value, states);
    }
    return std::nullopt;
}

void VoiceLedger::clear_holds() noexcept {
    for (std::size_t i = 0; i < count_; ++i) slots_[i].hold = NoteHold{};
    sustain_ = false;
}

void VoiceLedger::reset() noexcept {
    slots_.fill(VoiceSlot{});
    stamp_counter_ = 0;
    sustain_ = false;
}

}  // namespace velmora::synth
