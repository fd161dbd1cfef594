#include "velmora/fx/modulation/stereo_chorus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <tuple>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"
#include "history/line_reads.hpp"

namespace velmora::fx {

namespace {

constexpr std::array<double, 4> voice_offset{0.0, 0.5, 0.25, 0.75};
constexpr std::array<double, 4> tap_factor{0.0, 1.0, 1.0 / 3.0, 2.0 / 3.0};

double repaired(double v, double replacement, double lo, double hi) {
    return std::clamp(std::isfinite(v) ? v : replacement, lo, hi);
}

double clamp_rate(double fs) { return std::isfinite(fs) ? std::clamp(fs, 8000.0, 384000.0) : 48000.0; }

// sin(2π · x) in place over a span, branch-free so the loop vectorises: every tier below runs
// these same operations on each value.
template <std::size_t n>
[[gnu::always_inline]] inline void sines_of(std::span<double, n> x) {
    for (double& v : x) v = cycle_sine(v);
}

// Sine and triangle run 0..1 in phase, the blend moves between them, the excursion scales:
// the voices' LFO positions in cycles become their delay swings.
template <std::size_t n>
[[gnu::always_inline]] inline void swings_of(std::span<double, n> x, double blend, double excursion) {
    if (blend == 0.0) {
        sines_of(x);
        for (double& v : x) v = (0.5 + 0.5 * v) * excursion;
        return;
    }
    std::array<double, n> sines{};
    std::copy(x.begin(), x.end(), sines.begin());
    sines_of(std::span(sines));
    for (std::size_t k = 0; k < n; ++k) {
        const double s = 0.5 + 0.5 * sines[k];
        // |y − nearest| is the distance to the nearest whole either way a tie rounds.
        const double y = x[k] + 0.25;
        const double tri = 2.0 * std::fabs(y - nearest_whole(y));
        x[k] = (s + blend * (tri - s)) * excursion;
    }
}

double wrap(double phase) { return phase >= 1.0 ? phase - 1.0 : phase; }

// The eight swings (left voices, then right) of each of n frames at LFO phases phi and drift
// phases psi; a fixed n leaves the vector loops without remainders.
template <std::size_t n>
[[gnu::always_inline]] inline void lfo_swings_of(const StereoChorus::LfoValues& lfo, const double* phi, const double* psi,
                                                 double* out) {
    // The drift's sine and cosine of each frame: psi, then psi + 1/4.
    std::array<double, 2 * n> drift_sines{};
    for (std::size_t j = 0; j < n; ++j) {
        drift_sines[j] = psi[j];
        drift_sines[n + j] = psi[j] + 0.25;
    }
    sines_of(std::span(drift_sines));
    for (std::size_t j = 0; j < n; ++j) {
        const double sa = drift_sines[j], ca = drift_sines[n + j];
        const std::array<double, 4> o{sa, ca, -sa, -ca};
        double* x = out + 8 * j;
        for (std::size_t i = 0; i < 4; ++i) {
            x[i] = phi[j] + voice_offset[i] * lfo.spread + o[i] * lfo.drift;
            x[4 + i] = x[i] + lfo.right;
        }
    }
    swings_of(std::span<double, 8 * n>(out, 8 * n), lfo.blend, lfo.excursion);
}

constexpr std::size_t ahead_frames = StereoChorus::SwingsAhead::frames;

void frame_swings_portable(const StereoChorus::LfoValues& lfo, double phi, double psi, std::array<double, 8>& out) {
    lfo_swings_of<1>(lfo, &phi, &psi, out.data());
}

void swings_ahead_portable(const StereoChorus::LfoValues& lfo, const double* phi, const double* psi, double* out) {
    lfo_swings_of<ahead_frames>(lfo, phi, psi, out);
}

[[gnu::target("avx2")]] void swings_ahead_avx2(const StereoChorus::LfoValues& lfo, const double* phi, const double* psi,
                                               double* out) {
    lfo_swings_of<ahead_frames>(lfo, phi, psi, out);
}

[[gnu::target("avx512f,avx2,prefer-vector-width=512")]] void swings_ahead_avx512(const StereoChorus::LfoValues& lfo,
                                                                                 const double* phi, const double* psi,
                                                                                 double* out) {
    lfo_swings_of<ahead_frames>(lfo, phi, psi, out);
}

// A value whose target is 0 stops at exact 0 once it falls below 1e-9.
double step_to_silence(SmoothedValue& v) {
    const double x = v.step();
    if (v.target == 0.0 && x < 1e-9 && std::bit_cast<std::uint64_t>(x) != 0) {
        v.current = 0.0;
        v.still = false;
    }
    return v.current;
}

// Whether every lane's delay, to and from, of any voice, is sure to fit a cubic read of both lines
// (same length and position): the swings lie in [0, excursion] up to the sine's error, and the
// bounds keep a wide margin. Whole delays then stay below 2^31.
bool all_fit(const std::array<LineReader, 2>& line, const std::array<double, 2>& to, const std::array<double, 2>& from,
             double excursion) {
    if (line[1].n != line[0].n || line[1].pos != line[0].pos || !(excursion >= 0.0)) return false;
    const double lowest = std::min(to[0], from[0]) - 0.001 * excursion - 1.0;
    const double highest = std::max(to[0] + to[1], from[0] + from[1]) + 1.001 * excursion + 1.0;
    return line[0].cubic_fits(lowest) && line[0].cubic_fits(highest) && line[0].n < (std::uint64_t{1} << 31);
}

// The cubic reads of the eight lanes at delays all_fit vouched for, every lane read, in 32-bit
// whole delays so the loops vectorise; false, with nothing read, when a lane's four samples
// straddle the ring's end.
bool side_by_side_lanes(const std::array<LineReader, 2>& line, const std::array<double, 8>& delay,
                        std::array<float, 8>& y) {
    const auto pos = static_cast<std::int64_t>(line[0].pos), n = static_cast<std::int64_t>(line[0].n);
    std::array<std::int64_t, 8> at{};
    std::array<float, 8> xm1{}, x0{}, x1{}, x2{}, t{};
    bool straddles = false;
    for (std::size_t k = 0; k < 8; ++k) {
        const auto whole = static_cast<std::int32_t>(delay[k]);
        t[k] = static_cast<float>(delay[k] - static_cast<double>(whole));
        const std::int64_t back = pos - whole;
        // x0 at pos − k, or a ring length on below the start; the four samples (pos − k + 1 down
        // to pos − k − 2) straddle the end when pos − k is −1, 0 or 1.
        straddles |= back >= -1 && back <= 1;
        at[k] = back >= 2 ? back : back + n;
    }
    if (straddles) return false;
    for (std::size_t k = 0; k < 8; ++k) {
        const float* p = line[k / 4].s + at[k];
        xm1[k] = p[1], x0[k] = p[0], x1[k] = p[-1], x2[k] = p[-2];
    }
    for (std::size_t k = 0; k < 8; ++k) y[k] = catmull_rom(xm1[k], x0[k], x1[k], x2[k], t[k]);
    return true;
}

// The eight lanes' delays (left voices, then right) at a (base, spread) pair.
std::array<double, 8> lane_delays(const std::array<double, 2>& pair, const std::array<double, 8>& swing) {
    std::array<double, 8> delay{};
    for (std::size_t k = 0; k < 8; ++k) delay[k] = pair[1] * tap_factor[k % 4] + pair[0] + swing[k];
    return delay;
}

// The eight lanes' reads at delays all_fit vouched for, from the `from` pair to the `to` pair by
// `fade`; false when a lane straddles the ring's end.
bool crossfaded_lanes(const std::array<LineReader, 2>& line, const std::array<double, 2>& to,
                      const std::array<double, 2>& from, const std::array<double, 8>& swing, float fade,
                      std::array<float, 8>& y) {
    if (!side_by_side_lanes(line, lane_delays(to, swing), y)) return false;
    if (fade == 1.0f) return true;
    std::array<float, 8> a{};
    if (!side_by_side_lanes(line, lane_delays(from, swing), a)) return false;
    for (std::size_t k = 0; k < 8; ++k) y[k] = a[k] + (y[k] - a[k]) * fade;
    return true;
}

// The voices' taps weighted and summed in voice order, skipping voices whose gain is 0.
std::pair<float, float> mix_lanes(const std::array<float, 8>& y, const std::array<double, 4>& g,
                                  const std::array<float, 4>& weights) {
    float sl = 0.0f, sr = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        if (g[i] == 0.0) continue;
        sl += y[i] * weights[i];
        sr += y[4 + i] * weights[i];
    }
    return {sl, sr};
}

// mixes_ahead_avx2's portable form.
bool mixes_ahead(const std::array<LineReader, 2>& line, const std::array<double, 2>& to,
                 const std::array<std::array<double, 8>, ahead_frames>& swings, const std::array<double, 4>& g,
                 const std::array<float, 4>& weights, std::array<std::pair<float, float>, ahead_frames>& out) {
    if (line[1].n != line[0].n || line[1].pos != line[0].pos || line[0].n >= (std::uint64_t{1} << 31)) return false;
    std::array<LineReader, 2> later = line;
    for (std::size_t j = 0; j < ahead_frames; ++j) {
        const std::array<double, 8> delay = lane_delays(to, swings[j]);
        bool fits = true;
        for (const double d : delay) fits &= d >= static_cast<double>(j + 2) && line[0].cubic_fits(d);
        std::array<float, 8> y{};
        if (!fits || !side_by_side_lanes(later, delay, y)) return false;
        out[j] = mix_lanes(y, g, weights);
        for (LineReader& l : later)
            if (++l.pos == l.n) l.pos = 0;
    }
    return true;
}

// Catmull-Rom of eight lanes: catmull_rom's operations, lane by lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 catmull_rom_lanes(__m256 xm1, __m256 x0, __m256 x1, __m256 x2,
                                                                          __m256 t) {
    const __m256 half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f);
    const __m256 c = _mm256_mul_ps(_mm256_sub_ps(x1, xm1), half);
    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(x2, x0), half);
    const __m256 rise = _mm256_sub_ps(x1, x0);
    const __m256 a3 = _mm256_sub_ps(_mm256_add_ps(c, d), _mm256_mul_ps(two, rise));
    const __m256 a2 = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(three, rise), _mm256_mul_ps(two, c)), d);
    const __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a3, t), a2), t), c);
    return _mm256_add_ps(_mm256_mul_ps(p, t), x0);
}

