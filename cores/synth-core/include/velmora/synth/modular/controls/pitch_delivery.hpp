#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/glide_law.hpp"
#include "velmora/synth/modular/controls/smoother_storage.hpp"
#include "velmora/synth/sync/slew_law.hpp"

namespace velmora::synth::modular {

using SlewSettings = synth::SlewValues;

// The slew law of the Slew node and of the pitch glide. Mode 0 moves by rates in units per
// second; any other mode follows time constants in ms.
struct SlewLaw {
    double rise_step = 0.0;  // increment per frame, or coefficient
    float rise_setting = 0.0f;
    double fall_step = 0.0;
    float fall_setting = 0.0f;
    double sample_rate = 48000.0;
    double output = 0.0;
    double compensation = 0.0;
    float rise = 0.0f;
    float fall = 0.0f;
    float reset_value = 0.0f;
    std::uint8_t mode = 0;
    std::uint8_t reset_gate = 0;

    static SlewLaw create(float sample_rate, std::uint8_t mode, SlewSettings settings);
    // One move of `output` toward `target` (rise step upward, fall step downward).
    double step(double target);
    // Sanitises the three controls by mode; a side's step is computed again only when its
    // control changed bit for bit. Render thread; never allocates.
    void limits(SlewSettings settings) noexcept;
    // One frame of the Slew node: the reset gate's rising edge jumps to the reset value, a high
    // follow gate takes the target, a high hold gate stays, otherwise one slew move. A
    // non-finite target counts as 0. Returns the new output.
    double set_target(double target, bool reset_gate, bool follow, bool hold) noexcept;
};

struct GlideSettings {
    std::uint32_t mode = glide_law::off;
    float rise = 0.0f;
    float fall = 0.0f;
    std::array<std::uint8_t, 4> flags{};  // the third: glide only when legato
};

struct GlideState {
    std::uint32_t mode = glide_law::off;
    float rise = 0.0f;
    float fall = 0.0f;
    std::array<std::uint8_t, 4> flags{};
    SlewLaw slew;
    double base_hz = 440.0;
    double position = 0.0;  // semitones from the base
    double distance = 0.0;  // semitones from the base to the target
    std::uint8_t legato = 0;
    std::uint8_t sounded = 0;
    std::uint8_t settled = 1;
};

// A binary64 voice's frequency from the note's reference, transpose, two live offsets and
// glide. Built cold; `frequency` runs once per frame, never allocates and costs one comparison
// while the pitch holds still.
class PitchDelivery {
public:
    double reference_hz = 440.0;
    double transpose = 0.0;
    double note_pitch = 69.0;
    std::uint64_t cached_base = ~std::uint64_t{0};
    std::uint64_t cached_sum = ~std::uint64_t{0};
    double cached_result = 0.0;
    std::unique_ptr<GlideState> glide;

    static PitchDelivery create(float sample_rate, const std::optional<GlideSettings>& settings);

    // At every note start; the key limited to 127.
    std::uint8_t set_reference(std::uint8_t key, double reference_hz, double transpose_semitones, bool legato);
    double frequency(double offset_a, double offset_b);
    // `frequency` divided by the reference.
    double frequency_ratio(double offset_a, double offset_b) { return frequency(offset_a, offset_b) / reference_hz; }

    static void copy_checkpoint(PitchDelivery& twin, const PitchDelivery& live);
};

// The voice's four smoothed performance signals: signal 0 the pitch offset in semitones,
// signals 1..3 expression values in 0..1.
class PerformanceSignals {
public:
    std::array<OnePoleSmoother, 4> channel;
    std::array<OnePoleSmoother, 4> note;
    std::array<OnePoleSmoother, 4> expression;
    std::array<float, 4> latest{};
    std::array<SmootherRow32, 4> narrow;
    bool expression_active = false;
    bool note_values_present = false;
    bool legato_blocked = false;

    static PerformanceSignals create(float sample_rate);

    // A new value from the channel: the latest value and the targets of its two channel smoothers.
    void receive(std::size_t signal, float value);
    // One frame of every smoother; the four signals.
    std::array<double, 4> step();
    // One frame of one signal in binary64: its channel layer, then its note layer while note
    // values are present and its expression layer while expression is active, summed with
    // error-free compensation. Signal 0 comes back unclamped, signals 1..3 within 0..1 (a NaN
    // as 0). A signal above 3 stops the program.
    double value(std::size_t signal);
    void reset_for_note(bool legato, const std::optional<std::array<float, 4>>& note_values);
    void clear(bool legato);

private:
    void seed_from_latest();
};

}  // namespace velmora::synth::modular
