/*
 * Computes enclosures of eight moments for a piece by two routes. On the anchor route, prepare
 * checks the inputs and bounds the remainder beyond degree 23, and evaluate later joins that
 * preparation with Taylor coefficients and a PanelGeometry of 24 rows. On the other route,
 * reader_polynomial shows that the phase stays inside one table cell per component, integrates
 * each cell polynomial and accepts the sum only within the given tolerances. Preparations remember
 * the addresses of their piece and frame, so both objects must stay alive and in place until
 * evaluate has run.
 */
#include "velmora/synth/wavetable/anchor_panel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/dsp/cauchy/bounds.hpp"
#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
using modular::PhaseMixtureFailure;

constexpr Enclosure one{1.0, 1.0};
constexpr std::uint32_t counter_max = std::numeric_limits<std::uint32_t>::max();

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }
bool finite_not_negative(double v) { return std::isfinite(v) && v >= 0.0; }

template <std::size_t N>
bool all_finite(const std::array<Enclosure, N>& s) {
    return std::all_of(s.begin(), s.end(), finite);
}

bool magnitudes_usable(const FrameMagnitudes& frame) {
    return std::all_of(frame.bounds.begin(), frame.bounds.end(), finite_not_negative);
}

std::optional<AmplitudeFactors> factors_of(const std::array<Series20, 4>& s, std::span<const AffineWeight> weights) {
    return AmplitudeFactors::build(s[control_channel::amplitude], s[control_channel::position],
                                   s[control_channel::frequency], weights);
}

// Saturating increment; false when the counter was already at its largest value.
bool bump(std::uint32_t& counter, std::uint32_t by = 1) {
    // Also returns false when the step does not fit, leaving the counter at its top value. Three
    // below the top, a step of 3 succeeds and a step of 4 fails; a step of 0 succeeds even at the
    // top.
    if (counter_max - counter < by) {
        counter = counter_max;
        return false;
    }
    counter += by;
    return true;
}

ChannelSource source_of(const AmplitudePanel& piece) {
    return {piece.channels, piece.errors, piece.moment_table, piece.packed};
}

}  // namespace

// Compares storage addresses and cell counts, not contents, so a copy of the channel data with
// equal values does not match.
bool built_from(const ChannelSource& source, const AmplitudePanel& piece) noexcept {
    for (std::size_t c = 0; c < 4; ++c) {
        const ChannelProducts& a = source.channels[c];
        const ChannelProducts& b = piece.channels[c];
        if (a.coefficients.data() != b.coefficients.data() || a.cells.data() != b.cells.data() ||
            a.cells.size() != b.cells.size()) {
            return false;
        }
    }
    return source.moment_table == piece.moment_table;
}

// Inputs that do not belong together give InvalidTrajectory, while unusable numbers give
// NonfiniteEnclosure. The result keeps the amplitude product and one error per moment, the
// remainder bound scaled by that moment's weight.
std::expected<AnchorPreparation, PhaseMixtureFailure> AnchorPanel::prepare(const ChannelSource& source,
                                                                          const AmplitudePanel& piece,
                                                                          const FrameView& frame,
                                                                          std::span<const AffineWeight> weights,
                                                                          dsp::TailPowerCache* cache,
                                                                          PhaseSeriesReference reference) noexcept {
    if (!built_from(source, piece) || weights.size() > 2 || frame.record == nullptr) {
        return std::unexpected(PhaseMixtureFailure::InvalidTrajectory);
    }
    for (const AffineWeight& w : weights) {
        if (!finite(w.slope) || !finite(w.intercept)) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    }
    const auto factors = factors_of(piece.series, weights);
    const auto amplitude = factors ? AmplitudeFactors::product(*factors) : std::nullopt;
    // Missing factors leave amplitude empty as well, so this one test also covers the use of
    // *factors further down.
    if (!amplitude) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    if (!magnitudes_usable(*frame.record)) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    // The reference must be the piece's own phase series at full length; an equal copy elsewhere
    // is refused, so the tail bound and the piece cannot describe different phases.
    if (reference.data != piece.series[control_channel::phase].data() || reference.length != 20) {
        return std::unexpected(PhaseMixtureFailure::InvalidTrajectory);
    }
    const RemainderBound r = remainder_bound(piece, frame, *factors, weights, cache, reference);
    if (!r.ok) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    AnchorPreparation prep{&piece, frame.record, *amplitude, moments8::scaled_upper_exact(piece.weights, r.bound),
                           r.bound};
    for (double e : prep.errors) {
        if (!finite_not_negative(e)) return std::unexpected(PhaseMixtureFailure::NonfiniteEnclosure);
    }
    return prep;
}