// One channel's four lanes of side_by_side_lanes: whole delays, their fractions as f32, the
// offsets of x0 in the ring, and whether a lane's delay misses cubic_fits or its samples
// straddle the ring's end.
struct LaneOffsets {
    __m128i at;
    __m128 t;
    bool unfit;
};

[[gnu::target("avx2"), gnu::always_inline]] inline LaneOffsets lane_offsets(__m256d delay, __m128i pos, __m128i n,
                                                                          __m256d lowest, __m256d limit) {
    const __m256d fits = _mm256_and_pd(_mm256_cmp_pd(delay, lowest, _CMP_GE_OQ),
                                       _mm256_cmp_pd(delay, limit, _CMP_LT_OQ));
    const __m128i whole = _mm256_cvttpd_epi32(delay);
    const __m128 t = _mm256_cvtpd_ps(_mm256_sub_pd(delay, _mm256_cvtepi32_pd(whole)));
    const __m128i back = _mm_sub_epi32(pos, whole);
    const __m128i below_two = _mm_cmpgt_epi32(_mm_set1_epi32(2), back);
    const __m128i straddles = _mm_and_si128(below_two, _mm_cmpgt_epi32(back, _mm_set1_epi32(-2)));
    const bool unfit = _mm256_movemask_pd(fits) != 0xf || _mm_movemask_epi8(straddles) != 0;
    return {_mm_add_epi32(back, _mm_and_si128(below_two, n)), t, unfit};
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 paired_rows(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// side_by_side_lanes on AVX2 at the delays pair.spread × k + pair.base + swing (left voices, then
// right), the same operations lane by lane, each lane's delay checked against [lowest, n − 1)
// (cubic_fits for lowest 1); false, with nothing read, when a lane does not fit. Needs both lines
// at one length below 2^31 and one position.
[[gnu::target("avx2"), gnu::always_inline]] inline bool side_by_side_avx2(const std::array<LineReader, 2>& line,
                                                                        const std::array<double, 2>& pair,
                                                                        const std::array<double, 8>& swing,
                                                                        __m256& y, double lowest = 1.0) {
    const __m256d k = _mm256_loadu_pd(tap_factor.data());
    const __m256d base = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(pair[1]), k), _mm256_set1_pd(pair[0]));
    const __m128i pos = _mm_set1_epi32(static_cast<std::int32_t>(line[0].pos));
    const __m128i n = _mm_set1_epi32(static_cast<std::int32_t>(line[0].n));
    const __m256d limit = _mm256_set1_pd(static_cast<double>(static_cast<std::int64_t>(line[0].n - 1)));
    const __m256d low = _mm256_set1_pd(lowest);
    const LaneOffsets l = lane_offsets(_mm256_add_pd(base, _mm256_loadu_pd(swing.data())), pos, n, low, limit);
    const LaneOffsets r = lane_offsets(_mm256_add_pd(base, _mm256_loadu_pd(swing.data() + 4)), pos, n, low, limit);
    if (l.unfit || r.unfit) return false;
    alignas(16) std::array<std::int32_t, 8> at{};
    _mm_store_si128(reinterpret_cast<__m128i*>(at.data()), l.at);
    _mm_store_si128(reinterpret_cast<__m128i*>(at.data() + 4), r.at);
    // Each lane's four samples lie side by side, oldest first (x2, x1, x0, xm1): rows of lanes
    // k and k + 4 share a register, and a 4 × 4 transpose in each half makes the columns.
    const float* a = line[0].s - 2;
    const float* b = line[1].s - 2;
    const __m256 r0 = paired_rows(a + at[0], b + at[4]), r1 = paired_rows(a + at[1], b + at[5]);
    const __m256 r2 = paired_rows(a + at[2], b + at[6]), r3 = paired_rows(a + at[3], b + at[7]);
    const __m256 lo01 = _mm256_unpacklo_ps(r0, r1), hi01 = _mm256_unpackhi_ps(r0, r1);
    const __m256 lo23 = _mm256_unpacklo_ps(r2, r3), hi23 = _mm256_unpackhi_ps(r2, r3);
    const __m256 x2 = _mm256_shuffle_ps(lo01, lo23, 0x44), x1 = _mm256_shuffle_ps(lo01, lo23, 0xee);
    const __m256 x0 = _mm256_shuffle_ps(hi01, hi23, 0x44), xm1 = _mm256_shuffle_ps(hi01, hi23, 0xee);
    const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(l.t), r.t, 1);
    y = catmull_rom_lanes(xm1, x0, x1, x2, t);
    return true;
}

