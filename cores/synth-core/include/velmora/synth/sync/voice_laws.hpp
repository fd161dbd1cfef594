#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/comb_mode.hpp"

namespace velmora::synth {

namespace modular {
struct ProgramNode;
struct CompiledNode;
}  // namespace modular

struct CombLayouts;

// The planned history of a comb resonator.
struct CombLayout {
    double sample_rate = 48000.0;
    double minimum_frequency_hz = 20.0;
    std::uint64_t capacity = 0;  // samples
    std::uint64_t bytes = 0;

    // Cold. One layout per node of a program, none for the other kinds: capacity
    // ceil(rate / lowest) + 4 samples. A rate outside 8000..1536000 Hz or a lowest frequency
    // outside 20..1000 Hz stops with "prepared comb construction and bounded internal sample
    // rate". Allocates nothing.
    static CombLayouts plan_all(std::span<const modular::ProgramNode> nodes, double internal_rate);
    static CombLayouts plan_all(std::span<const modular::CompiledNode> nodes, double internal_rate);
};

// The comb layouts of a program, one per node (at most 128), in place.
struct CombLayouts {
    std::array<std::optional<CombLayout>, 128> layouts{};
    std::size_t count = 0;
    std::span<const std::optional<CombLayout>> view() const noexcept { return std::span(layouts).first(count); }
};


// The loop a comb runs: its delay and the gain it feeds back each period.
struct CombLoop {
    double delay_samples = 0.0;
    double feedback = 0.0;
    double damping = 0.0;
};

// The comb resonator's controls after sanitising.
struct CombLaw {
    double frequency_hz = 440.0;
    double feedback = 0.8;
    double damping = 0.25;
    double decay_ms = 1000.0;
    double excitation_gain = 1.0;
    double output_gain = 1.0;
    double mix = 1.0;

    // Stops the program when the layout's lowest frequency lies above an eighth of its rate.
    static CombLaw prepare(const std::array<double, 7>& controls, const CombLayout& layout) noexcept;
    // Cold: allocates the zero-filled history.
    static struct CombState defaults(const CombLayout& layout, CombMode mode);
    // The loop that rings at the law's frequency and, in the decay modes, loses 60 dB in the
    // decay target (velmora/synth/comb/comb_design.hpp).
    static struct CombDesign design(const CombLaw& law, double sample_rate, CombMode mode) noexcept;
};

struct CombState {
    CombLayout layout;
    std::unique_ptr<double[]> history;
    std::uint64_t write_position = 0;
    std::uint64_t filled = 0;
    CombLaw law;
    CombLoop loop;
    CombMode mode = CombMode::Feedback;
    std::uint64_t state = 0;
};

// Feedback mode takes the signed feedback; the decay modes choose the gain that brings the
// fundamental down by 60 dB in the decay target, with a positive or negative sign.
CombLoop derive_comb_loop(const CombLaw& law, CombMode mode, double sample_rate) noexcept;

// The binary32 ADSR of the Envelope node and the instrument's voice envelope.
struct EnvelopeState {
    enum class Stage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
    float sample_rate = 48000.0f;
    EnvelopeTimes times;
    float level = 0.0f;
    float attack_coefficient = 0.0f;
    float decay_coefficient = 0.0f;
    float release_coefficient = 0.0f;
    Stage stage = Stage::Idle;

    // A non-finite rate gives 48000, a lower one 8000.
    static EnvelopeState new_f32(float sample_rate, const EnvelopeTimes& times) noexcept;
};

struct EnvelopeLaw64;
struct EnvelopeLaw;

struct EnvelopeCoefficients {
    // Sanitises `times` in place and sets the state's times and three coefficients.
    static void compute_f32(EnvelopeState& state, EnvelopeTimes& times) noexcept;
    // The binary64 form's four coefficients of sanitized times at the law's rate.
    static void compute(EnvelopeLaw64& law, const EnvelopeTimes& times) noexcept;
    // Sanitises `times` in place and recomputes the law's own form; level and stage stay.
    static void compute_for_mode(EnvelopeLaw& law, EnvelopeTimes& times) noexcept;
};

// One segment of a function generator: target level, time (ms) and curve.
struct MsegSegment {
    float level = 0.0f;
    float time_ms = 0.0f;
    float curve = 0.0f;
};

struct MsegSettings {
    double initial_value = 0.0;
    double time_multiplier = 1.0;
    std::uint64_t loop_first = 0;
    std::uint64_t loop_last = 0;
    std::uint64_t hold_segment = 0;
    std::uint8_t loop_mode = 0;
    bool release_enabled = false;
    std::uint64_t release_segment = 0;
    std::uint8_t restart_level_mode = 0;
};

// The segment generator's state, in binary32 or binary64 values. Cold construction allocates the
// segment table.
template <class Real>
struct MsegStateOf {
    double sample_rate = 48000.0;
    std::unique_ptr<MsegSegment[]> segments;
    std::uint64_t count = 0;
    Real initial_value = 0;
    Real time_multiplier = 1;
    Real current = 0;
    std::uint64_t loop_first = 0;
    std::uint64_t loop_last = 0;
    std::uint64_t hold_segment = 0;
    std::uint8_t loop_mode = 0;
    bool release_enabled = false;
    std::uint64_t release_segment = 0;
    std::uint8_t restart_level_mode = 0;
    std::uint8_t interpolation = 0;
    std::uint64_t segment = 0;
    Real position = 0;
    Real elapsed_samples = 0;
    Real segment_start = 0;
};

struct MsegState : MsegStateOf<float> {
    static MsegState new_f32(double sample_rate, std::uint8_t interpolation, std::span<const MsegSegment> source,
                             const MsegSettings& settings);
    static MsegStateOf<double> new_f64(double sample_rate, std::uint8_t interpolation,
                                       std::span<const MsegSegment> source, const MsegSettings& settings);
};

// The modular instrument's performance parameters as the host presents them.
enum class PerformanceKind : std::uint8_t { Linear = 0, Logarithmic = 1, Choice = 2 };

struct PerformanceParameter {
    std::uint32_t id = 0;
    std::string_view name;
    std::string_view unit;
    double minimum = 0.0;
    double maximum = 0.0;
    double default_value = 0.0;
    PerformanceKind kind = PerformanceKind::Linear;
    std::array<std::string_view, 3> choices{};
    std::array<std::uint8_t, 4> flags{};
};

std::span<const PerformanceParameter> performance_parameters() noexcept;

}  // namespace velmora::synth
