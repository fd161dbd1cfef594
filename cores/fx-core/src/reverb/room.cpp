/*
 * Runs a stereo reverb in two modes on one set of eighteen delay lines. RoomLayout turns a sample
 * rate into line lengths and byte counts, Room::create allocates from that plan, and AcousticRoom
 * sets up the same Room with mode 1, extra parameters and crossfades. A frame goes through low
 * cut, predelay, early taps and diffusers into an eight-line feedback network, then through high
 * cut and the dry/wet mix. Settings sit in values and are read while audio runs; update_decay
 * refreshes the costlier coefficients at a slower rate. reset clears the signal state, which is
 * the condition is_idle tests.
 */
#include "velmora/fx/reverb/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "history/line_reads.hpp"

namespace velmora::fx {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// The natural log of a 60 dB amplitude ratio: a gain of exp(-ln_1000 * t / rt60) for each pass of
// t seconds loses 60 dB in rt60 seconds.
constexpr double ln_1000 = 6.907755278982137;
// Below this limit a length times four bytes stays under 2^63, so the multiplication in
// RoomLayout::create cannot wrap.
constexpr std::uint64_t longest_length = std::uint64_t{1} << 61;  // exclusive
constexpr float inv_sqrt8 = 0.35355338f;

// Row c belongs to channel c. RoomLayout::create reserves 54.6 and 63.4 ms, twice the longest tap
// of each row, so the plan covers sizes up to 2; a longer tap needs a longer line there.
constexpr std::array<std::array<double, 4>, 2> tap_ms{{{3.7, 8.6, 16.1, 27.3}, {4.9, 10.1, 19.8, 31.7}}};
constexpr std::array<float, 4> tap_gain{0.57f, -0.29f, 0.22f, 0.15f};
// The first three belong to the left channel and the last three to the right; diffuse indexes them
// as 3 * c + j.
constexpr std::array<double, 6> diffuser_ms{2.31, 4.93, 8.17, 2.83, 5.59, 9.71};
constexpr std::array<float, 3> diffuser_coefficient{0.71f, -0.67f, 0.64f};
// The last entry has to stay the longest, because process_room derives its size step from entry 7.
constexpr std::array<double, 8> fdn_ms{21.48, 25.77, 31.23, 36.1, 41.65, 48.73, 55.9, 62.98};
// Four plus and four minus signs: a signal equal on all eight lines adds up in the left sum and
// cancels in the right one.
constexpr std::array<float, 8> right_sign{1, -1, 1, -1, -1, 1, -1, 1};
// Lines 0, 2, 5, 7 take the mid of the diffused input, the others its side.
constexpr std::array<bool, 8> takes_mid{true, false, true, false, false, true, false, true};
// Acoustic cross reflections: the left output reads the right line and the other way round.
constexpr std::array<std::array<double, 2>, 2> cross_ms{{{7.9, 15.6}, {9.1, 20.6}}};
constexpr std::array<float, 2> cross_gain{0.24f, -0.12f};

// Slots of the room's comparison list.
enum Applied : std::size_t { ARt60, ASize, ARatio, ACrossover, ALowCut, AHighCut, ABassRatio, ABassCrossover };

// Rounds up and adds three spare samples, which leaves room for the neighbours an interpolated
// read needs. 250 ms at 48 kHz gives 12000 + 3 = 12003.
std::uint64_t line_length(double ms, double fs) { return static_cast<std::uint64_t>(std::ceil(ms * fs / 1000.0)) + 3; }

double rate_of(float sample_rate) {
    return std::isfinite(sample_rate) ? std::clamp(static_cast<double>(sample_rate), 8000.0, 384000.0) : 48000.0;
}

// The exact −3 dB one-pole form; frequencies above Nyquist would fold back, so they stop there.
float one_pole_exact(double hz, double fs) {
    // d equals 1 - cos(2 pi hz / fs). Taking it from the half angle avoids a subtraction of nearly
    // equal numbers at low frequencies. At Nyquist d is 2 and the coefficient is sqrt(8) - 2 =
    // 0.828.
    const double s = std::sin(std::numbers::pi * std::min(hz, 0.5 * fs) / fs);
    const double d = 2.0 * s * s;
    return static_cast<float>(std::sqrt((d + 2.0) * d) - d);
}

// The trapezoidal one-pole g / (1 + g), kept just below Nyquist where tan has its pole.
float one_pole_tpt(double hz, double fs) {
    // A quarter of the sample rate gives g = 1 and a coefficient of 0.5.
    const double g = std::tan(std::numbers::pi * std::min(hz, 0.499 * fs) / fs);
    return static_cast<float>(g / (1.0 + g));
}

double step_toward(double current, double target, double step) {
    const double d = target - current;
    // Landing exactly on the target keeps the glide from overshooting and then swinging around it.
    if (std::fabs(d) <= step) return target;
    return d > 0.0 ? current + step : current - step;
}

// Mid/side width: the side is scaled by w, the mid stays.
std::pair<float, float> widen(float l, float r, float w) {
    const float mid = (l + r) * 0.5f;
    const float side = w * (l - r) * 0.5f;
    return {mid + side, mid - side};
}

// A non-finite input reaches the wet path as silence, so it cannot poison the network.
float wet_input(float x) { return std::isfinite(x) ? x : 0.0f; }

float smoothstep(const RoomCrossfade& f) {
    const double s = static_cast<double>(f.position) / static_cast<double>(f.length);
    return static_cast<float>(s * s * (3.0 - 2.0 * s));
}

struct FadeStep {
    bool running = false;
    float mix = 1.0f;
};

// Starts a resting crossfade toward a new target and advances a running one; a change during a
// run waits for its end.
FadeStep advance(RoomCrossfade& f, double target) {
    if (!f.running() && target != f.to) {
        // The old target is where the last fade ended, so the new fade begins without a jump.
        f.from = f.to;
        f.to = target;
        f.position = 0;
    }
    if (!f.running()) return {};
    // The mix is taken before the position moves, so the first frame of a fade returns 0 and still
    // sounds wholly like the old setting. The position is 1 afterwards, which process_acoustic
    // uses to spot that frame.
    const float mix = smoothstep(f);
    ++f.position;
    return {true, mix};
}

// The reads of one delay line with the range checked once per read instead of once per sample;
// the same arithmetic as DelayLine's reads.

// The N lines from `first` on, made as one history set from the layout's lengths and bytes.
template <std::size_t N>
void make_lines(std::array<DelayLine, 18>& lines, const RoomLayout& layout, std::size_t first) {
    const auto n = layout.lengths();
    std::array<std::pair<std::uint64_t, std::uint64_t>, N> planned{};
    for (std::size_t k = 0; k < N; ++k) planned[k] = {n[first + k], layout.history_bytes[first + k]};
    auto made = DelayLine::over(HistorySet<N>::zeroed(planned));
    std::move(made.begin(), made.end(), lines.begin() + static_cast<std::ptrdiff_t>(first));
}
}  // namespace

