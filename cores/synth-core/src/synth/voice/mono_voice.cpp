/*
 * Drives one voice from a stack of held notes. An event first changes the stack; follow_top then
 * compares the stack's choice with the note last started and begins a note, closes the gate or
 * does nothing. MonoHeldNotes holds these rules behind the HeldNoteVoice interface, while
 * MonoVoice owns the real voice and wraps it in a short-lived adapter for each call. Whether the
 * previous note was still held is read before the stack changes, because it decides legato.
 */
#include "velmora/synth/voice/mono_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

namespace {

using modular::MonoSettings;

// Entry bytes beside the key (byte 28): cents, velocity, the second expression set, whether the
// first set is present, and the byte the voice keeps from its top entry.
constexpr std::size_t cents_at = 0, velocity_at = 4, second_at = 8, first_present_at = 24, extra_at = 25;

template <class T>
void put(HeldNoteData& d, std::size_t at, const T& v) {
    // Copying bytes avoids alignment and aliasing trouble; the offset plus the size of the value
    // must fit within the entry.
    std::memcpy(d.data() + at, &v, sizeof v);
}

template <class T>
T get(const HeldNoteData& d, std::size_t at) {
    T v;
    std::memcpy(&v, d.data() + at, sizeof v);
    return v;
}

NoteExpression sanitised(const NoteExpression& in) { return sanitize_expression(in); }

HeldNoteExpression as_bytes(const NoteExpression& e) { return std::bit_cast<HeldNoteExpression>(e); }

std::uint8_t seven_bit(float velocity) { return map_velocity(velocity); }

// Velocity is stored as a seven-bit step over 127, so 64 becomes about 0.504. The byte marking a
// first expression set stays 0, and notes played by key leave it so.
HeldNoteData entry_data(std::uint8_t key, float cents, std::uint8_t velocity, const NoteExpression& second) {
    HeldNoteData d{};
    put(d, cents_at, std::isfinite(cents) ? cents : 0.0f);
    put(d, velocity_at, static_cast<float>(velocity) / 127.0f);
    put(d, second_at, second);
    d[held_note_key_byte] = std::min<std::uint8_t>(key, 127);
    return d;
}

bool within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// Invalid settings are replaced as a whole, not field by field: glide is off and legato on.
MonoSettings sanitised_settings(const MonoSettings& s) {
    if (MonoHeldNotes::valid(s)) return s;
    MonoSettings fallback;
    fallback.glide_law = glide_law::off;
    fallback.rise = fallback.fall = 0.0f;
    fallback.legato = 1;
    fallback.legato_velocity = 0;
    fallback.glide_application = 1;
    fallback.note_priority = 0;
    return fallback;
}

// The modular voice as the held-note state sees it.
class ModularHeldVoice final : public HeldNoteVoice {
public:
    // Keeps a reference, so the voice must outlive the adapter.
    explicit ModularHeldVoice(modular::ModularVoice& voice) : voice_(voice) {}
    void begin_note(const modular::NoteRecord& note, std::uint32_t flags) override { voice_.begin_note(note, flags); }
    void close_gate() override { voice_.release(); }
    bool sounding() const override { return voice_.active(); }
    // Stricter than sounding: a voice in its release tail is active, yet no longer open.
    bool open() const override { return voice_.active() && voice_.gate() && !voice_.fading(); }
    void expression_targets(const std::array<float, 4>& values) override {
        voice_.ramp_expression({values[0], values[1], values[2], values[3]});
    }
    // A new note jumps to its values, while an update to a sounding note ramps.
    void second_expression(const std::array<float, 4>& values, bool active, bool jump) override {
        if (jump) {
            voice_.jump_expression_alt(values, active);
        } else {
            voice_.ramp_expression_alt(values, active);
        }
    }
    void apply_glide(const MonoSettings& settings) override { voice_.apply_glide(settings); }

private:
    modular::ModularVoice& voice_;
};

}  // namespace

// With glide off, rise and fall are not checked. Linear rates may be 0, but the remaining law
// needs at least 0.01.
bool MonoHeldNotes::valid(const MonoSettings& s) noexcept {
    if (s.glide_law == glide_law::off) return true;
    if (s.glide_law == glide_law::linear_rate) return within(s.rise, 0.0f, 1e9f) && within(s.fall, 0.0f, 1e9f);
    return within(s.rise, 0.01f, 60000.0f) && within(s.fall, 0.01f, 60000.0f);
}

MonoHeldNotes::MonoHeldNotes(HeldNoteVoice& voice, const MonoSettings& settings) : mono_(sanitised_settings(settings)) {
    voice.apply_glide(mono_);
}

// True while the gate is open and the current note is still in the stack, whether its key is down
// or a pedal keeps it. Kind 2 stands for no current note.
bool MonoHeldNotes::previous_held(const HeldNoteVoice& voice) const noexcept {
    if (!voice.open() || current_.kind == 2) return false;
    for (std::size_t i = 0; i < stack_.size(); ++i)
        if (stack_.slot(i).identity.matches(current_)) return true;
    return false;
}

