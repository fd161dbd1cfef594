#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "velmora/fx/filter/one_pole.hpp"
#include "velmora/synth/generation/excited_string.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instruments/strings/guitar_body.hpp"
#include "velmora/synth/instruments/strings/string_settings.hpp"

namespace velmora::synth {

// The articulation of a fret position: the decay factor, the damping offset and the onset
// factor. Mode 0 is the open string, 1 the open string at the capo, 2 a fretted note (`fret`
// frets above the capo, interpolated along the table's rows 1, 7, 12 and 24).
struct FretArticulation {
    float decay_factor = 1.0f;
    float damping_offset = 0.0f;
    float attack_factor = 1.0f;
};
FretArticulation fret_articulation(std::uint8_t mode, std::uint8_t fret) noexcept;

// One guitar string played monophonically (instrument model 8): an open key with a capo, up to
// 24 frets, the guitar body, a 4 ms hand-over so that a new note never cuts the old one off, a
// 3 ms gate for silencing and its own sustain pedal. Render thread; only the constructor
// allocates.
class GuitarStringModel final : public Instrument {
public:
    // Cold: rate 8000..384000 (48000 when not finite), settings sanitised.
    GuitarStringModel(float sample_rate, const GuitarStringSettings& settings);

    void note_on(std::uint8_t key, float detune_cents, float velocity) override;
    void note_off(std::uint8_t key) override;
    void set_sustain(bool on) override;
    bool handles_sustain() const override { return true; }
    bool reuses_mono_voice() const override { return sounding_; }
    void release_all() override;
    void silence_all() override;
    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override { return !sounding_; }
    std::uint64_t active_voice_count() const override { return sounding_ ? 1 : 0; }
    bool is_note_active(std::uint8_t key) const override { return sounding_ && note_active_ && key == key_; }
    void reset() override;

    const GuitarStringSettings& settings() const noexcept { return settings_; }
    const ExcitedString& string() const noexcept { return *string_; }
    std::size_t hand_over_length() const noexcept { return queue_length_; }
    std::size_t hand_over_pending() const noexcept { return pending_; }
    std::uint8_t mode() const noexcept { return mode_; }
    std::uint8_t fret() const noexcept { return fret_; }
    bool released() const noexcept { return released_; }
    float gate() const noexcept { return gate_; }
    float sample_rate() const noexcept { return rate_; }

private:
    void fade_previous_note() noexcept;
    void apply_fret() noexcept;
    void mute() noexcept;
    void start_gate(float target) noexcept;
    void end_note() noexcept;
    std::uint32_t seed() const noexcept;
    void set_smoother_targets() noexcept;

    GuitarStringSettings settings_;
    float rate_;
    std::unique_ptr<float[]> queue_;
    std::size_t queue_length_;
    std::size_t read_ = 0;
    std::size_t pending_ = 0;
    std::uint64_t gate_left_ = 0;
    std::optional<ExcitedString> string_;
    GuitarBody body_;
    float cents_ = 0.0f;
    float onset_ = 0.0f;
    float onset_step_ = 1.0f;
    float body_energy_ = 0.0f;
    float energy_coefficient_;
    float gate_ = 1.0f;
    float gate_target_ = 1.0f;
    float gate_step_ = 0.0f;
    fx::OnePole gain_;
    fx::OnePole left_pan_;
    fx::OnePole right_pan_;
    fx::OnePole body_mix_;
    std::uint8_t mode_ = 3;
    std::uint8_t fret_ = 0;
    bool note_active_ = false;
    std::uint8_t key_ = 0;
    bool sounding_ = false;
    bool released_ = false;
    bool sustain_ = false;
    bool key_up_ = false;
};

}  // namespace velmora::synth
