/*
 * Plays one stereo sample at any pitch by reading it with a fractional step per output frame and
 * shaping it with an envelope. SamplerModel checks the bank before it is built, shares ownership
 * of it and hands its voices a raw pointer, which they read without testing again. Notes pass
 * through the voice pool to SamplerVoice, where start sets pitch and level and render adds into
 * the caller's buffers. A voice must be prepared before any other call, since prepare supplies the
 * bank, the rate ratio and the settings the rest depend on.
 */
#include "velmora/synth/instruments/sampler/sampler_model.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/support/velocity.hpp"
#include "velmora/synth/voice/voice_starts.hpp"

namespace velmora::synth {

namespace {

EnvelopeTimes times(const EnvelopeSettings& e) noexcept { return {e.attack_ms, e.decay_ms, e.sustain, e.release_ms}; }

}  // namespace

// The null test comes first because the later ones read through the pointer. Once the channel
// lengths are known to match, testing left alone for emptiness covers both.
std::expected<void, SampleAssetError> check_sample_bank(const SampleBank* bank) {
    if (bank == nullptr) return std::unexpected(SampleAssetError::invalid("no sample given"));
    if (bank->left.size() != bank->right.size()) {
        return std::unexpected(SampleAssetError{SampleAssetErrorCode::UnequalChannels});
    }
    if (bank->left.empty()) return std::unexpected(SampleAssetError::invalid("sample has no frames"));
    if (bank->sample_rate == 0) return std::unexpected(SampleAssetError{SampleAssetErrorCode::InvalidSampleRate});
    return {};
}

// --- voice ---

void SamplerVoice::prepare(float sample_rate, const SampleBank* bank, const SamplerSettings& settings) noexcept {
    bank_ = bank;
    rate_ = sample_rate;
    // Sample frames per output frame at the root key: a 44100 Hz sample played at 48000 Hz gives
    // 0.91875.
    ratio_ = static_cast<double>(bank->sample_rate) / static_cast<double>(sample_rate);
    fade_.coefficient = VoiceFade::coefficient_for(sample_rate);
    settings_ = settings;
    envelope_.set_times(times(settings.envelope), sample_rate);
    reset();
}

// Reaches a sounding voice too: the step is worked out again from the held note_, while position_
// stays where it is.
void SamplerVoice::apply_settings(const SamplerSettings& settings) noexcept {
    settings_ = settings;
    envelope_.set_times(times(settings.envelope), rate_);
    set_step();
}

// The step is a power of two of the distance from the root key, times tuning and rate ratio. Note
// 72 on root 60 with no tuning and ratio 1 gives 2, an octave up. The clamps keep the exponents
// bounded, and a value that is not finite counts as 0.
void SamplerVoice::set_step() noexcept {
    const double note = std::clamp(static_cast<double>(std::isfinite(note_) ? note_ : 0.0f), -150.0, 150.0);
    const double tune = std::isfinite(settings_.tune_cents) ? std::clamp<double>(settings_.tune_cents, -9600.0, 9600.0) : 0.0;
    step_ = std::exp2((note - settings_.root_key) / 12.0) * std::exp2(tune / 1200.0) * ratio_;
}

void SamplerVoice::stop() noexcept {
    envelope_.stop();
    fade_.clear();
    position_ = 0.0;
    finished_ = false;
}

void SamplerVoice::reset() noexcept {
    stop();
    note_ = settings_.root_key;
    velocity_gain_ = 0.0f;
    set_step();
}

void SamplerVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    // Ending the fade here keeps its falling gain from carrying over into the new note.
    if (fade_.fading) stop();
    const SamplerStart s = sampler_start(key, cents, velocity, ratio_, settings_.root_key, settings_.tune_cents);
    note_ = s.pitch;
    velocity_gain_ = s.amplitude;
    set_step();
    position_ = 0.0;
    finished_ = false;
    envelope_.start();
}

void SamplerVoice::release() noexcept {
    // Render releases the voice at the sample's end, so a key-up may follow an earlier release;
    // the guard makes the second one do nothing.
    if (!envelope_.idle() && !envelope_.releasing()) envelope_.release();
}

