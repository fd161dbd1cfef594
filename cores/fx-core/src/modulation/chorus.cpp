#include "velmora/fx/modulation/chorus.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/library_sine.hpp"

namespace velmora::fx {

namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

std::uint64_t saturating_count(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 18446744073709551616.0f) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
}

// 1 − exp(−1/(seconds · rate)) in f32; 1 when the product is at most 2^-23.
float coefficient(float seconds, float rate) {
    const float samples = seconds * rate;
    if (!(samples > 0x1p-23f)) return 1.0f;
    return 1.0f - std::exp(-1.0f / samples);
}

std::array<float, 7> as_floats(std::span<const double> values) {
    if (values.size() < 7) dsp::detail::stop_broken("chorus needs seven parameter values");
    std::array<float, 7> v{};
    for (std::size_t i = 0; i < 7; ++i) v[i] = static_cast<float>(values[i]);
    return v;
}

ChorusSettings settings_of(const std::array<float, 7>& v) {
    return {saturating_count(v[0]), v[1], v[2], v[3], v[4], v[5], v[6]};
}

}  // namespace

ChorusSettings ChorusSettings::sanitised() const {
    ChorusSettings s = *this;
    s.voices = std::clamp<std::uint64_t>(voices, 1, 4);
    s.rate_hz = std::clamp(finite_or(rate_hz, 0.8f), 0.01f, 16.0f);
    s.depth = std::clamp(finite_or(depth, 0.5f), 0.0f, 1.0f);
    s.phase_spread = std::clamp(finite_or(phase_spread, 0.7f), 0.0f, 1.0f);
    s.dry_wet = std::clamp(finite_or(dry_wet, 0.35f), 0.0f, 1.0f);
    s.base_delay_ms = std::clamp(finite_or(base_delay_ms, 14.0f), 1.0f, 30.0f);
    s.max_excursion_ms = std::clamp(finite_or(max_excursion_ms, 6.0f), 0.0f, 12.0f);
    return s;
}

ChorusSettings ChorusSettings::from_values(std::span<const double> values) { return settings_of(as_floats(values)); }

ChorusChannel ChorusChannel::create(const ChorusLayout& layout, const ChorusSettings& settings) {
    if (layout.history_length < 6) dsp::detail::stop_broken("chorus history needs at least 6 samples");
    ChorusChannel c;
    c.history = HistoryBuffer::zeroed(layout.history_length);
    c.sample_rate = layout.sample_rate;
    const float f = std::fmax(layout.sample_rate, 1.0f);
    c.depth_coefficient = coefficient(0.025f, f);
    c.dry_wet_coefficient = coefficient(0.015f, f);
    c.settings = settings.sanitised();
    c.depth = c.depth_target = c.settings.depth;
    c.dry_wet = c.dry_wet_target = c.settings.dry_wet;
    return c;
}

void ChorusChannel::set_parameters(const ChorusSettings& s) {
    settings = s.sanitised();
    depth_target = settings.depth;
    dry_wet_target = settings.dry_wet;
}

