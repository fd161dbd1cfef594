/*
 * Turns the magnitude and harmonic spectra of one frame into pitch evidence. Peaks are picked and
 * refined between bins, then raised where their second and third harmonics are present, thinned by
 * a threshold, and sorted by frequency. The sorted lists serve a test for a single note, and the
 * weighted peaks fill the pitch-class vector while each one removes its expected overtones from
 * the peaks above it. That subtraction depends on the rising frequency order. The harmonic
 * spectrum is an input here; the persistence filter that can produce one from a run of frames is
 * called separately.
 */
#include "velmora/tonality/pitch_evidence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora::chord {

namespace {

constexpr float empty_level = 1.1920929e-7f;          // 2^-23
constexpr float smallest_normal = 1.17549435e-38f;    // 2^-126
// 2^(38/1200), the frequency ratio of 38 cents. It matches the 38 used in the cent comparisons
// below.
constexpr float ratio_38_cents = 1.0221924f;
constexpr std::size_t peak_limit = 128;

// Total order on floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t order_key(float f) {
    // Negative floats grow in magnitude as their bits grow, so their lower 31 bits are flipped to
    // make the integer order match. Having a place for NaN matters, since a plain `<` on NaN would
    // break the ordering that std::stable_sort requires.
    auto bits = std::bit_cast<std::int32_t>(f);
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}
bool total_less(float a, float b) { return order_key(a) < order_key(b); }

// Element count / 2 of the values sorted ascending (the upper middle for an even count).
// Insertion sort: at most 17 values.
template <std::size_t N>
float median_of(std::array<float, N>& values, std::size_t count) {
    for (std::size_t i = 1; i < count && i < N; ++i) {
        const float v = values[i];
        std::size_t j = i;
        while (j > 0 && total_less(v, values[j - 1])) {
            values[j] = values[j - 1];
            --j;
        }
        values[j] = v;
    }
    // For count 4 this is index 2, the third smallest. A count of 0 returns whatever values[0]
    // holds, so callers must supply at least one value.
    return values[std::min(count / 2, N - 1)];
}

float round_half_away(float v) { return std::round(v); }

int pitch_class_of(float midi) {
    if (std::isnan(midi)) return 0;
    // MIDI 69 gives 9 (A). std::fmod keeps the sign, so -3 stays -3 and needs the 12 added below;
    // an infinite value becomes NaN there and is mapped to 0.
    const float r = round_half_away(midi);
    const float m = std::fmod(r, 12.0f);
    if (std::isnan(m)) return 0;
    int pc = static_cast<int>(m);
    if (pc < 0) pc += 12;
    return pc;
}

float midi_value(float f, float tuning_cents) { return 12.0f * std::log2(f / 440.0f) + 69.0f - tuning_cents / 100.0f; }

float tuning_weight(float midi) {
    // Distance from the nearest semitone in units of a quarter semitone. A peak in tune weighs 1,
    // one 25 cents off about 0.61, and one 50 cents off about 0.14.
    const float off = (midi - round_half_away(midi)) * 4.0f;
    return std::exp(-0.5f * off * off);
}

float largest_ignoring_nan(std::span<const float> values) {
    float top = 0.0f;
    for (const float v : values) {
        if (v > top) top = v;
    }
    return top;
}

float cents_between(float ratio) { return 1200.0f * std::log2(ratio); }

// Stable sort by weight (largest first), keep the first 128, stable sort by frequency.
void order_peaks(std::vector<SpectralPeak>& peaks) {
    // The cut to the limit must come between the two sorts: the first brings the strongest peaks
    // to the front, the second restores the frequency order that later steps rely on.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const SpectralPeak& a, const SpectralPeak& b) { return total_less(b.weight, a.weight); });
    if (peaks.size() > peak_limit) peaks.resize(peak_limit);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const SpectralPeak& a, const SpectralPeak& b) { return total_less(a.frequency, b.frequency); });
}

// Largest support of harmonic `n` of f among the spectral peaks.
float harmonic_presence(float f, float n, float gain, float reference, std::span<const SpectralPeak> spectral) {
    const float target = n * f;
    const float lo = target / ratio_38_cents;
    const float hi = target * ratio_38_cents;
    float best = 0.0f;
    for (const SpectralPeak& p : spectral) {
        if (!(p.frequency >= lo && p.frequency <= hi)) continue;
        // Level is capped at 1 and closeness falls linearly to 0 at 38 cents. A peak at full level
        // but 19 cents off the target therefore supports with 0.5.
        const float level = std::min(1.0f, std::max(0.0f, gain * p.weight / reference));
        const float closeness = std::max(0.0f, 1.0f - std::fabs(cents_between(p.frequency / target)) / 38.0f);
        best = std::max(best, level * closeness);
    }
    return std::min(best, 1.0f);
}

}  // namespace

