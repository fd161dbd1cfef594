/*
 * Sums sine partials into both channels for each voice. set_partials turns pitch and settings into
 * a phase step, a damping factor and a normalised amplitude per partial; render advances phase and
 * level from these and scales the sum by envelope, fade and velocity. set_partials divides by the
 * rate, so prepare must run before a voice is started.
 */
#include "velmora/synth/instruments/additive/additive_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::synth {

namespace {

EnvelopeTimes times(const EnvelopeSettings& e) noexcept { return {e.attack_ms, e.decay_ms, e.sustain, e.release_ms}; }

}  // namespace

void AdditiveVoice::prepare(float sample_rate, const AdditiveSettings& settings) noexcept {
    rate_ = model_sample_rate(sample_rate);
    fade_.coefficient = VoiceFade::coefficient_for(rate_);
    settings_ = settings;
    // Comes last because reset ends in apply_settings, which needs both the rate and the settings
    // stored above.
    reset();
}

void AdditiveVoice::apply_settings(const AdditiveSettings& settings) noexcept {
    settings_ = settings;
    envelope_.set_times(times(settings.envelope), rate_);
    set_partials();
}

void AdditiveVoice::set_partials() noexcept {
    float pitch = std::isfinite(pitch_) ? pitch_ : 69.0f;
    const float f0 = 440.0f * std::exp2((std::clamp(pitch, -150.0f, 150.0f) - 69.0f) / 12.0f);
    const std::size_t n = std::clamp<std::size_t>(settings_.partials, 1, max_partials);
    const float nyquist_guard = 0.45f * rate_;
    float sum = 0.0f;
    for (std::size_t i = 0; i < max_partials; ++i) {
        const auto k = static_cast<float>(i + 1);
        amplitude_[i] = 0.0f;
        increment_[i] = 0.0f;
        damping_[i] = 1.0f;
        if (i >= n) continue;
        // Per-frame decay factor. The fundamental (k = 1) gets exp(0) = 1 and does not decay; with
        // damping 1, partial 3 falls by a factor of e^6 over one second.
        damping_[i] = std::exp(-3.0f * settings_.damping * (k - 1.0f) / rate_);
        const float hz = std::sqrt(settings_.inharmonicity * k * k + 1.0f) * f0 * k;
        // Written as a negation so that a NaN frequency is dropped too. Dropped partials keep
        // amplitude 0, which render skips.
        if (!(hz < nyquist_guard)) continue;
        increment_[i] = hz / rate_;
        // At -6 dB per octave, partial 4 lies two octaves up and gets -12 dB, a factor of about
        // 0.25.
        const float tilt = std::pow(10.0f, std::log2(k) * settings_.slope_db_per_octave / 20.0f);
        // even_odd at 1 doubles the even partials and halves the odd ones; at -1 it silences the
        // even ones.
        const float balance = (i + 1) % 2 == 0 ? 1.0f + settings_.even_odd : 1.0f - 0.5f * std::max(settings_.even_odd, 0.0f);
        amplitude_[i] = tilt * balance;
        sum += amplitude_[i];
    }
    // Scales the amplitudes to sum to 1, whatever the partial count; a sum near zero is left alone
    // rather than divided by.
    if (sum > 0x1p-23f) {
        for (float& a : amplitude_) a /= sum;
    }
    active_ = n;
}

void AdditiveVoice::reset() noexcept {
    envelope_.stop();
    fade_.clear();
    phase_.fill(0.0f);
    level_.fill(1.0f);
    pitch_ = 60.0f;
    velocity_gain_ = 0.0f;
    apply_settings(settings_);
}

void AdditiveVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    if (fade_.fading) {
        // Otherwise the old fade would go on scaling the new note and stop its envelope once the
        // gain fell below 0.001.
        envelope_.stop();
        fade_.clear();
    }
    pitch_ = static_cast<float>(key) + (std::isfinite(cents) ? cents : 0.0f) / 100.0f;
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    velocity_gain_ = v * v;
    set_partials();
    // Undoes the damping left by the previous note. The phases are not reset and run on from where
    // they were.
    level_.fill(1.0f);
    envelope_.start();
}

void AdditiveVoice::release() noexcept {
    if (!envelope_.idle() && !envelope_.releasing()) envelope_.release();
}

void AdditiveVoice::render(float* left, float* right, std::size_t frames) noexcept {
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    for (std::size_t done = 0; done < frames && !envelope_.idle();) {
        // The envelope and the fade first: they decide how many frames still sound. Then each
        // partial runs through those frames with its state in registers; every frame still adds
        // its partials in ascending order, as a frame-by-frame loop would.
        float envelope[model_sub_block_frames];
        float fade[model_sub_block_frames];
        float sum[model_sub_block_frames];
        const std::size_t chunk = std::min(frames - done, model_sub_block_frames);
        std::size_t n = 0;
        // The frame that takes the gain below 0.001 still counts in n, with the gain it had before
        // that step; the stopped envelope then ends both loops.
        while (n < chunk && !envelope_.idle()) {
            envelope[n] = envelope_.next();
            fade[n] = 1.0f;
            if (fade_.fading) {
                fade[n] = fade_.gain;
                fade_.gain *= fade_.coefficient;
                if (fade_.gain < 0.001f) {
                    fade_.clear();
                    envelope_.stop();
                }
            }
            sum[n++] = 0.0f;
        }
        for (std::size_t k = 0; k < active_; ++k) {
            const float a = amplitude_[k];
            if (a == 0.0f) continue;
            float phase = phase_[k];
            float level = level_[k];
            const float increment = increment_[k];
            const float damping = damping_[k];
            for (std::size_t j = 0; j < n; ++j) {
                sum[j] += std::sin(two_pi * phase) * (a * level);
                phase += increment;
                // One subtraction is enough, since the step stays below 0.45.
                if (phase >= 1.0f) phase -= 1.0f;
                level *= damping;
                if (level < 1e-9f) level = 0.0f;
            }
            phase_[k] = phase;
            level_[k] = level;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const float out = sum[j] * envelope[j] * velocity_gain_ * fade[j];
            left[done + j] += out;
            right[done + j] += out;
        }
        done += n;
    }
}

AdditiveModel::AdditiveModel(float sample_rate, std::uint32_t polyphony, const AdditiveSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) voice_pool().voice(v).prepare(this->sample_rate(), this->settings());
}

}  // namespace velmora::synth