// Bounds what is lost by cutting the integrand at u^24. The Cauchy bound is tried first, and the
// Lagrange form runs only if it yields no value; a Cauchy value that is negative or not finite is
// reported as not ok without trying the second form.
RemainderBound AnchorPanel::remainder_bound(const AmplitudePanel& piece, const FrameView& frame,
                                            const AmplitudeFactors& factors, std::span<const AffineWeight> weights,
                                            dsp::TailPowerCache* cache, PhaseSeriesReference reference) noexcept {
    if (factors.count > 3) fatal("an integrand holds at most three factor rows");
    const double r = piece_radius(piece);
    const FrameMagnitudes& m = *frame.record;
    std::array<dsp::cauchy::FactorRow, 3> rows{};
    for (std::size_t i = 0; i < factors.count; ++i) rows[i] = factors.rows[i];
    const dsp::CauchyRequest request{nullptr, 0, 24, cache};
    const auto v = dsp::cauchy::tail_bound(std::span<const Enclosure>(reference.data, reference.length),
                                           std::span<const dsp::cauchy::FactorRow>(rows.data(), factors.count),
                                           m.bounds[0], frame.harmonics, r, request);
    if (v) return {finite_not_negative(*v), *v};

    // The Lagrange form: the degree-24 coefficient over the whole piece times r^24.
    ChannelSource source = source_of(piece);
    // Recomputed over the full width of the piece, because the Lagrange form needs coefficients
    // that hold at each point of it, not just at the expansion centre.
    const auto t = expansion::panel_channel_series(source, piece.panel, piece.lower, piece.upper, piece.half_width,
                                                   piece.packed != 0);
    if (!t) return {};
    const auto whole = factors_of(*t, weights);
    const auto a = whole ? AmplitudeFactors::product(*whole) : std::nullopt;
    if (!a) return {};
    Series20 majorant{};
    // Replacing coefficients by their magnitudes makes the composed series bound the absolute size
    // of the true one. Coefficient 0 stays zero because only the offset from the expansion point
    // enters the composition.
    for (std::size_t k = 1; k < 20; ++k) majorant[k] = iv::point(iv::magnitude((*t)[control_channel::phase][k]));
    Series25 f{};
    for (std::size_t j = 0; j < 25; ++j) f[j] = iv::point(m.bounds[j]);
    const Series25 g = truncated_series::compose(f, majorant);
    Enclosure s{0.0, 0.0};
    for (std::size_t k = 0; k < 25; ++k) {
        // Collects the u^24 coefficient of amplitude times waveform: amplitude term k pairs with
        // waveform term 24 - k, which is why both series carry 25 coefficients.
        s = iv::add_unless_zero(s, iv::mul_unless_zero(absolute_range((*a)[k]), g[24 - k]));
    }
    Enclosure rho = one;
    const Enclosure rp = iv::point(r);
    for (int i = 0; i < 24; ++i) rho = iv::mul_unless_zero(rho, rp);
    // Multiplies by r^24, the largest value |u|^24 takes on the piece. With s = 2 and r = 0.5 the
    // bound is about 1.19e-7.
    const double bound = iv::mul_unless_zero(s, rho).upper;
    // Negative zero passes the sign test, and fabs then turns it into plain zero.
    return {finite_not_negative(bound), std::fabs(bound)};
}