void SamplerVoice::render(float* left, float* right, std::size_t frames) noexcept {
    const std::span<const float> l = bank_->left;
    const std::span<const float> r = bank_->right;
    const auto length = static_cast<double>(l.size());
    const auto loop_start = static_cast<double>(settings_.loop_start);
    const auto loop_end = static_cast<double>(settings_.loop_end);
    for (std::size_t i = 0; i < frames && !envelope_.idle(); ++i) {
        float in_left = 0.0f;
        float in_right = 0.0f;
        if (!finished_) {
            in_left = interpolate_table_cubic(l, position_);
            in_right = interpolate_table_cubic(r, position_);
            position_ += step_;
            if (settings_.looping) {
                // fmod keeps the fractional overshoot and copes with a step longer than the loop:
                // with a loop of 100 to 200, position 350.5 becomes 150.5. It needs loop_end above
                // loop_start.
                if (position_ >= loop_end) position_ = loop_start + std::fmod(position_ - loop_start, loop_end - loop_start);
            } else if (position_ >= length) {
                // The end of the sample releases the voice, held key or not.
                finished_ = true;
                release();
            }
        }
        // After the sample has finished the input is zero, yet the envelope keeps running so that
        // the voice can reach idle.
        const float e = envelope_.next() * velocity_gain_;
        float out_left = in_left * e;
        float out_right = in_right * e;
        if (fade_.fading && !fade_.apply(out_left, out_right)) stop();
        // Rewinds the voice once the envelope is done. The frame's output is already in locals, so
        // it is still added below.
        if (envelope_.idle()) stop();
        left[i] += out_left;
        right[i] += out_right;
    }
}

// --- model ---

std::expected<std::unique_ptr<SamplerModel>, SampleAssetError> SamplerModel::create(
    float sample_rate, std::uint32_t polyphony, std::shared_ptr<const SampleBank> bank, const SamplerSettings& settings) {
    if (auto checked = check_sample_bank(bank.get()); !checked) return std::unexpected(std::move(checked.error()));
    return std::unique_ptr<SamplerModel>(new SamplerModel(sample_rate, polyphony, std::move(bank), settings));
}

// settings_ reads bank_, and voices_ reads rate_ and settings_, so the class must declare the
// members in this order.
SamplerModel::SamplerModel(float sample_rate, std::uint32_t polyphony, std::shared_ptr<const SampleBank> bank,
                           const SamplerSettings& settings)
    : bank_(std::move(bank)),
      rate_(model_sample_rate(sample_rate)),
      settings_(settings.sanitized(bank_->frames())),
      voices_(rate_, polyphony, false, settings_.gain) {
    for (std::size_t v = 0; v < voices_.pool().size(); ++v) voices_.pool().voice(v).prepare(rate_, bank_.get(), settings_);
}

void SamplerModel::note_on(std::uint8_t key, float detune_cents, float velocity) {
    key = clamp_key(key);
    // A velocity that maps to 0 acts as a note-off for the key.
    if (map_velocity(velocity) == 0) {
        note_off(key);
        return;
    }
    voices_.pool().note_on(key, detune_cents, velocity);
}

void SamplerModel::note_off(std::uint8_t key) { voices_.pool().note_off(clamp_key(key)); }

void SamplerModel::update_settings(const InstrumentSpec& spec) {
    if (spec.model != InstrumentModel::Sampler) return;
    const auto* settings = std::get_if<SamplerSettings>(&spec.settings);
    if (settings == nullptr) return;
    settings_ = settings->sanitized(bank_->frames());
    // Gain moves as a smoother target, while the voices take the other settings at once.
    voices_.smoother().target = settings_.gain;
    for (std::size_t v = 0; v < voices_.pool().size(); ++v) voices_.pool().voice(v).apply_settings(settings_);
}

bool SamplerModel::is_note_active(std::uint8_t key) const { return voices_.is_note_active(clamp_key(key)); }

void SamplerModel::reset() { voices_.reset(settings_.gain); }

}  // namespace velmora::synth
