#include "velmora/fx/reverb/dattorro_reverb.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace velmora::fx {

namespace {

constexpr std::uint64_t longest_length = std::uint64_t{1} << 61;  // exclusive

std::uint64_t at_rate(double length_48k, double fs) {
    const double n = std::round(length_48k * fs / 48000.0);
    return n < 1.0 ? 1 : static_cast<std::uint64_t>(n);
}

// Bytes and histories of histories of these lengths, each used `copies` times.
std::optional<StorageTotals> storage(std::span<const std::uint64_t> lengths, std::uint64_t copies) {
    StorageTotals t;
    for (const std::uint64_t n : lengths) {
        if (n >= longest_length) return std::nullopt;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(n, 4 * copies, &bytes) || __builtin_add_overflow(t.bytes, bytes, &t.bytes))
            return std::nullopt;
        if (n > 0) t.histories += copies;
    }
    return t;
}

}  // namespace

std::expected<PlateLayout, PlateLayoutError> DattorroReverb::create(float sample_rate) {
    const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 384000.0f) : 48000.0f;
    const double fs = rate;
    PlateLayout p;
    p.sample_rate = rate;

    // 3072 samples at 48 kHz plus 200 ms, the top of the predelay range, in whole samples.
    const auto whole_rate = static_cast<std::uint64_t>(std::floor(fs));
    p.predelay = at_rate(3072.0, fs) + whole_rate * 200 / 8 / 125;

    constexpr std::array<double, 4> a{147, 112, 384, 282}, b{142, 107, 379, 277}, c{672, 4453, 1800, 3720};
    constexpr std::array<double, 2> d{677, 913};
    p.excursion = at_rate(4.0, fs);
    for (std::size_t i = 0; i < 4; ++i) {
        p.input_diffusers[i] = at_rate(a[i], fs);
        p.tank_allpasses[i] = at_rate(b[i], fs) + p.excursion + 1;
        p.tank_delays[i] = at_rate(c[i], fs);
    }
    for (std::size_t i = 0; i < 2; ++i) p.output_allpasses[i] = at_rate(d[i], fs);

    const auto ga = storage(p.input_diffusers, 1), gb = storage(p.tank_allpasses, 1), gc = storage(p.tank_delays, 1),
               gd = storage(p.output_allpasses, 2), pre = storage(std::span(&p.predelay, 1), 1);
    if (!ga || !gb || !gc || !gd || !pre) return std::unexpected(PlateLayoutError::Unaddressable);
    const auto groups = StorageTotals::sum({*ga, *gb, *gc, *gd});
    if (!groups) return std::unexpected(PlateLayoutError::Unaddressable);
    const auto total = StorageTotals::sum({*groups, *pre, {}, {}});
    if (!total) return std::unexpected(PlateLayoutError::Unaddressable);
    p.input_diffuser_storage = *ga;
    p.tank_allpass_storage = *gb;
    p.tank_delay_storage = *gc;
    p.output_allpass_storage = *gd;
    p.predelay_storage = *pre;
    p.total = *total;

    const float ratio = 48000.0f / rate;
    constexpr std::array<float, 4> increments{0.00053f, 0.00089f, 0.00101f, 0.00121f};
    for (std::size_t i = 0; i < 4; ++i) p.modulation_increments[i] = ratio * increments[i];
    return p;
}

