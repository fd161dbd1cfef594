/*
 * Reduces one magnitude spectrum, or a block of samples, to single numbers and to a twelve-bin
 * pitch-class vector. The spectrum functions turn bin numbers into Hz through bin_math.hpp, add up
 * weighted sums in bin order, and divide only after checking that the divisor exceeds empty_level.
 * Roll-off and low-band share weigh bins by power, the centroid, tuning and chroma by magnitude.
 * No state is kept between calls.
 */
#include "velmora/spectrum/spectral_measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "bin_math.hpp"

namespace velmora::spectrum {

PitchClassVector PitchClassVector::normalized() const {
    float sum = -0.0f;
    for (const float v : bins) sum += v;
    // Written as a negated comparison so that a NaN sum also takes this exit.
    if (!(sum > empty_level)) return *this;
    PitchClassVector out;
    for (std::size_t i = 0; i < 12; ++i) out.bins[i] = bins[i] / sum;
    return out;
}

namespace {
bool degenerate(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len) {
    return m.empty() || sample_rate == 0 || frame_len == 0;
}
}  // namespace

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    // Eight interleaved partial sums, combined pairwise: a fixed order, so every build gives the
    // same value, and it runs on vector registers instead of one long chain of additions.
    std::array<float, 8> lanes{};
    const std::size_t n = samples.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        for (std::size_t l = 0; l < 8; ++l) lanes[l] += samples[i + l] * samples[i + l];
    }
    // The leftover samples go to the first lanes: with 11 samples, whole is 8 and samples 8 to 10
    // are added to lanes 0 to 2.
    for (std::size_t i = whole; i < n; ++i) lanes[i - whole] += samples[i] * samples[i];
    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    return std::sqrt(sum / static_cast<float>(n));
}

float centroid_hz(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len) {
    if (degenerate(m, sample_rate, frame_len)) return 0.0f;
    float weighted = 0.0f, total = 0.0f;
    // Bin 0 adds nothing to weighted because its frequency is 0, but its magnitude counts in total
    // and so pulls the centroid down.
    for (std::size_t k = 0; k < m.size(); ++k) {
        weighted += detail::bin_frequency(k, sample_rate, frame_len) * m[k];
        total += m[k];
    }
    return total > empty_level ? weighted / total : 0.0f;
}

float rolloff_hz(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len, float fraction) {
    if (degenerate(m, sample_rate, frame_len)) return 0.0f;
    float total = 0.0f;
    for (const float v : m) total += v * v;
    if (!(total > empty_level)) return 0.0f;
    // For four magnitudes of 1 and a fraction of 0.85 the target is 3.4; the running power goes 1,
    // 2, 3, 4, so bin 3 is the answer.
    const float target = fraction * total;
    float running = 0.0f;
    for (std::size_t k = 0; k < m.size(); ++k) {
        running += m[k] * m[k];
        if (running >= target) return detail::bin_frequency(k, sample_rate, frame_len);
    }
    // A fraction above 1 can end here, since its target lies beyond the total power.
    return static_cast<float>(sample_rate) * 0.5f;
}

float low_band_ratio(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len, float upper_hz) {
    if (degenerate(m, sample_rate, frame_len)) return 0.0f;
    float total = 0.0f, low = 0.0f;
    for (std::size_t k = 0; k < m.size(); ++k) {
        const float p = m[k] * m[k];
        total += p;
        if (detail::in_low_band(detail::bin_frequency(k, sample_rate, frame_len), upper_hz)) low += p;
    }
    if (!(total > empty_level)) return 0.0f;
    return std::clamp(low / total, 0.0f, 1.0f);
}

float positive_flux(std::span<const float> previous, std::span<const float> current) {
    const std::size_t n = std::min(previous.size(), current.size());
    if (n == 0) return 0.0f;
    float sum = 0.0f;
    // Falling bins count as 0 but stay in the divisor: from {1, 2} to {3, 1} the sum is 2 and the
    // result 1.
    for (std::size_t k = 0; k < n; ++k) sum += std::max(current[k] - previous[k], 0.0f);
    return sum / static_cast<float>(n);
}

std::optional<float> tuning_offset_cents(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len) {
    if (degenerate(m, sample_rate, frame_len)) return std::nullopt;
    float weighted = 0.0f, total = 0.0f;
    for (std::size_t k = 1; k < m.size(); ++k) {
        const float d = detail::tuning_deviation(detail::bin_frequency(k, sample_rate, frame_len));
        // One NaN added to weighted would make the whole estimate NaN, so bins outside the band
        // must be skipped before the sums.
        if (std::isnan(d)) continue;
        const float w = std::max(m[k], 0.0f);
        weighted += d * w;
        total += w;
    }
    if (!(total > empty_level)) return std::nullopt;
    return std::clamp(weighted / total, -50.0f, 50.0f);
}

}  // namespace velmora::spectrum

namespace velmora::chroma {

spectrum::PitchClassVector from_spectrum(std::span<const float> m, std::uint32_t sample_rate, std::uint64_t frame_len) {
    spectrum::PitchClassVector out;
    if (m.empty() || sample_rate == 0 || frame_len == 0) return out;
    for (std::size_t k = 1; k < m.size(); ++k) {
        const int pc = spectrum::detail::chroma_class(spectrum::detail::bin_frequency(k, sample_rate, frame_len));
        // Octaves fold together: 220, 440 and 880 Hz are notes 57, 69 and 81, which all add to
        // class 9.
        if (pc >= 0) out.bins[static_cast<std::size_t>(pc)] += std::max(m[k], 0.0f);
    }
    return out.normalized();
}

}  // namespace velmora::chroma
