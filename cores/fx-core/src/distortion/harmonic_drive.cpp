/*
 * Splits each channel into three bands, distorts every band through an oversampler, and sums the
 * bands with monitor and output gains. process() handles one frame: two envelope followers turn
 * each band's peak into a transient amount that holds back the wet share, and rings delay the dry
 * signal and that amount to line up with the oversampled one. update_parameters() changes settings
 * between frames; curve and monitor choices glide as sets of weights, while the other band values
 * apply at once. reset() clears the signal state and ends the glides, and is_idle() tells whether
 * audible state is left.
 */
#include "velmora/fx/distortion/harmonic_drive.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/distortion/shaping_curves.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

namespace {

// Positions in the value list. From first_band on, each band takes five: drive, curve, mix, level
// and protection, so band 1 starts at entry 11.
enum Value : std::size_t { low_hz, high_hz, parallel, output_db, compensation, monitor_choice, first_band };
constexpr std::size_t band_values = 5;

void check_shape(std::span<const double> v) {
    if (v.size() != HarmonicDrive::value_count) dsp::detail::stop_broken("harmonic drive descriptor shape");
}

bool differs(double a, double b) { return !(a == b); }

float power_db(float db) { return std::pow(10.0f, db / 20.0f); }

float neg_expm1_f32(double x) { return static_cast<float>(-std::expm1(x)); }

// One-hot glides: 1 for `choice`, 0 for the others (all 0 for a choice past the end).
template <std::size_t N>
void one_hot(std::array<SettlingGlide, N>& g, std::uint64_t choice, bool jump) {
    for (std::size_t j = 0; j < N; ++j) {
        // For three glides and choice 1 the targets are 0, 1, 0; without a jump the old choice
        // fades out as the new one fades in.
        g[j].target = choice == j ? 1.0 : 0.0;
        if (jump) g[j].value = g[j].target;
    }
}

// Each call moves the glides one sample on, so it has to run once per frame.
template <std::size_t N>
std::array<float, N> step_all(std::array<SettlingGlide, N>& g) {
    std::array<float, N> out{};
    for (std::size_t j = 0; j < N; ++j) out[j] = static_cast<float>(g[j].step());
    return out;
}

}  // namespace

double SettlingGlide::step() {
    value = smooth_toward(value, target, coefficient);
    // Exponential smoothing nears its target ever more slowly. The snap makes weights exactly 0
    // and 1, the values that the single-curve tests in drive_channels() compare for.
    if (std::isfinite(target) && std::fabs(value - target) < 1e-7) value = target;
    return value;
}

DriveBand DriveBand::create(float sample_rate, float drive, float curve_value, float mix_value, float level_db,
                            double protection_value, float k) {
    DriveBand b;
    b.oversamplers = {Oversampler::create(), Oversampler::create()};
    const double fs = sample_rate;
    const double c = time_coefficient(0.004, std::max(fs, 1.0));
    for (SettlingGlide& g : b.weights) g.coefficient = c;
    b.curve = whole_delay(curve_value);
    one_hot(b.weights, b.curve, true);
    b.drive_db = drive;
    b.drive_gain = power_db(drive);
    // k = 0.5 with 12 dB of drive gives -6 dB, a gain of about 0.501.
    b.compensation_gain = power_db(-k * drive);
    b.mix = mix_value;
    b.level_gain = power_db(level_db);
    b.protection = static_cast<float>(protection_value);
    // The followers have time constants of 0.6 ms and 24 ms; the offset filter's cutoff is 5 Hz, a
    // coefficient of about 0.000654 at 48000 Hz.
    b.fast_coefficient = neg_expm1_f32(-1000.0 / (0.6 * fs));
    b.slow_coefficient = neg_expm1_f32(-1000.0 / (24.0 * fs));
    b.dc_coefficient = neg_expm1_f32(-10.0 * std::numbers::pi / fs);
    return b;
}

float DriveBand::drive(Oversampler& o, float x, float g, const std::array<float, 3>& w) {
    std::array<float, 1> y{x};
    drive_channels<1>({&o}, y, g, w);
    return y[0];
}

template <std::size_t N>
void DriveBand::drive_channels(const std::array<Oversampler*, N>& o, std::array<float, N>& x, float g,
                               const std::array<float, 3>& w) {
    // With settled weights one curve is evaluated per oversampled step; during a glide, or for a
    // choice past the end, the blend below runs.
    if (w[0] == 1.0f && w[1] == 0.0f && w[2] == 0.0f)
        return Oversampler::step_channels<N>(o, x, [g](float t) { return curves::algebraic(g * t); });
    if (w[0] == 0.0f && w[1] == 1.0f && w[2] == 0.0f)
        return Oversampler::step_channels<N>(o, x, [g](float t) { return curves::cubic(g * t); });
    if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 1.0f)
        return Oversampler::step_channels<N>(o, x, [g](float t) { return curves::biased(g * t); });
    Oversampler::step_channels<N>(o, x, [g, &w](float t) {
        const float v = g * t;
        return (w[0] * curves::algebraic(v) + w[1] * curves::cubic(v)) + w[2] * curves::biased(v);
    });
}