// Sums anchor coefficient k times P^k, multiplies by the prepared amplitude, contracts with the
// moment table and widens each integral by its prepared error. Mismatched inputs and non-finite
// numbers share one failure value, so the caller cannot tell them apart from the result.
std::expected<AnchorPanelMoments, PhaseMixtureFailure> AnchorPanel::evaluate(const ChannelSource& source,
                                                                            const AnchorPreparation& prep,
                                                                            const FrameMagnitudes& frame,
                                                                            const PanelGeometry& geometry,
                                                                            const std::optional<TaylorBatch>& anchor) noexcept {
    constexpr auto refused = PhaseMixtureFailure::NonfiniteEnclosure;
    // Piece and frame are matched by address, which ties the errors in prep to the frame they were
    // computed for. The row count keeps out geometries from for_cells, which have only 8 rows
    // where the loop below reads 24.
    if (prep.piece == nullptr || !built_from(source, *prep.piece) || prep.frame != &frame ||
        geometry.piece != prep.piece || geometry.rows < 24 || !anchor) {
        return std::unexpected(refused);
    }
    if (!all_finite(*anchor)) return std::unexpected(refused);
    const bool packed = prep.piece->packed != 0;
    Series24 v{};
    for (std::size_t k = 0; k < 24; ++k) dsp::packed::complex_enclosure(packed, (*anchor)[k], geometry.powers[k], v);
    const Series24 f = truncated_series::product(prep.amplitude, v, packed);
    const Moments8 integral = BernsteinMomentTable::contract(f, *geometry.moments, packed);
    AnchorPanelMoments out;
    for (std::size_t i = 0; i < 8; ++i) {
        const double e = prep.errors[i];
        if (!finite_not_negative(e)) return std::unexpected(refused);
        out.moments[i] = iv::add(integral[i], Enclosure{-e, e});
        std::tie(out.midpoints[i], out.radii[i]) = IntervalMidpoint::split(out.moments[i].lower, out.moments[i].upper);
        out.widened[i] = iv::add(out.moments[i], Enclosure{-0.0, 0.0});
        std::tie(out.widened_midpoints[i], out.widened_radii[i]) =
            IntervalMidpoint::split(out.widened[i].lower, out.widened[i].upper);
    }
    // Midpoints and radii were derived before this test, but nothing computed from a non-finite
    // moment leaves the function, because out is returned only after both checks.
    if (!all_finite(out.moments) || !all_finite(out.widened)) return std::unexpected(refused);
    for (std::size_t i = 0; i < 8; ++i) {
        if (!finite_not_negative(out.radii[i]) || !finite_not_negative(out.widened_radii[i])) {
            return std::unexpected(refused);
        }
    }
    out.remainder = prep.remainder;
    return out;
}

