/*
 * Models one guitar string with its own body, gate, gain and pan, sounding one note at a time.
 * note_on turns the key into a fret, and apply_fret derives damping, decay and onset from it.
 * render then sends the string, plus a queued tail of the previous note, through the body to the
 * output. The tail is rendered ahead because the new note needs the same string object. Once
 * string, queue and body are quiet, or the gate has closed, render calls end_note.
 */
#include "velmora/synth/instruments/strings/guitar_string_model.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/strings/string_models.hpp"

namespace velmora::synth {

namespace {

// The string is created for this lowest pitch, and note_on refuses notes below it.
constexpr float lowest_hz = 20.0f;
constexpr float silent_string = 1e-9f;
constexpr float silent_body = 1e-10f;

struct FretRow {
    float fret;
    FretArticulation value;
};
// Rows must stay in ascending fret order, and the bounds in fret_articulation must match them.
constexpr FretRow rows[] = {
    {1.0f, {0.88f, 0.065f, 1.22f}},
    {7.0f, {1.08f, -0.025f, 0.92f}},
    {12.0f, {1.02f, 0.01f, 1.04f}},
    {24.0f, {0.92f, 0.045f, 1.14f}},
};

float lerp(float a, float b, float t) noexcept { return a + (b - a) * t; }

// The frames of `ms` milliseconds at the rate, at least 1.
std::size_t frames_of_ms(float rate, double ms) noexcept {
    return static_cast<std::size_t>(std::max(std::ceil(ms * static_cast<double>(rate) / 1000.0), 1.0));
}

float smoothstep(float x) noexcept { return (3.0f - 2.0f * x) * x * x; }

}  // namespace

// Mode 0 is the open string, mode 1 the string at the capo, and other modes blend the two rows
// around the fret. Fret 10 lies between rows 7 and 12, so t is 0.6 and the decay factor is 1.08 -
// 0.06 * 0.6 = 1.044.
FretArticulation fret_articulation(std::uint8_t mode, std::uint8_t fret) noexcept {
    if (mode == 0) return {};
    if (mode == 1) return {1.04f, 0.025f, 1.08f};
    const auto c = static_cast<float>(fret);
    const std::size_t segment = c < 8.0f ? 0 : c < 13.0f ? 1 : 2;
    const FretRow& a = rows[segment];
    const FretRow& b = rows[segment + 1];
    const float t = std::clamp((c - a.fret) / (b.fret - a.fret), 0.0f, 1.0f);
    return {lerp(a.value.decay_factor, b.value.decay_factor, t), lerp(a.value.damping_offset, b.value.damping_offset, t),
            lerp(a.value.attack_factor, b.value.attack_factor, t)};
}

GuitarStringModel::GuitarStringModel(float sample_rate, const GuitarStringSettings& settings)
    : settings_(settings.sanitized()),
      rate_(std::clamp(std::isfinite(sample_rate) ? sample_rate : 48000.0f, 8000.0f, 384000.0f)),
      queue_length_(frames_of_ms(rate_, 4.0)),
      energy_coefficient_(1.0f - std::exp(-1.0f / (0.02f * rate_))) {
    queue_ = std::make_unique<float[]>(queue_length_);
    string_.emplace(rate_, lowest_hz, seed());
    body_.prepare(rate_, settings_.guitar.body_size);
    // The four smoothers share one setup and start at 0; reset then puts them at their real
    // values.
    gain_ = left_pan_ = right_pan_ = body_mix_ = model_gain_smoother(rate_, 0.0f);
    reset();
}

std::uint32_t GuitarStringModel::seed() const noexcept {
    return guitar_string_seed(settings_.string_index, settings_.guitar.seed);
}

void GuitarStringModel::set_smoother_targets() noexcept {
    const GuitarSettings& g = settings_.guitar;
    gain_.target = g.gain;
    // The squares of the two pan gains add up to 2, so the centre has gain 1 on both sides. Pan
    // must lie within ±1 for the roots to be real.
    left_pan_.target = std::sqrt(1.0f - g.pan);
    right_pan_.target = std::sqrt(1.0f + g.pan);
    body_mix_.target = g.body;
}

void GuitarStringModel::fade_previous_note() noexcept {
    // The old note's next 4 ms go into the queue under a falling smoothstep, on top of what an
    // earlier hand-over still has pending; the string is then free for the new note.
    const std::size_t n = queue_length_;
    // The onset is held at its present level, so a note cut during its attack does not jump up.
    const float onset = smoothstep(onset_);
    for (std::size_t i = 0; i < n; ++i) {
        const float h = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 1.0f;
        const float s = string_->energy() > silent_string ? string_->render_sample() * onset : 0.0f;
        // Counting from read_ lines the new tail up with frames still pending. Slots beyond those
        // are zero, because render clears each one as it reads it.
        float& slot = queue_[(read_ + i) % n];
        slot = (slot + s) * (1.0f - smoothstep(h));
    }
    string_->reset();
    pending_ = n;
}

void GuitarStringModel::apply_fret() noexcept {
    const GuitarSettings& g = settings_.guitar;
    const FretArticulation a = fret_articulation(mode_, fret_);
    const float damping = g.damping + a.damping_offset;
    string_->set_damping(std::isfinite(damping) ? 0.6f * std::clamp(damping, 0.0f, 1.0f) : 0.21f);
    // A released note keeps the mute time, so a settings change does not make it ring again.
    const float decay = released_ ? g.mute_ms / 1000.0f : a.decay_factor * g.decay_s;
    string_->set_decay_time(sanitize_field(decay, 2.5f, 0.05f, 20.0f));
    string_->retune();
    // The floor of one frame keeps the step at 1 or less. An 8 ms attack with factor 1.22 at 48000
    // Hz takes about 468 frames.
    onset_step_ = 1.0f / std::max(a.attack_factor * rate_ * g.attack_ms / 1000.0f, 1.0f);
}

void GuitarStringModel::mute() noexcept {
    string_->set_decay_time(sanitize_field(settings_.guitar.mute_ms * 0.001f, 2.5f, 0.05f, 20.0f));
    string_->retune();
    released_ = true;
}

void GuitarStringModel::start_gate(float target) noexcept {
    gate_target_ = target;
    gate_left_ = frames_of_ms(rate_, 3.0);
    // The ramp starts from the current gate, so a reversal midway makes no jump.
    gate_step_ = (target - gate_) / static_cast<float>(gate_left_);
}

void GuitarStringModel::note_on(std::uint8_t key, float detune_cents, float velocity) {
    if (!std::isfinite(velocity)) return;
    if (velocity <= 0.0f) {
        note_off(key);
        return;
    }
    if (!std::isfinite(detune_cents)) return;
    const unsigned open = settings_.open_key;
    const unsigned capo = settings_.capo;
    if (open < 24 || open > 96 || capo > 12) return;
    const unsigned base = open + capo;
    // The upper limit counts from the open key, not the capo: open 40 with capo 2 accepts keys 42
    // to 64, which are frets 0 to 22.
    if (key < base || key > open + 24) return;
    const float hz = string_note_hz(key, detune_cents);
    if (!std::isfinite(hz) || hz < lowest_hz || hz > rate_ / 8.0f) return;

    if (sounding_) {
        // A re-strike of the same pitch plucks the ringing string; anything else hands it over.
        if (!(note_active_ && key == key_ && detune_cents == cents_)) {
            fade_previous_note();
            onset_ = 0.0f;
        }
    } else {
        string_->reset();
        onset_ = 0.0f;
    }
    note_active_ = true;
    key_ = key;
    cents_ = detune_cents;
    fret_ = static_cast<std::uint8_t>(key - base);
    mode_ = key != base ? 2 : capo > 0 ? 1 : 0;
    released_ = key_up_ = false;
    apply_fret();

    const float v = std::min(velocity, 1.0f);
    // Harder strikes are brighter: a brightness of 0.8 becomes 0.88 at full velocity and nears
    // 0.52 at the softest.
    const float brightness = std::clamp((0.45f * v + 0.65f) * settings_.guitar.brightness, 0.0f, 1.0f);
    string_->excite(hz, v * v, brightness, settings_.guitar.pick_position);
    // A note that arrives while silence_all is closing the gate opens it again.
    if (gate_target_ == 0.0f) start_gate(1.0f);
    // A pluck too weak to sound still leaves the model running while an older tail or the body
    // rings.
    sounding_ = string_->energy() > silent_string || pending_ > 0 || body_energy_ >= silent_body;
}

void GuitarStringModel::note_off(std::uint8_t key) {
    // A key-up for a note that has since been replaced must not mute the current one.
    if (!note_active_ || key != key_) return;
    key_up_ = true;
    // With sustain on, the key-up is just remembered; set_sustain mutes the string when the pedal
    // lifts.
    if (!sustain_ && !released_) mute();
}

void GuitarStringModel::set_sustain(bool on) {
    sustain_ = on;
    if (!on && key_up_ && !released_) mute();
}

void GuitarStringModel::release_all() {
    sustain_ = false;
    key_up_ = true;
    if (!released_) mute();
}

void GuitarStringModel::silence_all() {
    sustain_ = false;
    key_up_ = true;
    // Closes the gate over 3 ms instead of cutting; render ends the note when the gate reaches 0.
    if (sounding_ && gate_target_ != 0.0f) start_gate(0.0f);
}

void GuitarStringModel::update_settings(const InstrumentSpec& spec) {
    if (spec.model != InstrumentModel::GuitarString) return;
    const auto* record = std::get_if<GuitarStringSettings>(&spec.settings);
    if (record == nullptr) return;
    const GuitarStringSettings next = record->sanitized();
    const bool moved = next.open_key != settings_.open_key || next.capo != settings_.capo ||
                       next.string_index != settings_.string_index;
    const bool reseed = next.guitar.seed != settings_.guitar.seed || next.string_index != settings_.string_index;
    // The sounding key no longer fits the changed string, so its tail goes to the queue and the
    // note is dropped. Mode 3 marks that no fret applies, which skips apply_fret below.
    if (moved) {
        if (sounding_) fade_previous_note();
        note_active_ = released_ = key_up_ = false;
        mode_ = 3;
    }
    settings_ = next;
    // seed() reads settings_, so this must follow the assignment.
    if (reseed) string_->reseed(seed());
    if (mode_ != 3) apply_fret();
    body_.set_size(settings_.guitar.body_size);
    set_smoother_targets();
}

void GuitarStringModel::end_note() noexcept {
    string_->reset();
    body_.clear();
    std::fill_n(queue_.get(), queue_length_, 0.0f);
    read_ = pending_ = 0;
    note_active_ = sounding_ = released_ = key_up_ = false;
    mode_ = 3;
    cents_ = onset_ = body_energy_ = 0.0f;
    // The gate is left open, so the next note needs no opening ramp after a silence.
    gate_ = gate_target_ = 1.0f;
    gate_step_ = 0.0f;
    gate_left_ = 0;
}

void GuitarStringModel::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < frames; ++i) {
        if (!sounding_) {
            const std::size_t rest = frames - i;
            // The smoothers still advance through silence, so a later note starts with the gains
            // they would have reached.
            for (fx::OnePole* s : {&gain_, &left_pan_, &right_pan_, &body_mix_}) s->advance(rest);
            return;
        }
        const float r = onset_;
        onset_ = std::min(r + onset_step_, 1.0f);
        float s = string_->energy() > silent_string ? string_->render_sample() * smoothstep(r) : 0.0f;
        // The old tail joins ahead of the body filter, so both notes excite the same body.
        if (pending_ > 0) {
            s += queue_[read_];
            queue_[read_] = 0.0f;
            read_ = (read_ + 1) % queue_length_;
            --pending_;
        }
        const float y = body_.process(s, step_smoother(body_mix_));
        body_energy_ += (y * y - body_energy_) * energy_coefficient_;
        const float g = step_smoother(gain_);
        const float pl = step_smoother(left_pan_);
        const float pr = step_smoother(right_pan_);
        const float out = y * gate_ * g;
        left[i] += pl * out;
        right[i] += pr * out;
        if (gate_left_ > 0) {
            --gate_left_;
            // The last step assigns the target itself, because rounding in the sums could miss the
            // exact 0 tested below.
            gate_ = gate_left_ == 0 ? gate_target_ : gate_ + gate_step_;
        }
        const bool continues = gate_ != 0.0f && (body_energy_ >= silent_body || string_->energy() > silent_string ||
                                                 pending_ > 0);
        if (!continues) end_note();
    }
}

void GuitarStringModel::reset() {
    end_note();
    sustain_ = false;
    string_->reseed(seed());
    const GuitarSettings& g = settings_.guitar;
    // Values are set along with targets, so nothing glides after a reset.
    gain_.value = gain_.target = g.gain;
    left_pan_.value = left_pan_.target = std::sqrt(1.0f - g.pan);
    right_pan_.value = right_pan_.target = std::sqrt(1.0f + g.pan);
    body_mix_.value = body_mix_.target = g.body;
}

}  // namespace velmora::synth