std::array<std::uint64_t, 8> RoomLayout::fdn_lines(double fs) {
    std::array<std::uint64_t, 8> n{};
    // Twice the base delay covers a size of 2, and the added 2 ms leaves room for the modulation
    // offset. 62.98 ms becomes 127.96 ms, or 6143 + 3 = 6146 samples at 48 kHz.
    for (std::size_t i = 0; i < 8; ++i) n[i] = line_length(fdn_ms[i] * 2.0 + 2.0, fs);
    return n;
}

std::array<std::uint64_t, 6> RoomLayout::diffuser_lines(double fs) {
    std::array<std::uint64_t, 6> n{};
    for (std::size_t i = 0; i < 6; ++i) n[i] = line_length(diffuser_ms[i], fs);
    return n;
}

// Fixes the line order for the whole room: 0-1 predelay, 2-3 early, 4-9 diffusers, 10-17 feedback
// network. make_lines places the lines by these indices and the frame code addresses them with the
// same constant offsets, so a change here must be made there too.
std::array<std::uint64_t, 18> RoomLayout::lengths() const {
    std::array<std::uint64_t, 18> n{};
    std::copy(predelays.begin(), predelays.end(), n.begin());
    std::copy(early.begin(), early.end(), n.begin() + 2);
    std::copy(diffusers.begin(), diffusers.end(), n.begin() + 4);
    std::copy(fdn.begin(), fdn.end(), n.begin() + 10);
    return n;
}

