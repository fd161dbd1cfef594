/*
 * Integrates a waveform in closed form against polynomial weights over the straight phase pieces
 * of one sample. Sine pieces use trigonometric moments, while saw, pulse and triangle are first
 * cut at their corners so that each part is linear. The evaluate method weights with four cubics
 * at once, and the linear variants use weights of the form c + d·t and may share breakpoints and
 * sine moments. Both work around the midpoint of each part, where odd powers cancel and the
 * formulas stay short.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/synth/generation/sync_offset.hpp"
#include "velmora/synth/modular/numeric_routines.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Cycles reduced to 0..1: non-finite counts as 0, a negative remainder gets 1, exactly 1 is 0.
double reduce(double phase) noexcept {
    if (double r = 0.0; near_unit_fraction(phase, r)) return r;
    if (!std::isfinite(phase)) return 0.0;
    double r = std::fmod(phase, 1.0);
    if (r < 0.0) r += 1.0;
    return r == 1.0 ? 0.0 : r;
}

// The IEEE total order of doubles as a signed integer order.
std::int64_t total_order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(x);
    // Flipping the magnitude bits of negatives makes integer order match numeric order. -0.0 gets
    // -1 and sorts just below +0.0, which gets 0.
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct Linear {
    double value = 0.0;
    double slope = 0.0;
};

// The wave and its slope per time unit at phase w, for the piecewise-linear shapes.
Linear linear_at(std::uint8_t shape, double w, double rate, double width) noexcept {
    switch (shape) {
        case 1: return {2.0 * w - 1.0, 2.0 * rate};
        case 2: return {w < width ? 1.0 : -1.0, 0.0};
        // Callers send shape 0 and shapes above 3 to the sine path, so the default is reached for
        // shape 3.
        default: return {1.0 - 4.0 * std::abs(w - 0.5), w < 0.5 ? 4.0 * rate : -4.0 * rate};
    }
}

std::uint64_t piece_count(const SyncPieces& pieces) noexcept {
    // The count is checked before it is used to index the fixed array of pieces.
    if (pieces.count > pieces.pieces.size()) fatal("internal error: entered unreachable code: sync piece count");
    return pieces.count;
}

struct Moments {
    double m0, m1, m2, m3;
};

// ∫ cos(ωu), u·sin(ωu), u²·cos(ωu), u³·sin(ωu) over u in 0..1. Small ω takes only the
// series, so sin ω and cos ω are computed only when a closed form needs them.
// The linear kernel reads only m0 and m1, so `upper` false leaves m2 and m3 at 0.
Moments moments(double w, bool upper = true) noexcept {
    Moments m{};
    const double w2 = w * w;
    // Near zero the closed forms subtract almost equal numbers and divide by powers of ω, so the
    // series replaces them; at ω = 0 it avoids 0 / 0 and gives 1 and 0.
    const bool series_only = std::abs(w) < 0.125;
    const double s = series_only ? 0.0 : std::sin(w), c = series_only ? 0.0 : std::cos(w);
    if (series_only) {
        // Σ (−1)^n ω^2n / (2n+1)!  and  Σ (−1)^n ω^(2n+1) / ((2n+1)! (2n+3)), to ω^12.
        double term = 1.0, m0 = 0.0, m1 = 0.0;
        for (int n = 0; n <= 6; ++n) {
            // Builds each term from the last one: n = 1 multiplies by -ω²/6, n = 2 by -ω²/20.
            if (n > 0) term *= -w2 / ((2.0 * n) * (2.0 * n + 1.0));
            m0 += term;
            m1 += term * w / (2.0 * n + 3.0);
        }
        m.m0 = m0;
        m.m1 = m1;
    } else {
        m.m0 = s / w;
        m.m1 = (s - w * c) / w2;
    }
    if (!upper) return m;
    // The upper moments divide by ω³ and ω⁴ and lose digits sooner, hence the wider series range.
    if (std::abs(w) < 0.5) {
        // Σ (−1)^n ω^2n / ((2n)! (2n+3))  and  Σ (−1)^n ω^(2n+1) / ((2n+1)! (2n+5)), nine terms.
        double even = 1.0, odd = w, m2 = 0.0, m3 = 0.0;
        for (int n = 0; n < 9; ++n) {
            if (n > 0) {
                even *= -w2 / ((2.0 * n - 1.0) * (2.0 * n));
                odd *= -w2 / ((2.0 * n) * (2.0 * n + 1.0));
            }
            m2 += even / (2.0 * n + 3.0);
            m3 += odd / (2.0 * n + 5.0);
        }
        m.m2 = m2;
        m.m3 = m3;
    } else {
        const double w3 = w2 * w;
        m.m2 = s / w + 2.0 * c / w2 - 2.0 * s / w3;
        m.m3 = -c / w + 3.0 * s / w2 + 6.0 * c / w3 - 6.0 * s / (w3 * w);
    }
    return m;
}

}  // namespace

Breakpoints SyncWaveLaw::breakpoints(double pulse_width, std::uint8_t shape, const SyncPiece& piece,
                                     double start_phase) noexcept {
    Breakpoints b;
    // The first two entries are the piece's own ends, so a piece without corners comes back as one
    // interval.
    b.times[0] = piece.begin;
    b.times[1] = piece.end;
    b.count = 2;
    if (piece.rate == 0.0 || shape == 0 || shape > 3) return b;
    const double x = shape == 2 ? pulse_width : 0.5;
    // The start phase lies in [0, 1) and the candidates reach one cycle to either side of the
    // corner, which covers travel of less than a cycle in both directions. The saw needs just the
    // first two.
    const double all[5] = {0.0, 1.0, x - 1.0, x, x + 1.0};
    const std::size_t phases = shape == 1 ? 2 : 5;
    // A crossing behind the start, or one at least twice the piece's span of phase ahead, lies
    // outside the piece whatever the rounding: such candidates skip their division.
    const double reach = 2.0 * piece.rate * (piece.end - piece.begin);
    // The shortcut is used only when the reach is finite and not tiny, so that underflow or
    // overflow cannot drop a real crossing.
    const bool reach_exact = std::isfinite(reach) && std::abs(reach) >= 0x1p-1000;
    for (std::size_t i = 0; i < phases; ++i) {
        const double ahead = all[i] - start_phase;
        if (piece.rate > 0.0 ? (ahead <= 0.0 || (reach_exact && ahead > reach))
                             : piece.rate < 0.0 && (ahead >= 0.0 || (reach_exact && ahead < reach)))
            continue;
        // A saw starting at phase 0.9 with rate 0.2 over 0..1 has 0.1 left to phase 1, so it
        // crosses at 0.5.
        const double t = ahead / piece.rate + piece.begin;
        // Strict bounds keep crossings at the ends from repeating an end point.
        if (piece.begin < t && t < piece.end) b.times[b.count++] = t;
    }
    // An insertion sort is needed because the end sits second and the candidates do not follow
    // time order: 0, 1, 0.5 becomes 0, 0.5, 1.
    for (std::size_t i = 1; i < b.count; ++i) {
        const double v = b.times[i];
        std::size_t j = i;
        for (; j > 0 && total_order_key(b.times[j - 1]) > total_order_key(v); --j) b.times[j] = b.times[j - 1];
        b.times[j] = v;
    }
    return b;
}

std::array<double, 4> SyncWaveLaw::sine_moments(double begin, double end, double mid_phase, double rate,
                                                const KernelCubics& kernel) noexcept {
    const double h = (end - begin) / 2.0;
    const double mid = (begin + end) / 2.0;
    // With t = mid + h·u the angle becomes θ + ωu, where ω = 2π · rate · h, so the moments depend
    // on rate and length but not on phase.
    const Moments m = moments(two_pi * rate * h);
    const double theta = two_pi * mid_phase;
    const double s = std::sin(theta), c = std::cos(theta);
    std::array<double, 4> out{};
    const std::array<modular::Cubic, 4> rebased = modular::CubicSegment::rebase(kernel.k, mid, h);
    for (std::size_t j = 0; j < 4; ++j) {
        const modular::Cubic& q = rebased[j];
        // Splitting sin(θ + ωu) pairs even powers with the cosine part and odd powers with the
        // sine part. The other products cancel over -1..1, and doubling the half-range moments
        // gives the whole.
        out[j] = 2.0 * h * (s * (q[0] * m.m0 + q[2] * m.m2) + c * (q[1] * m.m1 + q[3] * m.m3));
    }
    return out;
}

std::array<double, 4> SyncWaveLaw::evaluate(double pulse_width, double phase_offset, std::uint8_t shape,
                                            const SyncPieces& pieces, const KernelCubics& kernel) noexcept {
    std::array<double, 4> total{};
    for (std::uint64_t p = 0; p < piece_count(pieces); ++p) {
        const SyncPiece& piece = pieces.pieces[p];
        // Skips empty pieces, such as those left by a split at 0 or 1.
        if (!(piece.begin < piece.end)) continue;
        const double w0 = reduce(piece.phase + phase_offset);
        if (shape == 0 || shape > 3) {
            const double mid = (piece.begin + piece.end) / 2.0;
            const std::array<double, 4> part =
                sine_moments(piece.begin, piece.end, w0 + (mid - piece.begin) * piece.rate, piece.rate, kernel);
            for (std::size_t j = 0; j < 4; ++j) total[j] += part[j];
            continue;
        }
        const Breakpoints b = breakpoints(pulse_width, shape, piece, w0);
        for (std::uint64_t i = 0; i + 1 < b.count; ++i) {
            const double a = b.times[i], e = b.times[i + 1];
            const double c = (a + e) / 2.0, h = (e - a) / 2.0;
            // The wave is read at the midpoint, away from the corners, so rounding at a breakpoint
            // cannot pick the wrong side of a jump.
            const Linear wave = linear_at(shape, reduce(w0 + (c - piece.begin) * piece.rate), piece.rate, pulse_width);
            const std::array<modular::Cubic, 4> rebased = modular::CubicSegment::rebase(kernel.k, c, h);
            for (std::size_t j = 0; j < 4; ++j) {
                const modular::Cubic& q = rebased[j];
                // Integrates value + slope·h·u against the cubic. For a constant 1 over a whole
                // sample with the piece (1 - t)³/6, q[0] and q[2]/3 are 1/48 each, which gives
                // 1/24.
                total[j] += 2.0 * h * (wave.value * (q[0] + q[2] / 3.0) + wave.slope * h * (q[1] / 3.0 + q[3] / 5.0));
            }
        }
    }
    return total;
}

namespace {

// The integral of the wave × (c + d·t) for each weight pair, in one pass over the pieces so
// that the pairs share the breakpoints and the sines.
template <std::size_t N>
std::array<double, N> integrate_weighted(double pulse_width, double phase_offset, std::uint8_t shape,
                                         const SyncPieces& pieces, const std::array<LinearWeight, N>& weights,
                                         SineMomentsMemo* memo) noexcept {
    std::array<double, N> total;
    // Negative zero is the true neutral start: adding -0.0 to it keeps the sign, while +0.0 would
    // lose it.
    total.fill(-0.0);
    for (std::uint64_t p = 0; p < piece_count(pieces); ++p) {
        const SyncPiece& piece = pieces.pieces[p];
        if (!(piece.begin < piece.end)) continue;
        const double w0 = reduce(piece.phase + phase_offset);
        if (shape == 0 || shape > 3) {
            const double h = (piece.end - piece.begin) / 2.0, mid = (piece.begin + piece.end) / 2.0;
            const double angle = two_pi * piece.rate * h;
            Moments m{};
            // A steady rate over equal lengths repeats the same angle, so its sine and cosine need
            // no new computation. The key is the exact bit pattern.
            if (memo != nullptr && memo->known && memo->angle_bits == std::bit_cast<std::uint64_t>(angle)) {
                m.m0 = memo->m0;
                m.m1 = memo->m1;
            } else {
                m = moments(angle, false);
                if (memo != nullptr) *memo = {std::bit_cast<std::uint64_t>(angle), m.m0, m.m1, true};
            }
            const double theta = two_pi * (w0 + (mid - piece.begin) * piece.rate);
            const double s = std::sin(theta), co = std::cos(theta);
            for (std::size_t k = 0; k < N; ++k) {
                const double c = weights[k].c, d = weights[k].d;
                // The weight at mid + h·u is (c + d·mid) + d·h·u; its constant part meets m0 and
                // its linear part m1.
                total[k] += 2.0 * h * (s * (c + d * mid) * m.m0 + co * d * h * m.m1);
            }
            continue;
        }
        const Breakpoints b = SyncWaveLaw::breakpoints(pulse_width, shape, piece, w0);
        for (std::uint64_t i = 0; i + 1 < b.count; ++i) {
            const double a = b.times[i], e = b.times[i + 1], mid = (a + e) / 2.0, width = e - a;
            const Linear wave = linear_at(shape, reduce(w0 + (mid - piece.begin) * piece.rate), piece.rate, pulse_width);
            for (std::size_t k = 0; k < N; ++k) {
                const double c = weights[k].c, d = weights[k].d;
                // The slope term is the weight's slope times the wave's, integrated about the
                // midpoint. For the saw 2t - 1 with weight t over 0..1 the midpoint value is 0 and
                // the slope term gives 2/12 = 1/6, the exact integral.
                total[k] += width * ((c + d * mid) * wave.value + wave.slope * d * width * width / 12.0);
            }
        }
    }
    return total;
}

}  // namespace

double SyncWaveLaw::integrate_linear(double pulse_width, double phase_offset, std::uint8_t shape,
                                     const SyncPieces& pieces, double c, double d) noexcept {
    return integrate_weighted<1>(pulse_width, phase_offset, shape, pieces, {LinearWeight{c, d}}, nullptr)[0];
}

std::array<double, 2> SyncWaveLaw::integrate_linear_pair(double pulse_width, double phase_offset, std::uint8_t shape,
                                                         const SyncPieces& pieces, LinearWeight first,
                                                         LinearWeight second, SineMomentsMemo* memo) noexcept {
    // One pass serves both weights, and the memo, if given, is read and updated for sine pieces.
    return integrate_weighted<2>(pulse_width, phase_offset, shape, pieces, {first, second}, memo);
}

}  // namespace velmora::synth
