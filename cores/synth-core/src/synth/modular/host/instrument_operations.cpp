/*
 * Carries out the instrument's running operations on its shared State: notes, expression,
 * transport, rendering and observation. Most note calls clean up their input and pass it to the
 * voice bank, which owns the voices. A block render hands the transport to the voices, renders the
 * active ones and only then moves the transport on, so each block is heard from its starting
 * position. observe reads one voice and combines its live values with the base and effective rows
 * kept in State.
 */
#include <algorithm>
#include <cmath>

#include "host_state.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth::modular {

namespace {

// Binary search that needs the nodes sorted by id as a signed number. An id of 4294967295 is
// therefore looked up as −1, ahead of 0. lower_bound stops at the first id not below the wanted
// one, so equality is still checked afterwards.
std::optional<std::size_t> node_index(const ModularProgram& program, std::uint32_t id) {
    const auto it = std::ranges::lower_bound(program.nodes, static_cast<std::int32_t>(id), {},
                                             [](const ProgramNode& n) { return static_cast<std::int32_t>(n.id.value); });
    if (it == program.nodes.end() || it->id.value != id) return std::nullopt;
    return static_cast<std::size_t>(it - program.nodes.begin());
}

// Kinds other than 1 and 2 all fall back to the newest sounding voice.
PoolVoiceSelector pool_selector(const VoiceSelector& s) {
    using Kind = PoolVoiceSelector::Kind;
    if (s.kind == 1) return {Kind::Index, s.key};
    if (s.kind == 2) return {Kind::NoteId, s.note_id};
    return {Kind::NewestSounding, 0};
}

// The flag says which of the two value fields counts; the other is left at zero.
ProbeNumber number(ParameterValue v) {
    return v.is_binary64() ? ProbeNumber{true, v.as_f64(), 0.0f} : ProbeNumber{false, 0.0, v.as_f32()};
}

}  // namespace

// Works in two passes: each slot is resolved to a node and index first, then a voice is chosen and
// read. A bad slot is therefore reported even when no voice would match, and one bad slot fails
// the whole request. The error code tells the cause: 1 no usable slot, 2 slot i not found, 3 no
// voice, 4 voice not sounded, 5 serial not valid.
std::expected<Observation, ObservationUnavailable> ModularInstrument::observe(const ProbeRequest& request) {
    State& s = *state_;
    const ModularProgram& prog = *s.program;
    if (std::ranges::all_of(request.slots, [](const ProbeSlot& slot) { return slot.kind > 1; })) {
        return std::unexpected(ObservationUnavailable{1, 0});
    }
    struct Resolved {
        std::size_t node = 0;
        std::size_t index = 0;  // output index or parameter slot
    };
    std::array<std::optional<Resolved>, probe_slot_count> resolved;
    for (std::uint8_t i = 0; i < probe_slot_count; ++i) {
        const ProbeSlot& slot = request.slots[i];
        // Kinds above 1 are unused slots; their entries in the result keep their default value.
        if (slot.kind > 1) continue;
        if (slot.kind == 0) {
            const auto node = node_index(prog, slot.node_id);
            if (!node || slot.output_index >= prog.nodes[*node].outputs) return std::unexpected(ObservationUnavailable{2, i});
            resolved[i] = Resolved{*node, slot.output_index};
            continue;
        }
        const std::uint64_t key = slot.parameter_key;
        const ParameterLookup at = ModularProgram::find_parameter(
            prog, static_cast<std::int32_t>(ParameterAddress::node_id(key)), ParameterAddress::role(key), ParameterAddress::index(key));
        if (!at.found) return std::unexpected(ObservationUnavailable{2, i});
        resolved[i] = Resolved{at.node_index, at.slot};
    }
    const auto target = s.bank->apply_note_update(pool_selector(request.voice));
    if (!target) return std::unexpected(ObservationUnavailable{3, 0});
    const ModularVoice& voice = *target->voice;
    // Tested before sounded(), so a voice that fails both reports 5.
    if (!voice.serial_valid()) return std::unexpected(ObservationUnavailable{5, 0});
    if (!voice.sounded()) return std::unexpected(ObservationUnavailable{4, 0});
    Observation out;
    out.note = {target->kind, target->identifier, target->key, voice.note_serial()};
    out.oversampling = prog.oversampling;
    for (std::size_t i = 0; i < probe_slot_count; ++i) {
        if (!resolved[i]) continue;
        const Resolved r = *resolved[i];
        ProbeReading reading;
        if (request.slots[i].kind == 0) {
            // Outputs read from the carrier keep their 64-bit value; others are narrowed to a
            // float. For outputs the third number is the oversampling factor, and the second stays
            // at its default.
            const ReadOutput read = voice.read_output(r.node, r.index);
            reading.first = read.from_carrier ? ProbeNumber{true, read.value, 0.0f}
                                              : ProbeNumber{false, 0.0, static_cast<float>(read.value)};
            reading.third = static_cast<double>(prog.oversampling);
        } else {
            // The voice's value now (mid-glide while its smoother moves), the base value and the
            // effective value the host last gave the voice.
            reading.first = number(voice.parameter_value(r.node, r.index));
            reading.second = number(s.base_rows[r.node].at(r.index));
            reading.third = s.effective_rows[r.node].at(r.index).as_f64();
        }
        out.entries[i] = reading;
    }
    return out;
}

std::expected<CompactObservation, ObservationUnavailable> ModularInstrument::observe_compact(const ProbeRequest& request) {
    auto read = observe(request);
    if (!read) return std::unexpected(read.error());
    return ObservationProbe::capture(*read);
}