std::expected<RoomLayout, RoomLayoutError> RoomLayout::create(float sample_rate) {
    RoomLayout l;
    const double fs = rate_of(sample_rate);
    l.sample_rate = fs;
    l.predelays = {line_length(250.0, fs), line_length(250.0, fs)};
    l.early = {line_length(54.6, fs), line_length(63.4, fs)};
    l.diffusers = diffuser_lines(fs);
    l.fdn = fdn_lines(fs);
    const auto n = l.lengths();
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (n[i] >= longest_length) return std::unexpected(RoomLayoutError::Unaddressable);
        l.history_bytes[i] = n[i] * 4;
        // Each history may fit on its own while the sum does not, so the running total needs its
        // own overflow check.
        if (__builtin_add_overflow(l.total.bytes, l.history_bytes[i], &l.total.bytes))
            return std::unexpected(RoomLayoutError::Unaddressable);
        if (n[i] > 0) ++l.total.histories;
    }
    return l;
}

Room Room::create(const RoomLayout& layout, std::span<const double> values) {
    if (values.size() != SlotCount) dsp::detail::stop_broken("room descriptor shape");
    Room r;
    // Predelays and early reflections, the diffusers, the FDN.
    make_lines<4>(r.lines, layout, 0);
    make_lines<6>(r.lines, layout, 4);
    make_lines<8>(r.lines, layout, 10);
    const double fs = layout.sample_rate;
    r.sample_rate = fs;
    r.samples_per_ms = fs / 1000.0;
    // Base delays are kept in samples at size 1; the size is multiplied in at read time.
    for (std::size_t i = 0; i < 8; ++i) r.fdn_base[i] = fdn_ms[i] * r.samples_per_ms;
    for (std::size_t i = 0; i < 6; ++i) r.diffuser_delay[i] = diffuser_ms[i] * r.samples_per_ms;
    std::copy(values.begin(), values.end(), r.values.begin());
    r.predelay = r.values[PredelayMs] * r.samples_per_ms;
    r.size = r.values[Size];
    r.countdown = 0;
    // 24 frames at 48 kHz, about 2000 refreshes a second. The lowest accepted rate of 8000 gives
    // 4, so the reload is never zero and the decrement in process cannot wrap.
    r.reload = static_cast<std::uint32_t>(std::floor(fs / 2000.0));
    // NaN compares unequal to everything, so the first update_decay cannot take its early return.
    r.applied.fill(std::numeric_limits<double>::quiet_NaN());
    r.update_decay();
    return r;
}

