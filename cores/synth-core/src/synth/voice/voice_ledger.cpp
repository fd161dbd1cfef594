/*
 * Keeps the records of a voice pool: which key or note id each slot has, what holds it, and the
 * order in which notes began. Sets of voices are bit masks with bit i for voice i, so most choices
 * are intersections of masks. The caller passes in which voices sound or release, and gets back an
 * index or a mask of voices to act on, because the ledger never touches a voice. choose_voice only
 * picks, and begin_note then records the start and moves the slot to the newest end of a linked
 * list. The key, group and sustain holds together decide whether a note off releases now or later.
 */
#include "velmora/synth/voice/voice_ledger.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

namespace {

constexpr VoiceMask bit(std::size_t index) noexcept { return VoiceMask{1} << index; }
constexpr bool has(VoiceMask mask, std::size_t index) noexcept { return (mask & bit(index)) != 0; }
// An empty mask yields the full mask width, which is no valid index, so a caller must test for an
// empty set first.
std::size_t lowest(VoiceMask mask) noexcept { return static_cast<std::size_t>(std::countr_zero(mask)); }

// A value that is not finite becomes 0, not the nearest limit, so infinite bend means no bend,
// while a finite bend of 150 becomes 120.
float lane(float value, float low, float high) noexcept {
    return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

constexpr std::uint8_t max_key = 127;
// Marks both ends of the age list. It cannot clash with a real index, which is at most 63.
constexpr std::uint8_t no_voice = 0xff;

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

// Tests the mapped velocity, so a start releases exactly when its played level would be 0.
bool velocity_releases(float velocity) noexcept { return map_velocity(velocity) == 0; }

VoiceLedger::VoiceLedger(std::size_t voice_count, bool separate_restrikes)
    : count_(voice_count), separate_restrikes_(separate_restrikes) {
    if (voice_count > max_pool_voices) fatal("voice pool holds at most 64 voices");
    // Shifting by the full mask width is undefined, so a full pool takes all ones directly. For 3
    // voices, (1 << 3) - 1 gives 0b111.
    present_ = voice_count == max_pool_voices ? ~VoiceMask{0} : bit(voice_count) - 1;
    link_in_index_order();
}

void VoiceLedger::check_index(std::size_t index) const noexcept {
    if (index >= count_) fatal("voice index out of range");
}

VoiceSlot VoiceLedger::slot(std::size_t index) const noexcept {
    check_index(index);
    return {stamps_[index], note_ids_[index], has(identified_, index), keys_[index], holds_[index]};
}

// Eight keys per step: a byte equal to the key becomes zero after the XOR, and the zero-byte
// test sets its high bit, which the multiply gathers into one bit per voice.
VoiceMask VoiceLedger::keys_equal(std::uint8_t key) const noexcept {
    // Byte 0 of the loaded word must be the first key of the group, otherwise the result bits
    // would name the wrong voices.
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    VoiceMask equal = 0;
    for (std::size_t group = 0; group < max_pool_voices; group += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, keys_.data() + group, sizeof word);
        const std::uint64_t x = word ^ (ones * key);
        // Adding 0x7f to seven bits reaches at most 0xfe, so no carry spills into the next byte
        // and the test is exact. A zero byte gives 0x7f and is marked, while 0x01 gives 0x80 and
        // is not.
        const std::uint64_t zero_bytes = ~(((x & low7) + low7) | x) & ~low7;
        // Voice 10 is byte 2 of the group at 8: the multiply puts its mark in bit 2 of the top
        // byte, and the final shift moves it to bit 10.
        equal |= (((zero_bytes >> 7) * 0x0102040810204080u) >> 56) << group;
    }
    // Slots beyond the voice count have key 0 after a reset and would otherwise match a search for
    // key 0.
    return equal & present_;
}

void VoiceLedger::link_in_index_order() noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        older_[i] = i == 0 ? no_voice : static_cast<std::uint8_t>(i - 1);
        newer_[i] = i + 1 == count_ ? no_voice : static_cast<std::uint8_t>(i + 1);
    }
    oldest_ = count_ == 0 ? no_voice : 0;
    newest_ = count_ == 0 ? no_voice : static_cast<std::uint8_t>(count_ - 1);
}