namespace {

// The four-point Catmull-Rom read between delays j and j + 1 (2 <= j <= N − 4 by the caller's
// clamp, so every index lies inside the history), with the sample just written at delay 0.
[[gnu::always_inline]] inline float catmull_rom(const HistoryBuffer& h, std::uint64_t w, std::uint64_t j, float t) {
    const float* s = h.samples.data();
    float a, b, c, d;
    if (w >= j + 2) {
        const float* p = s + (w - j - 2);
        d = p[0], c = p[1], b = p[2], a = p[3];
    } else {
        a = h.behind(w, j - 1), b = h.behind(w, j), c = h.behind(w, j + 1), d = h.behind(w, j + 2);
    }
    const float c1 = 0.5f * (c - a);
    const float c2 = a - 2.5f * b + 2.0f * c - 0.5f * d;
    const float c3 = 1.5f * (b - c) + 0.5f * (d - a);
    return b + t * (c1 + t * (c2 + t * c3));
}

// fmod(phase, 2π) for the phases the LFO reaches: one subtraction is exact there (Sterbenz).
float wrap_phase(float p) {
    if (p >= 0.0f && p < 2.0f * two_pi) return p >= two_pi ? p - two_pi : p;
    p = std::fmod(p, two_pi);
    return p < 0.0f ? p + two_pi : p;
}

struct VoiceTap {
    std::uint64_t j;
    float t;
};

// One sample's sweep: the depth glide, read(voice, tap) per voice, the LFO step. Returns the
// voice count.
template <typename Read>
float sweep(ChorusChannel& ch, Read read) {
    float& depth = ch.depth;
    float& phase = ch.phase;
    const ChorusSettings& settings = ch.settings;
    const float sample_rate = ch.sample_rate;
    depth += (ch.depth_target - depth) * ch.depth_coefficient;
    const float swing = settings.max_excursion_ms * depth;
    const std::uint64_t voices = settings.voices;
    const float voice_step = settings.phase_spread * two_pi / static_cast<float>(voices);
    const float per_ms = sample_rate / 1000.0f;
    const float longest = static_cast<float>(ch.history.length() - 4);
    // The sines first: each call clobbers every vector register, so little should be live across it.
    float sines[4];
    for (std::uint64_t i = 0; i < voices; ++i) sines[i] = std::sin(phase + static_cast<float>(i) * voice_step);
    for (std::uint64_t i = 0; i < voices; ++i) {
        const auto fi = static_cast<float>(i);
        const float delay_ms = settings.base_delay_ms * (1.0f + 0.27f * fi) + sines[i] * swing;
        const float d = std::clamp(delay_ms * per_ms, 2.0f, longest);
        const auto j = static_cast<std::int64_t>(d);  // d >= 2: signed conversions are single instructions
        read(i, VoiceTap{static_cast<std::uint64_t>(j), d - static_cast<float>(j)});
    }
    phase = wrap_phase(phase + settings.rate_hz * two_pi / sample_rate);
    return static_cast<float>(voices);
}

// Same sweep state: the two channels read at the same delays.
bool in_step(const ChorusChannel& x, const ChorusChannel& o) {
    const ChorusSettings& a = x.settings;
    const ChorusSettings& b = o.settings;
    return x.history.length() == o.history.length() && x.write_index == o.write_index && x.phase == o.phase &&
           x.sample_rate == o.sample_rate && x.depth == o.depth && x.depth_target == o.depth_target &&
           x.depth_coefficient == o.depth_coefficient && a.voices == b.voices && a.rate_hz == b.rate_hz &&
           a.phase_spread == b.phase_spread && a.base_delay_ms == b.base_delay_ms &&
           a.max_excursion_ms == b.max_excursion_ms;
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 splat(float v) { return _mm256_set1_ps(v); }

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Whether both channels are in step with each other and with the sweep made ahead, bit for bit
// (the settings as their 32 bytes, so a change of -0 to +0 counts, which only makes the sweep
// again): then the frame takes the sweep's delays for both.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline bool shares_sweep(const ChorusSweepAhead& a, const ChorusChannel& l, const ChorusChannel& r) {
    if (a.next >= ChorusSweepAhead::frames) return false;
    const std::uint32_t phase = bits(a.phase[a.next]), depth = bits(a.depth[a.next]);
    const std::uint32_t lfo = (bits(l.phase) ^ phase) | (bits(r.phase) ^ phase) | (bits(l.depth) ^ depth) |
                              (bits(r.depth) ^ depth) | (bits(l.depth_target) ^ bits(a.depth_target)) |
                              (bits(r.depth_target) ^ bits(a.depth_target)) |
                              (bits(l.depth_coefficient) ^ bits(a.depth_coefficient)) |
                              (bits(r.depth_coefficient) ^ bits(a.depth_coefficient)) |
                              (bits(l.sample_rate) ^ bits(a.sample_rate)) | (bits(r.sample_rate) ^ bits(a.sample_rate));
    const std::uint64_t place = (l.write_index ^ r.write_index) | (l.history.length() ^ a.length) |
                                (r.history.length() ^ a.length);
    if ((lfo | place) != 0) return false;
    static_assert(sizeof(ChorusSettings) == 32);
    const __m256i mine = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&a.settings));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&l.settings));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&r.settings));
    const __m256i differ = _mm256_or_si256(_mm256_xor_si256(left, mine), _mm256_xor_si256(right, mine));
    return _mm256_testz_si256(differ, differ) != 0;
}