// The weighted sum of read_voices on AVX2: the left and right sums side by side, in voice order.
[[gnu::target("avx2"), gnu::always_inline]] inline std::pair<float, float> mix_lanes_avx2(
    __m256 y, const std::array<double, 4>& g, const std::array<float, 4>& weights) {
    const __m128 w = _mm_loadu_ps(weights.data());
    const __m256 p = _mm256_mul_ps(y, _mm256_insertf128_ps(_mm256_castps128_ps256(w), w, 1));
    const __m128 lo = _mm256_castps256_ps128(p), hi = _mm256_extractf128_ps(p, 1);
    const __m128 u = _mm_unpacklo_ps(lo, hi), v = _mm_unpackhi_ps(lo, hi);  // (p0, p4, p1, p5), (p2, p6, p3, p7)
    __m128 sum = _mm_setzero_ps();
    if (g[0] != 0.0) sum = _mm_add_ps(sum, u);
    if (g[1] != 0.0) sum = _mm_add_ps(sum, _mm_movehl_ps(u, u));
    if (g[2] != 0.0) sum = _mm_add_ps(sum, v);
    if (g[3] != 0.0) sum = _mm_add_ps(sum, _mm_movehl_ps(v, v));
    return {_mm_cvtss_f32(sum), _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1))};
}

