#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/filter/tpt_svf32.hpp"

namespace velmora::synth::modular {

// One band of the bank: two cascaded sections, a fourth-order Butterworth low- or highpass or
// a unity-peak bandpass pair.
struct FilterBankBand {
    enum Type : std::uint8_t { Lowpass = 0, Bandpass = 1, Highpass = 2 };
    float gain = 1.0f;  // 1/Q' of each bandpass section
    std::array<TptSvf32, 2> sections{};
    std::uint8_t type = Bandpass;
};

// The inputs of a design, in their record order.
struct FilterBankDesign {
    std::array<float, 12> centres{};  // Hz
    float tuning = 0.0f;              // semitones
    float q = 7.0f;
    float spacing = 1.0f;
    float lowpass = 100.0f;   // Hz
    float highpass = 7500.0f;  // Hz

    static FilterBankDesign defaults() noexcept;
    friend bool operator==(const FilterBankDesign&, const FilterBankDesign&) = default;
};

// Fourteen parallel bands (lowpass, twelve bandpass, highpass) with levels, summed and blended
// with the dry input. A design is applied only to the bands whose inputs changed. Binary32
// only. Audio thread; never allocates.
struct FilterBankNode {
    static constexpr std::size_t band_count = 14, control_count = 34, input_count = 18;

    std::array<FilterBankBand, band_count> bands{};
    float sample_rate = 48000.0f;
    FilterBankDesign design;                  // last sanitised
    std::array<float, band_count> frequencies{};  // designed Hz per band
    float output_db = 0.0f, output_factor = 1.0f;

    // A non-finite rate is 48000, others are clamped to 8000..1536000; designed from the
    // defaults.
    static FilterBankNode make(float sample_rate) noexcept;

    // Inputs: audio, tuning semitones, Q offset, dry/wet offset, then the fourteen level
    // offsets; exactly 34 controls. Outputs: the mix, then each levelled band, as many as given.
    void render(std::span<const float> inputs, std::span<const float> controls, float note_pitch,
                std::span<float> outputs) noexcept;
    // Brings the design up to `raw`; nothing is computed when it matches the stored record.
    void update_design(const FilterBankDesign& raw) noexcept;
    // The voice reset: every section's states to 0; design and memo stay.
    void reset() noexcept;
    // Everything but the output-gain memo.
    static void copy_checkpoint(FilterBankNode& checkpoint, const FilterBankNode& live) noexcept;

private:
    FilterBankDesign sanitised(const FilterBankDesign& raw) const noexcept;
    static double tuning_ratio(const FilterBankDesign& d) noexcept;
    float band_frequency(std::size_t band, const FilterBankDesign& d, double ratio) const noexcept;
    void apply(std::size_t band) noexcept;
    static void tune_like_first(FilterBankBand& b) noexcept;
};

}  // namespace velmora::synth::modular
