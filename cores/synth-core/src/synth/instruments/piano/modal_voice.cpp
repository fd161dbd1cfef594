#include "velmora/synth/instruments/piano/modal_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// The per-sample factor of a fall of 100 dB over `seconds`.
float fall_factor(double seconds, double rate) noexcept {
    return static_cast<float>(std::exp(-11.512925 / (std::max(seconds, 0.001) * rate)));
}

double cents_factor(double cents) noexcept {
    if (!std::isfinite(cents)) return 1.0;
    return std::exp2(std::clamp(cents, -9600.0, 9600.0) / 1200.0);
}

double key_level(std::uint8_t key) noexcept { return std::min(1.0, static_cast<double>(key) / 127.0); }

// Amplitudes this small lie far below the finish threshold; holding them at 0 keeps the long
// decays out of subnormal arithmetic.
constexpr float amplitude_floor = 1e-30f;

// The value, or 0 below the floor, by a bit mask: the partial loop keeps no branch.
[[gnu::always_inline]] inline float above_floor(float x) noexcept {
    const std::uint32_t keep = 0u - static_cast<std::uint32_t>(std::abs(x) >= amplitude_floor);
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & keep);
}

}  // namespace

void ModalVoice::prepare(float sample_rate, const PianoSettings& settings) noexcept {
    rate_ = model_sample_rate(sample_rate);
    settings_ = settings;
    noise_low_coefficient_ = static_cast<float>(1.0 - std::exp(-2638.938 / rate_));
    noise_high_coefficient_ = static_cast<float>(1.0 - std::exp(-471.23892 / rate_));
    clear(true);
}

void ModalVoice::clear(bool full) noexcept {
    for (std::size_t k = 0; k < modal_partial_count; ++k) {
        x1_[k] = 0.0;
        y1_[k] = 1.0;
        sin1_[k] = 0.0;
        cos1_[k] = 1.0;
        x2_[k] = 0.0;
        y2_[k] = 1.0;
        sin2_[k] = 0.0;
        cos2_[k] = 1.0;
        smoothed_[k] = 0.0f;
        prompt_[k] = 0.0f;
        after_[k] = 0.0f;
        prompt_decay_[k] = 0.0f;
        after_decay_[k] = 0.0f;
        damped_decay_[k] = 0.0f;
    }
    mode_count_ = 0;
    detune_cents_ = 0.0f;
    energy_ = 0.0f;
    velocity_ = 0.0f;
    key_ = 60;
    amp_coefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.0014 * rate_)));
    lowpass_coefficient_ = 0.5f;
    lowpass_left_ = 0.0f;
    lowpass_right_ = 0.0f;
    gain_left_ = 1.0f;
    gain_right_ = 1.0f;
    noise_counter_ = 0;
    burst_length_ = 0;
    noise_low1_ = 0.0f;
    noise_low2_ = 0.0f;
    noise_high_ = 0.0f;
    if (full) {
        noise_state_ = 1;
        strike_counter_ = 0;
    }
    active_ = false;
    damped_ = false;
}

void ModalVoice::set_settings(const PianoSettings& settings) noexcept {
    settings_ = settings;
    if (active_) set_up_modes();
}

void ModalVoice::set_up_modes() noexcept {
    const double rate = rate_;
    double note = static_cast<double>(key_) + detune_cents_ / 100.0 + settings_.tune_cents / 100.0;
    if (!std::isfinite(note)) note = 69.0;
    note = std::clamp(note, -150.0, 150.0);
    const double f0 = 440.0 * std::exp2((note - 69.0) / 12.0);
    const double l = key_level(key_);
    const double width = settings_.width;

    const double b = std::pow(l, 2.2) * 0.00046 + 0.000042;

    const double pan = (static_cast<double>(key_) - 62.0) / 64.0 * 0.36 * width;
    const auto side_gain = [](double m) { return static_cast<float>(std::sqrt(m >= 0.1 ? m : 0.1)); };
    gain_left_ = side_gain(1.0 - pan);
    gain_right_ = side_gain(1.0 + pan);

    double cutoff = (velocity_ * 0.55 + 0.45) * (settings_.brightness * 9200.0) + 3400.0;
    cutoff = std::isnan(cutoff) ? 0.42 * rate : std::min(cutoff, 0.42 * rate);
    lowpass_coefficient_ = static_cast<float>(1.0 - std::exp(-two_pi * cutoff / rate));

    const double d = settings_.decay * 1.18 + 0.45;
    const double prompt_scale = (d * 0.45 + 0.65) * std::max(1.35 - 0.85 * l, 0.28);
    const double after_scale = std::max(9.2 - 6.3 * l, 1.4) * d;
    const double damper_scale = 1.3 - 0.42 * l;
    const double release_s = settings_.release_ms / 1000.0;

    std::size_t count = 0;
    for (std::size_t i = 0; i < modal_partial_count; ++i) {
        const double k = static_cast<double>(i + 1);
        const double f = k * f0 * std::sqrt(1.0 + b * k * k);
        if (!(f < 0.45 * rate)) {
            x1_[i] = x2_[i] = 0.0;
            y1_[i] = y2_[i] = 1.0;
            sin1_[i] = sin2_[i] = 0.0;
            cos1_[i] = cos2_[i] = 1.0;
            smoothed_[i] = prompt_[i] = after_[i] = 0.0f;
            continue;
        }
        const double detune = (k * 0.032 + 0.24 + 0.28 * l) * width;
        const double w1 = two_pi * f * cents_factor(-detune) / rate;
        const double w2 = two_pi * f * cents_factor(1.15 * detune) / rate;
        sin1_[i] = std::sin(w1);
        cos1_[i] = std::cos(w1);
        sin2_[i] = std::sin(w2);
        cos2_[i] = std::cos(w2);
        prompt_decay_[i] = fall_factor(prompt_scale / std::max(std::pow(k, 0.68), 1.0), rate);
        after_decay_[i] = fall_factor(after_scale / std::max(std::pow(k, 0.46), 1.0), rate);
        damped_decay_[i] = fall_factor(release_s * damper_scale / ((k - 1.0) * 0.06 + 1.0), rate);
        count = i + 1;
    }
    mode_count_ = count;
}