HarmonicDrive HarmonicDrive::create(float sample_rate, std::span<const double> v) {
    check_shape(v);
    HarmonicDrive h;
    h.sample_rate = sample_rate;
    h.frequencies = Crossover::clamp_frequencies(sample_rate, v[low_hz], v[high_hz]);
    h.left = Crossover::create(sample_rate, h.frequencies);
    h.right = h.left;
    const auto k = static_cast<float>(v[compensation]);
    for (std::size_t b = 0; b < 3; ++b) {
        const std::size_t f = first_band + b * band_values;
        h.bands[b] = DriveBand::create(sample_rate, static_cast<float>(v[f]), static_cast<float>(v[f + 1]),
                                       static_cast<float>(v[f + 2]), static_cast<float>(v[f + 3]), v[f + 4], k);
    }
    const double c = time_coefficient(0.004, std::max(static_cast<double>(sample_rate), 1.0));
    for (SettlingGlide& g : h.monitor) g.coefficient = c;
    one_hot(h.monitor, whole_delay(v[monitor_choice]), true);
    h.parallel_mix = static_cast<float>(v[parallel]);
    h.output_gain = power_db(static_cast<float>(v[output_db]));
    std::copy(v.begin(), v.end(), h.values.begin());
    return h;
}

void HarmonicDrive::update_parameters(std::span<const double> v) {
    check_shape(v);
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    auto changed = [&](std::size_t i) { return differs(v[i], values[i]); };
    if (changed(low_hz) || changed(high_hz)) {
        const auto next = Crossover::clamp_frequencies(sample_rate, v[low_hz], v[high_hz]);
        // Compared after clamping, so a request that lands on the same limits does not touch the
        // filters.
        if (next != frequencies) {
            left.retune(next);
            right.retune(next);
            frequencies = next;
        }
    }
    parallel_mix = static_cast<float>(v[parallel]);
    if (changed(output_db)) output_gain = power_db(static_cast<float>(v[output_db]));
    if (changed(monitor_choice)) one_hot(monitor, whole_delay(v[monitor_choice]), false);
    const auto k = static_cast<float>(v[compensation]);
    for (std::size_t b = 0; b < 3; ++b) {
        const std::size_t f = first_band + b * band_values;
        // Compensation enters every band's gain, so changing it refreshes all three. Values are
        // compared as float, the precision the bands' settings are kept in.
        bool same = !changed(compensation);
        for (std::size_t i = f; i < f + band_values; ++i)
            same = same && static_cast<float>(v[i]) == static_cast<float>(values[i]);
        if (same) continue;
        DriveBand& band = bands[b];
        const std::uint64_t choice = whole_delay(static_cast<float>(v[f + 1]));
        if (choice != band.curve) {
            one_hot(band.weights, choice, false);
            band.curve = choice;
        }
        const auto drive = static_cast<float>(v[f]);
        if (drive != band.drive_db) {
            band.drive_gain = power_db(drive);
            band.drive_db = drive;
        }
        band.compensation_gain = power_db(-drive * k);
        band.mix = static_cast<float>(v[f + 2]);
        band.level_gain = power_db(static_cast<float>(v[f + 3]));
        band.protection = static_cast<float>(v[f + 4]);
    }
    // Stored after the loop because changed() and the band comparison need the old values.
    std::copy(v.begin(), v.end(), values.begin());
}

std::array<float, 3> HarmonicDrive::curve_weights(DriveBand& band) { return step_all(band.weights); }

std::array<float, 5> HarmonicDrive::monitor_gains() { return step_all(monitor); }

namespace {

// Low, mid and high of one channel; the low band passes the high crossover's all-pass.
std::array<float, 3> split_bands(Crossover& c, float x) {
    const Crossover::Split lower = Crossover::split(c.sections[0], c.sections[1], x);
    const Crossover::Split upper = Crossover::split(c.sections[2], c.sections[3], lower.high);
    TptSvf64& phase = c.sections[4];
    const TptSvf64::Outputs o = phase.process(lower.low);
    phase.ic1 = flush_subnormal(phase.ic1);
    phase.ic2 = flush_subnormal(phase.ic2);
    const double k = phase.k;
    // Works out to the input minus 2k * band, an all-pass; it gives the low band a phase shift
    // like the one the other two get from the second split.
    const double low = (((lower.low - k * o.band) - o.low) + o.low) - k * o.band;
    return {static_cast<float>(low), static_cast<float>(upper.low), static_cast<float>(upper.high)};
}

}  // namespace