std::vector<float> harmonic_persistence(std::span<const fft::SpectrumFrame> frames, std::size_t e, std::size_t bin_lo,
                                        std::size_t bin_hi) {
    if (e >= frames.size()) return {};
    const auto& m = frames[e].magnitudes;
    const std::size_t L = m.size();
    std::vector<float> out(L, 0.0f);
    if (L == 0) return out;
    const std::size_t hi = std::min(L - 1, bin_hi);
    // Three frames on each side, cut off at the ends of the recording: frame 1 of a long run uses
    // frames 0 to 4.
    const std::size_t f_lo = e >= 3 ? e - 3 : 0;
    const std::size_t f_hi = std::min(frames.size(), e + 4);
    std::array<float, 7> in_time{};
    std::array<float, 17> in_freq{};
    for (std::size_t k = bin_lo; k <= hi; ++k) {
        std::size_t count = 0;
        for (std::size_t f = f_lo; f < f_hi; ++f) {
            // Frames of one STFT share a length; a shorter one has nothing at this bin.
            if (k < frames[f].magnitudes.size()) in_time[count++] = frames[f].magnitudes[k];
        }
        // The frame itself has this bin, so the count is at least 1.
        const float t = median_of(in_time, count);
        const std::size_t b_lo = k >= 8 ? k - 8 : 0;
        const std::size_t b_hi = std::min(L, k + 9);
        count = 0;
        for (std::size_t b = b_lo; b < b_hi; ++b) in_freq[count++] = m[b];
        const float p = median_of(in_freq, count);
        const float t2 = t * t;
        // A steady tone has a large T and a small P and passes almost unchanged (T = 3, P = 1
        // keeps 0.9), while a click, wide in frequency and short in time, is pushed towards 0. The
        // lower bound on the divisor avoids 0 / 0 in silence.
        out[k] = m[k] * t2 / std::max(t2 + p * p, smallest_normal);
    }
    return out;
}

PeakLists bass_pitch(const FrameContext& ctx) {
    PeakLists lists;
    const auto m = ctx.magnitudes;
    const auto h = ctx.harmonic;
    const std::size_t L = std::min(m.size(), h.size());
    if (L < 3) return lists;
    bool bass_found = false;
    for (std::size_t j = 1; j + 1 < L; ++j) {
        // Strict on the left and not on the right, so a flat top of two equal bins counts once, at
        // its first bin.
        if (!(m[j] > m[j - 1] && m[j] >= m[j + 1])) continue;
        const float u = std::log(std::max(m[j - 1], 1e-12f));
        const float v = std::log(std::max(m[j], 1e-12f));
        const float w = std::log(std::max(m[j + 1], 1e-12f));
        const float s = u - 2.0f * v + w;
        // Vertex of the parabola through the three log magnitudes, in bins from j. With u = -1, v
        // = 0 and w = -3, s is -4 and delta is -0.25, towards the stronger left neighbour. A
        // nearly flat top keeps the bin centre.
        const float delta = std::fabs(s) > 1e-8f ? std::clamp((u - w) * 0.5f / s, -0.5f, 0.5f) : 0.0f;
        const float f = (static_cast<float>(j) + delta) * ctx.bin_hz;
        if (!(f >= 40.0f && f <= 5500.0f)) continue;

        if (m[j] >= 0.025f * ctx.max_magnitude && m[j] > empty_level) lists.spectral.push_back({f, m[j], m[j]});
        const float midi = midi_value(f, ctx.tuning_cents);
        const float H = h[j];
        if (H > empty_level) {
            if (H >= 0.025f * ctx.max_harmonic) lists.harmonic.push_back({f, H, H});
            // The constant is -ln 4, so full sharpness is reached when the peak is twice the
            // geometric mean of its neighbours. A blunt peak still keeps 0.3 of its weight.
            const float sharpness = std::clamp(s / -1.3862944f, 0.0f, 1.0f);
            const float sharp_weight = 0.7f * sharpness * sharpness + 0.3f;
            // The residual holds the raw harmonic value until harmonic_support() reads it and
            // replaces it.
            lists.weighted.push_back({f, tuning_weight(midi) * sharp_weight * H, H});
        }

        // Bins are visited upwards, so the first peak to pass every test below is the lowest one,
        // and later peaks skip the tests.
        if (bass_found) continue;
        if (!(f <= 350.0f && m[j] >= 0.003f * ctx.max_magnitude && m[j] > empty_level && h[j] >= 0.1f * m[j] &&
              std::fabs(midi - round_half_away(midi)) <= 0.3f)) {
            continue;
        }
        std::array<float, 9> local{};
        std::size_t count = 0;
        for (std::size_t b = j >= 4 ? j - 4 : 0; b < std::min(L, j + 5); ++b) local[count++] = m[b];
        // The peak must stand out from its surroundings of up to nine bins as well as, in the next
        // test, from its two direct neighbours.
        if (!(m[j] >= 4.0f * median_of(local, count))) continue;
        if (!(m[j] >= 1.6f * std::sqrt(m[j - 1] * m[j + 1]))) continue;
        // The band reaches half an octave to each side of the peak. A candidate far weaker than
        // the strongest harmonic value in it is passed over, and the search goes on with the next
        // peak.
        const auto lo = static_cast<std::int64_t>(std::floor(f / 1.4142135f / ctx.bin_hz));
        const auto hi = static_cast<std::int64_t>(std::ceil(f * 1.4142135f / ctx.bin_hz));
        float band_top = 0.0f;
        for (std::int64_t b = std::max<std::int64_t>(lo, 0); b < std::min<std::int64_t>(static_cast<std::int64_t>(L), hi + 1);
             ++b) {
            band_top = std::max(band_top, h[static_cast<std::size_t>(b)]);
        }
        if (!(h[j] >= 0.035f * band_top)) continue;
        lists.bass[static_cast<std::size_t>(pitch_class_of(midi))] = 1.0f;
        bass_found = true;
    }
    return lists;
}

