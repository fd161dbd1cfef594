/*
 * Folds a signal against a threshold with a triangle-shaped curve and reduces aliasing by
 * averaging the curve between successive samples. render adds the modulation inputs to the
 * controls, normalises the sample, takes the mean from wavefold::mean_fold and mixes it with a dry
 * path. The previous input and previous normalised value carry over between calls, so samples must
 * be rendered in order.
 */
#include "velmora/synth/modular/nodes/wavefolder_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

void require(std::size_t in, std::size_t c, std::size_t out) noexcept {
    if (in < WavefolderNode::inputs || c < WavefolderNode::controls - 1) fatal("index out of bounds: wavefolder slots");
    if (out != WavefolderNode::outputs) fatal("length mismatch: wavefolder outputs");
}

// +1 where the fold rises: q in [-1, 1) or outside [-3, 3).
double slope_at(double q) noexcept { return (q >= -1.0 && q < 1.0) || q < -3.0 || q >= 3.0 ? 1.0 : -1.0; }

// The fold of q = fmod(x, 4), which lies in (-4, 4).
double fold_reduced(double q) noexcept {
    if (q >= 3.0) return q - 4.0;
    if (q >= 1.0) return 2.0 - q;
    if (q >= -1.0) return q;
    if (q >= -3.0) return -2.0 - q;
    return q + 4.0;
}

}  // namespace

namespace wavefold {

// The curve has period 4 and stays within -1..1: 1.5 folds back to 0.5, and 3 to -1.
double fold(double x) noexcept { return fold_reduced(std::fmod(x, 4.0)); }

// The integral of fold from zero. It is even because fold is odd, which is why the absolute value
// suffices, and its pieces meet at 0.5 for y = 1 and y = 3.
double antiderivative(double x) noexcept {
    const double y = std::fabs(std::fmod(x, 4.0));
    if (y <= 1.0) return 0.5 * y * y;
    if (y <= 3.0) return 1.0 - 0.5 * (y - 2.0) * (y - 2.0);
    return 0.5 * (y - 4.0) * (y - 4.0);
}

// Averages fold between h and t in either order. From 0.5 to 1.5 the rising and falling halves
// contribute 0.375 each, giving 0.75.
double mean_fold(double h, double t) noexcept {
    if (t == h) return std::isfinite(t) ? fold(t) : 0.0;
    const double lo = std::min(h, t), hi = std::max(h, t), span = hi - lo;
    // The difference quotient is kept for wide spans; over a short one, subtracting two nearly
    // equal integrals would lose precision.
    if (span >= 2.0) return (antiderivative(hi) - antiderivative(lo)) / span;
    // Less than half a period: at most one corner lies between lo and hi.
    const double q = std::fmod(lo, 4.0);
    // For q in [3, 4) the next corner is at 5, one period above the corner at 1.
    double corner = 5.0;
    for (double c : {-3.0, -1.0, 1.0, 3.0}) {
        if (c > q) {
            corner = c;
            break;
        }
    }
    const double g = corner - q, s = slope_at(q), v = std::isfinite(lo) ? fold_reduced(q) : 0.0;
    // Without a corner the curve is a straight line, so its mean is its value at the midpoint.
    if (span <= g) return v + 0.5 * s * span;
    // The fold at the corner equals s; past it the slope turns.
    const double rest = span - g;
    return (g / span) * (v + 0.5 * s * g) + (rest / span) * (s - 0.5 * s * rest);
}

}  // namespace wavefold

WavefolderSettings WavefolderNode::settings_from(std::span<const float> c, std::span<const float> in) noexcept {
    // Inputs 1 to 4 modulate controls 0 to 3. Sanitising comes after the sums, so modulation
    // cannot bypass it.
    return WavefolderSettings::sanitize({c[0] + in[1], c[1] + in[2], c[2] + in[3], c[3] + in[4], c[4], c[5]});
}

WavefolderNode WavefolderNode::make(std::span<const float> c) noexcept {
    // One control fewer is enough here, since c[6] is read only by note_start.
    if (c.size() < controls - 1) fatal("index out of bounds: wavefolder slots");
    WavefolderNode n;
    n.settings = WavefolderSettings::sanitize({c[0], c[1], c[2], c[3], c[4], c[5]});
    return n;
}

void WavefolderNode::render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept {
    require(in.size(), c.size(), out.size());
    const bool high = in[5] >= 0.5f;
    // A rising trigger clears the history before it is used, so this sample is averaged from zero.
    if (high && trigger_level == 0) previous_input = previous_normalised = 0.0;
    trigger_level = high ? 1 : 0;
    settings = settings_from(c, in);
    const WavefolderSettings& s = settings;

    const double x = std::isfinite(in[0]) ? static_cast<double>(in[0]) : 0.0;
    const double threshold = s.fold_threshold;
    // Dividing by the threshold places the first corners at -1 and 1; multiplying e by it below
    // restores the scale.
    const double t = (static_cast<double>(s.input_bias) + static_cast<double>(s.fold_drive) * x) / threshold;
    const double e = wavefold::mean_fold(previous_normalised, t);
    // The dry path averages the same two samples, giving it the half-sample delay of the folded
    // path so that the two mix in step.
    const double dry = (previous_input + x) * 0.5;
    previous_input = x;
    previous_normalised = t;

    const double folded = e * threshold;
    const double mix = s.dry_folded_mix;
    const double mixed = static_cast<double>(s.output_offset) +
                         static_cast<double>(s.output_gain) * ((1.0 - mix) * dry + mix * folded);
    constexpr double largest = std::numeric_limits<float>::max();
    // Limits the mix first, because converting a finite double beyond float's range is undefined.
    out[0] = static_cast<float>(std::clamp(mixed, -largest, largest));
    out[1] = static_cast<float>(folded);
    out[2] = static_cast<float>(dry);
    out[3] = static_cast<float>(slope_at(std::fmod(t, 4.0)));
}

void WavefolderNode::note_start(std::span<const float> c) noexcept {
    if (c.size() < controls) fatal("index out of bounds: wavefolder slots");
    if (c[6] >= 0.5f) reset();
}

// Clears only the history and the trigger level; the settings stay as they are.
void WavefolderNode::reset() noexcept {
    previous_input = previous_normalised = 0.0;
    trigger_level = 0;
}

}  // namespace velmora::synth::modular
