#include "velmora/synth/instruments/piano/modal_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include <immintrin.h>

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

// Amplitudes this small lie far below the finish threshold; holding them at 0 (by a bit mask,
// so the partial loop keeps no branch) keeps the long decays out of subnormal arithmetic.
constexpr float amplitude_floor = 1e-30f;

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

namespace {

// N lanes of partials: oscillators in doubles, amplitudes in floats, and the amplitudes'
// comparison masks, read and written in place in the voice's lists. Vectors travel by reference
// only: GCC warns of the vector calling convention wherever one is passed by value.
template <std::size_t N>
struct Lanes {
    typedef double Doubles __attribute__((vector_size(8 * N), may_alias, aligned(8)));
    typedef float Floats __attribute__((vector_size(4 * N), may_alias, aligned(4)));
    typedef std::int32_t Mask __attribute__((vector_size(4 * N), may_alias, aligned(4)));
};

template <class V, class T>
[[gnu::always_inline]] inline V& lanes_at(T* p) noexcept {
    return *reinterpret_cast<V*>(p);
}

template <class V, class T>
[[gnu::always_inline]] inline const V& lanes_at(const T* p) noexcept {
    return *reinterpret_cast<const V*>(p);
}

template <class Mask>
[[gnu::always_inline]] inline bool any_lane(const Mask& m) noexcept {
    std::uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    std::uint64_t any = 0;
    for (std::uint64_t w : words) any |= w;
    return any != 0;
}

}  // namespace

// The frame loop in passes of up to `pass_frames` frames: first the partials advance through
// the pass, a group of lanes at a time, each writing its shares of every frame; then each
// frame's shares are added in partial order; then the hammer, the low-pass and the finish test
// run frame by frame. Every lane evaluates the scalar expressions in their order (no fused
// multiply-add), so the portable and the vector tiers give the same bits. The lanes past
// `mode_count_` (up to the next multiple of four) hold muted partials (x 0, y 1, sin 0, cos 1,
// no amplitude), which a frame leaves exactly as they are.
struct ModalVoice::Kernel {
    static constexpr std::size_t pass_frames = 32;
    static constexpr std::size_t row = 24;  // doubles of one frame's shares
    static_assert(modal_partial_count % 4 == 0 && modal_partial_count <= row);

    struct Pass {
        alignas(64) double left[pass_frames * row];
        alignas(64) double right[pass_frames * row];
        alignas(32) double sum_left[pass_frames];
        alignas(32) double sum_right[pass_frames];
        // Per frame whether some lane is still audible (not 0), read only where the other finish
        // conditions hold.
        std::uint32_t audible[pass_frames];
    };

    // The oscillator pairs of partials [k, k + D) through one frame, and the frame's shares of
    // both channels from their smoothed amplitudes (already advanced).
    template <std::size_t D>
    [[gnu::always_inline]] static inline void rotate(ModalVoice& v, std::size_t k, double* left,
                                                     double* right) noexcept {
        using Doubles = typename Lanes<D>::Doubles;
        Doubles& x1 = lanes_at<Doubles>(v.x1_ + k);
        Doubles& y1 = lanes_at<Doubles>(v.y1_ + k);
        Doubles& x2 = lanes_at<Doubles>(v.x2_ + k);
        Doubles& y2 = lanes_at<Doubles>(v.y2_ + k);
        const Doubles a1 = x1, b1 = y1, a2 = x2, b2 = y2;
        const Doubles c1 = lanes_at<Doubles>(v.cos1_ + k), s1 = lanes_at<Doubles>(v.sin1_ + k);
        const Doubles c2 = lanes_at<Doubles>(v.cos2_ + k), s2 = lanes_at<Doubles>(v.sin2_ + k);
        const Doubles r1 = a1 * c1 + b1 * s1;
        const Doubles i1 = b1 * c1 - a1 * s1;
        const Doubles r2 = a2 * c2 + b2 * s2;
        const Doubles i2 = b2 * c2 - a2 * s2;
        // One Newton step toward magnitude 1 keeps the rotation from drifting.
        const Doubles g1 = (3.0 - (r1 * r1 + i1 * i1)) * 0.5;
        const Doubles g2 = (3.0 - (r2 * r2 + i2 * i2)) * 0.5;
        x1 = r1 * g1;
        y1 = i1 * g1;
        x2 = r2 * g2;
        y2 = i2 * g2;

        // Lane by lane from the list: GCC then widens straight from memory.
        Doubles s;
        for (std::size_t i = 0; i < D; ++i) s[i] = v.smoothed_[k + i];
        lanes_at<Doubles>(left + k) = s * (0.64 * a1 + 0.36 * a2);
        lanes_at<Doubles>(right + k) = s * (0.36 * a1 + 0.64 * a2);
    }

