/*
 * Encloses eight moments of an amplitude product times a waveform over one piece of a panel, using
 * truncated power series with interval coefficients. PanelGeometry first supplies the powers of
 * the phase offset P(u) and a Bernstein moment table, shared through MomentTableCell for a whole
 * panel and built privately otherwise. ReaderPolynomialRead::prepare fixes one cell polynomial and
 * the amplitude product, then integrate joins that read with the geometry and widens the result by
 * a tail bound. The read and the geometry must refer to the same piece object. A geometry holds
 * pointers into storage owned by the caller, which has to outlive it.
 */
#include "velmora/synth/wavetable/amplitude_solve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
using modular::PhaseMixtureFailure;

constexpr Enclosure one{1.0, 1.0};

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

template <std::size_t N>
bool all_finite(const std::array<Enclosure, N>& s) {
    return std::all_of(s.begin(), s.end(), finite);
}

bool finite_not_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// Index of the highest coefficient that is not exactly zero. A constant row and an all-zero row
// both give 0, so callers still have to read coefficient 0.
std::uint64_t degree_of(const Series20& row) {
    for (std::size_t k = 19; k >= 1; --k) {
        if (!iv::is_exact_zero(row[k])) return k;
    }
    return 0;
}

// acc[i..] += x·v, one coefficient at a time, with the zero shortcuts.
void accumulate_scalar(Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc) {
    if (iv::is_exact_zero(x)) return;
    for (std::size_t k = 0; k < v.size(); ++k) acc[k] = iv::add_unless_zero(acc[k], iv::mul_unless_zero(x, v[k]));
}

void accumulate(bool packed, Enclosure x, std::span<const Enclosure> v, std::span<Enclosure> acc) {
    if (packed) {
        dsp::packed::complex_enclosure(true, x, v, acc);
    } else {
        accumulate_scalar(x, v, acc);
    }
}

// a·b truncated to `limit` coefficients.
template <std::size_t Limit>
std::array<Enclosure, Limit> truncated_product(std::span<const Enclosure> a, std::span<const Enclosure> b, bool packed) {
    std::array<Enclosure, Limit> out{};
    const std::size_t na = std::min(a.size(), Limit);
    for (std::size_t i = 0; i < na; ++i) {
        if (iv::is_exact_zero(a[i])) continue;
        // Keeps i + m within Limit, so the subspan stays inside out. With Limit 24 and 20 terms in
        // b, i = 10 gives m = 14, which fills coefficients 10 to 23 and drops everything from u^24
        // up.
        const std::size_t m = std::min(b.size(), Limit - i);
        accumulate(packed, a[i], b.first(m), std::span<Enclosure>(out).subspan(i, m));
    }
    return out;
}

// P(u) = Σ_{k≥1} S0_k u^k as 20 coefficients.
Series20 phase_offset(const AmplitudePanel& piece) {
    Series20 p = piece.series[control_channel::phase];
    p[0] = {0.0, 0.0};
    return p;
}

// Derives row k as P^k from row k - 1. P has no constant term, so P^k starts at u^k, and rows 0 to
// 23 cover each power that can reach a degree below 24. Row 0 is written unconditionally, so count
// must be at least 1.
void power_rows(const AmplitudePanel& piece, Series24* rows, std::size_t count) {
    const Series20 p = phase_offset(piece);
    const bool packed = piece.packed != 0;
    rows[0] = Series24{};
    rows[0][0] = one;
    for (std::size_t k = 1; k < count; ++k) {
        rows[k] = packed ? truncated_product<24>(rows[k - 1], p, true) : truncated_series::product_scalar(rows[k - 1], p);
    }
}

}  // namespace

// The first call builds the table and stores the outcome, whether success or failure; later calls
// repeat that outcome without building again. The piece therefore matters only on the first call,
// and later callers get the table of whichever piece came first. failure_out is written only when
// the result is null, and the returned pointer refers to a member of the cell.
const BernsteinMomentTable* MomentTableCell::get(const AmplitudePanel& piece,
                                                 PhaseMixtureFailure& failure_out) const noexcept {
    if (state == State::Filling) fatal("the shared moment table is filled once");
    if (state == State::Empty) {
        // Set before build runs, so that a call arriving while the table is half made stops at the
        // fatal check above instead of starting a second build.
        state = State::Filling;
        auto built = BernsteinMomentTable::build(piece);
        ok = built.has_value();
        if (ok) {
            table = *built;
        } else {
            failure = built.error();
        }
        state = State::Filled;
    }
    if (!ok) {
        failure_out = failure;
        return nullptr;
    }
    return &table;
}

