/*
 * Keeps the notes a monophonic voice may return to, in order of play with the oldest first, in the
 * first count_ slots of a fixed array. An entry stays after its key is released if a latch or a
 * pedal mark keeps it, and top chooses which entry should sound. Removal closes the gap, so slot
 * order remains the order of play.
 */
#include "velmora/synth/voice/mono_note_stack.hpp"

#include <algorithm>

namespace velmora::synth {

// The index must be below count_. Later entries move down one slot, and the vacated last slot is
// blanked.
void MonoNoteStack::remove(std::size_t index) noexcept {
    std::move(slots_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
              slots_.begin() + static_cast<std::ptrdiff_t>(count_), slots_.begin() + static_cast<std::ptrdiff_t>(index));
    --count_;
    slots_[count_] = HeldNote{};
}

bool MonoNoteStack::push(const HeldNoteData& data, const NoteIdentity& identity,
                         const HeldNoteExpression& expression) noexcept {
    // Striking a stored note again moves it to the newest place. Removing it before the limit
    // checks lets this succeed even on a full stack.
    for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i].identity.matches(identity)) {
            remove(i);
            break;
        }
    }
    if (count_ == capacity) return false;
    // Identified notes have a limit of their own besides the total capacity.
    if (identity.kind == 1) {
        const auto identified = std::count_if(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(count_),
                                              [](const HeldNote& n) { return n.identity.kind == 1; });
        if (static_cast<std::size_t>(identified) >= identified_limit) return false;
    }
    slots_[count_] = HeldNote{true, data, identity, expression, 1, 0, 0};
    ++count_;
    return true;
}

// Returns whether the note was found, even if it had been released before; a repeated release
// leaves its pedal mark unchanged. A note kept by the latch alone has neither held nor sustained
// set, which is the state compact removes.
bool MonoNoteStack::release(const NoteIdentity& identity, bool latch, bool pedal_down, std::uint8_t channel) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        HeldNote& n = slots_[i];
        if (!n.identity.matches(identity)) continue;
        if (n.held != 0) {
            n.held = 0;
            n.sustained = pedal_down ? 1 : 0;
            n.sustain_channel = channel;
            if (!latch && !pedal_down) remove(i);
        }
        return true;
    }
    return false;
}

void MonoNoteStack::pedal_up(std::uint8_t channel, bool keep) noexcept {
    for (std::size_t i = 0; i < count_;) {
        HeldNote& n = slots_[i];
        if (n.sustained != 0 && n.sustain_channel == channel) {
            n.sustained = 0;
            // With keep set the entry loses its pedal mark but stays, to be dropped by a later
            // compact.
            if (!keep && n.held == 0) {
                remove(i);  // the next slot has shifted into place
                continue;
            }
        }
        ++i;
    }
}

void MonoNoteStack::compact() noexcept {
    for (std::size_t i = 0; i < count_;) {
        if (slots_[i].held == 0 && slots_[i].sustained == 0) {
            remove(i);
        } else {
            ++i;
        }
    }
}

void MonoNoteStack::release_unheld() noexcept { compact(); }

void MonoNoteStack::release_group(std::uint8_t channel, bool pedal_down) noexcept { pedal_up(channel, pedal_down); }

std::optional<HeldNote> MonoNoteStack::top(NotePriority priority) const noexcept {
    const auto begin = slots_.begin();
    const auto end = slots_.begin() + static_cast<std::ptrdiff_t>(count_);
    const bool any_held = std::any_of(begin, end, [](const HeldNote& n) { return n.held != 0; });
    const HeldNote* chosen = nullptr;
    for (auto it = begin; it != end; ++it) {
        // Released but latched or sustained notes are considered only when no key is held.
        if (any_held && it->held == 0) continue;
        // With keys 60, 64 and 62 played in that order, the last played is 62, the highest 64 and
        // the lowest 60. The inclusive comparisons let the newer of two entries with equal keys
        // win.
        if (chosen == nullptr || priority == NotePriority::LastPlayed ||
            (priority == NotePriority::HighestKey && it->key() >= chosen->key()) ||
            (priority == NotePriority::LowestKey && it->key() <= chosen->key())) {
            chosen = &*it;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return *chosen;
}

void MonoNoteStack::clear() noexcept {
    std::fill(slots_.begin(), slots_.end(), HeldNote{});
    count_ = 0;
}

bool MonoNoteStack::holds_identified(std::uint64_t identifier) const noexcept {
    return std::any_of(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(count_),
                       [&](const HeldNote& n) { return n.identity.kind == 1 && n.identity.identifier == identifier; });
}

// The pointer refers to a slot, so any later removal can leave it on a different note.
HeldNote* MonoNoteStack::find(const NoteIdentity& identity) noexcept {
    for (std::size_t i = 0; i < count_; ++i)
        if (slots_[i].identity.matches(identity)) return &slots_[i];
    return nullptr;
}

}  // namespace velmora::synth