// The voices' reads and mix of read_voices on AVX2: every lane read side by side through the
// crossfade, then weighted and summed in voice order with the left and right sums side by side;
// false, with nothing read, when a lane does not fit.
[[gnu::target("avx2")]] bool mixed_lanes_avx2(const std::array<LineReader, 2>& line, const std::array<double, 2>& to,
                                            const std::array<double, 2>& from, const std::array<double, 8>& swing,
                                            float fade, const std::array<double, 4>& g,
                                            const std::array<float, 4>& weights, std::pair<float, float>& out) {
    if (line[1].n != line[0].n || line[1].pos != line[0].pos || line[0].n >= (std::uint64_t{1} << 31)) return false;
    __m256 y{};
    if (!side_by_side_avx2(line, to, swing, y)) return false;
    if (fade != 1.0f) {
        __m256 a{};
        if (!side_by_side_avx2(line, from, swing, a)) return false;
        y = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(y, a), _mm256_set1_ps(fade)));
    }
    out = mix_lanes_avx2(y, g, weights);
    return true;
}

// The mixes of the frames ahead, read now at their swings (quiet frames: no crossfade, values
// that stay). Frame j's reads, j frames on, must find the samples they would find then: none of
// them written in between, which holds when every whole delay of frame j is at least j + 2.
// False when a frame's lanes do not fit so.
[[gnu::target("avx2")]] bool mixes_ahead_avx2(const std::array<LineReader, 2>& line, const std::array<double, 2>& to,
                                            const std::array<std::array<double, 8>, ahead_frames>& swings,
                                            const std::array<double, 4>& g, const std::array<float, 4>& weights,
                                            std::array<std::pair<float, float>, ahead_frames>& out) {
    if (line[1].n != line[0].n || line[1].pos != line[0].pos || line[0].n >= (std::uint64_t{1} << 31)) return false;
    std::array<LineReader, 2> later = line;
    for (std::size_t j = 0; j < ahead_frames; ++j) {
        __m256 y{};
        if (!side_by_side_avx2(later, to, swings[j], y, static_cast<double>(j + 2))) return false;
        out[j] = mix_lanes_avx2(y, g, weights);
        for (LineReader& l : later)
            if (++l.pos == l.n) l.pos = 0;
    }
    return true;
}

}  // namespace

