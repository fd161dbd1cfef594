/*
 * Routes note events, releases, queries and state copies to one of two engines, a single mono
 * voice or a pool of voices, with is_mono() choosing the branch. An identified event enters
 * through dispatch_identified_event, which clamps the key and screens velocity and tuning before
 * an engine sees a start. In the pool the ledger knows which note a slot was given and the voice
 * knows whether it still sounds, so queries read both. Frame copies work as a pair: copy_bank
 * writes one activity mark per voice, and restore_bank reads those marks to decide what goes back.
 */
#include "velmora/synth/voice/voice_bank.hpp"

#include <array>

#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

std::expected<StorageSize, CapacityOverflow> voice_bank_storage_size(const BankPlan& plan) noexcept {
    if (plan.mono) return StorageSize{mono_voice_record_bytes, 1};
    const std::array<std::uint64_t, 5> entry{modular_voice_record_bytes, voice_key_entry_bytes,
                                             voice_note_identity_bytes, voice_stamp_entry_bytes, voice_hold_mark_bytes};
    StorageSize size;
    for (const std::uint64_t bytes : entry) {
        std::uint64_t array = 0;
        if (__builtin_mul_overflow(bytes, plan.voices, &array) || __builtin_add_overflow(size.bytes, array, &size.bytes)) {
            return std::unexpected(CapacityOverflow{});
        }
        // An array of zero bytes needs no allocation, so a plan without voices adds none to the
        // count.
        if (array != 0) ++size.allocations;
    }
    return size;
}

// Frames and sample rate are multiplied by the same factor, so the elapsed time they describe
// stays the same. Code 4 gives factor 3: 48000 frames at 48000 Hz become 144000 frames at 144000
// Hz, still one second. A code of 7 or more falls back to factor 1.
TransportState rescale_transport(const TransportState& engine, std::uint8_t code) noexcept {
    static constexpr std::array<std::uint64_t, 7> factors{1, 2, 4, 4, 3, 5, 8};
    const std::uint64_t f = code < factors.size() ? factors[code] : 1;
    TransportState voice = engine;
    uint128 ticks = 0;
    // When the scaled frame count does not fit, the position moves into the anchor beat and the
    // frames restart at 0. The beats come from the unscaled frames and rate: 96000 frames at 120
    // bpm and 48000 Hz add 96000 * 120 / (60 * 48000) = 4 beats.
    if (__builtin_mul_overflow(engine.frames, static_cast<uint128>(f), &ticks)) {
        voice.frames = 0;
        voice.anchor_beat = engine.anchor_beat +
                            static_cast<double>(engine.frames) * engine.tempo_bpm / (60.0 * engine.sample_rate);
    } else {
        voice.frames = ticks;
    }
    voice.sample_rate = engine.sample_rate * static_cast<double>(f);
    return voice;
}

namespace {

using Tag = PerformanceEvent::Tag;

// An identified start plays at its 7-bit velocity, as a note by key does.
float played_velocity(float velocity) noexcept { return static_cast<float>(map_velocity(velocity)) / 127.0f; }

// The order of bend, pressure, modulation and timbre is fixed, because sanitize_expression limits
// each lane by its position.
NoteExpression values_of(const ExpressionControls& e) noexcept {
    return {e.bend_semitones, e.pressure, e.modulation, e.timbre};
}

}  // namespace

// Returns the engine's own answer for most events. It is false for a tag not handled here and for
// a start on a key without a usable frequency.
bool VoiceBank::dispatch_identified_event(const PerformanceEvent& event, std::span<const double, 128> tuning_hz) {
    if (const PerformanceEvent::NoteOn* start = event.note_on()) {
        const std::uint8_t key = clamp_key(start->key);
        const bool release = velocity_releases(start->velocity);
        // The negated comparison also rejects a NaN frequency. A releasing start skips this test,
        // so a note can still be ended after its key has lost its tuning.
        if (!release && !(tuning_hz[key] > 0.0)) return false;
        const auto* extended = std::get_if<PerformanceEvent::NoteOnExtended>(&event.body);
        const NoteExpression second = extended != nullptr ? extended->record : NoteExpression{};
        // The mono engine gets the raw velocity, releasing starts included, while the pool path
        // below turns those into a release first.
        if (is_mono()) {
            return mono().note_on_identified(start->note_id, key, start->detune_cents, start->velocity,
                                             values_of(start->expression), second);
        }
        if (release) return pool().release_identified(start->note_id, false, 0);
        const float velocity = played_velocity(start->velocity);
        if (extended != nullptr) {
            return pool().start_identified_with_expression(start->note_id, key, start->detune_cents, velocity,
                                                           start->expression, second, 0);
        }
        return pool().note_on_identified(start->note_id, key, start->detune_cents, velocity, start->expression)
            .has_value();
    }
    switch (event.tag()) {
        case Tag::NoteOffById: {
            const std::uint64_t id = std::get<PerformanceEvent::NoteOffById>(event.body).note_id;
            if (is_mono()) return mono().held_note_changed(NoteIdentity::by_id(id), false, 0);
            return pool().release_identified(id, false, 0);
        }
        case Tag::NoteOffExtended: {
            // The latch keeps the note for its hold group, the channel whose pedal it names.
            const auto& off = std::get<PerformanceEvent::NoteOffExtended>(event.body);
            // Any nonzero latch keeps the note, and the pedal number becomes the hold group that
            // release_sustain must name later.
            if (is_mono()) return mono().held_note_changed(NoteIdentity::by_id(off.note_id), off.latch != 0, off.pedal);
            return pool().release_identified(off.note_id, off.latch != 0, off.pedal);
        }
        case Tag::Expression: {
            const auto& e = std::get<PerformanceEvent::Expression>(event.body);
            if (is_mono()) return mono().update_expression(e.note_id, values_of(e.expression));
            return pool().update_expression(e.note_id, e.expression);
        }
        case Tag::NoteRecord: {
            const auto& r = std::get<PerformanceEvent::NoteRecord>(event.body);
            if (is_mono()) return mono().update_expression_alt(r.note_id, r.record);
            return pool().update_expression_alt(r.note_id, r.record);
        }
        case Tag::SustainRelease:
            release_sustain(std::get<PerformanceEvent::SustainRelease>(event.body).channel);
            // Reports success even when no note was waiting on that channel.
            return true;
        default: return false;
    }
}