// Unlinks the slot and appends it without a search. From the order 0, 1, 2, moving 1 gives 0, 2,
// 1.
void VoiceLedger::move_to_newest(std::size_t index) noexcept {
    const auto v = static_cast<std::uint8_t>(index);
    if (v == newest_) return;
    const std::uint8_t before = older_[v];
    const std::uint8_t after = newer_[v];  // not none: v is not the newest
    if (before == no_voice) {
        oldest_ = after;
    } else {
        newer_[before] = after;
    }
    older_[after] = before;
    // The old newest_ is needed here and two lines below, so it is replaced last.
    older_[v] = newest_;
    newer_[v] = no_voice;
    newer_[newest_] = v;
    newest_ = v;
}

// Takes a non-empty set. Equal stamps can only be 0 (never started), and those voices stay at
// the old end in index order, so equal stamps keep the lower index.
std::size_t VoiceLedger::oldest_of(VoiceMask voices) const noexcept {
    // The walk ends because the list links every voice below the count and callers pass only such
    // voices.
    std::uint8_t v = oldest_;
    while (!has(voices, v)) v = newer_[v];
    return v;
}

// The sets of one key are a voice or a few, so their stamps are compared directly.
std::size_t VoiceLedger::newest_of(VoiceMask voices) const noexcept {
    std::size_t best = lowest(voices);
    // Each step clears the lowest set bit, as in 0b10100 to 0b10000.
    for (voices &= voices - 1; voices != 0; voices &= voices - 1) {
        const std::size_t i = lowest(voices);
        if (stamps_[i] > stamps_[best]) best = i;
    }
    return best;
}

// The four candidates in one pass over the masks: the first non-empty set decides, and only
// its own voices are compared.
std::optional<std::size_t> VoiceLedger::choose_voice(std::uint8_t key, bool allow_same_key,
                                                     const VoiceStates& states) const noexcept {
    const VoiceMask sounding = states.sounding & present_;
    if (allow_same_key && !separate_restrikes_) {
        // Identified notes are left out, so a plain key never restrikes a voice that belongs to a
        // note id.
        const VoiceMask same_key = keys_equal(key) & sounding & ~identified_;
        if (same_key != 0) return newest_of(same_key);
    }
    // Free voices come first, then releasing ones, then any sounding one, the oldest within each
    // set. With voice 0 held, 1 releasing and 2 free, the choice is 2. Nothing is returned only
    // when the pool has no voices.
    if (const VoiceMask free = present_ & ~sounding; free != 0) return oldest_of(free);
    if (const VoiceMask releasing = states.releasing & sounding; releasing != 0) return oldest_of(releasing);
    if (sounding != 0) return oldest_of(sounding);
    return std::nullopt;
}

void VoiceLedger::begin_note(std::size_t index, std::uint8_t key) noexcept {
    check_index(index);
    // The counter rises before use, so the first note gets stamp 1 and 0 stays reserved for slots
    // never started.
    stamps_[index] = ++stamp_counter_;
    move_to_newest(index);
    keys_[index] = key;
    note_ids_[index] = 0;
    identified_ &= ~bit(index);
    holds_[index].key_down = 1;
    holds_[index].held_by_group = 0;
}

std::uint8_t VoiceLedger::begin_identified(std::size_t index, std::uint64_t note_id, std::uint8_t key) noexcept {
    begin_note(index, std::min(key, max_key));
    // The id must be set after begin_note, which clears it.
    note_ids_[index] = note_id;
    identified_ |= bit(index);
    return keys_[index];
}

// Ends one note per call, the newest on the key that is still down, so two strikes of key 60 need
// two note offs. An empty result means either that nothing matched or that sustain keeps the
// voice, whose key is already recorded as up.
std::optional<std::size_t> VoiceLedger::note_off(std::uint8_t key, const VoiceStates& states) noexcept {
    VoiceMask candidates = keys_equal(key) & states.held() & ~identified_;
    for (VoiceMask m = candidates; m != 0; m &= m - 1) {
        if (holds_[lowest(m)].key_down == 0) candidates &= ~bit(lowest(m));
    }
    if (candidates == 0) return std::nullopt;
    const std::size_t newest = newest_of(candidates);
    holds_[newest].key_down = 0;
    holds_[newest].held_by_group = 0;
    if (sustain_) return std::nullopt;
    return newest;
}