    // 0 below the amplitude floor: the bits masked by x >= floor. The amplitudes are never
    // negative, nor -0, so this is `above_floor` without taking the magnitude: a strike adds
    // non-negative energy to +0 (capped, a not-a-number sum becomes its positive cap), the decay
    // factors lie in (0, 1], and S + (T - S) * amp with T, S >= 0 and amp in (0, 1] rounds to a
    // value in [0, max(T, S)] (rounding keeps order, and S - S is +0).
    template <std::size_t W>
    [[gnu::always_inline]] static inline void floor(typename Lanes<W>::Floats& x) noexcept {
        using Mask = typename Lanes<W>::Mask;
        x = __builtin_bit_cast(typename Lanes<W>::Floats, __builtin_bit_cast(Mask, x) & (x >= amplitude_floor));
    }

    // One frame of the partials [k, k + W): decays and smoothing in W float lanes, the
    // oscillators D double lanes at a time. The lanes that stay audible join `audible`.
    template <std::size_t W, std::size_t D>
    [[gnu::always_inline]] static inline void advance(ModalVoice& v, std::size_t k, const float* prompt_factor,
                                                      const float* after_factor, float amp, double* left,
                                                      double* right, typename Lanes<W>::Mask& audible) noexcept {
        using Floats = typename Lanes<W>::Floats;
        Floats& prompt = lanes_at<Floats>(v.prompt_ + k);
        prompt *= lanes_at<Floats>(prompt_factor + k);
        floor<W>(prompt);
        Floats& after = lanes_at<Floats>(v.after_ + k);
        after *= lanes_at<Floats>(after_factor + k);
        floor<W>(after);
        const Floats target = prompt + after;
        Floats& smoothed = lanes_at<Floats>(v.smoothed_ + k);
        smoothed = smoothed + (target - smoothed) * amp;
        floor<W>(smoothed);
        // std::max(|target|, |smoothed|) lane by lane; both are never negative (see `floor`).
        const Floats larger = target < smoothed ? smoothed : target;
        audible |= larger >= 0.00001f;

        static_assert(W % D == 0);
        for (std::size_t part = 0; part < W; part += D) rotate<D>(v, k + part, left, right);
    }

    // The groups [0, wide) unrolled at fixed offsets, so that every list is read at a constant
    // distance.
    template <std::size_t W, std::size_t D, std::size_t... G>
    [[gnu::always_inline]] static inline void advance_groups(ModalVoice& v, std::size_t wide, const float* prompt_factor,
                                                             const float* after_factor, float amp, double* left,
                                                             double* right, typename Lanes<W>::Mask& audible,
                                                             std::index_sequence<G...>) noexcept {
        ((G * W < wide ? advance<W, D>(v, G * W, prompt_factor, after_factor, amp, left, right, audible) : void()), ...);
    }