// Has three outcomes: accepted moments, an empty optional when the method does not apply or is not
// tight enough, and an error only when a work counter runs out. With no components the sums start
// at zero and only the spread from h is tested against the tolerances.
MixtureGeometry::Outcome MixtureGeometry::reader_polynomial(const WavetableMixturePlan& plan, const AmplitudePanel& piece,
                                                            const MixtureClassification& classification,
                                                            const Moments8& weights,
                                                            const std::array<double, 8>& tolerances, double reader_error,
                                                            Enclosure amplitude, modular::PhaseMixtureWork& work,
                                                            dsp::TailPowerCache* cache) noexcept {
    constexpr auto over = PhaseMixtureFailure::WorkBudgetExceeded;
    const std::optional<Moments8> declined;
    // Counted before anything else, so declined attempts are charged too.
    if (!bump(work.reader_polynomial_attempts)) return std::unexpected(over);
    ChannelSource source = source_of(piece);
    const auto phase = expansion::channel_pair_values(source.channels[control_channel::phase],
                                                      source.channels[control_channel::amplitude], piece.panel,
                                                      piece.lower, piece.upper, piece.half_width);
    if (!phase) return declined;
    const std::uint32_t q = classification.count;
    if (q > 4) fatal("a classification holds at most four components");
    if (!finite(amplitude) || !finite_not_negative(reader_error)) return declined;
    struct Located {
        std::int64_t cell = 0;
        const dsp::PeriodicFrame* table = nullptr;
    };
    std::array<Located, 4> located{};
    if (q > 0 && !finite(phase->first)) return declined;
    for (std::uint32_t j = 0; j < q; ++j) {
        const MixtureTerm& term = classification.components[j];
        const dsp::PeriodicFrame* table = plan.cell_table(term.level, term.frame);
        if (table == nullptr) return declined;
        const std::uint64_t n = table->cells.size();
        const double nd = static_cast<double>(n);
        if (!std::has_single_bit(n) || static_cast<std::uint64_t>(nd) != n) return declined;
        const Enclosure cells = iv::mul(phase->first, iv::point(nd));
        if (!finite(cells)) return declined;
        const double k = std::floor(cells.lower);
        // The phase must lie strictly between k and k + 1, because one polynomial is used for the
        // whole piece. With 256 cells, phase 0.301 to 0.302 spans about 77.06 to 77.31 and gives k
        // = 77, while 0.300 to 0.302 starts at 76.8, crosses 77 and is declined. The limit just
        // under 2^52 keeps k and k + 1 exact and leaves doubles room for a fraction.
        if (!(std::fabs(k) <= 0x1p52 - 1.0) || std::floor(cells.upper) != k || !(k < cells.lower) ||
            !(cells.upper < k + 1.0)) {
            return declined;
        }
        located[j] = {static_cast<std::int64_t>(k), table};
    }
    // Without a source the bound becomes NaN, which the next test declines.
    const double bound = plan.source ? plan.source->derivative_bound : std::nan("");
    if (!finite_not_negative(bound)) return declined;
    // Pointwise error: the reader error plus the derivative bound times the largest absolute
    // amplitude. An error of 0.01, a bound of 2 and an amplitude from -0.1 to 0.3 give about 0.61.
    const double h =
        iv::add_unless_zero(iv::point(reader_error), iv::mul_unless_zero(iv::point(bound), absolute_range(amplitude))).upper;
    if (!finite_not_negative(h)) return declined;
    // Built only after each component has been located, so a piece that crosses a cell edge is
    // declined before this work. The geometry points into storage, which must stay in place until
    // the loop is done.
    CellGeometryStorage storage;
    const auto geometry = PanelGeometry::for_cells(piece, storage);
    if (!geometry) return declined;
    Moments8 sums{};
    for (std::uint32_t j = 0; j < q; ++j) {
        const MixtureTerm& term = classification.components[j];
        // Such a term adds nothing to the sums and is not counted as an evaluation, although its
        // cell still had to be located above.
        if (term.level_weight.axis == 2) continue;
        const auto n = static_cast<std::int64_t>(located[j].table->cells.size());
        // C++ remainders take the sign of the dividend, so n is added before the second remainder:
        // cell -3 of 256 becomes 253. Only the table lookup uses the wrapped index; prepare gets
        // the unwrapped cell, because alpha is measured from it.
        const std::int64_t index = ((located[j].cell % n) + n) % n;
        std::array<AffineWeight, 2> raised{term.frame_weight, term.level_weight};
        // AmplitudeFactors reserves axis 0 for the amplitude, so the weights move up by one: 0
        // becomes 1 for position and 1 becomes 2 for frequency.
        for (AffineWeight& w : raised) w.axis = static_cast<std::uint8_t>(w.axis + 1);
        const auto read = ReaderPolynomialRead::prepare(piece, located[j].table->cells[static_cast<std::size_t>(index)].c,
                                                        static_cast<std::uint64_t>(n), located[j].cell, raised);
        if (!read) return declined;
        if (!bump(work.reader_polynomial_component_evaluations)) return std::unexpected(over);
        const ReadMoments rm = ReaderPolynomialRead::integrate(piece, *read, *geometry, cache);
        // Charged before present is tested, so the radius evaluations of a failed read count as
        // well.
        if (!bump(work.reader_polynomial_radius_evaluations, rm.radius_evaluations)) return std::unexpected(over);
        if (rm.present == 0) return declined;
        for (std::size_t i = 0; i < 8; ++i) sums[i] = iv::add(sums[i], rm.moments[i]);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        double spread = 0.0;
        if (h != 0.0) {
            // An error of at most h at each point changes moment i by at most weights[i] · h, so
            // each side is widened by that amount.
            spread = iv::mul_unless_zero(weights[i], iv::point(h)).upper;
            if (!finite_not_negative(spread)) return declined;
        }
        sums[i] = iv::add(sums[i], Enclosure{-spread, spread});
    }
    if (!all_finite(sums) || !MomentTolerance::accepts(sums, tolerances)) return declined;
    // Reached only after the tolerances are met; if this counter is full, the accepted sums are
    // dropped and the budget error is returned instead.
    if (!bump(work.reader_polynomial_admitted_panels)) return std::unexpected(over);
    return sums;
}

}  // namespace velmora::synth::phase_reconstruction
