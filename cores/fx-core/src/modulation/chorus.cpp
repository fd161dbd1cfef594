#include "velmora/fx/modulation/chorus.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"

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