bool StereoChorus::SwingsAhead::holds(const LfoValues& lfo, double phi, double psi) const {
    return next < frames && std::bit_cast<std::array<std::uint64_t, 6>>(lfo) == std::bit_cast<std::array<std::uint64_t, 6>>(values) &&
           std::bit_cast<std::uint64_t>(phi) == std::bit_cast<std::uint64_t>(phase[next]) &&
           std::bit_cast<std::uint64_t>(psi) == std::bit_cast<std::uint64_t>(drift_phase[next]);
}

void StereoChorus::SwingsAhead::fill(const LfoValues& lfo, double phi, double psi, double drift_step,
                                     dsp::KernelTier tier) {
    values = lfo;
    phase[0] = phi, drift_phase[0] = psi;
    for (std::size_t j = 1; j < frames; ++j) {
        phase[j] = wrap(phase[j - 1] + lfo.rate);
        drift_phase[j] = wrap(drift_phase[j - 1] + drift_step);
    }
    switch (tier) {
        case dsp::KernelTier::Avx512f: swings_ahead_avx512(lfo, phase.data(), drift_phase.data(), swings.front().data()); break;
        case dsp::KernelTier::Avx2: swings_ahead_avx2(lfo, phase.data(), drift_phase.data(), swings.front().data()); break;
        case dsp::KernelTier::Portable: swings_ahead_portable(lfo, phase.data(), drift_phase.data(), swings.front().data()); break;
    }
    next = 0;
}

StereoChorusLayout StereoChorusLayout::at(double fs) {
    return {static_cast<std::uint64_t>(std::ceil(0.078 * clamp_rate(fs))) + 3, fs};
}