namespace {

constexpr float two_pi = 6.2831855f;
constexpr std::array<float, 4> start_phases{0.0f, std::numbers::pi_v<float> / 3.0f,
                                            2.0f * std::numbers::pi_v<float> / 3.0f, std::numbers::pi_v<float>};

// Values below the smallest normal float are stored as 0. Without it an all-pass of gain 0.75
// keeps a lone 2^-149 forever (0.75 of it rounds back up), so a silent plate would never be idle.
float flushed(float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; }

ReverbAllpass allpass(std::uint64_t length, float gain, std::uint64_t nominal = 0) {
    return {DelayLine::zeroed(length), gain, nominal};
}

// Unchecked ring access for the per-frame path: every delay read here is at most the ring's
// length by construction (the predelay limit, nominal + excursion < length).
[[gnu::always_inline]] inline float ring_at(const DelayLine& line, std::uint64_t k) {
    const std::uint64_t n = line.history.samples.size(), p = line.position;
    return line.history.samples.data()[p >= k ? p - k : p + n - k];
}

[[gnu::always_inline]] inline void ring_write(DelayLine& line, float v) {
    float* slot = line.history.samples.data() + line.position;
    // On the magnitude bits: ±0 count as zero, NaN as non-zero, as the count's own rule.
    const std::uint32_t old_magnitude = std::bit_cast<std::uint32_t>(*slot) & 0x7fff'ffffu;
    line.history.nonzero = line.history.nonzero + (v != 0.0f ? 1u : 0u) - (old_magnitude != 0 ? 1u : 0u);
    *slot = v;
    if (++line.position == line.history.samples.size()) line.position = 0;
}

// ring_write of a value flushed as `flushed` does, the test done once on the bits.
[[gnu::always_inline]] inline void ring_write_flushed(DelayLine& line, float v) {
    float* slot = line.history.samples.data() + line.position;
    const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(v) & 0x7fff'ffffu;
    const bool sounding = magnitude >= 0x0080'0000u;  // at least the smallest normal (NaN too)
    const std::uint32_t old_magnitude = std::bit_cast<std::uint32_t>(*slot) & 0x7fff'ffffu;
    line.history.nonzero = line.history.nonzero + (sounding ? 1u : 0u) - (old_magnitude != 0 ? 1u : 0u);
    *slot = sounding ? v : 0.0f;
    if (++line.position == line.history.samples.size()) line.position = 0;
}

// The all-pass step reading `delay` behind the write slot (its full length for the plain ones).
[[gnu::always_inline]] inline float allpass_step(ReverbAllpass& a, float x, std::uint64_t delay) {
    const float y = ring_at(a.line, delay) - a.gain * x;
    ring_write_flushed(a.line, x + a.gain * y);
    return y;
}

[[gnu::always_inline]] inline float allpass_step(ReverbAllpass& a, float x) { return allpass_step(a, x, 0); }

// Round half away from zero of a value in [0, 2^24], exact through the double sum.
std::uint64_t rounded(float x) { return static_cast<std::uint64_t>(static_cast<double>(x) + 0.5); }

// sin of a phase in [0, 2π + one increment], within 1e-7: the odd Taylor series to x^11 after
// folding onto [-π/2, π/2].
double quick_sin(float phase) {
    constexpr double pi = std::numbers::pi;
    double x = pi - static_cast<double>(phase);  // sin(phase) = sin(π − phase)
    if (x > pi / 2) x = pi - x;
    else if (x < -pi / 2) x = -pi - x;
    const double x2 = x * x;
    return x * (1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 + x2 * (-1.0 / 39916800))))));
}

// round((sin(p) + 1) · 0.5 · depth) with the library sine, limited to `depth`. The quick sine
// decides whenever the value is clear of a rounding boundary; only values near one pay for
// the library call, so the result is the same either way.
//
// `hold` is set to a number of following frames, at phases advanced by `increment` each, for
// which the offset cannot change: the quick value stays nearer its integer than the nearest
// half-integer less the quick path's margin, while the sine moves at most by the phase's change
// (each float step within 2.5e-7 of the increment) plus 1e-6 for the quick sine, the rounding
// of 2π at a wrap and the double sums.
std::uint64_t modulation_offset(float phase, float depth, std::uint64_t limit, float increment, std::uint32_t& hold) {
    const double v = (quick_sin(phase) + 1.0) * 0.5 * static_cast<double>(depth);
    const double fraction = v - std::floor(v);
    const double margin = 1e-4 * (1.0 + static_cast<double>(depth));
    hold = 0;
    if (std::fabs(fraction - 0.5) > margin) {
        const double clear = std::fabs(fraction - 0.5) - margin;  // to the nearest half-integer, less the margin
        const double sine_room = clear / (0.5 * static_cast<double>(depth)) - 1e-6;
        const double frames = sine_room / (static_cast<double>(std::fabs(increment)) + 2.5e-7) - 1.0;
        if (frames >= 1.0) hold = static_cast<std::uint32_t>(std::min(frames, 256.0));
        return std::min(static_cast<std::uint64_t>(v + 0.5), limit);
    }
    return std::min(rounded((std::sin(phase) + 1.0f) * 0.5f * depth), limit);
}

float smoothed(float& current, float target, float coefficient) {
    current = current + (target - current) * coefficient;
    return current;
}

}  // namespace

DattorroReverb DattorroReverb::compile(const ReverbDesign& design) {
    DattorroReverb r;
    const float fs = design.sample_rate;
    r.sample_rate = fs;
    constexpr std::array<float, 4> diffuser_gains{0.75f, 0.75f, 0.625f, 0.625f};
    for (std::size_t i = 0; i < 4; ++i) {
        r.input_diffusers[i] = allpass(design.input_diffusers[i], diffuser_gains[i]);
        const std::uint64_t length = design.tank_allpasses[i];
        r.tank_allpasses[i] = allpass(length, 0.618f, length - design.excursion - 1);
        r.tank_delays[i] = DelayLine::zeroed(design.tank_delays[i]);
        r.output_allpasses[i] = allpass(design.output_allpasses[i % 2], 0.5f);
    }
    r.phases = start_phases;
    r.increments = design.modulation_increments;
    r.predelay = DelayLine::zeroed(design.predelay);
    r.excursion = design.excursion;
    r.wet = WetStage::create(std::isfinite(fs) ? std::max(fs, 8000.0f) : 48000.0f);
    r.dc_coefficient = 1.0f - std::exp(-two_pi * 25.0f / fs);
    const float diffusion_frames = 0.018f * std::max(fs, 1.0f);
    const float diffusion_coefficient = diffusion_frames <= 0x1p-23f ? 1.0f : 1.0f - std::exp(-1.0f / diffusion_frames);
    r.input_diffusion_coefficient = diffusion_coefficient;
    r.tank_diffusion_coefficient = diffusion_coefficient;
    r.set_damping(r.damping);
    return r;
}