// Row 0 is the amplitude series, and row e + 1 is intercept + slope · x for weight e, where axis 0
// selects amplitude, 1 position and any other value frequency. The intercept enters the constant
// term only: slope 2, intercept 1 and x = 3 + 4u give 7 + 8u. Two weights is the limit because
// product takes at most three rows.
std::optional<AmplitudeFactors> AmplitudeFactors::build(const Series20& amplitude, const Series20& position,
                                                        const Series20& frequency,
                                                        std::span<const AffineWeight> weights) noexcept {
    if (weights.size() >= 3) return std::nullopt;
    AmplitudeFactors f;
    f.rows[0] = amplitude;
    for (std::size_t e = 0; e < weights.size(); ++e) {
        const AffineWeight& w = weights[e];
        const Series20& x = w.axis == 0 ? amplitude : w.axis == 1 ? position : frequency;
        if (!finite(w.slope) || !finite(w.intercept) || !all_finite(x)) return std::nullopt;
        Series20& row = f.rows[e + 1];
        row[0] = iv::add_unless_zero(w.intercept, iv::mul_unless_zero(w.slope, x[0]));
        for (std::size_t k = 1; k < 20; ++k) row[k] = iv::mul_unless_zero(w.slope, x[k]);
        if (!all_finite(row)) return std::nullopt;
    }
    for (std::size_t r = 0; r <= weights.size(); ++r) {
        if (!all_finite(f.rows[r])) return std::nullopt;
        f.degrees[r] = degree_of(f.rows[r]);
    }
    f.count = weights.size() + 1;
    return f;
}

// Multiplies the rows one after another and keeps 25 coefficients, since
// AnchorPanel::remainder_bound needs the one at u^24. The stored degrees shorten the loops; two
// rows of degree 19 would reach 38, which is cut to 24.
std::optional<Series25> AmplitudeFactors::product(const AmplitudeFactors& factors) noexcept {
    if (factors.count < 1 || factors.count > 3) fatal("amplitude factors hold one to three rows");
    Series25 running{};
    std::copy(factors.rows[0].begin(), factors.rows[0].end(), running.begin());
    std::uint64_t d = std::min<std::uint64_t>(factors.degrees[0], 24);
    for (std::size_t r = 1; r < factors.count; ++r) {
        const Series20& row = factors.rows[r];
        const std::uint64_t e = factors.degrees[r];
        const std::uint64_t next_degree = std::min<std::uint64_t>(d + e, 24);
        Series25 next{};
        for (std::uint64_t j = 0; j <= d; ++j) {
            if (iv::is_exact_zero(running[j])) continue;
            // next_degree is at least d, so next_degree - j cannot wrap below zero in unsigned
            // arithmetic. With d = e = 19 and j = 10, k stops at 14.
            for (std::uint64_t k = 0; k <= std::min(e, next_degree - j); ++k) {
                next[j + k] = iv::add_unless_zero(next[j + k], iv::mul_unless_zero(running[j], row[k]));
            }
        }
        running = next;
        d = next_degree;
    }
    if (!all_finite(running)) return std::nullopt;
    return running;
}

Series24 truncated_series::product(std::span<const Enclosure> a, std::span<const Enclosure> b, bool packed) noexcept {
    return truncated_product<24>(a, b, packed);
}