StereoChorusSettings StereoChorusSettings::sanitize() const {
    StereoChorusSettings s;
    s.rate_hz = repaired(rate_hz, 0.65, 0.02, 12.0);
    s.cycle_beats = repaired(cycle_beats, 0.0, 0.0, 16.0);
    s.base_delay_ms = repaired(base_delay_ms, 9.0, 2.0, 48.0);
    s.excursion_ms = repaired(excursion_ms, 3.2, 0.0, 12.0);
    s.tap_spread_ms = repaired(tap_spread_ms, 7.0, 0.0, 18.0);
    s.voice_phase_spread = repaired(voice_phase_spread, 0.9, 0.0, 1.0);
    s.right_phase_degrees = repaired(right_phase_degrees, 110.0, 0.0, 180.0);
    s.triangle_blend = repaired(triangle_blend, 0.0, 0.0, 1.0);
    s.drift = repaired(drift, 0.18, 0.0, 1.0);
    s.wet_low_cut_hz = repaired(wet_low_cut_hz, 120.0, 0.0, 2400.0);
    s.wet_high_cut_hz = repaired(wet_high_cut_hz, 9600.0, 0.0, 20000.0);
    s.wet_width = repaired(wet_width, 1.0, 0.0, 2.0);
    s.wet_gain_db = repaired(wet_gain_db, 0.0, -18.0, 12.0);
    s.dry_wet = repaired(dry_wet, 0.36, 0.0, 1.0);
    s.voices = std::clamp<std::uint8_t>(voices, 1, 4);
    return s;
}

StereoChorusSettings StereoChorusSettings::from_values(std::span<const double> v) {
    if (v.size() != 15) dsp::detail::stop_broken("stereo chorus descriptor shape");
    StereoChorusSettings s;
    // Saturating truncation: NaN and negative counts give 0.
    s.voices = v[0] >= 1.0 ? static_cast<std::uint8_t>(std::min(v[0], 255.0)) : 0;
    s.rate_hz = v[1];
    s.excursion_ms = v[2];
    s.base_delay_ms = v[3];
    s.tap_spread_ms = v[4];
    s.voice_phase_spread = v[5];
    s.right_phase_degrees = v[6];
    s.triangle_blend = v[7];
    s.drift = v[8];
    s.wet_low_cut_hz = v[9];
    s.wet_high_cut_hz = v[10];
    s.wet_width = v[11];
    s.wet_gain_db = v[12];
    s.dry_wet = v[13];
    s.cycle_beats = v[14];
    return s;
}

StereoChorus StereoChorus::create(const StereoChorusLayout& layout, const StereoChorusSettings& settings) {
    StereoChorus c;
    c.settings = settings.sanitize();
    const double fs = layout.sample_rate;
    const double length = std::round(0.024 * fs);
    c.fade_length = length >= 1.0 ? static_cast<std::uint64_t>(std::min(length, 1.8e19)) : 0;
    for (DelayLine& line : c.lines) line = DelayLine::zeroed(layout.history_length);
    c.sample_rate = fs;
    c.drift_step = 0.17 / fs;
    const double coefficient = time_coefficient(0.018, std::max(fs, 1.0));
    for (SmoothedValue* v : {&c.voice_gains[0], &c.voice_gains[1], &c.voice_gains[2], &c.voice_gains[3], &c.rate,
                             &c.excursion, &c.voice_phase_spread, &c.right_phase, &c.blend, &c.drift, &c.dry_wet,
                             &c.wet_gain})
        *v = {0.0, 0.0, coefficient};
    const auto wet_rate = static_cast<float>(fs);
    c.wet = WetStage::create(std::isfinite(wet_rate) ? std::max(wet_rate, 8000.0f) : 48000.0f);
    c.tier = dsp::active_kernel_tier();
    c.apply_settings();
    return c;
}

void StereoChorus::set_rate() {
    const double hz = settings.cycle_beats > 0.0 ? std::clamp(tempo / (settings.cycle_beats * 60.0), 0.02, 12.0)
                                                 : settings.rate_hz;
    const double per_sample = hz / sample_rate;
    if (std::isfinite(per_sample)) rate.set(per_sample, started);
    quiet = false;
}

