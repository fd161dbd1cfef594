#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/engine/engine_errors.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/model_settings.hpp"

namespace velmora::synth {

// The sampler's shared stereo sample: two channels of equal length and their rate. Read-only
// once shared.
struct SampleBank {
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t sample_rate = 48000;

    std::uint64_t frames() const noexcept { return left.size(); }
};

// Whether a sampler can play the bank: one is given, its channels are equal and not empty, and
// its rate is not 0.
std::expected<void, SampleAssetError> check_sample_bank(const SampleBank* bank);

// One sampler voice: the shared sample read by four-point interpolation at a 64-bit position,
// transposed against the root key, looping or ending with a self-release; under the model
// envelope and the squared velocity.
class SamplerVoice {
public:
    // Cold: the rate, the bank (which outlives the voice) and the sanitised settings.
    void prepare(float sample_rate, const SampleBank* bank, const SamplerSettings& settings) noexcept;
    // The envelope and the step for the current note follow; the position goes on.
    void apply_settings(const SamplerSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept { return !envelope_.idle(); }
    bool releasing() const noexcept { return envelope_.releasing(); }
    bool finished() const noexcept { return finished_; }
    double step() const noexcept { return step_; }
    double position() const noexcept { return position_; }

private:
    void stop() noexcept;
    void set_step() noexcept;

    const SampleBank* bank_ = nullptr;
    ModelEnvelope envelope_;
    SamplerSettings settings_;
    float rate_ = 48000.0f;
    double ratio_ = 1.0;
    double position_ = 0.0;
    double step_ = 1.0;
    float note_ = 60.0f;
    float velocity_gain_ = 0.0f;
    VoiceFade fade_;
    bool finished_ = false;
};

// The sampler model (instrument model 6); the factory wraps it in the sustain adapter.
class SamplerModel final : public Instrument {
public:
    // Cold: refuses a bank the sampler cannot play (`check_sample_bank`); otherwise rate at
    // least 8000 (48000 when not finite), 1..64 voices, settings sanitised against the bank.
    static std::expected<std::unique_ptr<SamplerModel>, SampleAssetError> create(
        float sample_rate, std::uint32_t polyphony, std::shared_ptr<const SampleBank> bank,
        const SamplerSettings& settings);

    void note_on(std::uint8_t key, float detune_cents, float velocity) override;
    void note_off(std::uint8_t key) override;
    void release_all() override { voices_.release_all(); }
    void silence_all() override { voices_.silence_all(); }
    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override { voices_.render(left, right); }
    bool is_silent() const override { return voices_.is_silent(); }
    std::uint64_t active_voice_count() const override { return voices_.active_voice_count(); }
    bool is_note_active(std::uint8_t key) const override;
    void reset() override;

    const SamplerSettings& settings() const noexcept { return settings_; }
    const VoicePool<SamplerVoice>& pool() const noexcept { return voices_.pool(); }

private:
    SamplerModel(float sample_rate, std::uint32_t polyphony, std::shared_ptr<const SampleBank> bank,
                 const SamplerSettings& settings);

    std::shared_ptr<const SampleBank> bank_;
    float rate_;
    SamplerSettings settings_;
    PooledVoices<SamplerVoice> voices_;
};

}  // namespace velmora::synth
