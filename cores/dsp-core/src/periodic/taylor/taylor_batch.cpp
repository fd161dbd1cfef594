/*
 * Computes Taylor coefficient enclosures for one to four periodic waveforms over a single interval
 * from a to b, sharing the common work between them. The public evaluate functions forward to one
 * template, which encloses the unit value for the interval once, raises it power by power, and
 * lets each participating waveform add its harmonic terms to its own accumulator. The kernel
 * functions then turn an accumulator into a result, or into nullopt when no finite enclosure came
 * out. Waveforms batched together must suit one slope and one factor table, because each of these
 * is taken from a single live waveform.
 */
#include "velmora/dsp/taylor_batch.hpp"

#include <limits>

#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp::taylor_batch {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// NaN fails both comparisons, so it counts as not finite.
bool is_finite(double x) { return x > -inf && x < inf; }

// Whether waveform w takes part in harmonic index i: a zero waveform is never evaluated, and a
// (0, 0) coefficient (either sign of zero) adds nothing.
bool takes_part(const PeriodicSeries& w, std::size_t i) {
    // The size test must precede the element access: in a batch of mixed lengths, a shorter
    // waveform simply drops out once i passes its end.
    return !w.is_zero && i < w.coefficients.size() && !(w.coefficients[i].re == 0.0 && w.coefficients[i].im == 0.0);
}

TaylorTerms filled(Enclosure e) {
    TaylorTerms t;
    t.fill(e);
    return t;
}

template <std::size_t N>
TaylorCoefficients finish(const Waveforms<N>& waveforms, const Accumulators<N>& acc, std::size_t j) {
    if (j >= N) {
        detail::stop_broken("Taylor batch finishing index beyond the batch");
    }
    const PeriodicSeries& w = waveforms[j];
    // A zero waveform is answered exactly here, before its accumulator or order bounds are read.
    if (w.is_zero) {
        return filled({0.0, 0.0});
    }
    // One non-finite endpoint in any order rejects the whole waveform, but not its neighbours,
    // which have their own accumulators. The test looks at the raw sums, ahead of the clamping
    // below.
    for (const Enclosure& e : acc[j]) {
        if (!is_finite(e.lower) || !is_finite(e.upper)) {
            return std::nullopt;
        }
    }
    TaylorTerms out;
    for (std::size_t n = 0; n < out.size(); ++n) {
        out[n] = interval::clamp(acc[j][n], -w.order_bounds[n], w.order_bounds[n]);
    }
    return out;
}

// The finishing kernel of the batch size.
template <std::size_t N>
TaylorCoefficients kernel(const Waveforms<N>& w, const Accumulators<N>& acc, std::size_t j) {
    // The letters do not follow the batch size: 1, 2, 3 and 4 waveforms map to d, a, c and b, and
    // the evaluate functions use the same mapping.
    if constexpr (N == 1) {
        return kernel_d(w, acc, j);
    } else if constexpr (N == 2) {
        return kernel_a(w, acc, j);
    } else if constexpr (N == 3) {
        return kernel_c(w, acc, j);
    } else {
        return kernel_b(w, acc, j);
    }
}

template <std::size_t N>
std::array<TaylorCoefficients, N> evaluate(const Waveforms<N>& waveforms, double a, double b) {
    std::array<TaylorCoefficients, N> results{};
    // The results start as nullopt, so a non-finite end gives nullopt even for zero waveforms;
    // this test runs before the zero one.
    if (!is_finite(a) || !is_finite(b)) {
        return results;
    }
    const PeriodicSeries* first_live = nullptr;
    for (const PeriodicSeries& w : waveforms) {
        if (!w.is_zero) {
            first_live = &w;
            break;
        }
    }
    if (first_live == nullptr) {
        results.fill(filled({0.0, 0.0}));
        return results;
    }
    // The first live waveform's slope stands for the whole batch, so a waveform with another slope
    // would get a ball that is not its own.
    const std::optional<UnitBall> unit = periodic::argument_ball(first_live->slope, a, b);
    if (!unit) {
        // Without a ball nothing can be summed, yet zero waveforms still have an exact answer; the
        // live ones become nullopt.
        for (std::size_t j = 0; j < N; ++j) {
            results[j] = load_prepared(waveforms[j], {0.0, 0.0});
        }
        return results;
    }
    // The factor table of the last live waveform of the greatest length.
    std::size_t count = 0;
    const HarmonicRows* table = nullptr;
    for (const PeriodicSeries& w : waveforms) {
        // With live lengths 3, 5 and 5 the count is 5 and the table is the third waveform's, since
        // an equal length replaces the earlier choice.
        if (!w.is_zero && w.coefficients.size() >= count) {
            count = w.coefficients.size();
            table = w.rows.get();
        }
    }
    Accumulators<N> acc;
    for (TaylorTerms& t : acc) {
        t.fill({0.0, 0.0});
    }
    UnitBall power = *unit;
    for (std::size_t i = 0; i < count; ++i) {
        // Raised for every index, skipped or not, so that it stays the (i + 1)-th power.
        if (i > 0) {
            power = UnitBall::mul(power, *unit);
        }
        bool any = false;
        for (const PeriodicSeries& w : waveforms) {
            any = any || takes_part(w, i);
        }
        if (!any) {
            continue;
        }
        // Checked only for an index in use, so a table may end before a tail of zero coefficients.
        if (table == nullptr || i >= table->rows.size()) {
            detail::stop_broken("harmonic factor table shorter than the coefficient list");
        }
        const HarmonicRow& row = table->rows[i];
        // Converted once per harmonic and reused by each waveform that takes part.
        const ComplexBox box = UnitBall::to_box(power);
        for (std::size_t j = 0; j < N; ++j) {
            const PeriodicSeries& w = waveforms[j];
            if (takes_part(w, i)) {
                periodic::harmonic_terms(w.coefficients[i], box, row, acc[j]);
            }
        }
    }
    for (std::size_t j = 0; j < N; ++j) {
        results[j] = kernel<N>(waveforms, acc, j);
    }
    return results;
}

}  // namespace

TaylorCoefficients load_prepared(const PeriodicSeries& waveform, Enclosure zero) {
    if (waveform.is_zero) {
        return filled(zero);
    }
    return std::nullopt;
}

TaylorCoefficients kernel_d(const Waveforms<1>& w, const Accumulators<1>& acc, std::size_t j) { return finish(w, acc, j); }
TaylorCoefficients kernel_a(const Waveforms<2>& w, const Accumulators<2>& acc, std::size_t j) { return finish(w, acc, j); }
TaylorCoefficients kernel_c(const Waveforms<3>& w, const Accumulators<3>& acc, std::size_t j) { return finish(w, acc, j); }
TaylorCoefficients kernel_b(const Waveforms<4>& w, const Accumulators<4>& acc, std::size_t j) { return finish(w, acc, j); }

std::array<TaylorCoefficients, 1> evaluate_d(const Waveforms<1>& w, double a, double b) { return evaluate(w, a, b); }
std::array<TaylorCoefficients, 2> evaluate_a(const Waveforms<2>& w, double a, double b) { return evaluate(w, a, b); }
std::array<TaylorCoefficients, 3> evaluate_c(const Waveforms<3>& w, double a, double b) { return evaluate(w, a, b); }
std::array<TaylorCoefficients, 4> evaluate_b(const Waveforms<4>& w, double a, double b) { return evaluate(w, a, b); }

}  // namespace velmora::dsp::taylor_batch