void StereoChorus::apply_settings() {
    const StereoChorusSettings& s = settings;
    const double per_ms = sample_rate * 0.001;
    set_rate();
    pair_target = {per_ms * s.base_delay_ms, per_ms * s.tap_spread_ms};
    if (!started) {
        pair_from = pair_to = pair_target;
        fade_position = fade_length;
    }
    auto set_finite = [this](SmoothedValue& v, double x) {
        if (std::isfinite(x)) v.set(x, started);
    };
    set_finite(excursion, s.excursion_ms * per_ms);
    set_finite(voice_phase_spread, s.voice_phase_spread);
    set_finite(right_phase, s.right_phase_degrees / 360.0);
    set_finite(blend, s.triangle_blend);
    set_finite(drift, s.drift * 0.055);
    for (std::size_t i = 0; i < 4; ++i) voice_gains[i].set(s.voices > i ? 1.0 : 0.0, started);
    set_finite(dry_wet, s.dry_wet);
    set_finite(wet_gain, std::pow(10.0, 0.05 * s.wet_gain_db));
    wet.set_cutoffs(s.wet_low_cut_hz, s.wet_high_cut_hz);
    wet.set_width(s.wet_width);
}

void StereoChorus::update_parameters(const StereoChorusSettings& incoming) {
    const StereoChorusSettings s = incoming.sanitize();
    if (s == settings) return;
    settings = s;
    apply_settings();
}

void StereoChorus::set_tempo(double bpm) {
    if (!std::isfinite(bpm) || !(bpm > 0.0) || bpm == tempo) return;
    tempo = bpm;
    set_rate();
}

void StereoChorus::update_weights(const std::array<double, 4>& g) {
    if (std::bit_cast<std::array<std::uint64_t, 4>>(g) == std::bit_cast<std::array<std::uint64_t, 4>>(weight_gains)) return;
    const double sum = g[0] + g[1] + g[2] + g[3];
    for (std::size_t i = 0; i < 4; ++i) weights[i] = g[i] == 0.0 ? 0.0f : static_cast<float>(g[i] / sum);
    weight_gains = g;
}

// Every active voice's cubic reads, through the base and spread crossfade while `fade` < 1, mixed
// by the voices' weights in voice order. The lanes side by side where every delay fits and no
// read straddles the ring's end (the same reads as `read_voice`'s); otherwise each voice through
// `read_voice`, whose checked read stops on a delay outside the history.
std::pair<float, float> StereoChorus::read_voices(const std::array<double, 4>& g, const std::array<double, 8>& swing,
                                                  double excursion_now, float fade) {
    update_weights(g);
    const std::array<LineReader, 2> line{LineReader(lines[0]), LineReader(lines[1])};
    if (tier != dsp::KernelTier::Portable) {
        std::pair<float, float> mixed{};
        if (mixed_lanes_avx2(line, pair_to, pair_from, swing, fade, g, weights, mixed)) return mixed;
    }
    std::array<float, 8> y{};
    const bool done = tier == dsp::KernelTier::Portable && all_fit(line, pair_to, pair_from, excursion_now) &&
                      crossfaded_lanes(line, pair_to, pair_from, swing, fade, y);
    if (!done) {
        // Lane by lane: voices 0..3 on the left, then on the right.
        for (std::size_t k = 0; k < 8; ++k) {
            if (g[k % 4] != 0.0) y[k] = read_voice(k / 4, k % 4, swing[k], fade);
        }
    }
    return mix_lanes(y, g, weights);
}

float StereoChorus::read_voice(std::size_t channel, std::size_t voice, double modulation, float fade) const {
    const LineReader line(lines[channel]);
    const float b = line.cubic(pair_to[1] * tap_factor[voice] + pair_to[0] + modulation);
    if (fade == 1.0f) return b;
    const float a = line.cubic(pair_from[1] * tap_factor[voice] + pair_from[0] + modulation);
    return a + (b - a) * fade;
}

