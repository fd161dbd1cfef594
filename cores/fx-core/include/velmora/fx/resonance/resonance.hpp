#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/fft/prepared_fft.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/fx/resonance/peaks.hpp"

namespace velmora::fx {

// The analysis geometry of the resonance suppressor at a sample rate: decimation to at most
// 36 kHz and an FFT with bins of at most 38 Hz.
struct AnalysisLayout {
    double analysis_rate = 48000.0;
    std::uint64_t decimation = 1;
    std::uint64_t fft_size = 2048;
    float sample_rate = 48000.0f;

    static AnalysisLayout at_rate(float sample_rate);
};

// Collects the stereo input (anti-aliased and decimated when needed) in a ring, and every
// quarter frame windows the last n frames and transforms them as one complex FFT (left real,
// right imaginary), spread over many samples: 32 window samples, 128 FFT steps and then 128
// spectrum bins per analysed sample; the sample that completes the spectrum also picks its peaks. The build allocates every buffer; push runs on the render thread and never allocates.
struct ResonanceAnalyzer {
    enum class Phase : std::uint8_t { Waiting, Windowing, Transforming, Spectrum };

    Phase phase = Phase::Waiting;
    std::uint64_t frame_start = 0, copied = 0;  // while windowing
    fft::FftProgress progress;                  // while transforming
    std::uint64_t spectrum_bin = 0;             // next bin of the power spectrum
    fft::PreparedFft fft;
    std::vector<float> ring;  // 2n frames of (left, right)
    std::vector<float> window;
    std::vector<float> real, imaginary;
    std::vector<double> power;  // n/2 + 1
    std::vector<double> sums;   // n/2 + 2, sums[k + 1] = sums[k] + power[k]
    AnalysisLayout layout;
    std::array<TptSvf64, 6> cascade_left, cascade_right;
    std::uint64_t ring_index = 0, decimation_counter = 0, hop_countdown = 0;
    // Work units per analysed sample; the processor's are fixed, tests spread a transform wider.
    std::uint64_t window_budget = 32, fft_budget = 128, spectrum_budget = 128;

    static ResonanceAnalyzer create(const AnalysisLayout& layout);
    // The twelfth-order Butterworth low-pass as six sections.
    static std::array<TptSvf64, 6> design_lowpass(float sample_rate, double cutoff);

    // The four peaks of an analysis that completes in this call.
    std::optional<PeakSlots> push(float left, float right, const PeakSettings& settings);
    void reset();
};

struct NotchBand {
    TptSvf64 left, right;
    double frequency = 0.0, target_frequency = 0.0;  // Hz; a target of 0: the band is free
    double depth = 0.0, target_depth = 0.0;          // 0..1
    double held_ms = 0.0;                            // how long its peak has persisted, ≤ 500
    bool active = false;                             // matched in the latest analysis
    bool releasing = false;                          // asked to make room
};

// Finds narrow peaks that stand out from their surroundings and cuts them with up to four
// gliding notches in series, mixed in parallel with the input; difference listen plays what the
// notches remove. Built on the control side; process, update_parameters and reset run on the
// render thread and never allocate.
struct Resonance {
    static constexpr std::size_t value_count = 11;
    using Values = std::array<double, value_count>;
    struct Smoothed {
        double current = 0.0, target = 0.0, coefficient = 1.0;
    };

    ResonanceAnalyzer analyzer;
    std::array<NotchBand, 4> bands;
    PeakSettings settings;
    double attack_coefficient = 1.0, release_coefficient = 1.0, fast_release_coefficient = 1.0,
           glide_coefficient = 1.0;
    double parallel_mix = 1.0;
    Smoothed difference_listen;
    double persistence_ms = 0.0;
    std::uint64_t retune_counter = 0;
    Values values{};  // NaN after build
    float sample_rate = 48000.0f;

    // Exactly 11 values, else the program stops with "resonance descriptor shape".
    static Resonance create(const AnalysisLayout& layout, std::span<const double> values);

    void update_parameters(std::span<const double> values);
    std::pair<float, float> process(float left, float right);
    void reset();
    bool is_idle() const;

    // Matches an analysis's candidates to the bands, hosts new ones and makes room.
    void assign(const PeakSlots& peaks);
};

}  // namespace velmora::fx