// Takes every held voice of the key at once, unlike note_off, and does not ask whether the key was
// still down.
VoiceMask VoiceLedger::release_key(std::uint8_t key, const VoiceStates& states) noexcept {
    const VoiceMask released = keys_equal(key) & states.held() & ~identified_;
    for (VoiceMask m = released; m != 0; m &= m - 1) holds_[lowest(m)].key_down = 0;
    return sustain_ ? 0 : released;
}

VoiceMask VoiceLedger::set_sustain(bool down, const VoiceStates& states) noexcept {
    if (down == sustain_) return 0;
    sustain_ = down;
    if (down) return 0;
    VoiceMask released = 0;
    for (VoiceMask m = states.held() & present_; m != 0; m &= m - 1) {
        const NoteHold& h = holds_[lowest(m)];
        // Lifting the pedal frees only voices with no other hold. One latched by a group waits for
        // release_hold_group.
        if (h.key_down == 0 && h.held_by_group == 0) released |= bit(lowest(m));
    }
    return released;
}

std::optional<std::size_t> VoiceLedger::find_note_id(std::uint64_t note_id, const VoiceStates& states) const noexcept {
    // A slot keeps its id after the sound ends, so only sounding voices are searched. If two share
    // an id, the lower index wins.
    for (VoiceMask m = identified_ & states.sounding & present_; m != 0; m &= m - 1) {
        if (note_ids_[lowest(m)] == note_id) return lowest(m);
    }
    return std::nullopt;
}

VoiceLedger::IdRelease VoiceLedger::release_identified(std::uint64_t note_id, bool keep_held, std::uint8_t group,
                                                       const VoiceStates& states) noexcept {
    const std::optional<std::size_t> target = find_note_id(note_id, states);
    if (!target) return {};
    if (has(states.releasing, *target)) return {.found = true};
    NoteHold& h = holds_[*target];
    // A repeated note off is reported as found but changes nothing, so it cannot move the note to
    // another hold group.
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
        NoteHold& h = holds_[i];
        if (h.held_by_group == 0 || h.hold_group != group) continue;
        h.held_by_group = 0;
        // The group hold is dropped even while sustain is down. The voice is then not returned
        // here, but set_sustain(false) will find it without holds and release it.
        if (!sustain_ && h.key_down == 0 && has(held, i)) released |= bit(i);
    }
    return released;
}

VoiceMask VoiceLedger::release_all(const VoiceStates& states) noexcept {
    // Clearing the holds also lifts sustain, so the pedal keeps none of the returned voices.
    clear_holds();
    return states.held() & present_;
}

std::optional<std::size_t> VoiceLedger::find(const PoolVoiceSelector& selector, const VoiceStates& states) const noexcept {
    const VoiceMask sounding = states.sounding & present_;
    switch (selector.kind) {
        case PoolVoiceSelector::Kind::NewestSounding: {
            if (sounding == 0) return std::nullopt;
            // Equal stamps go to the higher index here.
            std::size_t newest = lowest(sounding);
            for (VoiceMask m = sounding; m != 0; m &= m - 1) {
                if (stamps_[lowest(m)] >= stamps_[newest]) newest = lowest(m);
            }
            return newest;
        }
        case PoolVoiceSelector::Kind::Index:
            // The range test uses the value before the cast, and a voice that exists but is silent
            // does not match.
            if (selector.value < count_ && has(sounding, static_cast<std::size_t>(selector.value)))
                return static_cast<std::size_t>(selector.value);
            return std::nullopt;
        case PoolVoiceSelector::Kind::NoteId: return find_note_id(selector.value, states);
    }
    return std::nullopt;
}

void VoiceLedger::clear_holds() noexcept {
    holds_.fill(NoteHold{});
    sustain_ = false;
}

// Stamps, counter and list order go back together, since oldest_of trusts the list and newest_of
// the stamps.
void VoiceLedger::reset() noexcept {
    stamps_.fill(0);
    note_ids_.fill(0);
    keys_.fill(0);
    holds_.fill(NoteHold{});
    identified_ = 0;
    link_in_index_order();
    stamp_counter_ = 0;
    sustain_ = false;
}

}  // namespace velmora::synth