float StereoChorus::step_glides() {
    rate.step(), excursion.step(), voice_phase_spread.step(), right_phase.step(), blend.step(), drift.step();
    for (SmoothedValue& g : voice_gains) step_to_silence(g);
    step_to_silence(dry_wet);
    wet_gain.step();
    float w = 1.0f;
    if (fade_position == fade_length && pair_target != pair_to) {
        pair_from = pair_to;
        pair_to = pair_target;
        fade_position = 0;
    }
    if (fade_position < fade_length) {
        const float t = static_cast<float>(fade_position) / static_cast<float>(fade_length);
        ++fade_position;
        w = (3.0f - 2.0f * t) * t * t;
    }
    bool still = fade_position == fade_length && pair_target == pair_to;
    for (const SmoothedValue* v : {&rate, &excursion, &voice_phase_spread, &right_phase, &blend, &drift, &voice_gains[0],
                                   &voice_gains[1], &voice_gains[2], &voice_gains[3], &dry_wet, &wet_gain})
        still = still && v->still;
    if (still) {
        quiet = true;
        // The swings made ahead so far were checked frame by frame; the quiet frames make their own.
        ahead.next = SwingsAhead::frames;
    }
    return w;
}

std::pair<float, float> StereoChorus::voice_sums(const LfoValues& lfo, const std::array<double, 4>& g, double phi,
                                                 double psi, float fade) {
    // Quiet frames follow each other with values that stay: the swings made ahead are theirs, and
    // so, where the delays allow, are the mixes read ahead.
    if (quiet) {
        if (ahead.next == SwingsAhead::frames) {
            ahead.fill(lfo, phi, psi, drift_step, tier);
            update_weights(g);
            const std::array<LineReader, 2> line{LineReader(lines[0]), LineReader(lines[1])};
            ahead.mixed = tier == dsp::KernelTier::Portable
                              ? mixes_ahead(line, pair_to, ahead.swings, g, weights, ahead.mixes)
                              : mixes_ahead_avx2(line, pair_to, ahead.swings, g, weights, ahead.mixes);
        }
        const std::size_t j = ahead.next++;
        if (ahead.mixed) return ahead.mixes[j];
        return read_voices(g, ahead.swings[j], lfo.excursion, fade);
    }
    if (ahead.holds(lfo, phi, psi)) return read_voices(g, ahead.swings[ahead.next++], lfo.excursion, fade);
    if (rate.still && excursion.still && voice_phase_spread.still && right_phase.still && blend.still && drift.still) {
        ahead.fill(lfo, phi, psi, drift_step, tier);
        ahead.mixed = false;
        return read_voices(g, ahead.swings[ahead.next++], lfo.excursion, fade);
    }
    std::array<double, 8> one{};
    frame_swings_portable(lfo, phi, psi, one);
    return read_voices(g, one, lfo.excursion, fade);
}

// Steps the glides (quiet frames have none), then reads the voices at the stepped values, writes
// the inputs and runs the wet stage and the mix.
std::pair<float, float> StereoChorus::process(float left, float right) {
    started = true;
    const float fade = quiet ? 1.0f : step_glides();
    const double phi = phase, psi = drift_phase;
    phase = wrap(phase + rate.current);
    drift_phase = wrap(drift_phase + drift_step);
    float sl = 0.0f, sr = 0.0f;
    const auto mix = static_cast<float>(dry_wet.current);
    if (mix != 0.0f) {
        const LfoValues lfo{rate.current,  excursion.current, voice_phase_spread.current, right_phase.current,
                            blend.current, drift.current};
        const std::array<double, 4> g{voice_gains[0].current, voice_gains[1].current, voice_gains[2].current,
                                      voice_gains[3].current};
        std::tie(sl, sr) = voice_sums(lfo, g, phi, psi, fade);
    }
    push(lines[0], flush_subnormal(left));
    push(lines[1], flush_subnormal(right));
    const auto [fl, fr] = wet.process(sl, sr);
    if (mix == 0.0f) return {left, right};
    const auto g32 = static_cast<float>(wet_gain.current);
    const float wl = fl * g32, wr = fr * g32;
    if (mix == 1.0f) return {wl, wr};
    return {left + (wl - left) * mix, right + (wr - right) * mix};
}

void StereoChorus::reset() {
    DelayLine::clear_groups({lines});
    phase = drift_phase = 0.0;
    wet.reset();
    started = false;
    apply_settings();
}

}  // namespace velmora::fx