void Room::update_decay() {
    const double fs = sample_rate;
    // Holds all the inputs of the coefficients below, in the order of Applied. It takes the moving
    // size instead of values[Size], so the loop gains follow the delays during a size change.
    std::array<double, 8> now{values[Rt60], size, values[HighRatio], values[CrossoverHz], values[LowCutHz],
                              values[HighCutHz], 0.0, 0.0};
    if (mode == 1) {
        now[ABassRatio] = acoustic.bass_decay_ratio;
        now[ABassCrossover] = acoustic.bass_crossover_hz;
    }
    bool same = true;
    for (std::size_t i = 0; i < now.size(); ++i) same = same && now[i] == applied[i];
    if (same) return;
    applied = now;

    // 0 Hz gives a coefficient of exactly 0, which Frame::low_cut treats as switched off.
    low_cut_coefficient = static_cast<float>(-std::expm1(-two_pi * now[ALowCut] / fs));
    high_cut_coefficient = one_pole_exact(now[AHighCut], fs);
    const double rt60 = now[ARt60];
    if (mode == 0) {
        crossover_coefficient = one_pole_exact(now[ACrossover], fs);
        for (std::size_t i = 0; i < 8; ++i) {
            // The log gain for one pass through line i. With 62.98 ms, size 1 and an rt60 of 2 s,
            // k is -0.2175 and the low gain 0.8045; a high ratio of 0.5 doubles k and gives 0.647.
            const double k = -ln_1000 * fdn_ms[i] * now[ASize] * 0.001 / rt60;
            const auto low = static_cast<float>(std::exp(k));
            const auto high = static_cast<float>(std::exp(k / now[ARatio]));
            // Stored as a difference so that process_room gets by with one low-pass: lows end up
            // with gain low, highs with gain high.
            decay_gains[i] = {low - high, high};
        }
        return;
    }
    bass_coefficient = one_pole_tpt(now[ABassCrossover], fs);
    treble_coefficient = one_pole_tpt(now[ACrossover], fs);
    for (std::size_t i = 0; i < 8; ++i) {
        // Acoustic mode reads its lines at whole-sample delays, so the gain is worked out for the
        // rounded length. 21.48 ms at 48 kHz is 1031.04 samples and counts as 1031.
        const double samples = std::round(fdn_ms[i] * now[ASize] * fs * 0.001);
        const double k = -ln_1000 * (samples / fs) / rt60;
        band_gains[i] = {static_cast<float>(std::exp(k / now[ABassRatio])), static_cast<float>(std::exp(k)),
                         static_cast<float>(std::exp(k / now[ARatio]))};
    }
}

std::pair<float, float> Room::process(float left, float right) {
    if (countdown == 0) {
        update_decay();
        // Between refreshes the pairs are only rotated; setting them again from the phases removes
        // the rounding error that builds up.
        lfo1 = {std::sin(two_pi * phase1), std::cos(two_pi * phase1)};
        lfo2 = {std::sin(two_pi * phase2), std::cos(two_pi * phase2)};
        countdown = reload;
    }
    --countdown;
    return mode == 0 ? process_room(left, right) : process_acoustic(left, right);
}

namespace {

// The frame's work shared by both modes, on the Room's own members.
struct Frame {
    Room& r;

    // Wet low cut of channel c.
    float low_cut(std::size_t c, float x) {
        const float k = r.low_cut_coefficient;
        float& s = r.low_cut_state[c];
        // Clearing the state while the cut is off lets it start from rest when it is switched on
        // again.
        if (k == 0.0f) {
            s = 0.0f;
            return x;
        }
        // The state is a one-pole low-pass, and subtracting it from the input leaves the
        // high-pass.
        s = flush_subnormal(s + k * (x - s));
        return x - s;
    }

    // Own early taps of channel c at one size.
    float early_at(std::size_t c, double size) const {
        const LineReader line(r.lines[2 + c]);
        const double per_ms = size * r.samples_per_ms;
        float e = 0.0f;
        for (std::size_t j = 0; j < 4; ++j) e += tap_gain[j] * line.cubic(tap_ms[c][j] * per_ms);
        return e;
    }

    // Cross taps of output side c, read on the opposite line.
    float cross_at(std::size_t c, double size) const {
        const LineReader line(r.lines[2 + (1 - c)]);
        const double per_ms = size * r.samples_per_ms;
        return cross_gain[0] * line.cubic(cross_ms[c][0] * per_ms) + cross_gain[1] * line.cubic(cross_ms[c][1] * per_ms);
    }