void ModalVoice::strike(std::uint8_t key, float detune_cents, float velocity) noexcept {
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    const float e = v * v;
    if (e == 0.0f) {
        damp();
        return;
    }
    if (!active_) {
        for (std::size_t k = 0; k < modal_partial_count; ++k) {
            x1_[k] = x2_[k] = 0.0;
            y1_[k] = y2_[k] = 1.0;
            smoothed_[k] = prompt_[k] = after_[k] = 0.0f;
        }
        lowpass_left_ = lowpass_right_ = 0.0f;
    }
    key_ = std::min<std::uint8_t>(key, 127);
    detune_cents_ = std::isfinite(detune_cents) ? std::clamp(detune_cents, -1200.0f, 1200.0f) : 0.0f;
    energy_ = e;
    velocity_ = v;
    active_ = true;
    damped_ = false;
    set_up_modes();

    const double h = std::clamp(settings_.hardness * 0.52 + 0.48 * static_cast<double>(v), 0.0, 1.0);
    const double strike_time = std::clamp(0.0034 - 0.0026 * h, 0.00065, 0.004);
    amp_coefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (strike_time * rate_)));

    double note = static_cast<double>(key_) + detune_cents_ / 100.0 + settings_.tune_cents / 100.0;
    if (!std::isfinite(note)) note = 69.0;
    const double f0 = 440.0 * std::exp2((std::clamp(note, -150.0, 150.0) - 69.0) / 12.0);
    excite(f0, h);

    ++strike_counter_;
    noise_state_ = (strike_counter_ * 0xc2b2ae35u) ^ (static_cast<std::uint32_t>(key_) * 0x85ebca6bu) ^ 0x9e3779b9u;
    noise_counter_ = 0;
    const double burst = std::round(((1.0 - h) * 0.0045 + 0.0085) * rate_);
    burst_length_ = std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(burst));
    noise_low1_ = noise_low2_ = noise_high_ = 0.0f;
}

void ModalVoice::excite(double f0, double h) noexcept {
    const double v = velocity_;
    const double l = key_level(key_);
    const double bright = std::clamp((0.58 * v + 0.42) * settings_.brightness, 0.0, 1.0);
    const double width = std::max(2.0, (0.55 * h + 0.45) * 12.5 * bright + 3.2);
    const double slope = 1.48 - 0.52 * bright;
    const double point = 0.13157895 - 0.026 * l;
    const double share = 0.5 + 0.16 * v;
    for (std::size_t i = 0; i < mode_count_; ++i) {
        const double k = static_cast<double>(i + 1);
        const double spread = (k - 1.0) / width;
        double q = (std::abs(std::sin(k * std::numbers::pi * point)) * 0.76 + 0.24) * energy_ *
                   std::exp(-0.52 * spread * spread) / std::pow(k, slope);
        if (i == 0 && f0 < 135.0) q *= f0 / 135.0 * 0.44 + 0.56;
        if ((i == 1 || i == 2) && f0 < 185.0) q *= 1.18;
        // A re-strike adds to what rings, up to a ceiling per partial.
        const double cap = 1.3 / std::pow(k, 1.02);
        const auto capped = [](double sum, double limit) {
            return static_cast<float>(std::isnan(sum) ? limit : std::min(sum, limit));
        };
        prompt_[i] = capped(prompt_[i] + q * share, 0.68 * cap);
        after_[i] = capped(after_[i] + q * (1.0 - share), 0.52 * cap);
    }
}