// `sweep` for the next frames from the left channel's state, four voices as lanes per frame:
// the same operations in the same order, so the same bits. A voice past the count reads where
// the first one does.
[[gnu::target("avx2,fma")]] void make_ahead(ChorusSweepAhead& a, const ChorusChannel& ch) {
    constexpr std::size_t frames = ChorusSweepAhead::frames;
    const ChorusSettings& settings = ch.settings;
    a.settings = settings;
    a.depth_target = ch.depth_target;
    a.depth_coefficient = ch.depth_coefficient;
    a.sample_rate = ch.sample_rate;
    a.length = ch.history.length();
    a.next = 0;
    a.phase[0] = ch.phase;
    a.depth[0] = ch.depth;
    const float increment = settings.rate_hz * two_pi / ch.sample_rate;
    for (std::size_t f = 0; f < frames; ++f) {
        a.depth[f + 1] = a.depth[f] + (ch.depth_target - a.depth[f]) * ch.depth_coefficient;
        a.phase[f + 1] = wrap_phase(a.phase[f] + increment);
    }
    const auto voices = static_cast<float>(settings.voices);
    const float voice_step = settings.phase_spread * two_pi / voices;
    const float per_ms = ch.sample_rate / 1000.0f;
    const float longest = static_cast<float>(a.length - 4);
    const __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 step = _mm_mul_ps(index, _mm_set1_ps(voice_step));
    const __m128 base = _mm_mul_ps(_mm_set1_ps(settings.base_delay_ms),
                                   _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.27f), index)));
    const __m128 unused = _mm_cmpge_ps(index, _mm_set1_ps(voices));
    for (std::size_t f = 0; f < frames; ++f) {
        const float swing = settings.max_excursion_ms * a.depth[f + 1];
        const __m128 argument = _mm_add_ps(_mm_set1_ps(a.phase[f]), step);
        int outside = 0;
        __m128 sines = dsp::library_sine::four_in_reach(argument, outside);
        if (outside != 0) [[unlikely]] {
            alignas(16) float x[4], y[4];
            _mm_store_ps(x, argument);
            _mm_store_ps(y, sines);
            for (int lane = 0; lane < 4; ++lane) {
                if ((outside >> lane & 1) != 0) y[lane] = std::sin(x[lane]);
            }
            sines = _mm_load_ps(y);
        }
        const __m128 delay = _mm_mul_ps(_mm_add_ps(base, _mm_mul_ps(sines, _mm_set1_ps(swing))), _mm_set1_ps(per_ms));
        // std::clamp's order of tests: below 2 first, then above the longest.
        const __m128 raised = _mm_blendv_ps(delay, _mm_set1_ps(2.0f), _mm_cmplt_ps(delay, _mm_set1_ps(2.0f)));
        __m128 d = _mm_blendv_ps(raised, _mm_set1_ps(longest), _mm_cmplt_ps(_mm_set1_ps(longest), raised));
        d = _mm_blendv_ps(d, _mm_shuffle_ps(d, d, 0), unused);
        const __m128i whole = _mm_cvttps_epi32(d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a.whole.data() + 4 * f), whole);
        _mm_storeu_ps(a.fraction.data() + 4 * f, _mm_sub_ps(d, _mm_cvtepi32_ps(whole)));
    }
}

// Stores x at slot w with the count of non-zero samples (w is inside the history).
void put(HistoryBuffer& h, std::uint64_t w, float x) {
    float& slot = h.samples[w];
    h.nonzero = h.nonzero + (x != 0.0f ? 1u : 0u) - (slot != 0.0f ? 1u : 0u);
    slot = x;
}

// (0 + tap 0) + tap 1 + … over the first `voices` lanes of each half, in that order.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 voice_sums(__m256 tap, std::uint64_t voices) {
    const __m128 low = _mm256_castps256_ps128(tap), high = _mm256_extractf128_ps(tap, 1);
    const __m128 lanes = _mm_unpacklo_ps(low, high);  // l0 r0 l1 r1
    const __m128 rest = _mm_unpackhi_ps(low, high);   // l2 r2 l3 r3
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), lanes);
    if (voices > 1) sum = _mm_add_ps(sum, _mm_movehl_ps(lanes, lanes));
    if (voices > 2) sum = _mm_add_ps(sum, rest);
    if (voices > 3) sum = _mm_add_ps(sum, _mm_movehl_ps(rest, rest));
    return sum;  // left, right in the two low lanes
}