    // The three all-pass diffusers of channel c, blended with the input by the diffusion.
    float diffuse(std::size_t c, float p) {
        const auto amount = static_cast<float>(r.values[Room::Diffusion]);
        float y = p;
        for (std::size_t j = 0; j < 3; ++j) {
            DelayLine& line = r.lines[4 + 3 * c + j];
            const float d = LineReader(line).linear(r.diffuser_delay[3 * c + j]);
            const float g = diffuser_coefficient[j] * amount;
            // One all-pass stage: the line stores v = y + g * d and the stage gives d - g * v. The
            // line has to be read before v is pushed.
            const float v = flush_subnormal(y + g * d);
            push(line, v);
            y = d - g * v;
        }
        // The amount scales both the coefficients and this blend. At 0 the input passes unchanged,
        // yet the lines are still fed, so they hold recent signal when diffusion is turned up.
        return p + amount * (y - p);
    }

    // Both LFOs: the eight line offsets in samples.
    std::array<double, 8> offsets() {
        const double rate = r.values[Room::ModRateHz] / r.sample_rate;
        const auto [m1, c1] = r.lfo1;
        r.phase1 += rate;
        // One subtraction is enough only while the step stays below a full cycle per frame.
        if (r.phase1 >= 1.0) r.phase1 -= 1.0;
        r.phase2 += 1.317 * rate;
        if (r.phase2 >= 1.0) r.phase2 -= 1.0;
        rotate(r.lfo1, two_pi * rate);
        rotate(r.lfo2, two_pi * 1.317 * rate);
        const auto [m2, c2] = r.lfo2;
        const double depth = r.values[Room::ModDepthMs] * r.samples_per_ms;
        // Each oscillator drives four lines a quarter cycle apart, so the four offsets of a group
        // add up to zero and the mean delay stays put.
        return {m1 * depth, -c1 * depth, -m1 * depth, c1 * depth, m2 * depth, -c2 * depth, -m2 * depth, c2 * depth};
    }

    // (sin, cos) advanced by a small angle; the series is exact in f64 below 0.01 rad.
    static void rotate(std::array<double, 2>& sc, double a) {
        double s = 0.0, c = 1.0;
        // At 48 kHz the series covers oscillator rates up to about 76 Hz.
        if (a < 0.01) {
            const double a2 = a * a;
            s = a * (1.0 - a2 / 6.0 * (1.0 - a2 / 20.0 * (1.0 - a2 / 42.0)));
            c = 1.0 - a2 / 2.0 * (1.0 - a2 / 12.0 * (1.0 - a2 / 30.0));
        } else {
            s = std::sin(a);
            c = std::cos(a);
        }
        // The right side is built in full before the assignment, so both results use the old sine
        // and cosine.
        sc = {sc[0] * c + sc[1] * s, sc[1] * c - sc[0] * s};
    }

    // Mixes the damped line outputs and writes them back with the diffused input.
    void feed(std::array<float, 8>& y, float ql, float qr) {
        const float u = (ql + qr) * inv_sqrt8 * 0.67f;
        const float w = (ql - qr) * inv_sqrt8 * 0.67f;
        // With the 1/sqrt(8) factor below, an unscaled eight-point Hadamard mix is orthonormal. It
        // then neither adds nor removes energy, which leaves the decay to the gains already
        // applied to y.
        hadamard8(y);
        for (std::size_t i = 0; i < 8; ++i) push(r.lines[10 + i], flush_subnormal(y[i] * inv_sqrt8 + (takes_mid[i] ? u : w)));
    }

    std::pair<float, float> high_cut(float l, float rr) {
        const float k = r.high_cut_coefficient;
        r.high_cut_state[0] = flush_subnormal(r.high_cut_state[0] + k * (l - r.high_cut_state[0]));
        r.high_cut_state[1] = flush_subnormal(r.high_cut_state[1] + k * (rr - r.high_cut_state[1]));
        return {r.high_cut_state[0], r.high_cut_state[1]};
    }
};

}  // namespace