void VoiceBank::release_sustain(std::uint8_t channel) {
    if (is_mono()) {
        mono().release_hold_group(channel);
    } else {
        pool().release_hold_group(channel);
    }
}

void VoiceBank::release_all_voices() {
    if (is_mono()) {
        mono().release_all();
        return;
    }
    // Holds are cleared before the gates close, so no hold record outlives the notes it belonged
    // to.
    pool().clear_holds();
    for_each_voice([](Voice& v) {
        // Voices that are idle, already released or fading are skipped, so a repeated call does
        // not close a gate twice.
        if (v.active() && v.gate_open() && !v.fading()) v.close_gate();
    });
}

void VoiceBank::silence_all_voices() {
    if (is_mono()) {
        mono().silence_all();
        return;
    }
    pool().clear_holds();
    // Unlike release_all_voices, this reaches every voice whatever its gate or fade state.
    for_each_voice([](Voice& v) { v.silence(); });
}

void VoiceBank::reset() {
    if (is_mono()) {
        mono().reset();
        return;
    }
    // Ledger and voices must be reset together, or the slots would go on describing notes that the
    // voices no longer play.
    pool().reset_ledger();
    for_each_voice([](Voice& v) { v.reset(); });
}

// Counts only notes started by key. An identified note on the same key does not make this true.
bool VoiceBank::is_note_active(std::uint8_t key) const {
    key = clamp_key(key);
    if (is_mono()) {
        const NoteIdentity& current = mono().notes().current();
        return current.kind == 0 && current.key == key && mono().voice().active();
    }
    for (std::size_t i = 0; i < pool().size(); ++i) {
        const VoiceSlot s = pool().ledger().slot(i);
        // A slot keeps its key after its voice has ended, until the next note or a reset, so the
        // voice itself must confirm that it is active.
        if (!s.has_note_id && s.key == key && pool().voice(i).active()) return true;
    }
    return false;
}

bool VoiceBank::is_identified_note_active(std::uint64_t id) const {
    if (is_mono()) {
        const MonoHeldNotes& notes = mono().notes();
        // In mono an id still held in the stack counts even while another note has the voice. The
        // pool has no such waiting notes and needs an active voice.
        return notes.stack().holds_identified(id) ||
               (notes.current().matches(NoteIdentity::by_id(id)) && mono().voice().active());
    }
    for (std::size_t i = 0; i < pool().size(); ++i) {
        const VoiceSlot s = pool().ledger().slot(i);
        if (s.has_note_id && s.note_id == id && pool().voice(i).active()) return true;
    }
    return false;
}