std::pair<float, float> HarmonicDrive::process(float xl, float xr) {
    const std::uint64_t i = delay_index;
    if (i >= Oversampler::delay) [[unlikely]]
        dsp::detail::stop_broken("harmonic drive delay index outside 0..41");
    const std::array<float, 3> bl = split_bands(left, xl);
    const std::array<float, 3> br = split_bands(right, xr);
    // Taken outside the band loop: stepping per band would run the monitor glides three times as
    // fast.
    const std::array<float, 5> m = monitor_gains();
    const float pm = parallel_mix;
    std::array<float, 2> sum{};
    for (std::size_t b = 0; b < 3; ++b) {
        DriveBand& band = bands[b];
        const std::array<float, 2> x{bl[b], br[b]};
        // One peak for both channels gives them the same wet share, so protection does not shift
        // the stereo image.
        const float peak = std::fmax(std::fabs(x[0]), std::fabs(x[1]));
        band.fast = flush_subnormal(band.fast + band.fast_coefficient * (peak - band.fast));
        band.slow = flush_subnormal(band.slow + band.slow_coefficient * (peak - band.slow));
        // Reading before overwriting yields the entry from 42 frames ago, matching the
        // oversampler's delay.
        const float delayed = band.transient[i];
        band.transient[i] = band.transient_value();
        // A transient of 0.5 with protection 0.8 and mix 1 leaves a wet share of 0.6.
        const float wet_share = (1.0f - delayed * band.protection) * band.mix;
        const std::array<float, 2> dry = band.dry[i];
        band.dry[i] = x;
        const std::array<float, 3> w = curve_weights(band);
        const float solo = m[2 + b];
        std::array<float, 2> y = x;
        DriveBand::drive_channels<2>({&band.oversamplers[0], &band.oversamplers[1]}, y, band.drive_gain, w);
        for (std::size_t c = 0; c < 2; ++c) {
            if (band.dc_coefficient != 0.0f) {
                band.dc_state[c] = flush_subnormal(band.dc_state[c] + band.dc_coefficient * (y[c] - band.dc_state[c]));
                y[c] -= band.dc_state[c];
            } else {
                band.dc_state[c] = 0.0f;
            }
            // y = 0.8, compensation 0.5, dry 0.2, share 0.5 and level 1 give (0.4 - 0.2) * 0.5 +
            // 0.2 = 0.3.
            y[c] = ((y[c] * band.compensation_gain - dry[c]) * wet_share + dry[c]) * band.level_gain;
            const float d = y[c] - dry[c];
            const float out = dry[c] + pm * d;
            // m[0] passes the full mix, m[1] the difference from the dry signal and m[2 + b] one
            // band. Following the numbers above with pm = 0.5: d = 0.1, out = 0.25 and the
            // difference share is 0.05.
            sum[c] += (pm * d) * m[1] + (solo + m[0]) * out;
        }
    }
    // Advanced once all three bands have used slot i; it wraps from 41 to 0.
    delay_index = i + 1 == Oversampler::delay ? 0 : i + 1;
    return {sum[0] * output_gain, sum[1] * output_gain};
}

// Settings and gains stay; a curve or monitor glide in progress is cut short.
void HarmonicDrive::reset() {
    left.clear();
    right.clear();
    for (DriveBand& b : bands) {
        b.fast = b.slow = 0.0f;
        b.dc_state = {};
        for (Oversampler& o : b.oversamplers) o.reset();
        b.dry = {};
        b.transient = {};
        for (SettlingGlide& g : b.weights) g.snap();
    }
    for (SettlingGlide& g : monitor) g.snap();
    delay_index = 0;
}

// Followers and the transient ring are left out: they shape the wet share and cannot make sound
// from silence.
bool HarmonicDrive::is_idle() const {
    if (!left.is_idle() || !right.is_idle()) return false;
    for (const DriveBand& b : bands) {
        if (b.dc_state[0] != 0.0f || b.dc_state[1] != 0.0f) return false;
        for (const Oversampler& o : b.oversamplers)
            if (!o.is_idle()) return false;
        for (const auto& pair : b.dry)
            if (pair[0] != 0.0f || pair[1] != 0.0f) return false;
    }
    return true;
}

}  // namespace velmora::fx