std::pair<float, float> Room::process_room(float left, float right) {
    Frame f{*this};
    // The predelay glides by at most 0.45 samples a frame, so a change of 4800 samples takes about
    // 10667 frames.
    predelay = step_toward(predelay, values[PredelayMs] * samples_per_ms, 0.45);
    // The step is chosen so that the longest line's delay moves by a quarter sample a frame; the
    // shorter lines move less.
    size = step_toward(size, values[Size], 0.25 / (fdn_ms[7] * samples_per_ms));

    const std::array<float, 2> in{left, right};
    std::array<float, 2> early{}, q{};
    for (std::size_t c = 0; c < 2; ++c) {
        const float x = f.low_cut(c, wet_input(in[c]));
        DelayLine& pre = lines[c];
        // x goes into the read as an argument because it is pushed only afterwards.
        const float p = pre.read_fractional(x, predelay);
        push(pre, flush_subnormal(x));
        early[c] = f.early_at(c, size);
        push(lines[2 + c], p);
        q[c] = f.diffuse(c, p);
    }

    const auto offset = f.offsets();
    std::array<float, 8> y{};
    float late_l = 0.0f, late_r = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) {
        const float read = LineReader(lines[10 + i]).linear(offset[i] + fdn_base[i] * size);
        damping[i] = flush_subnormal(damping[i] + crossover_coefficient * (read - damping[i]));
        y[i] = decay_gains[i][1] * read + decay_gains[i][0] * damping[i];
        // The late sums take the raw line output, before damping and decay gain; y feeds only the
        // loop.
        late_l += read;
        late_r += right_sign[i] * read;
    }
    // The write-back waits until all eight lines are read, because the mix needs every output.
    f.feed(y, q[0], q[1]);

    const auto b = static_cast<float>(values[Balance]);
    const auto [wl, wr] = f.high_cut(early[0] * (1.0f - b) + late_l * inv_sqrt8 * b,
                                     early[1] * (1.0f - b) + late_r * inv_sqrt8 * b);
    const auto m = static_cast<float>(values[DryWet]);
    // The return comes after all state has advanced, so the tail stays current while the mix is at
    // zero, and the input then passes bit for bit.
    if (m == 0.0f) return {left, right};
    const auto width = static_cast<float>(values[Width]);
    const auto [ol, orr] = width != 1.0f ? widen(wl, wr, width) : std::pair{wl, wr};
    return {left * (1.0f - m) + ol * m, right * (1.0f - m) + orr * m};
}