// Stores the cleaned values and sends them to every voice, active or not. Finite input is clamped,
// so a bend of 200 becomes 120, but an infinite or NaN input becomes 0 and not the nearest limit.
bool ModularInstrument::apply_expression(const ExpressionControls& e) {
    const auto lane = [](float v, float low, float high) { return std::isfinite(v) ? std::clamp(v, low, high) : 0.0f; };
    ExpressionControls& x = state_->expression;
    x = {lane(e.bend_semitones, -120.0f, 120.0f), lane(e.pressure, 0.0f, 1.0f), lane(e.modulation, 0.0f, 1.0f),
         lane(e.timbre, 0.0f, 1.0f)};
    // The position in this array is the signal index each voice receives, so the order must stay
    // bend, pressure, modulation, timbre.
    const float values[4] = {x.bend_semitones, x.pressure, x.modulation, x.timbre};
    state_->for_each_voice([&](ModularVoice& v) {
        for (std::size_t i = 0; i < 4; ++i) v.signals().receive(i, values[i]);
    });
    return true;
}

bool ModularInstrument::is_note_id_active(std::uint64_t note_id) const {
    return state_->bank->is_identified_note_active(note_id);
}

float ModularInstrument::latency_frames() const { return state_->program->latency_frames(); }

bool ModularInstrument::handle_event(const PerformanceEvent& event) {
    State& s = *state_;
    return s.bank->dispatch_identified_event(event, s.program->key_table);
}

// The velocity is first mapped to a whole step and then scaled back by 127, so step 64 reaches the
// bank as about 0.504. Step 0 acts as a note-off.
void ModularInstrument::note_on(std::uint8_t key, float detune_cents, float velocity) {
    State& s = *state_;
    const std::uint8_t k = map_velocity(velocity);
    if (k == 0) {
        note_off(key);
        return;
    }
    key = clamp_key(key);
    // Keys whose table entry is zero, negative or NaN do not sound; the negated comparison is what
    // catches NaN.
    if (!(s.program->key_table[key] > 0.0)) return;
    s.bank->note_on(key, detune_cents, static_cast<float>(k) / 127.0f);
}

void ModularInstrument::note_off(std::uint8_t key) { state_->bank->note_off(clamp_key(key)); }

void ModularInstrument::set_sustain(bool on) { state_->bank->set_sustain(on); }

// The mono voice is asked for only once the bank is known to be mono.
bool ModularInstrument::reuses_mono_voice() const { return state_->bank->is_mono() && state_->bank->mono().voice().active(); }

void ModularInstrument::release_all() { state_->bank->release_all_voices(); }

void ModularInstrument::silence_all() { state_->bank->silence_all_voices(); }

// The engine's record: a modular settings update reaches the voices at once; a record of another
// model is ignored. The result is the engine's to ignore.
void ModularInstrument::update_settings(const InstrumentSpec& spec) {
    if (spec.model != InstrumentModel::ModularPatch) return;
    if (const auto* update = std::get_if<ModularSettingsUpdate>(&spec.settings)) (void)update_settings(*update);
}

// Does nothing while the transport is stopped.
void advance_transport(TransportState& t, std::uint64_t frames) noexcept {
    if (t.running == 0) return;
    uint128 next = 0;
    if (__builtin_add_overflow(t.frames, static_cast<uint128>(frames), &next)) {
        // The frames counted so far are turned into beats before the count restarts at this
        // block's length, so the position is kept. At 48000 Hz and 120 bpm, 24000 frames add 24000
        // × 120 / (60 × 48000) = 1 beat.
        t.anchor_beat += static_cast<double>(t.frames) * t.tempo_bpm / (60.0 * t.sample_rate);
        next = frames;
    }
    t.frames = next;
}

void render_voice_blocks(ModularInstrument::State& s, std::span<float> left, std::span<float> right) noexcept {
    if (s.has_musical_clock) s.bank->rescale(s.transport);
    // With spans of unequal length only the shorter one's frames are rendered, and the transport
    // advances by that same number.
    const std::size_t frames = std::min(left.size(), right.size());
    left = left.first(frames);
    right = right.first(frames);
    s.bank->for_each_voice([&](ModularVoice& v) {
        if (v.active()) v.render_block(left, right);
    });
    // Runs even when no voice is active, so the beat position keeps moving through silence.
    advance_transport(s.transport, frames);
}

// Programs with a Moment20 source render checked, frame by frame; the report stays in the store.
void ModularInstrument::render(std::span<float> left, std::span<float> right) {
    if (state_->needs_checked_rendering) {
        (void)StagedRender::render(*this, left, right);
        return;
    }
    render_voice_blocks(*state_, left, right);
}

// A record at another rate is rebased to the instrument's; one whose rate is no rate (NaN, zero,
// negative) keeps its beats and drops its frames rather than making them infinite.
void ModularInstrument::update_transport(const TransportState& transport) {
    // The voices are not told here; the block path passes the transport on at the next render, and
    // only if the program has a musical clock.
    state_->transport = transport.rebased_to(state_->sample_rate);
}

bool ModularInstrument::is_silent() const { return active_voice_count() == 0; }

std::uint64_t ModularInstrument::active_voice_count() const {
    std::uint64_t n = 0;
    state_->bank->for_each_voice([&](const ModularVoice& v) { n += v.active() ? 1 : 0; });
    return n;
}

bool ModularInstrument::is_note_active(std::uint8_t key) const { return state_->bank->is_note_active(key); }

void ModularInstrument::reset() {
    State& s = *state_;
    // Starts again from a fresh transport that carries the instrument's sample rate, which the
    // beat arithmetic divides by. The stored expression and settings are not changed here.
    s.transport = s.start_transport();
    s.bank->reset();
}

}  // namespace velmora::synth::modular