std::pair<float, float> DattorroReverb::process_wet(float left, float right) {
    started = true;
    ring_write(predelay, (left + right) * 0.5f);
    // The ring holds the whole predelay range; the newest sample is 1 behind the write slot.
    const std::uint64_t wanted = whole_delay(static_cast<double>(predelay_ms * sample_rate / 1000.0f));
    const std::uint64_t delay = std::min(wanted, predelay.history.length() - 1);
    float a = ring_at(predelay, delay + 1);

    const float diffusion = smoothed(input_diffusion, input_diffusion_target, input_diffusion_coefficient);
    const float g12 = 0.75f * diffusion, g34 = 0.625f * diffusion;
    input_diffusers[0].gain = g12;
    input_diffusers[1].gain = g12;
    input_diffusers[2].gain = g34;
    input_diffusers[3].gain = g34;
    for (ReverbAllpass& d : input_diffusers) a = allpass_step(d, a);

    const float b = 0.618f * smoothed(tank_diffusion, tank_diffusion_target, tank_diffusion_coefficient);
    const auto depth = static_cast<float>(excursion);
    std::array<float, 4> y{};
    for (std::size_t k = 0; k < 4; ++k) {
        const float s = ring_at(tank_delays[k], 0);
        const float f = flushed(damping_states[k] + (s - damping_states[k]) * damping_coefficient);
        damping_states[k] = f;
        const float dc = flushed(dc_states[k] + (f - dc_states[k]) * dc_coefficient);
        dc_states[k] = dc;
        const float u = f - dc;
        const float p = phases[k];
        float next = p + increments[k];
        if (next > two_pi) next -= two_pi;
        phases[k] = next;
        if (offset_holds[k] == 0) {
            offsets[k] = modulation_offset(p, depth, excursion, increments[k], offset_holds[k]);
        } else {
            --offset_holds[k];
        }
        ReverbAllpass& t = tank_allpasses[k];
        t.gain = b;
        y[k] = allpass_step(t, u, t.nominal + offsets[k]);
    }

    const std::array<float, 4> h{0.5f * y[0], 0.5f * y[1], 0.5f * y[2], 0.5f * y[3]};
    const float c = feedback_decay;
    ring_write_flushed(tank_delays[0], (c * (-h[0] + h[1] + h[2] + h[3]) + a));
    ring_write_flushed(tank_delays[1], (c * (h[0] - h[1] + h[2] + h[3])));
    ring_write_flushed(tank_delays[2], (c * (h[0] + h[1] - h[2] + h[3]) + a));
    ring_write_flushed(tank_delays[3], (c * (h[0] + h[1] + h[2] - h[3])));

    const float l = allpass_step(output_allpasses[1], allpass_step(output_allpasses[0], 0.7f * (y[0] + y[1])));
    const float r = allpass_step(output_allpasses[3], allpass_step(output_allpasses[2], 0.7f * (y[2] + y[3])));
    return wet.process(l, r);
}

std::pair<float, float> DattorroReverb::process(float left, float right) {
    const auto [wl, wr] = process_wet(left, right);
    const float dry = 1.0f - dry_wet;
    return {wl * dry_wet + left * dry, wr * dry_wet + right * dry};
}

void DattorroReverb::reset() {
    started = false;
    if (std::isfinite(input_diffusion_target)) input_diffusion = input_diffusion_target;
    if (std::isfinite(tank_diffusion_target)) tank_diffusion = tank_diffusion_target;
    wet.reset();
    for (auto* group : {&input_diffusers, &tank_allpasses, &output_allpasses})
        for (ReverbAllpass& a : *group) a.line.clear();
    DelayLine::clear_groups({tank_delays, std::span(&predelay, 1)});
    damping_states.fill(0.0f);
    dc_states.fill(0.0f);
    phases = start_phases;
    offset_holds.fill(0);
}

float DattorroReverb::set_damping(float value) {
    if (std::isfinite(value)) damping = std::clamp(value, 0.0f, 0.999f);
    const float cutoff = (1.0f - damping) * 9500.0f + 1500.0f;
    const float e = std::exp(cutoff * -two_pi / sample_rate);
    damping_coefficient = 1.0f - e;
    return e;
}

void DattorroReverb::set_feedback_decay(float value) {
    if (std::isfinite(value)) feedback_decay = std::clamp(value, 0.0f, 0.999f);
}

bool DattorroReverb::is_idle() const {
    for (const auto* group : {&input_diffusers, &tank_allpasses, &output_allpasses})
        for (const ReverbAllpass& a : *group)
            if (a.line.history.nonzero != 0) return false;
    for (const DelayLine& line : tank_delays)
        if (line.history.nonzero != 0) return false;
    if (predelay.history.nonzero != 0) return false;
    for (std::size_t k = 0; k < 4; ++k)
        if (damping_states[k] != 0.0f || dc_states[k] != 0.0f) return false;
    return wet.is_silent();
}

}  // namespace velmora::fx