// Resolves a selector to one sounding voice and describes it by identity, release state, index and
// key. An empty result means that nothing matched.
std::optional<NoteUpdateTarget> VoiceBank::apply_note_update(const PoolVoiceSelector& selector) {
    using Kind = PoolVoiceSelector::Kind;
    if (is_mono()) {
        Voice& v = mono().voice();
        const NoteIdentity& current = mono().notes().current();
        if (!v.active() || current.kind > 1) return std::nullopt;
        // The only voice has index 0, and a note id must be that of the current note. An id that
        // merely waits in the stack is not accepted.
        const bool accepted = selector.kind == Kind::NewestSounding || (selector.kind == Kind::Index && selector.value == 0) ||
                              (selector.kind == Kind::NoteId && current.matches(NoteIdentity::by_id(selector.value)));
        if (!accepted) return std::nullopt;
        const std::uint8_t released = v.releasing() ? 1 : 0;
        return NoteUpdateTarget{current.kind, current.identifier, released, 0, mono().notes().current_key(), &v};
    }
    Pool& p = pool();
    if (selector.kind != Kind::NewestSounding) {
        const auto t = p.find_identified(selector);
        if (!t) return std::nullopt;
        // A note without an id reports 0, so the first field, not the id, tells it from a note
        // whose id really is 0.
        return NoteUpdateTarget{static_cast<std::uint8_t>(t->note_id ? 1 : 0), t->note_id.value_or(0),
                                static_cast<std::uint8_t>(t->releasing ? 1 : 0), t->index, t->key, t->voice};
    }
    const auto newest = newest_active_voice<Voice>(p, 0, std::nullopt);
    if (!newest) return std::nullopt;
    const VoiceSlot s = p.ledger().slot(newest->index);
    return NoteUpdateTarget{static_cast<std::uint8_t>(s.has_note_id ? 1 : 0), s.note_id,
                            static_cast<std::uint8_t>(newest->voice->releasing() ? 1 : 0),
                            static_cast<std::uint8_t>(newest->index), s.key, newest->voice};
}

void VoiceBank::copy_checkpoint(VoiceBank& target, const VoiceBank& source) {
    // Only the mode is compared here. same_topology is the check that also covers voice count and
    // layout.
    if (target.is_mono() != source.is_mono()) fatal("checkpoint bank modes must match");
    if (target.is_mono()) {
        if (!target.mono().copy_state_from(source.mono())) fatal("all voices admitted before copying any state");
        return;
    }
    Pool::copy_twin(target.pool(), source.pool());
}

bool VoiceBank::same_topology(const VoiceBank& a, const VoiceBank& b) {
    // Equal counts must be established first, since the loop indexes both banks by the count of a.
    if (a.is_mono() != b.is_mono() || a.voice_count() != b.voice_count()) return false;
    for (std::size_t i = 0; i < a.voice_count(); ++i) {
        if (!a.voice(i).same_layout(b.voice(i))) return false;
    }
    return true;
}

namespace {

// An active voice is copied whole, and a refused copy is fatal. An idle one receives at most the
// transport, so the rest of the target keeps its earlier state.
void copy_frame_voice(modular::ModularVoice& to, const modular::ModularVoice& from, bool whole,
                      bool copy_idle_transport) {
    if (whole) {
        if (!to.copy_state_from(from)) fatal("private frame twins retain exact resources");
    } else if (copy_idle_transport) {
        to.copy_transport_from(from);
    }
}

}  // namespace

void VoiceBank::copy_bank(VoiceBank& target, const VoiceBank& source, std::span<std::uint8_t> active,
                          bool copy_idle_transport) {
    if (target.is_mono() != source.is_mono()) {
        fatal("internal error: entered unreachable code: cold frame twins retain one bank topology");
    }
    if (target.is_mono()) {
        if (active.empty()) stop_unequal("index out of bounds: frame marks", 0, 1);
        const Voice& from = source.mono().voice();
        active[0] = from.active() ? 1 : 0;
        copy_frame_voice(target.mono().voice(), from, active[0] != 0, copy_idle_transport);
        return;
    }
    const std::size_t n = source.pool().size();
    // The span may be longer than the pool but not shorter. With 8 voices and 10 marks, entries 0
    // to 7 are written and the last two stay as they were.
    if (active.size() < n) stop_unequal("index out of bounds: frame marks", active.size(), n);
    VoiceActivity activity{};
    // The source comes first in this call, while copy_checkpoint in restore_bank takes the
    // destination first.
    Pool::capture_frame(source.pool(), target.pool(), activity, copy_idle_transport);
    for (std::size_t i = 0; i < n; ++i) active[i] = activity[i] ? 1 : 0;
}

void VoiceBank::restore_bank(VoiceBank& bank, const VoiceBank& frame, std::span<const std::uint8_t> active,
                             bool copy_idle_transport) {
    if (bank.is_mono() != frame.is_mono()) {
        fatal("internal error: entered unreachable code: cold frame twins retain one bank topology");
    }
    if (bank.is_mono()) {
        if (active.empty()) stop_unequal("index out of bounds: frame marks", 0, 1);
        // The stored mark decides, not the present state of the frame's voice, so the restore
        // follows what was captured.
        copy_frame_voice(bank.mono().voice(), frame.mono().voice(), active[0] != 0, copy_idle_transport);
        return;
    }
    const std::size_t n = bank.pool().size();
    if (active.size() < n) stop_unequal("index out of bounds: frame marks", active.size(), n);
    VoiceActivity activity{};
    for (std::size_t i = 0; i < n; ++i) activity[i] = active[i] != 0;
    Pool::copy_checkpoint(bank.pool(), frame.pool(), activity, copy_idle_transport);
}

}  // namespace velmora::synth
