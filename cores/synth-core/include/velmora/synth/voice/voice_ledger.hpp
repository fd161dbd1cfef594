#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "velmora/synth/instrument/contract/performance_event.hpp"

namespace velmora::synth {

// A pool holds at most this many voices, so that one 64-bit mask covers them all.
inline constexpr std::size_t max_pool_voices = 64;

// One bit per voice, bit i for voice i.
using VoiceMask = std::uint64_t;

// What the voices answer when the pool asks: `sounding` and, among those, `releasing` (note let
// go, gate closed or fading). A held voice sounds and does not release.
struct VoiceStates {
    VoiceMask sounding = 0;
    VoiceMask releasing = 0;
    VoiceMask held() const noexcept { return sounding & ~releasing; }
};

// What keeps a note sounding after its key or id lets go.
struct NoteHold {
    std::uint8_t key_down = 0;       // 1 while the key or note id is not released
    std::uint8_t held_by_group = 0;  // 1 while released with keep-held, waiting for its group
    std::uint8_t hold_group = 0;     // the group given with that release
};

// The bookkeeping kept beside one voice.
struct VoiceSlot {
    std::uint64_t stamp = 0;  // stamp counter when last started; 0: never started
    std::uint64_t note_id = 0;
    bool has_note_id = false;  // empty for notes started by key
    std::uint8_t key = 0;      // the key last started on
    NoteHold hold;
};

// The four per-note expression values: lane 0 a pitch offset in semitones, lanes 1-3 in 0..1.
using NoteExpression = std::array<float, 4>;

// Non-finite values become 0, lane 0 is clamped to [-120, 120] and the others to [0, 1].
NoteExpression sanitize_expression(const NoteExpression& values) noexcept;
ExpressionControls sanitize_expression(const ExpressionControls& values) noexcept;

// True when the velocity maps to 0 of 127: an identified start that is a release.
bool velocity_releases(float velocity) noexcept;

// Which voice a note update addresses.
struct PoolVoiceSelector {
    enum class Kind : std::uint8_t { NewestSounding, Index, NoteId };
    Kind kind = Kind::NewestSounding;
    std::uint64_t value = 0;  // the index or the note id
};

// The note policy of a voice pool, apart from the voices themselves: which voice a note takes,
// which a release reaches and what the pedal and hold groups keep. Every call gets the voices'
// current states and answers the voices to start or release; the pool does that to its voices.
// Fixed size, render thread; never allocates.
class VoiceLedger {
public:
    // Stops the program for more than `max_pool_voices` voices.
    VoiceLedger(std::size_t voice_count, bool separate_restrikes);

    std::size_t size() const noexcept { return count_; }
    // Stops the program for an index past the end.
    void check_index(std::size_t index) const noexcept;
    VoiceSlot slot(std::size_t index) const noexcept;
    bool separate_restrikes() const noexcept { return separate_restrikes_; }
    bool sustain() const noexcept { return sustain_; }
    std::uint64_t stamp_counter() const noexcept { return stamp_counter_; }

    // Four candidates, the first that exists wins: the newest sounding plain voice of the key
    // (only when `allow_same_key` and restrikes are not separate), the longest free, the oldest
    // releasing, the oldest sounding. Equal stamps keep the lower index; none for an empty pool.
    std::optional<std::size_t> choose_voice(std::uint8_t key, bool allow_same_key, const VoiceStates& states) const noexcept;

    // Marks voice `index` started by key, or with a note id; the identified start stores and
    // returns the key as at most 127.
    void begin_note(std::size_t index, std::uint8_t key) noexcept;
    std::uint8_t begin_identified(std::size_t index, std::uint64_t note_id, std::uint8_t key) noexcept;

    // Key release: the newest held plain voice of the key with its key down lets go; the
    // result is the voice to release now (none while the pedal is down).
    std::optional<std::size_t> note_off(std::uint8_t key, const VoiceStates& states) noexcept;
    // Piano key release: every held plain voice of the key; the voices to release now.
    VoiceMask release_key(std::uint8_t key, const VoiceStates& states) noexcept;
    // The pedal; lifting answers the held voices no key, id or group keeps.
    VoiceMask set_sustain(bool down, const VoiceStates& states) noexcept;

    // The first sounding voice carrying the id.
    std::optional<std::size_t> find_note_id(std::uint64_t note_id, const VoiceStates& states) const noexcept;
    struct IdRelease {
        bool found = false;
        std::optional<std::size_t> release;  // the voice to release now
    };
    IdRelease release_identified(std::uint64_t note_id, bool keep_held, std::uint8_t group,
                                 const VoiceStates& states) noexcept;
    VoiceMask release_hold_group(std::uint8_t group, const VoiceStates& states) noexcept;
    // Clears every hold and the pedal; answers every held voice. Keys, ids and stamps stay.
    VoiceMask release_all(const VoiceStates& states) noexcept;

    // The addressed voice if it sounds; the newest sounding voice ties to the higher index.
    std::optional<std::size_t> find(const PoolVoiceSelector& selector, const VoiceStates& states) const noexcept;

    // Zeroes every hold and clears the pedal (silencing ends the notes without releases).
    void clear_holds() noexcept;
    // Back to the state after construction: stamps, counter, holds, ids and pedal cleared.
    void reset() noexcept;

private:
    VoiceMask keys_equal(std::uint8_t key) const noexcept;
    std::size_t oldest_of(VoiceMask voices) const noexcept;
    std::size_t newest_of(VoiceMask voices) const noexcept;
    void link_in_index_order() noexcept;
    void move_to_newest(std::size_t index) noexcept;

    // Parallel lists, so that a scan reads only the entries it needs.
    std::array<std::uint64_t, max_pool_voices> stamps_{};
    std::array<std::uint64_t, max_pool_voices> note_ids_{};
    std::array<std::uint8_t, max_pool_voices> keys_{};
    std::array<NoteHold, max_pool_voices> holds_{};
    // The voices from oldest to newest start (never started first, by index), so that the
    // oldest or newest of a set is found by walking from one end instead of comparing stamps.
    std::array<std::uint8_t, max_pool_voices> older_{};
    std::array<std::uint8_t, max_pool_voices> newer_{};
    std::uint8_t oldest_ = 0;
    std::uint8_t newest_ = 0;
    VoiceMask identified_ = 0;  // voices whose note carries an id
    VoiceMask present_ = 0;     // one bit per voice of the pool
    std::size_t count_ = 0;
    std::uint64_t stamp_counter_ = 0;
    bool separate_restrikes_ = false;
    bool sustain_ = false;
};

}  // namespace velmora::synth
