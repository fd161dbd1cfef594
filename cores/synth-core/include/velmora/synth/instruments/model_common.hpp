#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "velmora/fx/filter/one_pole.hpp"
#include "velmora/synth/voice/voice_crew.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

// What every fixed instrument model shares: the rate and polyphony rules, the 3 ms voice fade,
// the model envelope, and the voice pool with its scratch, output smoother and render loop.
namespace velmora::synth {

// Models render in sub-blocks of at most this many frames, the size of their scratch.
inline constexpr std::size_t model_sub_block_frames = 256;

// At least 8000; 48000 when not finite.
float model_sample_rate(float sample_rate) noexcept;
// 1..64.
std::uint32_t model_polyphony(std::uint32_t polyphony) noexcept;

// One settings field: `fallback` when not finite, then clamped to low..high.
inline float sanitize_field(float value, float fallback, float low, float high) noexcept {
    return std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

// The output gain smoother of a model: a 15 ms one-pole, value and target at `gain`.
fx::OnePole model_gain_smoother(float sample_rate, float gain) noexcept;

// One frame of the smoother's per-sample law; returns the new value.
inline float step_smoother(fx::OnePole& smoother) noexcept {
    smoother.value += (smoother.target - smoother.value) * smoother.coefficient;
    return smoother.value;
}

// The fade of a silenced voice: 60 dB in 3 ms, after which the voice stops.
struct VoiceFade {
    float gain = 1.0f;
    float coefficient = 1.0f;
    bool fading = false;

    static float coefficient_for(float sample_rate) noexcept;

    void begin() noexcept {
        fading = true;
        gain = 1.0f;
    }
    void clear() noexcept {
        fading = false;
        gain = 1.0f;
    }
    // The factor for this frame. Returns false, with the fade cleared, once the gain has fallen
    // below 0.001: the owner then stops the voice.
    bool apply(float& left, float& right) noexcept {
        left *= gain;
        right *= gain;
        gain *= coefficient;
        if (gain >= 0.001f) return true;
        clear();
        return false;
    }
};

// The attack-decay-sustain-release envelope of the models' voices; times in milliseconds.
struct EnvelopeTimes {
    float attack_ms = 5.0f;
    float decay_ms = 150.0f;
    float sustain = 0.7f;
    float release_ms = 250.0f;
    friend bool operator==(const EnvelopeTimes&, const EnvelopeTimes&) = default;
};

class ModelEnvelope {
public:
    enum class Stage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

    // Cold: three exponentials.
    void set_times(const EnvelopeTimes& times, float sample_rate) noexcept;

    // A note-on enters attack and a release enters release, each from the current level.
    void start() noexcept { stage_ = Stage::Attack; }
    void release() noexcept { stage_ = Stage::Release; }
    // Idle at level 0.
    void stop() noexcept {
        stage_ = Stage::Idle;
        level_ = 0.0f;
    }

    // Advances one sample and returns the level clamped to 0..1.
    float next() noexcept {
        switch (stage_) {
            case Stage::Idle: break;
            case Stage::Attack:
                // Aiming past 1 makes the level reach 1 after the attack time instead of never.
                level_ += (1.3f - level_) * attack_;
                if (level_ >= 1.0f) {
                    level_ = 1.0f;
                    stage_ = Stage::Decay;
                }
                break;
            case Stage::Decay:
                level_ += (sustain_ - 0.001f - level_) * decay_;
                if (sustain_ >= level_) stage_ = Stage::Sustain;
                break;
            case Stage::Sustain: level_ += (sustain_ - level_) * decay_; break;
            case Stage::Release:
                level_ += (-0.0001f - level_) * release_;
                if (level_ <= 0.0001f) {
                    level_ = 0.0f;
                    stage_ = Stage::Idle;
                }
                break;
        }
        return std::clamp(level_, 0.0f, 1.0f);
    }
    // `frames` steps of `next` into `out`; returns the first frame after whose step the envelope
    // is idle, or `frames` when it runs through.
    std::size_t run(float* out, std::size_t frames) noexcept;

    Stage stage() const noexcept { return stage_; }
    float level() const noexcept { return level_; }
    bool idle() const noexcept { return stage_ == Stage::Idle; }
    bool releasing() const noexcept { return stage_ == Stage::Release; }

private:
    float attack_ = 1.0f;
    float decay_ = 1.0f;
    float release_ = 1.0f;
    float sustain_ = 0.7f;
    float level_ = 0.0f;
    Stage stage_ = Stage::Idle;
};

// The voice pool of a polyphonic model with its scratch and output smoother, and the operations
// every pooled model answers the same way. Besides the pool's needs (`sounding`, `releasing`,
// `release`, `start`, `reset`) a voice supplies:
//   void render(float* left, float* right, std::size_t frames);  // adds; sounding voices only
//   void silence();   // starts the 3 ms fade
// A voice's render adds one value per frame into each buffer and touches no other voice, so
// the voices of a sub-block may render apart, each into a zeroed buffer of its own, and the
// buffers summed in voice order give the bits of the voices adding into one scratch in turn.
// Render thread; nothing here allocates after construction.
template <class Voice>
class PooledVoices {
public:
    // Cold path.
    PooledVoices(float sample_rate, std::uint32_t polyphony, bool separate_restrikes, float gain)
        : pool_(model_polyphony(polyphony), separate_restrikes),
          scratch_(std::make_unique<float[]>(2 * model_sub_block_frames)),
          smoother_(model_gain_smoother(sample_rate, gain)) {}

    VoicePool<Voice>& pool() noexcept { return pool_; }
    const VoicePool<Voice>& pool() const noexcept { return pool_; }
    fx::OnePole& smoother() noexcept { return smoother_; }
    const fx::OnePole& smoother() const noexcept { return smoother_; }

    // Renders the sounding voices of each sub-block on the crew's threads as well (null: on the
    // calling thread alone), with the same samples. Cold, before the first block; the crew
    // outlives every render that uses it.
    void share_voices(VoiceCrew* crew) {
        crew_ = crew;
        if (crew_ != nullptr && !voice_buffers_) {
            voice_buffers_ = std::make_unique<float[]>(pool_.size() * 2 * model_sub_block_frames);
        }
    }

    void render(std::span<float> left, std::span<float> right) {
        if (is_silent()) {
            smoother_.advance(std::min(left.size(), right.size()));
            return;
        }
        render_blocks(left, right, [this](const float* scratch_left, const float* scratch_right, std::size_t n,
                                          float* out_left, float* out_right) {
            for (std::size_t i = 0; i < n; ++i) {
                const float g = step_smoother(smoother_);
                out_left[i] += scratch_left[i] * g;
                out_right[i] += scratch_right[i] * g;
            }
        });
    }

    // The sub-block loop: the sounding voices render into the zeroed scratch, then
    // `mix(scratch_left, scratch_right, n, left, right)` adds the n frames into the outputs.
    template <class Mix>
    void render_blocks(std::span<float> left, std::span<float> right, Mix&& mix) {
        const std::size_t frames = std::min(left.size(), right.size());
        float* scratch_left = scratch_.get();
        float* scratch_right = scratch_left + model_sub_block_frames;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(frames - done, model_sub_block_frames);
            std::fill_n(scratch_left, n, 0.0f);
            std::fill_n(scratch_right, n, 0.0f);
            if (crew_ != nullptr) {
                render_shared(scratch_left, scratch_right, n);
            } else {
                for (std::size_t v = 0; v < pool_.size(); ++v) {
                    Voice& voice = pool_.voice(v);
                    if (voice.sounding()) voice.render(scratch_left, scratch_right, n);
                }
            }
            mix(scratch_left, scratch_right, n, left.data() + done, right.data() + done);
            done += n;
        }
    }

    bool is_silent() const noexcept { return active_voice_count() == 0; }

    std::uint64_t active_voice_count() const noexcept {
        std::uint64_t n = 0;
        for (std::size_t v = 0; v < pool_.size(); ++v) n += pool_.voice(v).sounding() ? 1 : 0;
        return n;
    }

    // A sounding voice started by key, not by note id, plays the key.
    bool is_note_active(std::uint8_t key) const noexcept {
        for (std::size_t v = 0; v < pool_.size(); ++v) {
            const VoiceSlot slot = pool_.ledger().slot(v);
            if (!slot.has_note_id && slot.key == key && pool_.voice(v).sounding()) return true;
        }
        return false;
    }

    void release_all() { pool_.release_all(); }

    void silence_all() {
        pool_.clear_holds();
        for (std::size_t v = 0; v < pool_.size(); ++v) {
            Voice& voice = pool_.voice(v);
            if (voice.sounding()) voice.silence();
        }
    }

    // Bookkeeping cleared, every voice stopped at once, the smoother standing at `gain`.
    void reset(float gain) {
        pool_.reset_ledger();
        pool_.reset_voices();
        smoother_.value = gain;
        smoother_.target = gain;
    }

private:
    float* voice_left(std::size_t v) noexcept { return voice_buffers_.get() + v * 2 * model_sub_block_frames; }

    // The sounding voices on the crew, each into its own buffer, then summed in voice order.
    void render_shared(float* scratch_left, float* scratch_right, std::size_t n) noexcept {
        std::size_t count = 0;
        for (std::size_t v = 0; v < pool_.size(); ++v) {
            if (pool_.voice(v).sounding()) sounding_[count++] = static_cast<std::uint8_t>(v);
        }
        if (count < 2) {
            if (count == 1) pool_.voice(sounding_[0]).render(scratch_left, scratch_right, n);
            return;
        }
        shared_frames_ = n;
        crew_->run(&render_voice, this, count);
        for (std::size_t k = 0; k < count; ++k) {
            const float* l = voice_left(sounding_[k]);
            const float* r = l + model_sub_block_frames;
            for (std::size_t i = 0; i < n; ++i) {
                scratch_left[i] += l[i];
                scratch_right[i] += r[i];
            }
        }
    }

    static void render_voice(void* context, std::size_t item) noexcept {
        auto& self = *static_cast<PooledVoices*>(context);
        const std::size_t v = self.sounding_[item];
        float* l = self.voice_left(v);
        float* r = l + model_sub_block_frames;
        std::fill_n(l, self.shared_frames_, 0.0f);
        std::fill_n(r, self.shared_frames_, 0.0f);
        self.pool_.voice(v).render(l, r, self.shared_frames_);
    }

    VoicePool<Voice> pool_;
    std::unique_ptr<float[]> scratch_;
    fx::OnePole smoother_;
    VoiceCrew* crew_ = nullptr;
    std::unique_ptr<float[]> voice_buffers_;  // two sub-blocks per voice, once a crew is given
    std::array<std::uint8_t, max_pool_voices> sounding_{};
    std::size_t shared_frames_ = 0;
};

}  // namespace velmora::synth
