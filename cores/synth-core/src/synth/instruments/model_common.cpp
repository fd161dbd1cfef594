/*
 * Holds the limits and smoothing coefficients that instrument models share, and an envelope
 * rendered in blocks. ModelEnvelope::set_times turns times into one-pole coefficients, and run
 * applies them while it walks through the stages, keeping level and stage between calls. Attack,
 * decay and release each aim slightly past their end value, so that they reach it in finite time.
 */
#include "velmora/synth/instruments/model_common.hpp"

#include <bit>
#include <cmath>

namespace velmora::synth {

float model_sample_rate(float sample_rate) noexcept {
    if (!std::isfinite(sample_rate)) return 48000.0f;
    return std::max(sample_rate, 8000.0f);
}

std::uint32_t model_polyphony(std::uint32_t polyphony) noexcept {
    return std::clamp<std::uint32_t>(polyphony, 1, static_cast<std::uint32_t>(max_pool_voices));
}

fx::OnePole model_gain_smoother(float sample_rate, float gain) noexcept {
    const double samples = 0.015 * static_cast<double>(sample_rate);
    // The guard avoids a division by zero and makes the smoother jump at once. At 48000 Hz, 15 ms
    // is 720 samples and the coefficient is about 0.00139.
    const double coefficient = samples <= 0x1p-23 ? 1.0 : 1.0 - std::exp(-1.0 / samples);
    return {gain, gain, static_cast<float>(coefficient)};
}

float VoiceFade::coefficient_for(float sample_rate) noexcept {
    const double rate = std::max(static_cast<double>(sample_rate), 8000.0);
    // Raised to the number of samples in 3 ms, the factor gives about 0.001; at 48000 Hz that is
    // 144 samples of about 0.953.
    return static_cast<float>(std::exp(-6.9077554 / (rate * 0.003)));
}

void ModelEnvelope::set_times(const EnvelopeTimes& times, float sample_rate) noexcept {
    // 1 − exp(−x) through expm1 in 64 bits: long times give tiny coefficients, which a 32-bit
    // subtraction from 1 would round by a part in a thousand.
    const double r = static_cast<double>(sample_rate) / 1000.0;
    const auto coefficient = [r](double x, float ms) {
        return static_cast<float>(-std::expm1(-x / std::max(r * static_cast<double>(ms), 1.0)));
    };
    sustain_ = times.sustain;
    // From 0 toward 1.3, the level reaches 1 when exp(-x) = 0.3 / 1.3, which gives x = 1.466337.
    attack_ = coefficient(1.466337, times.attack_ms);
    // With sustain 0.5 the logarithm is ln 501, about 6.22. At sustain 1 it is 0, and the floor
    // keeps the coefficient positive, because the Sustain stage also moves by it.
    decay_ = coefficient(std::max(std::log((1.0 - sustain_ + 0.001) / 0.001), 0x1p-23), times.decay_ms);
    // The curve from 1 toward -0.0001 would cross 0 after release_ms; run ends it at 0.0001, after
    // about 92 % of that time.
    release_ = coefficient(9.210441, times.release_ms);
}

// Fills all frames and returns the first idle one, or `frames` if the envelope is still sounding
// at the end.
std::size_t ModelEnvelope::run(float* out, std::size_t frames) noexcept {
    std::size_t idle_from = frames;
    std::size_t i = 0;
    while (i < frames) {
        switch (stage_) {
            case Stage::Idle: {
                // A release that ended in this block has already set the index, one frame before
                // i, and that earlier frame must stand.
                if (idle_from == frames) idle_from = i;
                const float held = std::clamp(level_, 0.0f, 1.0f);
                for (; i < frames; ++i) out[i] = held;
                return idle_from;
            }
            // Each stage's step of `next` until the stage changes, the level held in a register.
            case Stage::Attack: {
                float level = level_;
                while (i < frames) {
                    level += (1.3f - level) * attack_;
                    if (level >= 1.0f) {
                        level = 1.0f;
                        stage_ = Stage::Decay;
                        out[i++] = 1.0f;
                        break;
                    }
                    out[i++] = std::clamp(level, 0.0f, 1.0f);
                }
                level_ = level;
                break;
            }
            case Stage::Decay: {
                float level = level_;
                const float aim = sustain_ - 0.001f;
                while (i < frames) {
                    level += (aim - level) * decay_;
                    out[i++] = std::clamp(level, 0.0f, 1.0f);
                    if (sustain_ >= level) {
                        stage_ = Stage::Sustain;
                        break;
                    }
                }
                level_ = level;
                break;
            }
            case Stage::Release: {
                float level = level_;
                while (i < frames) {
                    level += (-0.0001f - level) * release_;
                    if (level <= 0.0001f) {
                        level = 0.0f;
                        stage_ = Stage::Idle;
                        idle_from = i;
                        out[i++] = 0.0f;
                        break;
                    }
                    out[i++] = std::clamp(level, 0.0f, 1.0f);
                }
                level_ = level;
                break;
            }
            case Stage::Sustain: {
                // A level that no longer moves stays where it is.
                for (; i < frames; ++i) {
                    // Follows a sustain level changed by set_times, at the decay's rate.
                    const float moved = level_ + (sustain_ - level_) * decay_;
                    if (std::bit_cast<std::uint32_t>(moved) == std::bit_cast<std::uint32_t>(level_)) break;
                    level_ = moved;
                    out[i] = std::clamp(level_, 0.0f, 1.0f);
                }
                const float held = std::clamp(level_, 0.0f, 1.0f);
                for (; i < frames; ++i) out[i] = held;
                return idle_from;
            }
        }
    }
    return idle_from;
}

}  // namespace velmora::synth