    // The group of four at `at`, at its fixed offset.
    template <std::size_t D, std::size_t W, std::size_t... G>
    [[gnu::always_inline]] static inline void last_group(ModalVoice& v, std::size_t at, const float* prompt_factor,
                                                         const float* after_factor, float amp, double* left,
                                                         double* right, typename Lanes<4>::Mask& audible,
                                                         std::index_sequence<G...>) noexcept {
        ((G * W == at ? advance<4, D>(v, G * W, prompt_factor, after_factor, amp, left, right, audible) : void()), ...);
    }

    // The partials through `frames` frames of a pass, W lanes at a time and a last group of four
    // when the lanes do not fill W.
    template <std::size_t W, std::size_t D>
    [[gnu::always_inline]] static inline void advance_partials(ModalVoice& v, std::size_t frames, Pass& pass) noexcept {
        const std::size_t lanes = (v.mode_count_ + 3) / 4 * 4;
        const std::size_t wide = lanes / W * W;
        const float* prompt_factor = v.damped_ ? v.damped_decay_ : v.prompt_decay_;
        const float* after_factor = v.damped_ ? v.damped_decay_ : v.after_decay_;
        const float amp = v.amp_coefficient_;
        for (std::size_t t = 0; t < frames; ++t) {
            double* left = pass.left + t * row;
            double* right = pass.right + t * row;
            typename Lanes<W>::Mask audible{};
            advance_groups<W, D>(v, wide, prompt_factor, after_factor, amp, left, right, audible,
                                 std::make_index_sequence<modal_partial_count / W>{});
            if constexpr (W > 4) {
                if (wide < lanes) {
                    typename Lanes<4>::Mask last{};
                    last_group<(D < 4 ? D : 4), W>(v, wide, prompt_factor, after_factor, amp, left, right, last,
                                                   std::make_index_sequence<modal_partial_count / W + 1>{});
                    static_assert(W == 8);
                    audible |= __builtin_shufflevector(last, typename Lanes<4>::Mask{}, 0, 1, 2, 3, 4, 5, 6, 7);
                }
            }
            pass.audible[t] = any_lane(audible);
        }
    }