// The held argument must come from previous_held before the stack was changed. The previous
// argument names a note just struck; callers with no new note pass an empty identity.
void MonoHeldNotes::follow_top(HeldNoteVoice& voice, const NoteIdentity& previous, bool held) {
    const auto top = stack_.top(static_cast<NotePriority>(std::min<std::uint8_t>(mono_.note_priority, 2)));
    if (!top) {
        // The current identity is kept, so the release tail can still be addressed by its id.
        if (voice.open()) voice.close_gate();
        return;
    }
    // Nothing restarts while the chosen note is already the current one, unless that very note was
    // just struck again. With highest-key priority and 64 sounding, striking 60 ends here, but
    // striking 64 again starts it afresh.
    if (top->identity.matches(current_) && current_.kind != 2 && !(previous.kind != 2 && previous.matches(current_))) return;
    const bool legato = held && mono_.legato != 0;
    // Overlap is reported even when legato is off; keeping the first note's velocity requires
    // legato as well.
    std::uint32_t flags = (legato ? modular::note_flags::legato : 0u) | (held ? modular::note_flags::overlaps : 0u);
    if (legato && mono_.legato_velocity == 0) flags |= modular::note_flags::keep_velocity;
    modular::NoteRecord note;
    note.bend_cents = get<float>(top->data, cents_at);
    note.velocity = get<float>(top->data, velocity_at);
    note.key = top->key();
    // An identified note's first set seeds the voice's note signals.
    if (top->data[first_present_at] != 0) note.values = std::bit_cast<NoteExpression>(top->expression);
    voice.begin_note(note, flags);
    const auto second = get<NoteExpression>(top->data, second_at);
    const bool any = std::any_of(second.begin(), second.end(), [](float v) { return v != 0.0f; });
    // Jumps so that the new note does not slide from the previous note's second set; a set of
    // zeros is passed as inactive.
    voice.second_expression(second, any, true);
    // These copies let the current note's details outlast its stack entry.
    current_ = top->identity;
    current_key_ = top->key();
    extra_ = top->data[extra_at];
}

void MonoHeldNotes::note_on(HeldNoteVoice& voice, std::uint8_t key, float cents, float velocity) {
    // Clamping comes before the identity is formed, so keys above 127 all share the identity of
    // 127.
    key = std::min<std::uint8_t>(key, 127);
    const std::uint8_t v = seven_bit(velocity);
    const NoteIdentity identity = NoteIdentity::by_key(key);
    // A velocity that maps to 0 acts as a release of the key.
    if (v == 0) {
        (void)held_note_changed(voice, identity, false, 0);
        return;
    }
    const bool held = previous_held(voice);
    // A refused push leaves the sounding note untouched.
    if (!stack_.push(entry_data(key, cents, v, {}), identity, {})) return;
    follow_top(voice, identity, held);
}

bool MonoHeldNotes::note_on_identified(HeldNoteVoice& voice, std::uint64_t id, std::uint8_t key, float cents,
                                       float velocity, const NoteExpression& first, const NoteExpression& second) {
    const std::uint8_t v = seven_bit(velocity);
    const NoteIdentity identity = NoteIdentity::by_id(id);
    if (v == 0) return held_note_changed(voice, identity, false, 0);
    // Updates find notes by id, so an id still in the stack or in the sounding tail is refused.
    // Striking a plain key again restarts it instead.
    if (stack_.find(identity) != nullptr || (identity.matches(current_) && voice.sounding())) return false;
    const bool held = previous_held(voice);
    HeldNoteData data = entry_data(key, cents, v, sanitised(second));
    data[first_present_at] = 1;
    if (!stack_.push(data, identity, as_bytes(sanitised(first)))) return false;
    follow_top(voice, identity, held);
    return true;
}

bool MonoHeldNotes::held_note_changed(HeldNoteVoice& voice, const NoteIdentity& identity, bool keep_held,
                                      std::uint8_t group) {
    // Must be read before the release, which may remove the current note. With 60 and 64 down and
    // 64 sounding, releasing 64 still gives true here, so 60 can take over with legato.
    const bool held = previous_held(voice);
    // The voice's pedal latches every released note; keep-held sustains it for its group.
    if (stack_.release(identity, sustain_, keep_held, group)) {
        follow_top(voice, NoteIdentity{}, held);
        return true;
    }
    // A note that has left the stack but is still sounding counts as found.
    return identity.matches(current_) && current_.kind != 2 && voice.sounding();
}

void MonoHeldNotes::set_sustain(HeldNoteVoice& voice, bool down) {
    if (down == sustain_) return;
    sustain_ = down;
    // Pressing the pedal changes nothing at once; it affects the releases that follow.
    if (down) return;
    const bool held = previous_held(voice);
    // Drops entries with neither a key down nor a group mark, so notes sustained for a group
    // survive the pedal.
    stack_.release_unheld();
    follow_top(voice, NoteIdentity{}, held);
}

