#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

// The operations a pooled model answers the same way, over its voice type: note events
// through the pool, settings of its own tag sanitised and fanned out to every voice
// (`Voice::apply_settings`), the render loop and the shared answers. `Sanitize` bounds a record
// at the model's rate. Render thread; nothing allocates after construction.
template <class Voice, class Settings, InstrumentModel Tag, Settings (*Sanitize)(const Settings&, float)>
class PooledModel : public Instrument {
public:
    void note_on(std::uint8_t key, float detune_cents, float velocity) override {
        key = clamp_key(key);
        if (map_velocity(velocity) == 0) {
            note_off(key);
            return;
        }
        voices_.pool().note_on(key, detune_cents, velocity);
    }
    void note_off(std::uint8_t key) override { voices_.pool().note_off(clamp_key(key)); }
    void release_all() override { voices_.release_all(); }
    void silence_all() override { voices_.silence_all(); }

    // Ignored unless the tag is this model's and the record is its own.
    void update_settings(const InstrumentSpec& spec) override {
        if (spec.model != Tag) return;
        const auto* settings = std::get_if<Settings>(&spec.settings);
        if (settings == nullptr) return;
        settings_ = Sanitize(*settings, rate_);
        voices_.smoother().target = settings_.gain;
        for (std::size_t v = 0; v < voices_.pool().size(); ++v) voices_.pool().voice(v).apply_settings(settings_);
    }

    void render(std::span<float> left, std::span<float> right) override { voices_.render(left, right); }
    bool is_silent() const override { return voices_.is_silent(); }
    std::uint64_t active_voice_count() const override { return voices_.active_voice_count(); }
    bool is_note_active(std::uint8_t key) const override { return voices_.is_note_active(clamp_key(key)); }
    void reset() override { voices_.reset(settings_.gain); }
    bool share_voices(VoiceCrew* crew) override {
        voices_.share_voices(crew);
        return crew != nullptr;
    }

    const Settings& settings() const noexcept { return settings_; }
    float sample_rate() const noexcept { return rate_; }
    const VoicePool<Voice>& pool() const noexcept { return voices_.pool(); }
    const fx::OnePole& gain_smoother() const noexcept { return voices_.smoother(); }

protected:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised; the
    // model prepares its voices.
    PooledModel(float sample_rate, std::uint32_t polyphony, const Settings& settings)
        : rate_(model_sample_rate(sample_rate)),
          settings_(Sanitize(settings, rate_)),
          voices_(rate_, polyphony, false, settings_.gain) {}

    VoicePool<Voice>& voice_pool() noexcept { return voices_.pool(); }
    PooledVoices<Voice>& voices() noexcept { return voices_; }

private:
    float rate_;
    Settings settings_;
    PooledVoices<Voice> voices_;
};

}  // namespace velmora::synth