// The frame loop, compiled once for every processor and once for four lanes of doubles (no
// fused multiply-add): the partial sums run in partial order, so both give the same bits.
struct ModalVoice::Kernel {
    [[gnu::always_inline]] static inline void run(ModalVoice& v, float* left, float* right, std::size_t frames,
                                                   VoiceFade& fade) noexcept {
        const float noise_level = v.energy_ * (0.16f * v.settings_.hardness + 0.14f);
        for (std::size_t frame = 0; frame < frames && v.active_; ++frame) {
            const std::size_t n = v.mode_count_;
            const float* prompt_factor = v.damped_ ? v.damped_decay_ : v.prompt_decay_;
            const float* after_factor = v.damped_ ? v.damped_decay_ : v.after_decay_;
            const float amp = v.amp_coefficient_;
            double sum_left[modal_partial_count];
            double sum_right[modal_partial_count];
            int audible = 0;
            for (std::size_t k = 0; k < n; ++k) {
                v.prompt_[k] = above_floor(v.prompt_[k] * prompt_factor[k]);
                v.after_[k] = above_floor(v.after_[k] * after_factor[k]);
                const float target = v.prompt_[k] + v.after_[k];
                v.smoothed_[k] = above_floor(v.smoothed_[k] + (target - v.smoothed_[k]) * amp);
                audible |= static_cast<int>(std::max(std::abs(target), std::abs(v.smoothed_[k])) >= 0.00001f);

                const double a1 = v.x1_[k], b1 = v.y1_[k], a2 = v.x2_[k], b2 = v.y2_[k];
                const double r1 = a1 * v.cos1_[k] + b1 * v.sin1_[k];
                const double i1 = b1 * v.cos1_[k] - a1 * v.sin1_[k];
                const double r2 = a2 * v.cos2_[k] + b2 * v.sin2_[k];
                const double i2 = b2 * v.cos2_[k] - a2 * v.sin2_[k];
                // One Newton step toward magnitude 1 keeps the rotation from drifting.
                const double g1 = (3.0 - (r1 * r1 + i1 * i1)) * 0.5;
                const double g2 = (3.0 - (r2 * r2 + i2 * i2)) * 0.5;
                v.x1_[k] = r1 * g1;
                v.y1_[k] = i1 * g1;
                v.x2_[k] = r2 * g2;
                v.y2_[k] = i2 * g2;

                const double s = v.smoothed_[k];
                sum_left[k] = s * (0.64 * a1 + 0.36 * a2);
                sum_right[k] = s * (0.36 * a1 + 0.64 * a2);
            }
            double partial_left = 0.0, partial_right = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                partial_left += sum_left[k];
                partial_right += sum_right[k];
            }

            float noise = 0.0f;
            if (v.noise_counter_ < v.burst_length_) {
                v.noise_state_ = v.noise_state_ * 1664525u + 1013904223u;
                const float r = static_cast<float>(v.noise_state_ >> 8) / 8388607.5f - 1.0f;
                v.noise_low1_ += (r - v.noise_low1_) * v.noise_low_coefficient_;
                v.noise_low2_ += (v.noise_low1_ - v.noise_low2_) * v.noise_low_coefficient_;
                v.noise_high_ += (v.noise_low2_ - v.noise_high_) * v.noise_high_coefficient_;
                const float band = v.noise_low2_ - v.noise_high_;
                const double phase = (static_cast<double>(v.noise_counter_) + 0.5) / v.burst_length_ * std::numbers::pi;
                const auto window = static_cast<float>(std::pow(std::max(0.0, std::sin(phase)), 1.6));
                noise = window * band * noise_level;
                ++v.noise_counter_;
            }

            v.lowpass_left_ += (static_cast<float>(partial_left) - v.lowpass_left_) * v.lowpass_coefficient_;
            v.lowpass_right_ += (static_cast<float>(partial_right) - v.lowpass_right_) * v.lowpass_coefficient_;

            if (audible == 0 && v.noise_counter_ >= v.burst_length_ && std::abs(v.lowpass_left_) < 0.00001f &&
                std::abs(v.lowpass_right_) < 0.00001f) {
                v.clear(false);
                fade.clear();
                return;
            }
            float out_left = (v.lowpass_left_ * 0.58f + noise) * v.gain_left_;
            float out_right = (v.lowpass_right_ * 0.58f + noise) * v.gain_right_;
            const bool keeps = !fade.fading || fade.apply(out_left, out_right);
            left[frame] += out_left;
            right[frame] += out_right;
            if (!keeps) {
                v.clear(false);
                return;
            }
        }
    }

    static void portable(ModalVoice& v, float* left, float* right, std::size_t n, VoiceFade& fade) noexcept {
        run(v, left, right, n, fade);
    }

    [[gnu::target("avx2")]] static void avx2(ModalVoice& v, float* left, float* right, std::size_t n,
                                             VoiceFade& fade) noexcept {
        run(v, left, right, n, fade);
    }
};

void ModalVoice::render(float* left, float* right, std::size_t frames, VoiceFade& fade) noexcept {
    if (dsp::active_kernel_tier() == dsp::KernelTier::Portable) {
        Kernel::portable(*this, left, right, frames, fade);
    } else {
        Kernel::avx2(*this, left, right, frames, fade);
    }
}

}  // namespace velmora::synth