    // Each frame's shares added in partial order from 0. With `Turn`, four frames side by side:
    // a block of four frames by four partials is turned so that one vector holds one partial's
    // four frames; the muted lanes past `mode_count_` then add +0, which leaves a sum that starts
    // at +0 exactly as it is (in rounding to nearest such a sum is never -0).
    template <bool Turn>
    [[gnu::always_inline]] static inline void add_shares(const double* shares, std::size_t n, std::size_t frames,
                                                        double* sums) noexcept {
        std::size_t t = 0;
        if constexpr (Turn) {
            using Four = Lanes<4>::Doubles;
            const std::size_t lanes = (n + 3) / 4 * 4;
            for (; t + 4 <= frames; t += 4) {
                const double* block = shares + t * row;
                Four sum{};
                for (std::size_t k = 0; k < lanes; k += 4) {
                    const Four& r0 = lanes_at<Four>(block + k);
                    const Four& r1 = lanes_at<Four>(block + row + k);
                    const Four& r2 = lanes_at<Four>(block + 2 * row + k);
                    const Four& r3 = lanes_at<Four>(block + 3 * row + k);
                    const Four even01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
                    const Four odd01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
                    const Four even23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
                    const Four odd23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
                    sum += __builtin_shufflevector(even01, even23, 0, 1, 4, 5);
                    sum += __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5);
                    sum += __builtin_shufflevector(even01, even23, 2, 3, 6, 7);
                    sum += __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7);
                }
                lanes_at<Four>(sums + t) = sum;
            }
        } else {
            for (; t + 4 <= frames; t += 4) {
                const double* block = shares + t * row;
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                for (std::size_t k = 0; k < n; ++k) {
                    s0 += block[k];
                    s1 += block[row + k];
                    s2 += block[2 * row + k];
                    s3 += block[3 * row + k];
                }
                sums[t] = s0;
                sums[t + 1] = s1;
                sums[t + 2] = s2;
                sums[t + 3] = s3;
            }
        }
        for (; t < frames; ++t) {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k) sum += shares[t * row + k];
            sums[t] = sum;
        }
    }

    template <std::size_t W, std::size_t D, bool Turn>
    [[gnu::always_inline]] static inline void run(ModalVoice& v, float* left, float* right, std::size_t frames,
                                                   VoiceFade& fade) noexcept {
        const float noise_level = v.energy_ * (0.16f * v.settings_.hardness + 0.14f);
        Pass pass;
        for (std::size_t done = 0; done < frames && v.active_;) {
            const std::size_t count = std::min(pass_frames, frames - done);
            if constexpr (W == 16) {
                advance_wide(v, count, pass);
            } else {
                advance_partials<W, D>(v, count, pass);
                add_shares<Turn>(pass.left, v.mode_count_, count, pass.sum_left);
                add_shares<Turn>(pass.right, v.mode_count_, count, pass.sum_right);
            }
            // The low-pass runs in locals: the output stores may alias the voice's floats, which
            // would otherwise put a store and a load into every frame's chain.
            float lowpass_left = v.lowpass_left_, lowpass_right = v.lowpass_right_;
            const float lowpass = v.lowpass_coefficient_;
            const float gain_left = v.gain_left_, gain_right = v.gain_right_;
            for (std::size_t i = 0; i < count; ++i) {
                float noise = 0.0f;
                if (v.noise_counter_ < v.burst_length_) {
                    v.noise_state_ = v.noise_state_ * 1664525u + 1013904223u;
                    const float r = static_cast<float>(v.noise_state_ >> 8) / 8388607.5f - 1.0f;
                    v.noise_low1_ += (r - v.noise_low1_) * v.noise_low_coefficient_;
                    v.noise_low2_ += (v.noise_low1_ - v.noise_low2_) * v.noise_low_coefficient_;
                    v.noise_high_ += (v.noise_low2_ - v.noise_high_) * v.noise_high_coefficient_;
                    const float band = v.noise_low2_ - v.noise_high_;
                    const double phase =
                        (static_cast<double>(v.noise_counter_) + 0.5) / v.burst_length_ * std::numbers::pi;
                    const auto window = static_cast<float>(std::pow(std::max(0.0, std::sin(phase)), 1.6));
                    noise = window * band * noise_level;
                    ++v.noise_counter_;
                }

                lowpass_left += (static_cast<float>(pass.sum_left[i]) - lowpass_left) * lowpass;
                lowpass_right += (static_cast<float>(pass.sum_right[i]) - lowpass_right) * lowpass;

                if (v.noise_counter_ >= v.burst_length_ && std::abs(lowpass_left) < 0.00001f &&
                    std::abs(lowpass_right) < 0.00001f && pass.audible[i] == 0) {
                    v.clear(false);
                    fade.clear();
                    return;
                }
                float out_left = (lowpass_left * 0.58f + noise) * gain_left;
                float out_right = (lowpass_right * 0.58f + noise) * gain_right;
                const bool keeps = !fade.fading || fade.apply(out_left, out_right);
                left[done + i] += out_left;
                right[done + i] += out_right;
                if (!keeps) {
                    v.clear(false);
                    return;
                }
            }
            v.lowpass_left_ = lowpass_left;
            v.lowpass_right_ = lowpass_right;
            done += count;
        }
    }

    // The partials through a pass in 512-bit vectors, `L` lanes of partials from 0 (4 to 20 in
    // steps of four). The pass keeps the lists in registers: the amplitudes of partials [0, 16)
    // in one vector of floats (the lanes past `L` hold muted partials, which stay at 0) and those
    // of [16, 20) in a vector of four; the oscillators in groups of eight partials from 0, and
    // the four partials left over with both oscillators in one vector, pair 1 in its low half.
    // Every lane evaluates what `advance` evaluates, in its order. The shares go into the pass
    // turned (see `pair_stride`), and the pass adds them itself.
    template <std::size_t L>
    [[gnu::target("avx512f")]] static void advance_wide_lanes(ModalVoice& v, std::size_t frames, Pass& pass) noexcept {
        static_assert(L % 4 == 0 && L >= 4 && L <= modal_partial_count && modal_partial_count == 20);
        constexpr std::size_t groups = L / 8;
        constexpr bool four = L % 8 != 0;
        constexpr std::size_t at = 8 * groups;  // the four's first partial
        const float* prompt_factor = v.damped_ ? v.damped_decay_ : v.prompt_decay_;
        const float* after_factor = v.damped_ ? v.damped_decay_ : v.after_decay_;
        const __m512 amp = _mm512_set1_ps(v.amp_coefficient_);
        const __m128 amp4 = _mm_set1_ps(v.amp_coefficient_);
        const __m512 floor16 = _mm512_set1_ps(amplitude_floor);
        const __m512 audible16 = _mm512_set1_ps(0.00001f);

        __m512 prompt = _mm512_loadu_ps(v.prompt_);
        __m512 after = _mm512_loadu_ps(v.after_);
        __m512 smoothed = _mm512_loadu_ps(v.smoothed_);
        Four amplitudes{v, 16};
        Eight eights[groups > 0 ? groups : 1];
        for (std::size_t g = 0; g < groups; ++g) eights[g].load(v, 8 * g);
        Pairs pairs;
        if constexpr (four) pairs.load(v, at);

        for (std::size_t t = 0; t < frames; ++t) {
            double* left = pass.left + 2 * t;
            double* right = pass.right + 2 * t;

            prompt *= _mm512_loadu_ps(prompt_factor);
            prompt = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(prompt, floor16, _CMP_GE_OQ), prompt);
            after *= _mm512_loadu_ps(after_factor);
            after = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(after, floor16, _CMP_GE_OQ), after);
            const __m512 target = prompt + after;
            smoothed = smoothed + (target - smoothed) * amp;
            smoothed = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(smoothed, floor16, _CMP_GE_OQ), smoothed);
            const __m512 larger = target < smoothed ? smoothed : target;
            std::uint32_t audible = _mm512_cmp_ps_mask(larger, audible16, _CMP_GE_OQ);
            if constexpr (L == 20) {
                audible |= amplitudes.advance(prompt_factor + 16, after_factor + 16, amp4) << 16;
            }
            pass.audible[t] = audible;

            if constexpr (groups > 0) {
                const __m256 low8 = __builtin_shufflevector(smoothed, smoothed, 0, 1, 2, 3, 4, 5, 6, 7);
                eights[0].advance(v, 0, widen(low8), left, right);
            }
            if constexpr (groups > 1) {
                const __m256 high8 = __builtin_shufflevector(smoothed, smoothed, 8, 9, 10, 11, 12, 13, 14, 15);
                eights[1].advance(v, 8, widen(high8), left, right);
            }
            if constexpr (four) {
                __m128 four_smoothed;
                if constexpr (L == 20) {
                    four_smoothed = amplitudes.smoothed;
                } else {
                    four_smoothed = __builtin_shufflevector(smoothed, smoothed, at, at + 1, at + 2, at + 3);
                }
                pairs.advance(_mm256_cvtps_pd(four_smoothed), left + at * pass_frames, right + at * pass_frames);
            }
        }
        add_turned<L>(pass, v.mode_count_, frames);

        _mm512_storeu_ps(v.prompt_, prompt);
        _mm512_storeu_ps(v.after_, after);
        _mm512_storeu_ps(v.smoothed_, smoothed);
        amplitudes.store(v, 16);
        for (std::size_t g = 0; g < groups; ++g) eights[g].store(v, 8 * g);
        if constexpr (four) pairs.store(v, at);
    }

    // The amplitudes of four partials, as `advance` takes them through a frame.
    struct Four {
        __m128 prompt, after, smoothed;

        [[gnu::target("avx512f"), gnu::always_inline]] Four(const ModalVoice& v, std::size_t k) noexcept
            : prompt(_mm_loadu_ps(v.prompt_ + k)),
              after(_mm_loadu_ps(v.after_ + k)),
              smoothed(_mm_loadu_ps(v.smoothed_ + k)) {}

        [[gnu::target("avx512f"), gnu::always_inline]] static inline __m128 floor(const __m128& x) noexcept {
            return _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(amplitude_floor)), x);
        }

        // The lanes still audible, as bits.
        [[gnu::target("avx512f"), gnu::always_inline]] inline std::uint32_t advance(const float* prompt_factor,
                                                                                  const float* after_factor,
                                                                                  const __m128& amp) noexcept {
            prompt = floor(prompt * _mm_loadu_ps(prompt_factor));
            after = floor(after * _mm_loadu_ps(after_factor));
            const __m128 target = prompt + after;
            smoothed = floor(smoothed + (target - smoothed) * amp);
            const __m128 larger = target < smoothed ? smoothed : target;
            return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(larger, _mm_set1_ps(0.00001f))));
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void store(ModalVoice& v, std::size_t k) const noexcept {
            _mm_storeu_ps(v.prompt_ + k, prompt);
            _mm_storeu_ps(v.after_ + k, after);
            _mm_storeu_ps(v.smoothed_ + k, smoothed);
        }
    };

    // The oscillator pairs of eight partials.
    struct Eight {
        __m512d x1, y1, x2, y2;

        [[gnu::target("avx512f"), gnu::always_inline]] inline void load(const ModalVoice& v, std::size_t k) noexcept {
            x1 = _mm512_loadu_pd(v.x1_ + k);
            y1 = _mm512_loadu_pd(v.y1_ + k);
            x2 = _mm512_loadu_pd(v.x2_ + k);
            y2 = _mm512_loadu_pd(v.y2_ + k);
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void advance(const ModalVoice& v, std::size_t k,
                                                                         const __m512d& s, double* left,
                                                                         double* right) noexcept {
            const __m512d a1 = x1, a2 = x2;
            rotate_wide(x1, y1, _mm512_loadu_pd(v.cos1_ + k), _mm512_loadu_pd(v.sin1_ + k));
            rotate_wide(x2, y2, _mm512_loadu_pd(v.cos2_ + k), _mm512_loadu_pd(v.sin2_ + k));
            put_eight(left + k * pass_frames, s * (0.64 * a1 + 0.36 * a2));
            put_eight(right + k * pass_frames, s * (0.36 * a1 + 0.64 * a2));
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void store(ModalVoice& v, std::size_t k) const noexcept {
            _mm512_storeu_pd(v.x1_ + k, x1);
            _mm512_storeu_pd(v.y1_ + k, y1);
            _mm512_storeu_pd(v.x2_ + k, x2);
            _mm512_storeu_pd(v.y2_ + k, y2);
        }
    };

    // The oscillator pairs of four partials in one vector each, pair 1 in the low half.
    struct Pairs {
        __m512d x, y, c, s;

        [[gnu::target("avx512f"), gnu::always_inline]] static inline __m512d both(const double* one,
                                                                                const double* two) noexcept {
            return __builtin_shufflevector(_mm256_loadu_pd(one), _mm256_loadu_pd(two), 0, 1, 2, 3, 4, 5, 6, 7);
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void load(const ModalVoice& v, std::size_t k) noexcept {
            x = both(v.x1_ + k, v.x2_ + k);
            y = both(v.y1_ + k, v.y2_ + k);
            c = both(v.cos1_ + k, v.cos2_ + k);
            s = both(v.sin1_ + k, v.sin2_ + k);
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void advance(const __m256d& amplitude, double* left,
                                                                         double* right) noexcept {
            const __m256d a1 = low(x), a2 = high(x);
            rotate_wide(x, y, c, s);
            put_four(left, amplitude * (0.64 * a1 + 0.36 * a2));
            put_four(right, amplitude * (0.36 * a1 + 0.64 * a2));
        }

        [[gnu::target("avx512f"), gnu::always_inline]] inline void store(ModalVoice& v, std::size_t k) const noexcept {
            _mm256_storeu_pd(v.x1_ + k, low(x));
            _mm256_storeu_pd(v.x2_ + k, high(x));
            _mm256_storeu_pd(v.y1_ + k, low(y));
            _mm256_storeu_pd(v.y2_ + k, high(y));
        }
    };

    // The 512-bit pass keeps its shares turned: partials 2p and 2p + 1 of frame t at
    // [(p * pass_frames + t) * 2], so that one vector read holds one pair of partials through four
    // frames, and a single unpacking gives each partial's frames in lanes.
    static constexpr std::size_t pair_stride = 2 * pass_frames;
    static_assert(modal_partial_count / 2 * pair_stride <= pass_frames * row);

    // Quarter Q of a vector (merged into 0 under a full mask: see `widen`).
    template <int Q>
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m128 quarter(const __m512& x) noexcept {
        return _mm512_mask_extractf32x4_ps(_mm_setzero_ps(), 0xff, x, Q);
    }

    // One frame's shares of eight partials from 2p, `at` the frame's place in pair p: each pair
    // stored straight from its quarter of the vector.
    [[gnu::target("avx512f"), gnu::always_inline]] static inline void put_eight(double* at, const __m512d& x) noexcept {
        const __m512 quarters = _mm512_castpd_ps(x);
        _mm_storeu_ps(reinterpret_cast<float*>(at), quarter<0>(quarters));
        _mm_storeu_ps(reinterpret_cast<float*>(at + pair_stride), quarter<1>(quarters));
        _mm_storeu_ps(reinterpret_cast<float*>(at + 2 * pair_stride), quarter<2>(quarters));
        _mm_storeu_ps(reinterpret_cast<float*>(at + 3 * pair_stride), quarter<3>(quarters));
    }
    [[gnu::target("avx512f"), gnu::always_inline]] static inline void put_four(double* at, const __m256d& x) noexcept {
        _mm_storeu_pd(at, _mm256_castpd256_pd128(x));
        _mm_storeu_pd(at + pair_stride, _mm256_extractf128_pd(x, 1));
    }

    // Each frame's shares added in partial order from 0, as `add_shares` adds them: eight frames
    // a vector, both channels side by side, each pair's four frames unpacked into one partial's
    // eight (vector extensions: see `widen`). The lanes past `mode_count_` up to `L` add +0.
    template <std::size_t L>
    [[gnu::target("avx512f"), gnu::always_inline]] static inline void add_turned(Pass& pass, std::size_t n,
                                                                                std::size_t frames) noexcept {
        std::size_t t = 0;
        for (; t + 8 <= frames; t += 8) {
            __m512d sum_left = _mm512_setzero_pd(), sum_right = _mm512_setzero_pd();
            for (std::size_t p = 0; p < L / 2; ++p) {
                const double* left = pass.left + p * pair_stride + 2 * t;
                const double* right = pass.right + p * pair_stride + 2 * t;
                const __m512d left_early = _mm512_loadu_pd(left), left_late = _mm512_loadu_pd(left + 8);
                const __m512d right_early = _mm512_loadu_pd(right), right_late = _mm512_loadu_pd(right + 8);
                sum_left += __builtin_shufflevector(left_early, left_late, 0, 8, 2, 10, 4, 12, 6, 14);
                sum_right += __builtin_shufflevector(right_early, right_late, 0, 8, 2, 10, 4, 12, 6, 14);
                sum_left += __builtin_shufflevector(left_early, left_late, 1, 9, 3, 11, 5, 13, 7, 15);
                sum_right += __builtin_shufflevector(right_early, right_late, 1, 9, 3, 11, 5, 13, 7, 15);
            }
            // The lanes hold frames t, t + 4, t + 1, t + 5 and so on.
            _mm512_storeu_pd(pass.sum_left + t, __builtin_shufflevector(sum_left, sum_left, 0, 2, 4, 6, 1, 3, 5, 7));
            _mm512_storeu_pd(pass.sum_right + t, __builtin_shufflevector(sum_right, sum_right, 0, 2, 4, 6, 1, 3, 5, 7));
        }
        for (; t < frames; ++t) {
            double sum_left = 0.0, sum_right = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                sum_left += pass.left[k / 2 * pair_stride + 2 * t + k % 2];
                sum_right += pass.right[k / 2 * pair_stride + 2 * t + k % 2];
            }
            pass.sum_left[t] = sum_left;
            pass.sum_right[t] = sum_right;
        }
    }

    // Eight floats widened in one instruction (GCC splits a vector extension's conversion into
    // four). The zero-masked form, and vector extensions below: GCC 12's plain intrinsics start
    // from an undefined register, which its own flow analysis then reports as uninitialised.
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m512d widen(const __m256& x) noexcept {
        return _mm512_maskz_cvtps_pd(0xff, x);
    }
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m256d low(const __m512d& x) noexcept {
        return __builtin_shufflevector(x, x, 0, 1, 2, 3);
    }
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m256d high(const __m512d& x) noexcept {
        return __builtin_shufflevector(x, x, 4, 5, 6, 7);
    }

    // One frame of eight oscillators, as `rotate` turns them.
    [[gnu::target("avx512f"), gnu::always_inline]] static inline void rotate_wide(__m512d& x, __m512d& y,
                                                                                 const __m512d& c,
                                                                                 const __m512d& s) noexcept {
        const __m512d a = x, b = y;
        const __m512d r = a * c + b * s;
        const __m512d i = b * c - a * s;
        const __m512d g = (3.0 - (r * r + i * i)) * 0.5;
        x = r * g;
        y = i * g;
    }

    // The lanes in use: `mode_count_` up to the next multiple of four (four at the least).
    static void advance_wide(ModalVoice& v, std::size_t frames, Pass& pass) noexcept {
        using Advance = void (*)(ModalVoice&, std::size_t, Pass&) noexcept;
        static constexpr Advance by_fours[] = {advance_wide_lanes<4>,  advance_wide_lanes<4>,  advance_wide_lanes<8>,
                                               advance_wide_lanes<12>, advance_wide_lanes<16>, advance_wide_lanes<20>};
        static_assert(std::size(by_fours) == modal_partial_count / 4 + 1);
        by_fours[(v.mode_count_ + 3) / 4](v, frames, pass);
    }

    // Four float and two double lanes: what every x86-64 processor has.
    static void portable(ModalVoice& v, float* left, float* right, std::size_t n, VoiceFade& fade) noexcept {
        run<4, 2, false>(v, left, right, n, fade);
    }

    [[gnu::target("avx2")]] static void avx2(ModalVoice& v, float* left, float* right, std::size_t n,
                                             VoiceFade& fade) noexcept {
        run<8, 4, true>(v, left, right, n, fade);
    }

    [[gnu::target("avx512f")]] static void avx512f(ModalVoice& v, float* left, float* right, std::size_t n,
                                                   VoiceFade& fade) noexcept {
        run<16, 8, true>(v, left, right, n, fade);
    }
};

void ModalVoice::render(float* left, float* right, std::size_t frames, VoiceFade& fade) noexcept {
    switch (dsp::active_kernel_tier()) {
    case dsp::KernelTier::Portable:
        Kernel::portable(*this, left, right, frames, fade);
        return;
    case dsp::KernelTier::Avx2:
        Kernel::avx2(*this, left, right, frames, fade);
        return;
    case dsp::KernelTier::Avx512f:
        Kernel::avx512f(*this, left, right, frames, fade);
        return;
    }
}

}  // namespace velmora::synth