void harmonic_support(const FrameContext& ctx, std::vector<SpectralPeak>& weighted,
                      std::span<const SpectralPeak> spectral) {
    const std::size_t L = ctx.magnitudes.size();
    if (L == 0) return;
    const auto last = static_cast<float>(L - 1);
    for (SpectralPeak& peak : weighted) {
        // The peak's own bin, kept inside the spectrum (a NaN position reads bin 0).
        const float kf = std::round(peak.frequency / ctx.bin_hz);
        const std::size_t k = kf > 0.0f ? (kf < last ? static_cast<std::size_t>(kf) : L - 1) : 0;
        const float reference = std::max(ctx.magnitudes[k], empty_level);
        float support = 0.0f;
        if (!spectral.empty()) {
            // The gains 4 and 9 are n squared, so a harmonic at 1/4 or 1/9 of the reference
            // already counts in full. Taking the smaller of the two means both harmonics must be
            // present.
            const float s2 = harmonic_presence(peak.frequency, 2.0f, 4.0f, reference, spectral);
            const float s3 = harmonic_presence(peak.frequency, 3.0f, 9.0f, reference, spectral);
            support = std::min(s2, s3);
        }
        const float g = tuning_weight(midi_value(peak.frequency, ctx.tuning_cents));
        // Full support gives the tuned harmonic value, no support gives 0.3 of it. Since the
        // larger value is kept, support can make up for a blunt peak but never lowers a weight.
        const float candidate = (0.7f * support + 0.3f) * g * peak.residual;
        const float raised = std::max(peak.weight, candidate);
        peak.weight = raised;
        peak.residual = raised;
    }
}

std::optional<float> harmonic_decay(const HarmonicHistogram& H, float floor) {
    float d = 0.0f;
    if (H[2] >= floor) {
        // With h1 = 1 and h2 = 0.25 the exponent is ln 4 / ln 2 = 2. If harmonic 3 is usable too,
        // the smaller exponent wins, which predicts stronger upper harmonics.
        d = std::log(H[1] / H[2]) / std::log(2.0f);
        if (H[3] >= floor) {
            const float d3 = std::log(H[1] / H[3]) / std::log(3.0f);
            if (d3 < d) d = d3;
        }
    } else if (H[3] >= floor) {
        d = std::log(H[1] / H[3]) / std::log(3.0f);
    } else {
        return std::nullopt;
    }
    return std::clamp(d, 0.0f, 3.0f);
}

