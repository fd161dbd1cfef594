#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_ledger.hpp"

namespace velmora::synth {

// The pool's pedal, the interface the sampled piano and the modular instrument reach it by.
class SustainHold {
public:
    // No change when `down` is the current state; lifting releases the held voices that no key,
    // note id or hold group keeps.
    virtual void set(bool down) = 0;

protected:
    SustainHold() = default;
    ~SustainHold() = default;
};

// Stops the program with `text` and both counts of a failed equality.
[[noreturn]] void stop_unequal(std::string_view text, std::uint64_t left, std::uint64_t right) noexcept;

// Which voices a checkpoint frame holds whole: one flag per voice of the pool.
using VoiceActivity = std::array<bool, max_pool_voices>;

// The voice a note update addresses.
template <class Voice>
struct VoiceTarget {
    std::optional<std::uint64_t> note_id;
    bool releasing = false;  // gate closed or fading
    std::uint8_t index = 0;
    std::uint8_t key = 0;
    Voice* voice = nullptr;
};

// The fixed-capacity voice manager of a pooled instrument: the voices and the ledger that picks
// and releases them. The voices are built once, with the pool; no operation allocates or frees.
// Render thread.
//
// Every voice type supplies:
//   bool sounding() const;   bool releasing() const;   void release();
//   void start(std::uint8_t key, float cents, float velocity);
// Identified notes (the modular voice) add:
//   void start(std::uint8_t key, float cents, float velocity, const ExpressionControls& note);
//   void ramp_expression(const ExpressionControls&);        // end values of the first set
//   void ramp_expression_alt(const NoteExpression&, bool has_expression);  // the second set's
//   void jump_expression_alt(const NoteExpression&, bool has_expression);  // start and end values
// and the settings fan-out calls the voice's member of the same name.
template <class Voice>
class VoicePool final : public SustainHold {
public:
    // Cold path; at most 64 voices.
    VoicePool(std::size_t voice_count, bool separate_restrikes)
        : ledger_(voice_count, separate_restrikes), voices_(std::make_unique<Voice[]>(voice_count)) {}
    // Cold path: the `voice_count` voices `voices` holds, already built.
    VoicePool(std::unique_ptr<Voice[]> voices, std::size_t voice_count, bool separate_restrikes)
        : ledger_(voice_count, separate_restrikes), voices_(std::move(voices)) {}

    // Movable so that a model record can be built and then moved into its box.
    VoicePool(VoicePool&&) noexcept = default;
    VoicePool& operator=(VoicePool&&) noexcept = default;

    std::size_t size() const noexcept { return ledger_.size(); }
    const VoiceLedger& ledger() const noexcept { return ledger_; }
    bool sustain() const noexcept { return ledger_.sustain(); }
    // Stops the program for an index past the end.
    Voice& voice(std::size_t index) noexcept { return ledger_.check_index(index), voices_[index]; }
    const Voice& voice(std::size_t index) const noexcept { return ledger_.check_index(index), voices_[index]; }

    std::optional<std::size_t> choose_voice(std::uint8_t key, bool allow_same_key) const noexcept {
        return ledger_.choose_voice(key, allow_same_key, states());
    }

    // A note by key: same-key reuse, else a free, releasing or the oldest voice, started in place.
    // Returns the voice started (none: an empty pool).
    std::optional<std::size_t> note_on(std::uint8_t key, float cents, float velocity) {
        const std::optional<std::size_t> i = ledger_.choose_voice(key, true, states());
        if (!i) return i;
        ledger_.begin_note(*i, key);
        voices_[*i].start(key, cents, velocity);
        return i;
    }

    // Releases the newest held voice of the key (kept sounding while the pedal is down).
    void note_off(std::uint8_t key) {
        if (const std::optional<std::size_t> i = ledger_.note_off(key, states())) voices_[*i].release();
    }

    // The sampled piano's key release: every held voice of the key.
    void release_key(std::uint8_t key) { release(ledger_.release_key(key, states())); }