void MonoHeldNotes::release_hold_group(HeldNoteVoice& voice, std::uint8_t group) {
    const bool held = previous_held(voice);
    // While the pedal is down, the group's notes lose their mark but stay until the pedal rises.
    stack_.release_group(group, sustain_);
    follow_top(voice, NoteIdentity{}, held);
}

// The stack entry and the sounding voice are updated separately because either can exist without
// the other: a covered note has no sound, and a release tail may have no entry. Storing the values
// in the entry makes them apply when a covered note returns to the top. The result is false when
// neither is found.
bool MonoHeldNotes::update(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& raw, bool second) {
    const NoteExpression values = sanitised(raw);
    const NoteIdentity identity = NoteIdentity::by_id(id);
    bool found = false;
    if (HeldNote* entry = stack_.find(identity)) {
        if (second) {
            put(entry->data, second_at, values);
        } else {
            entry->expression = as_bytes(values);
            entry->data[first_present_at] = 1;
        }
        found = true;
    }
    if (identity.matches(current_) && voice.sounding()) {
        if (second) {
            const bool any = std::any_of(values.begin(), values.end(), [](float v) { return v != 0.0f; });
            voice.second_expression(values, any, false);
        } else {
            voice.expression_targets(values);
        }
        found = true;
    }
    return found;
}

bool MonoHeldNotes::update_expression(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& values) {
    return update(voice, id, values, false);
}

bool MonoHeldNotes::update_expression_alt(HeldNoteVoice& voice, std::uint64_t id, const NoteExpression& values) {
    return update(voice, id, values, true);
}

bool MonoHeldNotes::apply_settings(HeldNoteVoice& voice, const MonoSettings& settings) {
    // Invalid settings are refused and the old ones kept, whereas the constructor replaces them
    // with a fallback.
    if (!valid(settings)) return false;
    const bool held = previous_held(voice);
    mono_ = settings;
    voice.apply_glide(mono_);
    // A new priority can change which held note should sound, so the choice is made again.
    follow_top(voice, NoteIdentity{}, held);
    return true;
}

// Keeps the current identity, since the voice may still be fading out; reset forgets that too.
void MonoHeldNotes::clear() noexcept {
    stack_.clear();
    sustain_ = false;
}

void MonoHeldNotes::reset() noexcept {
    clear();
    current_ = NoteIdentity{};
    current_key_ = 0;
    extra_ = 0;
}

// The lambda uses voice_, so voice_ must be initialised before notes_. A named adapter is needed
// because the MonoHeldNotes constructor takes a non-const reference, which cannot bind to a
// temporary.
MonoVoice::MonoVoice(modular::ModularVoice voice, const MonoSettings& settings)
    : voice_(std::move(voice)), notes_([this, &settings]() -> MonoHeldNotes {
          ModularHeldVoice held(voice_);
          return MonoHeldNotes(held, settings);
      }()) {}

void MonoVoice::note_on(std::uint8_t key, float cents, float velocity) {
    ModularHeldVoice held(voice_);
    notes_.note_on(held, key, cents, velocity);
}

bool MonoVoice::note_on_identified(std::uint64_t id, std::uint8_t key, float cents, float velocity,
                                   const NoteExpression& first, const NoteExpression& second) {
    ModularHeldVoice held(voice_);
    return notes_.note_on_identified(held, id, key, cents, velocity, first, second);
}

bool MonoVoice::held_note_changed(const NoteIdentity& identity, bool keep_held, std::uint8_t group) {
    ModularHeldVoice held(voice_);
    return notes_.held_note_changed(held, identity, keep_held, group);
}

void MonoVoice::set_sustain(bool down) {
    ModularHeldVoice held(voice_);
    notes_.set_sustain(held, down);
}

void MonoVoice::release_hold_group(std::uint8_t group) {
    ModularHeldVoice held(voice_);
    notes_.release_hold_group(held, group);
}

bool MonoVoice::update_expression(std::uint64_t id, const NoteExpression& values) {
    ModularHeldVoice held(voice_);
    return notes_.update_expression(held, id, values);
}

bool MonoVoice::update_expression_alt(std::uint64_t id, const NoteExpression& values) {
    ModularHeldVoice held(voice_);
    return notes_.update_expression_alt(held, id, values);
}

bool MonoVoice::apply_settings(const MonoSettings& settings) {
    ModularHeldVoice held(voice_);
    return notes_.apply_settings(held, settings);
}

// Empties the stack first, then releases the voice just when its gate is open, so a tail already
// running is not released a second time.
void MonoVoice::release_all() {
    notes_.clear();
    if (voice_.active() && voice_.gate() && !voice_.fading()) voice_.release();
}

void MonoVoice::silence_all() {
    notes_.clear();
    voice_.silence();
}

void MonoVoice::reset() {
    notes_.reset();
    voice_.reset();
}

bool MonoVoice::copy_state_from(const MonoVoice& twin) noexcept {
    // The notes are copied only after the voice accepts the copy, so a failure does not pair one
    // voice's sound with another's stack.
    if (!voice_.copy_state_from(twin.voice_)) return false;
    notes_ = twin.notes_;
    return true;
}

}  // namespace velmora::synth