std::pair<float, float> Room::process_acoustic(float left, float right) {
    Frame f{*this};
    const auto [pre_running, pre_mix] = advance(predelay_fade, values[PredelayMs] * samples_per_ms);
    const auto [size_running, size_mix] = advance(size_fade, values[Size]);
    // from and to have just changed on the first frame of a fade, so the rounded delays must be
    // renewed before the lines are read.
    if (size_running && size_fade.position == 1) set_whole_delays();
    predelay = predelay_fade.to;
    // Only update_decay sees this interpolated size; the reads below use the two ends of the fade
    // and blend their outputs.
    size = size_running ? size_fade.from + size_mix * (size_fade.to - size_fade.from) : size_fade.to;

    const std::array<float, 2> in{left, right};
    std::array<float, 2> p{};
    for (std::size_t c = 0; c < 2; ++c) {
        const float x = f.low_cut(c, wet_input(in[c]));
        DelayLine& pre = lines[c];
        p[c] = pre.read_fractional(x, predelay_fade.to);
        // Blending two fixed taps avoids the pitch bend that a gliding read position causes.
        if (pre_running) {
            const float a = pre.read_fractional(x, predelay_fade.from);
            p[c] = a + pre_mix * (p[c] - a);
        }
        push(pre, flush_subnormal(x));
    }
    // Every early tap, own and cross, reads before either line takes this frame's sample.
    std::array<float, 2> early{};
    for (std::size_t c = 0; c < 2; ++c) {
        float own = f.early_at(c, size_fade.to), cross = f.cross_at(c, size_fade.to);
        if (size_running) {
            const float own_from = f.early_at(c, size_fade.from), cross_from = f.cross_at(c, size_fade.from);
            own = own_from + size_mix * (own - own_from);
            cross = cross_from + size_mix * (cross - cross_from);
        }
        early[c] = cross + 0.89f * own;
    }
    std::array<float, 2> q{};
    for (std::size_t c = 0; c < 2; ++c) {
        push(lines[2 + c], p[c]);
        q[c] = f.diffuse(c, p[c]);
    }

    const auto offset = f.offsets();
    std::array<float, 8> y{};
    float late_l = 0.0f, late_r = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) {
        const LineReader line(lines[10 + i]);
        auto read_at = [&](double whole) {
            // With no offset, as at zero modulation depth, the sample is read directly without
            // interpolation.
            return offset[i] == 0.0 ? line.at_checked(whole_delay(whole)) : line.cubic(offset[i] + whole);
        };
        float read = read_at(fdn_whole_to[i]);
        if (size_running) {
            const float a = read_at(fdn_whole_from[i]);
            read = a + size_mix * (read - a);
        }
        const std::array<float, 2> k{bass_coefficient, treble_coefficient};
        std::array<float, 2> low{};
        // Two trapezoidal one-poles run on the same input. The state takes v twice, once for the
        // output and once for the update, which belongs to this form.
        for (std::size_t band = 0; band < 2; ++band) {
            float& s = band_states[i][band];
            const float v = k[band] * (read - s);
            low[band] = s + v;
            s = flush_subnormal(low[band] + v);
        }
        const auto& g = band_gains[i];
        // Lows pass both filters and sum to g[0], mids pass only the treble one and get g[1],
        // highs pass neither and keep g[2].
        y[i] = g[2] * read + (g[1] - g[2]) * low[1] + (g[0] - g[1]) * low[0];
        late_l += read;
        late_r += right_sign[i] * read;
    }
    f.feed(y, q[0], q[1]);

    float el = early[0], er = early[1];
    const auto wr = static_cast<float>(acoustic.reflection_width);
    if (wr != 1.0f) std::tie(el, er) = widen(el, er, wr);
    float ll = late_l * inv_sqrt8, lr = late_r * inv_sqrt8;
    const auto wt = static_cast<float>(values[Width]);
    if (wt != 1.0f) std::tie(ll, lr) = widen(ll, lr, wt);
    const auto b = static_cast<float>(values[Balance]);
    auto [ol, orr] = f.high_cut(el * (1.0f - b) + ll * b, er * (1.0f - b) + lr * b);

    // fmax drops a NaN level; an infinite one gives x = 1.
    const float level = std::fmax(std::fabs(left), std::fabs(right));
    // Squeezes the input level into 0 to 1: a level of 0.125 gives 0.5 and a level of 1 gives
    // 0.889.
    const float x = std::isfinite(level) ? level / (level + 0.125f) : (std::isnan(level) ? 0.0f : 1.0f);
    const float k = x > ducking_envelope ? ducking_attack : ducking_recovery;
    ducking_envelope = flush_subnormal(ducking_envelope + k * (x - ducking_envelope));
    // With the envelope at 1 this is the full ducking depth: for 6 dB the range is 0.995 and the
    // gain 0.501.
    const float duck = 1.0f / (1.0f + ducking_envelope * ducking_range);
    ol *= duck;
    orr *= duck;

    const auto m = static_cast<float>(values[DryWet]);
    if (m == 0.0f) return {left, right};
    return {left * (1.0f - m) + ol * m, right * (1.0f - m) + orr * m};
}

void Room::set_whole_delays() {
    for (std::size_t i = 0; i < 8; ++i) {
        fdn_whole_from[i] = std::round(fdn_base[i] * size_fade.from);
        fdn_whole_to[i] = std::round(fdn_base[i] * size_fade.to);
    }
}