bool single_note_test(std::span<const SpectralPeak> peaks, float V) {
    if (peaks.empty()) return false;
    float S = 0.0f;
    for (const SpectralPeak& p : peaks) S += p.weight;
    if (!(S > empty_level)) return false;
    const float floor = 0.025f * V;
    // The peaks must arrive in rising frequency, so that the tries go to the lowest ones as
    // possible fundamentals.
    const std::size_t tries = std::min<std::size_t>(peaks.size(), 8);
    for (std::size_t c = 0; c < tries; ++c) {
        if (peaks[c].weight < 0.08f * V) continue;
        const float f0 = peaks[c].frequency;
        HarmonicHistogram H{};
        for (const SpectralPeak& p : peaks) {
            const float t = p.frequency / f0;
            const float n = std::round(t);
            // A peak counts for its nearest harmonic number if it lies within 38 cents of it.
            // Peaks below half of f0 round to 0 and stay unexplained.
            if (n >= 1.0f && n <= 16.0f && std::fabs(cents_between(t / n)) < 38.0f) {
                H[static_cast<std::size_t>(n)] += p.weight;
            }
        }
        float explained = 0.0f;
        for (std::size_t n = 1; n <= 16; ++n) explained += H[n];
        // The candidate must account for more than 88 % of the total weight; otherwise the next
        // one is tried.
        if (!(explained / S > 0.88f)) continue;

        const std::optional<float> d = harmonic_decay(H, floor);
        float excess = 0.0f;
        std::array<bool, 12> marked{};
        for (std::size_t n = 4; n <= 16; ++n) {
            // Allows 35 % above the fitted decay: with H[1] = 1 and exponent 2, harmonic 4 may
            // reach 1.35 / 16 = 0.084 before the floor is added. Without a fitted decay nothing is
            // expected, and the floor is the sole allowance.
            const float expected = d ? 1.35f * H[1] / std::pow(static_cast<float>(n), *d) : 0.0f;
            const float x = std::max(0.0f, H[n] - expected - floor);
            if (x > floor) {
                excess += x;
                // Pitch class relative to f0: harmonic 4 gives 0, 5 gives 4 and 6 gives 7. Excess
                // on 5 and 6 together therefore marks two classes, as the third and fifth of a
                // chord would.
                marked[static_cast<std::size_t>(pitch_class_of(12.0f * std::log2(static_cast<float>(n))))] = true;
            }
        }
        const auto classes = std::count(marked.begin(), marked.end(), true);
        if (excess <= 0.06f * S || classes < 2) return true;
    }
    return false;
}

FramePitchEvidence frame_bass_evidence(std::span<const float> harmonic, std::span<const float> magnitudes,
                                       std::uint32_t sample_rate, std::uint64_t frame_len, float tuning_cents) {
    FramePitchEvidence result;
    const std::size_t L = magnitudes.size();
    if (L <= 2 || harmonic.size() != L || sample_rate == 0 || frame_len == 0) return result;
    FrameContext ctx{magnitudes, harmonic, static_cast<float>(sample_rate) / static_cast<float>(frame_len),
                     tuning_cents, largest_ignoring_nan(magnitudes), largest_ignoring_nan(harmonic)};
    PeakLists lists = bass_pitch(ctx);
    // Support must be added before the threshold is taken and before the lists are cut, because it
    // changes the weights and searches the full list of spectral peaks.
    harmonic_support(ctx, lists.weighted, lists.spectral);

    float wmax = 0.0f;
    for (const SpectralPeak& p : lists.weighted) {
        if (p.weight > wmax) wmax = p.weight;
    }
    const float threshold = 0.025f * wmax;
    std::erase_if(lists.weighted, [threshold](const SpectralPeak& p) { return p.weight < threshold; });

    order_peaks(lists.spectral);
    order_peaks(lists.harmonic);
    order_peaks(lists.weighted);

    // Each list is judged against the maximum of its own spectrum, and a single note in either one
    // is enough.
    result.single_note = single_note_test(lists.spectral, ctx.max_magnitude) ||
                         single_note_test(lists.harmonic, ctx.max_harmonic);

    const float f_ref = std::pow(2.0f, tuning_cents / 1200.0f) * 440.0f;
    spectrum::PitchClassVector classes;
    auto& peaks = lists.weighted;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const float r = peaks[i].residual;
        // Peaks that are mostly overtones of lower ones are skipped. They add nothing to the
        // vector and subtract nothing from higher peaks.
        if (r < threshold || r < 0.12f * peaks[i].weight) continue;
        const float midi = 12.0f * std::log2(peaks[i].frequency / f_ref) + 69.0f;
        classes[static_cast<std::size_t>(pitch_class_of(midi))] += r;
        for (std::size_t j = i + 1; j < peaks.size(); ++j) {
            const float ratio = peaks[j].frequency / peaks[i].frequency;
            const float n = std::round(ratio);
            if (n >= 2.0f && n <= 7.0f && std::fabs(cents_between(ratio / n)) < 38.0f) {
                // Expected overtones fall as 1 / n². A peak of 1 at 100 Hz takes 0.25 from one of
                // 0.27 at 200 Hz; the 0.02 left is below the threshold of 0.025 that a strongest
                // weight of 1 gives, so the octave is not counted.
                peaks[j].residual = std::max(0.0f, peaks[j].residual - r / (n * n));
            }
        }
    }
    result.pitch_classes = classes.normalized();
    result.bass = lists.bass.normalized();
    return result;
}

}  // namespace velmora::chord