    // The piano's pedal lift: every held plain voice whose key `key_down` no longer holds.
    void release_keys_up(const std::array<bool, 128>& key_down) {
        const VoiceStates now = states();
        VoiceMask released = 0;
        for (VoiceMask m = now.held(); m != 0; m &= m - 1) {
            const VoiceSlot s = ledger_.slot(static_cast<std::size_t>(std::countr_zero(m)));
            if (!s.has_note_id && !key_down[s.key & 127]) released |= ledger_.release_key(s.key, now);
        }
        release(released);
    }

    void set(bool down) final { release(ledger_.set_sustain(down, states())); }

    // Clears every hold and the pedal, then releases every held voice.
    void release_all() { release(ledger_.release_all(states())); }

    // Identified start: nothing when a sounding voice carries the id; never takes another
    // note's voice by key. Returns the voice started.
    std::optional<std::size_t> note_on_identified(std::uint64_t note_id, std::uint8_t key, float cents, float velocity,
                                                  const ExpressionControls& expression) {
        const VoiceStates now = states();
        if (ledger_.find_note_id(note_id, now)) return std::nullopt;
        const std::optional<std::size_t> i = ledger_.choose_voice(key, false, now);
        if (!i) return i;
        const std::uint8_t stored_key = ledger_.begin_identified(*i, note_id, key);
        voices_[*i].start(stored_key, cents, velocity, sanitize_expression(expression));
        return i;
    }

    // An identified start carrying the second expression set; a velocity that maps to 0 is a
    // release of the id. True when a voice started or the id was found.
    bool start_identified_with_expression(std::uint64_t note_id, std::uint8_t key, float cents, float velocity,
                                          const ExpressionControls& expression, const NoteExpression& alt,
                                          std::uint8_t group) {
        if (velocity_releases(velocity)) return release_identified(note_id, false, group);
        const std::optional<std::size_t> i = note_on_identified(note_id, key, cents, velocity, expression);
        if (!i) return false;
        Voice& v = voices_[*i];
        if (v.sounding()) {
            const NoteExpression values = sanitize_expression(alt);
            v.jump_expression_alt(values, values[0] != 0.0f || values[1] != 0.0f || values[2] != 0.0f ||
                                              values[3] != 0.0f);
        }
        return true;
    }

    // Releases the first sounding voice with the id; keep-held leaves it to its group.
    bool release_identified(std::uint64_t note_id, bool keep_held, std::uint8_t group) {
        const VoiceLedger::IdRelease r = ledger_.release_identified(note_id, keep_held, group, states());
        if (r.release) voices_[*r.release].release();
        return r.found;
    }

    void release_hold_group(std::uint8_t group) { release(ledger_.release_hold_group(group, states())); }

    // Per-note expression of a sounding identified note; false when none carries the id.
    bool update_expression(std::uint64_t note_id, const ExpressionControls& values) {
        const std::optional<std::size_t> i = ledger_.find_note_id(note_id, states());
        if (i) voices_[*i].ramp_expression(sanitize_expression(values));
        return i.has_value();
    }
    bool update_expression_alt(std::uint64_t note_id, const NoteExpression& values) {
        const std::optional<std::size_t> i = ledger_.find_note_id(note_id, states());
        if (i) voices_[*i].ramp_expression_alt(sanitize_expression(values), true);
        return i.has_value();
    }

    std::optional<VoiceTarget<Voice>> find_identified(const PoolVoiceSelector& selector) {
        const VoiceStates now = states();
        const std::optional<std::size_t> i = ledger_.find(selector, now);
        if (!i) return std::nullopt;
        const VoiceSlot s = ledger_.slot(*i);
        VoiceTarget<Voice> target;
        if (s.has_note_id) target.note_id = s.note_id;
        target.releasing = (now.releasing >> *i & 1) != 0;
        target.index = static_cast<std::uint8_t>(*i);
        target.key = s.key;
        target.voice = &voices_[*i];
        return target;
    }