void Room::reset() {
    const std::span<DelayLine> all(lines);
    DelayLine::clear_groups({all.subspan(0, 2), all.subspan(2, 2), all.subspan(4, 6), all.subspan(10, 8)});
    low_cut_state = {};
    high_cut_state = {};
    damping = {};
    phase1 = phase2 = 0.0;
    // Sine and cosine at phase zero, in step with the phases cleared above.
    lfo1 = lfo2 = {0.0, 1.0};
    predelay = values[PredelayMs] * samples_per_ms;
    size = values[Size];
    // Makes the next process call refresh the decay gains for the size that was just snapped to
    // its target.
    countdown = 0;
    if (mode == 1) {
        predelay_fade.rest_at(predelay);
        size_fade.rest_at(size);
        set_whole_delays();
        ducking_envelope = 0.0f;
        band_states = {};
    }
}

// Compares with exact zero, which decaying states do reach because they are flushed once
// subnormal. The oscillators and the ducking envelope are left out, as they make no sound without
// a signal.
bool Room::is_idle() const {
    for (const DelayLine& line : lines)
        if (line.history.nonzero != 0) return false;
    const auto zero = [](float v) { return v == 0.0f; };
    if (!std::all_of(low_cut_state.begin(), low_cut_state.end(), zero) ||
        !std::all_of(high_cut_state.begin(), high_cut_state.end(), zero) ||
        !std::all_of(damping.begin(), damping.end(), zero))
        return false;
    for (const auto& s : band_states)
        if (!zero(s[0]) || !zero(s[1])) return false;
    return true;
}

std::array<double, Room::SlotCount> AcousticRoom::room_slots(std::span<const double> v) {
    if (v.size() != 18) dsp::detail::stop_broken("acoustic room descriptor shape");
    // Sorts thirteen of the eighteen values into Room's slot order; apply_acoustic takes the other
    // five, at 4, 10, 11, 16 and 17.
    return {v[0], v[2], v[1], v[3], v[6], v[5], v[12], v[13], v[14], v[15], v[7], v[8], v[9]};
}

namespace {

void apply_acoustic(Room& r, std::span<const double> v) {
    r.acoustic = {v[4], v[10], v[11], v[16], v[17]};
    // The cached depth and recovery spare a pow and an expm1 on a transfer that leaves them
    // unchanged.
    if (v[16] != r.applied_ducking_depth) {
        r.applied_ducking_depth = v[16];
        r.ducking_range = static_cast<float>(std::pow(10.0, v[16] / 20.0) - 1.0);
    }
    if (v[17] != r.applied_ducking_recovery) {
        r.applied_ducking_recovery = v[17];
        r.ducking_recovery = static_cast<float>(-std::expm1(-1000.0 / (v[17] * r.sample_rate)));
    }
}

}  // namespace

Room AcousticRoom::create(const RoomLayout& layout, std::span<const double> values) {
    const auto slots = room_slots(values);
    Room r = Room::create(layout, slots);
    r.mode = 1;
    // A fade lasts 24 ms, which is 1152 frames at 48 kHz.
    const auto length = static_cast<std::uint64_t>(std::round(0.024 * r.sample_rate));
    r.predelay_fade.length = r.size_fade.length = length;
    r.predelay_fade.rest_at(r.predelay);
    r.size_fade.rest_at(r.size);
    r.set_whole_delays();
    r.ducking_attack = static_cast<float>(-std::expm1(-1000.0 / (6.0 * r.sample_rate)));
    apply_acoustic(r, values);
    // Room::create has already filled the list in mode 0. Clearing it forces the mode 1 gains to
    // be computed, and apply_acoustic has to run first because they use the bass settings.
    r.applied.fill(std::numeric_limits<double>::quiet_NaN());
    r.update_decay();
    return r;
}

void AcousticRoom::transfer(Room& room, std::span<const double> values) {
    if (room.mode != 1) dsp::detail::stop_broken("acoustic room");
    const auto slots = room_slots(values);
    // No state is touched here: the fades notice new targets on the next frame, and the decay
    // gains follow at the next refresh.
    std::copy(slots.begin(), slots.end(), room.values.begin());
    apply_acoustic(room, values);
}

}  // namespace velmora::fx