// One frame of two channels in step with the sweep made ahead: `catmull_rom` with the voices as
// lanes (the left channel's four in the low half, the right's in the high half), every
// operation the scalar one in the same order, so the same bits.
// Whether it ran: false when the channels are not in step.
[[gnu::target("avx2,fma")]] bool frame_in_lanes(Chorus& chorus, float& l, float& r) {
    ChorusChannel& left = chorus.left;
    ChorusChannel& right = chorus.right;
    ChorusSweepAhead& a = chorus.ahead;
    if (!shares_sweep(a, left, right)) [[unlikely]] {
        if (!in_step(left, right)) return false;
        make_ahead(a, left);
    }
    const std::size_t f = a.next++;
    const std::uint64_t n = a.length;
    const std::uint64_t w = left.write_index;
    if (w >= n) [[unlikely]]
        dsp::detail::stop_broken("history write outside its length");
    put(left.history, w, l);
    put(right.history, w, r);

    // Each voice's oldest row sample, delay j + 2: w − j − 2 wrapped into the history.
    const __m128i size = _mm_set1_epi32(static_cast<int>(n));
    const __m128i behind = _mm_sub_epi32(_mm_set1_epi32(static_cast<int>(w) - 2),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.whole.data() + 4 * f)));
    const __m128i start = _mm_add_epi32(behind, _mm_and_si128(size, _mm_cmpgt_epi32(_mm_setzero_si128(), behind)));
    alignas(16) std::int32_t first[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(first), start);
    const float* ls = left.history.samples.data();
    const float* rs = right.history.samples.data();
    __m256 row[4];
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(start, _mm_sub_epi32(size, _mm_set1_epi32(4))))) == 0) [[likely]] {
        for (int i = 0; i < 4; ++i) row[i] = _mm256_loadu2_m128(rs + first[i], ls + first[i]);
    } else {
        for (int i = 0; i < 4; ++i) {
            const auto j = static_cast<std::uint64_t>(a.whole[4 * f + static_cast<std::size_t>(i)]);
            const auto rows = [&](const HistoryBuffer& h) {
                return _mm_setr_ps(h.behind(w, j + 2), h.behind(w, j + 1), h.behind(w, j), h.behind(w, j - 1));
            };
            row[i] = _mm256_set_m128(rows(right.history), rows(left.history));
        }
    }
    // Rows to columns within each half: d, c, b, a of the four voices.
    const __m256 t01 = _mm256_unpacklo_ps(row[0], row[1]), t23 = _mm256_unpacklo_ps(row[2], row[3]);
    const __m256 u01 = _mm256_unpackhi_ps(row[0], row[1]), u23 = _mm256_unpackhi_ps(row[2], row[3]);
    const __m256 dv = _mm256_shuffle_ps(t01, t23, 0x44), cv = _mm256_shuffle_ps(t01, t23, 0xee);
    const __m256 bv = _mm256_shuffle_ps(u01, u23, 0x44), av = _mm256_shuffle_ps(u01, u23, 0xee);
    const __m256 tv = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(a.fraction.data() + 4 * f));
    const __m256 c1 = _mm256_mul_ps(splat(0.5f), _mm256_sub_ps(cv, av));
    const __m256 c2 = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(av, _mm256_mul_ps(splat(2.5f), bv)), _mm256_mul_ps(splat(2.0f), cv)), _mm256_mul_ps(splat(0.5f), dv));
    const __m256 c3 = _mm256_add_ps(_mm256_mul_ps(splat(1.5f), _mm256_sub_ps(bv, cv)), _mm256_mul_ps(splat(0.5f), _mm256_sub_ps(dv, av)));
    const __m256 tap = _mm256_add_ps(
        bv, _mm256_mul_ps(tv, _mm256_add_ps(c1, _mm256_mul_ps(tv, _mm256_add_ps(c2, _mm256_mul_ps(tv, c3))))));
    const std::uint64_t voices = left.settings.voices;
    const __m128 wet = _mm_div_ps(voice_sums(tap, voices), _mm_set1_ps(static_cast<float>(voices)));

    left.depth = right.depth = a.depth[f + 1];
    left.phase = right.phase = a.phase[f + 1];
    left.write_index = right.write_index = w + 1 == n ? 0 : w + 1;
    alignas(16) float wet_of[4];
    _mm_store_ps(wet_of, wet);
    left.dry_wet += (left.dry_wet_target - left.dry_wet) * left.dry_wet_coefficient;
    right.dry_wet += (right.dry_wet_target - right.dry_wet) * right.dry_wet_coefficient;
    l = wet_of[0] * left.dry_wet + (1.0f - left.dry_wet) * l;
    r = wet_of[1] * right.dry_wet + (1.0f - right.dry_wet) * r;
    return true;
}

}  // namespace

