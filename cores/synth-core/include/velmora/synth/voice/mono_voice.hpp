#pragma once

#include <array>
#include <cstdint>

#include "velmora/synth/modular/performance_settings.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/voice/mono_note_stack.hpp"
#include "velmora/synth/voice/voice_ledger.hpp"

// The held-note state of a mono modular voice: every key or identified note that is down sits on
// a stack, the voice follows the stack's top by the note priority, legato or retriggered, and the
// pedal and hold groups keep released notes on the stack. Render thread; nothing allocates.
namespace velmora::synth {

struct VoiceMappingRequest;

// The note lifecycle the held-note state drives.
class HeldNoteVoice {
public:
    virtual void begin_note(const modular::NoteRecord& note, std::uint32_t flags) = 0;
    // Gate off and the envelope into release.
    virtual void close_gate() = 0;
    // Sounding (still ringing) at all.
    virtual bool sounding() const = 0;
    // Sounding with the gate open and not fading.
    virtual bool open() const = 0;
    // The first expression set's end values.
    virtual void expression_targets(const std::array<float, 4>& values) = 0;
    // The second set's end values (and, with `jump`, start values: a non-finite value leaves
    // its signal) and its has-expression flag.
    virtual void second_expression(const std::array<float, 4>& values, bool active, bool jump) = 0;
    virtual void apply_glide(const modular::MonoSettings& settings) = 0;

protected:
    ~HeldNoteVoice() = default;
};

class MonoHeldNotes {
public:
    // An invalid record gives law 0, legato on, velocity not kept, glide applied, last-played
    // priority. The settings go to the voice's glides.
    MonoHeldNotes(HeldNoteVoice& voice, const modular::MonoSettings& settings);

    static bool valid(const modular::MonoSettings& settings) noexcept;

    void note_on(HeldNoteVoice& voice, std::uint8_t key, float cents, float velocity);
    // False when nothing starts: the note is already on the stack or sounding, or refused.
    bool note_on_identified(HeldNoteVoice& voice, std::uint64_t id, std::uint8_t key, float cents, float velocity,
                            const NoteExpression& first, const NoteExpression& second);
    // A key or identified note went up; whether the note was found.
    bool held_note_changed(HeldNoteVoice& voice, const NoteIdentity& identity, bool keep_held, std::uint8_t group);
    void set_sustain(HeldNoteVoice& voice, bool down);
    void release_hold_group(HeldNoteVoice& voice, std::uint8_t group);
    bool update_expression(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& values);
    bool update_expression_alt(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& values);
    // False when the record is invalid and ignored.
    bool apply_settings(HeldNoteVoice& voice, const modular::MonoSettings& settings);
    // Every held note forgotten and the pedal up; the voice is the caller's to release.
    void clear() noexcept;
    // As built: no held note, no current note, the pedal up; the settings stay.
    void reset() noexcept;

    const modular::MonoSettings& settings() const noexcept { return mono_; }
    const NoteIdentity& current() const noexcept { return current_; }
    // The key of the current note (an identified note's too).
    std::uint8_t current_key() const noexcept { return current_key_; }
    const MonoNoteStack& stack() const noexcept { return stack_; }
    bool sustain() const noexcept { return sustain_; }
    std::uint8_t extra() const noexcept { return extra_; }

private:
    bool previous_held(const HeldNoteVoice& voice) const noexcept;
    void follow_top(HeldNoteVoice& voice, const NoteIdentity& previous, bool previous_held);
    bool update(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& values, bool second);

    modular::MonoSettings mono_;
    NoteIdentity current_;
    MonoNoteStack stack_;
    bool sustain_ = false;
    std::uint8_t extra_ = 0;
    std::uint8_t current_key_ = 0;
};

// One modular voice following its held notes.
class MonoVoice {
public:
    MonoVoice(modular::ModularVoice voice, const modular::MonoSettings& settings);

    void note_on(std::uint8_t key, float cents, float velocity);
    bool note_on_identified(std::uint64_t id, std::uint8_t key, float cents, float velocity, const NoteExpression& first,
                            const NoteExpression& second);
    bool held_note_changed(const NoteIdentity& identity, bool keep_held, std::uint8_t group);
    void set_sustain(bool down);
    void release_hold_group(std::uint8_t group);
    bool update_expression(std::uint64_t id, const NoteExpression& values);
    bool update_expression_alt(std::uint64_t id, const NoteExpression& values);
    bool apply_settings(const modular::MonoSettings& settings);
    // The held notes forgotten and the pedal up; a sounding voice with its gate open and not
    // fading enters its release.
    void release_all();
    // The held notes forgotten and the pedal up; a sounding voice fades out at once.
    void silence_all();
    // No held note, no current note, the voice as just built.
    void reset();
    // A twin built from the same plan takes the voice's whole state and the held notes; false
    // (nothing copied) when the voice refuses.
    bool copy_state_from(const MonoVoice& twin) noexcept;
    // The pool's mapping check on the one voice, with the request's single item.
    bool voice_matches_mapping(const VoiceMappingRequest& request) const noexcept;

    modular::ModularVoice& voice() noexcept { return voice_; }
    const modular::ModularVoice& voice() const noexcept { return voice_; }
    const MonoHeldNotes& notes() const noexcept { return notes_; }

private:
    modular::ModularVoice voice_;
    MonoHeldNotes notes_;
};

}  // namespace velmora::synth
