/*
 * Sums a magnitude spectrum into 16 mel-spaced bands and compresses them relative to the loudest.
 * Bins are first mapped to bands with band_of_bin, then bands_from_table adds them up and finishes
 * with log_compress. The mapping depends only on sample rate and frame length, so a table can be
 * reused across spectra, while bands builds a new one per call.
 */
#include "velmora/fft/mel_bands.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::mel {

namespace {

constexpr float empty_level = 1.1920929e-7f;  // 2^-23
constexpr float mel_of_30_hz = 47.293438f;

float mel_of(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }

}  // namespace

int band_of_bin(std::uint64_t k, std::uint32_t sample_rate, std::uint64_t frame_len) {
    if (k == 0 || sample_rate == 0 || frame_len == 0) return -1;
    // The floor of 31 Hz keeps the range above 30 Hz even at tiny sample rates.
    const float hi = std::max(std::min(static_cast<float>(sample_rate) / 2.0f, 16000.0f), 31.0f);
    const float span = std::max(mel_of(hi) - mel_of_30_hz, empty_level);
    const float f = static_cast<float>(k) * static_cast<float>(sample_rate) / static_cast<float>(frame_len);
    if (!(f >= 30.0f && f <= hi)) return -1;
    const float band = std::floor(16.0f * (mel_of(f) - mel_of_30_hz) / span);
    // A bin exactly at the upper edge computes as band 16 and is clamped into 15.
    return static_cast<int>(std::clamp(band, 0.0f, 15.0f));
}

std::array<float, band_count> bands_from_table(std::span<const float> magnitudes, std::span<const std::int8_t> band_table) {
    std::array<float, band_count> out{};
    // Bins without a table entry, or entries without a bin, are ignored.
    const std::size_t n = std::min(magnitudes.size(), band_table.size());
    // A band is a run of neighbouring bins: its sum stays in a register while the run lasts
    // (the additions keep their order, so the result is the same as adding into the array).
    int band = -1;
    float sum = 0.0f;
    for (std::size_t k = 1; k < n; ++k) {
        const int b = band_table[k];
        if (b != band) {
            if (band >= 0) out[static_cast<std::size_t>(band)] = sum;
            band = b;
            // Reloading the stored sum lets a band that comes up again later continue instead of
            // starting over.
            sum = b >= 0 ? out[static_cast<std::size_t>(b)] : 0.0f;
        }
        if (b >= 0) sum += std::max(magnitudes[k], 0.0f);
    }
    if (band >= 0) out[static_cast<std::size_t>(band)] = sum;
    log_compress(out);
    return out;
}

void log_compress(std::array<float, band_count>& band_sums) {
    float top = 0.0f;
    for (const float v : band_sums) top = std::max(top, v);
    // The loudest band becomes about ln 2 = 0.693 whatever the input level; a near-zero maximum is
    // left alone so that noise is not scaled up.
    if (top > empty_level) {
        for (float& v : band_sums) v = std::log(1.0f + v / top + 1e-6f);
    }
}

std::array<float, band_count> bands(std::span<const float> magnitudes, std::uint32_t sample_rate,
                                    std::uint64_t frame_len) {
    if (sample_rate == 0 || frame_len == 0 || magnitudes.empty()) return {};
    std::vector<std::int8_t> table(magnitudes.size());
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = static_cast<std::int8_t>(band_of_bin(k, sample_rate, frame_len));
    return bands_from_table(magnitudes, table);
}

}  // namespace velmora::mel