void ChorusChannel::process(std::span<float> samples) {
    const std::uint64_t n = history.length();
    for (float& sample : samples) {
        const float x = sample;
        const std::uint64_t w = write_index;
        history.store(w, x);  // now at delay 0
        float sum = 0.0f;
        const float voices = sweep(*this, [&](std::uint64_t, VoiceTap v) { sum += catmull_rom(history, w, v.j, v.t); });
        write_index = w + 1 == n ? 0 : w + 1;
        const float wet = sum / voices;
        dry_wet += (dry_wet_target - dry_wet) * dry_wet_coefficient;
        sample = wet * dry_wet + (1.0f - dry_wet) * x;
    }
}

std::pair<float, float> Chorus::process_frame(float l, float r) {
    if (tier != dsp::KernelTier::Portable && frame_in_lanes(*this, l, r)) return {l, r};
    if (!in_step(left, right)) {
        left.process({&l, 1});
        right.process({&r, 1});
        return {l, r};
    }
    const std::uint64_t n = left.history.length();
    const std::uint64_t w = left.write_index;
    left.history.store(w, l);
    right.history.store(w, r);
    float sum_l = 0.0f, sum_r = 0.0f;
    const float voices = sweep(left, [&](std::uint64_t, VoiceTap v) {
        sum_l += catmull_rom(left.history, w, v.j, v.t);
        sum_r += catmull_rom(right.history, w, v.j, v.t);
    });
    // The right channel's LFO and depth move exactly as the left's did.
    right.depth = left.depth;
    right.phase = left.phase;
    left.write_index = right.write_index = w + 1 == n ? 0 : w + 1;
    const float out[2] = {sum_l / voices, sum_r / voices};
    float y[2];
    ChorusChannel* channels[2] = {&left, &right};
    const float x[2] = {l, r};
    for (int c = 0; c < 2; ++c) {
        ChorusChannel& ch = *channels[c];
        ch.dry_wet += (ch.dry_wet_target - ch.dry_wet) * ch.dry_wet_coefficient;
        y[c] = out[c] * ch.dry_wet + (1.0f - ch.dry_wet) * x[c];
    }
    return {y[0], y[1]};
}

void ChorusChannel::reset() {
    history.clear();
    write_index = 0;
    phase = 0.0f;
    if (std::isfinite(depth_target)) depth = depth_target;
    if (std::isfinite(dry_wet_target)) dry_wet = dry_wet_target;
}

Chorus Chorus::create(const ChorusLayout& layout, std::span<const double> values) {
    Chorus c;
    c.values = as_floats(values);
    c.tier = dsp::active_kernel_tier();
    const ChorusSettings s = settings_of(c.values);
    c.left = ChorusChannel::create(layout, s);
    c.right = ChorusChannel::create(layout, s);
    return c;
}

void Chorus::update(std::span<const double> v) {
    const auto next = as_floats(v);
    bool same = true;
    for (std::size_t i = 0; i < 7; ++i) same = same && (next[i] == values[i]);
    if (same) return;
    const ChorusSettings s = settings_of(next);
    left.set_parameters(s);
    right.set_parameters(s);
    values = next;
}

}  // namespace velmora::fx