    // Settings fan-out: each voice takes the record through its member of the same name.
    template <class Settings>
    void apply_envelope_settings(const Settings& settings) {
        for (std::size_t i = 0; i < size(); ++i) voices_[i].apply_envelope_settings(settings);
    }
    template <class Controls>
    void apply_controls(const Controls& controls) {
        for (std::size_t i = 0; i < size(); ++i) voices_[i].apply_controls(controls);
    }
    template <class Settings>
    void apply_additive_settings(const Settings& settings) {
        for (std::size_t i = 0; i < size(); ++i) voices_[i].apply_additive_settings(settings);
    }
    // The piano's voice reset: every voice back to idle by its own reset.
    void reset_voices() {
        for (std::size_t i = 0; i < size(); ++i) voices_[i].reset();
    }

    // Checkpoints between twin pools built from one program, resources and plan; the voice
    // supplies `copy_state_from` (false: rejected) and `copy_transport_from`. Render thread;
    // nothing allocates; a twin of another shape stops.
    //
    // The whole pool: every voice, then the bookkeeping.
    static void copy_twin(VoicePool& twin, const VoicePool& source) noexcept {
        if (twin.size() != source.size()) stop_unequal("checkpoint voice counts must match", twin.size(), source.size());
        if (twin.ledger_.size() != twin.size() || source.ledger_.size() != source.size())
            stop_unequal("checkpoint bookkeeping must match the voice count", twin.ledger_.size(), twin.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            if (!twin.voices_[i].copy_state_from(source.voices_[i])) fatal("all voices admitted before copying any state");
        twin.ledger_ = source.ledger_;
    }
    // The sounding voices into the frame, marked in `activity`; an idle one gives only its
    // transport clock when asked. The bookkeeping is not part of a frame.
    static void capture_frame(const VoicePool& source, VoicePool& frame, VoiceActivity& activity,
                              bool copy_idle_transport) noexcept {
        if (frame.size() != source.size()) stop_unequal("cold frame voice counts", frame.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            activity[i] = source.voices_[i].sounding();
            copy_frame_voice(frame.voices_[i], source.voices_[i], activity[i], copy_idle_transport);
        }
    }
    // The frame's marked voices back into the pool; idle ones take back only their transport
    // clock when asked.
    static void copy_checkpoint(VoicePool& pool, const VoicePool& frame, const VoiceActivity& activity,
                                bool copy_idle_transport) noexcept {
        if (frame.size() != pool.size()) stop_unequal("cold frame voice counts", pool.size(), frame.size());
        for (std::size_t i = 0; i < pool.size(); ++i)
            copy_frame_voice(pool.voices_[i], frame.voices_[i], activity[i], copy_idle_transport);
    }

    // The ledger back to its state after construction; the voices are the model's to reset.
    void reset_ledger() noexcept { ledger_.reset(); }
    void clear_holds() noexcept { ledger_.clear_holds(); }

    VoiceStates states() const noexcept {
        // From the last voice down, so that each step shifts by one.
        VoiceStates s;
        for (std::size_t i = size(); i-- > 0;) {
            s.sounding = s.sounding << 1 | static_cast<VoiceMask>(voices_[i].sounding());
            s.releasing = s.releasing << 1 | static_cast<VoiceMask>(voices_[i].releasing());
        }
        s.releasing &= s.sounding;
        return s;
    }

private:
    static void copy_frame_voice(Voice& to, const Voice& from, bool whole, bool copy_idle_transport) noexcept {
        if (whole) {
            if (!to.copy_state_from(from)) fatal("private frame twins retain exact resources");
        } else if (copy_idle_transport) {
            to.copy_transport_from(from);
        }
    }

    void release(VoiceMask voices) {
        for (; voices != 0; voices &= voices - 1) voices_[static_cast<std::size_t>(std::countr_zero(voices))].release();
    }

    VoiceLedger ledger_;
    std::unique_ptr<Voice[]> voices_;
};

}  // namespace velmora::synth