Series24 truncated_series::product_scalar(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept {
    return truncated_product<24>(a, b, false);
}

// Sums w_j · p^j while q carries p^j cut after u^24. The power is advanced only if another outer
// coefficient follows. For w = 1, 2, 3 and p = u, q runs through 1, u, u^2 and r ends as 1 + 2u +
// 3u^2.
Series25 truncated_series::compose(std::span<const Enclosure> w, std::span<const Enclosure> p) noexcept {
    if (w.size() > 25) fatal("a composed series has at most 25 outer coefficients");
    Series25 r{};
    Series25 q{};
    q[0] = one;
    for (std::size_t j = 0; j < w.size(); ++j) {
        accumulate_scalar(w[j], q, r);
        if (j + 1 < w.size()) q = truncated_product<25>(q, p, false);
    }
    return r;
}

// Negative zero is refused although it compares equal to 0.0, so a piece starting at -0.0 gets its
// own moment table.
bool is_whole_panel(double x, double b) noexcept { return x == 0.0 && !std::signbit(x) && b == 1.0; }

double piece_radius(const AmplitudePanel& piece) noexcept {
    return std::max(iv::magnitude(piece.lower_u), iv::magnitude(piece.upper_u));
}

// Prepares all 24 power rows. Only a whole panel may use the shared cell, because the cell would
// hand the table of a partial piece to every later user. Calling this again with the same
// workspace overwrites the rows that an earlier geometry points to.
std::expected<PanelGeometry, PhaseMixtureFailure> PanelGeometry::for_anchor(const AmplitudePanel& piece,
                                                                            PowerWorkspace& workspace) noexcept {
    power_rows(piece, workspace.powers.data(), 24);
    // Cleared first, so own_table ends up set only when this call has filled workspace.moments
    // itself.
    workspace.state = 0;
    PanelGeometry g{&piece, workspace.powers.data(), 24, nullptr};
    if (is_whole_panel(piece.lower, piece.upper) && piece.moment_table != nullptr) {
        PhaseMixtureFailure failure{};
        g.moments = piece.moment_table->get(piece, failure);
        if (g.moments == nullptr) return std::unexpected(failure);
        return g;
    }
    auto built = BernsteinMomentTable::build(piece);
    if (!built) return std::unexpected(built.error());
    workspace.moments = *built;
    workspace.state = PowerWorkspace::own_table;
    g.moments = &workspace.moments;
    return g;
}

// Eight rows are enough here because integrate reads cell coefficients 0 to 7 only;
// AnchorPanel::evaluate asks for 24 rows and refuses such a geometry. Power rows and moments are
// checked for finite ends before the geometry is handed out.
std::expected<PanelGeometry, PhaseMixtureFailure> PanelGeometry::for_cells(const AmplitudePanel& piece,
                                                                           CellGeometryStorage& storage) noexcept {
    power_rows(piece, storage.powers.data(), 8);
    PanelGeometry g{&piece, storage.powers.data(), 8, nullptr};
    if (is_whole_panel(piece.lower, piece.upper) && piece.moment_table != nullptr) {
        PhaseMixtureFailure failure{};
        g.moments = piece.moment_table->get(piece, failure);
        if (g.moments == nullptr) return std::unexpected(failure);
    } else {
        auto built = BernsteinMomentTable::build(piece);
        if (!built) return std::unexpected(built.error());
        storage.moments = *built;
        g.moments = &storage.moments;
    }
    for (const Series24& row : storage.powers) {
        if (!all_finite(row)) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    }
    for (const auto& row : g.moments->rows) {
        if (!all_finite(row)) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    }
    return g;
}

// Rewrites the phase in units of cells, relative to cell k: alpha is the constant term times n
// minus k, and offset holds the remaining terms times n. With n = 256, constant term 0.3 and k =
// 76, the product is 76.8 and alpha is about 0.8. A cell count that is zero or not a power of two
// gives nullopt.
std::optional<ReaderPolynomialRead> ReaderPolynomialRead::prepare(const AmplitudePanel& piece,
                                                                  const dsp::CellPolynomial& cell, std::uint64_t n,
                                                                  std::int64_t k,
                                                                  std::span<const AffineWeight> weights) noexcept {
    const double nd = static_cast<double>(n);
    if (!std::has_single_bit(n) || static_cast<std::uint64_t>(nd) != n) return std::nullopt;
    ReaderPolynomialRead read;
    read.piece = &piece;
    read.cell = cell;
    read.cells = {nd, nd};
    const Series20& s0 = piece.series[control_channel::phase];
    read.alpha = iv::sub_unless_zero(iv::mul_unless_zero(s0[0], read.cells), iv::point(static_cast<double>(k)));
    for (std::size_t i = 1; i < 20; ++i) read.offset[i] = iv::mul_unless_zero(s0[i], read.cells);
    if (!finite(read.alpha) || !all_finite(read.offset)) return std::nullopt;
    const auto factors = AmplitudeFactors::build(piece.series[control_channel::amplitude],
                                                 piece.series[control_channel::position],
                                                 piece.series[control_channel::frequency], weights);
    if (!factors) return std::nullopt;
    const auto amplitude = AmplitudeFactors::product(*factors);
    if (!amplitude) return std::nullopt;
    read.factors = *factors;
    read.amplitude = *amplitude;
    // Interval rounding can push alpha slightly outside the cell. The finiteness test has to come
    // earlier, since clamping could turn an infinite end into a finite one.
    read.alpha = iv::clamp(read.alpha, 0.0, 1.0);
    return read;
}

// Shifts the cell polynomial to alpha, expands it in u, multiplies by the amplitude and contracts
// with the moment table. Early returns leave present unset, which callers must test before reading
// the moments.
ReadMoments ReaderPolynomialRead::integrate(const AmplitudePanel& piece, const ReaderPolynomialRead& read,
                                            const PanelGeometry& geometry, dsp::TailPowerCache* cache) noexcept {
    ReadMoments out;
    if (read.piece != &piece || geometry.piece != &piece) return out;
    const auto g = dsp::cell_taylor::shift_cell_polynomial(read.cell, read.alpha);
    if (!g) return out;
    if (read.factors.count > 3) fatal("a read holds at most three factor rows");
    const dsp::CellTaylorBound bound =
        dsp::cell_taylor::tail_bound(*g, read.offset, std::span<const Series20>(read.factors.rows.data(), read.factors.count),
                                     piece_radius(piece), cache);
    // Stored before the bound is tested, so the caller can charge this work even when the read
    // fails.
    out.radius_evaluations = bound.radius_evaluations;
    if (bound.present == 0) return out;
    const bool packed = piece.packed != 0;
    Series24 v{};
    Enclosure power = one;
    for (std::size_t k = 0; k < 8; ++k) {
        // The shifted polynomial takes n · P(u) as its argument, so its k-th coefficient is scaled
        // by n^k, held in power, before it multiplies the row for P^k.
        accumulate(packed, iv::mul_unless_zero((*g)[k], power), geometry.powers[k], v);
        power = iv::mul_unless_zero(power, read.cells);
    }
    if (!all_finite(v)) return out;
    const Series24 f = truncated_series::product(read.amplitude, v, packed);
    const Moments8 integral = BernsteinMomentTable::contract(f, *geometry.moments, packed);
    const Enclosure b = iv::point(bound.bound);
    for (std::size_t i = 0; i < 8; ++i) {
        const double e = iv::is_exact_zero(b) ? 0.0 : iv::mul_unless_zero(piece.weights[i], b).upper;
        if (!finite_not_negative(e)) return out;
        out.moments[i] = iv::add(integral[i], Enclosure{-e, e});
    }
    out.present = all_finite(out.moments) ? 1 : 0;
    return out;
}

// Halving before adding keeps the sum of two large ends from overflowing. The radius is the larger
// of the two distances, taken at their upper ends, so that midpoint ± radius covers the interval
// even if the midpoint was rounded. Ends 1 and 4 give midpoint 2.5 and a radius of about 1.5.
std::pair<double, double> IntervalMidpoint::split(double lower, double upper) noexcept {
    const double mid = 0.5 * upper + 0.5 * lower;
    const Enclosure centre = iv::point(mid);
    const double below = iv::sub(centre, iv::point(lower)).upper;
    const double above = iv::sub(iv::point(upper), centre).upper;
    return {mid, std::max(below, above)};
}

bool MomentTolerance::accepts(const Moments8& moments, const std::array<double, 8>& tolerances) noexcept {
    for (std::size_t i = 0; i < 8; ++i) {
        if (!finite(moments[i])) return false;
        const double radius = IntervalMidpoint::split(moments[i].lower, moments[i].upper).second;
        // Written as a negated comparison so that a NaN tolerance is refused; a radius equal to
        // its tolerance passes.
        if (!(tolerances[i] >= radius)) return false;
    }
    return true;
}

}  // namespace velmora::synth::phase_reconstruction
