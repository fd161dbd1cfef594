/*
 * Integrates a wavetable mixture over panels on which amplitude, position and frequency stand
 * still and the phase moves linearly, with interval arithmetic carrying the error. The driver
 * gates the window, classifies the mixture, charges the panels and collects one coefficient per
 * sounding component. It then tries the cell reader, and only if that reports NotApplicable does
 * it sum harmonics and turn their moments into readings. NotApplicable means that no result was
 * reached by this method, while an error ends the attempt; work already charged stays charged in
 * both cases.
 */
#include "velmora/synth/wavetable/affine_carrier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "harmonic_lanes.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/periodic.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/affine_reader.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_ranges.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
using modular::PhaseMixtureFailure;

constexpr double two_pi_point = 6.283185307179586;

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }
bool finite(const ComplexEnclosure& z) { return finite(z.re) && finite(z.im); }

PhaseMixtureIntegrationError failure(PhaseMixtureFailure kind, std::uint64_t panel, const PhaseMixtureWork& work) {
    return {kind, panel, 0.0, 1.0, work};
}

// counter += by unless that passes its largest value.
template <class Counter>
bool charge(Counter& counter, std::uint64_t by = 1) {
    // The limit is tested before adding, because the sum itself could wrap. On false the counter
    // keeps its old value.
    if (counter > std::numeric_limits<Counter>::max() - by) return false;
    counter = static_cast<Counter>(counter + by);
    return true;
}

bool exact_zero(const ComplexEnclosure& z) { return iv::is_exact_zero(z.re) && iv::is_exact_zero(z.im); }

// Halving before adding keeps two large bounds of the same sign from overflowing.
double midpoint(Enclosure e) { return e.lower / 2 + e.upper / 2; }

// The upper bound of the largest distance of e from the point q.
double distance(Enclosure e, double q) {
    // Also right when q lies outside e: one difference is then negative and fmax picks the far
    // end.
    return std::fmax(iv::sub(iv::point(q), iv::point(e.lower)).upper, iv::sub(iv::point(e.upper), iv::point(q)).upper);
}

// Adding the distances of the two parts gives at least the true distance in the complex plane,
// without a square root.
double deviation(const ComplexEnclosure& z, double re, double im) {
    return iv::add(iv::point(distance(z.re, re)), iv::point(distance(z.im, im))).upper;
}

// The series ratios (n + k)/(n·(n + 8)) for n = 1..127, rounded outward, formed once.
using SeriesRatios = std::array<std::array<Enclosure, 8>, 128>;

// Row 0 stays at its initial value because the series applies ratios only from n = 1. For n = 1
// the row runs from 1/9 at k = 0 to 8/9 at k = 7.
SeriesRatios form_series_ratios() {
    SeriesRatios r{};
    for (std::uint32_t n = 1; n < 128; ++n) {
        for (std::size_t k = 0; k < 8; ++k) {
            r[n][k] = iv::div(iv::point(static_cast<double>(n + k)),
                              iv::point(static_cast<double>(n) * static_cast<double>(n + 8)));
        }
    }
    return r;
}

// A function-local static is initialised once even when several threads arrive together, and is
// only read afterwards.
const SeriesRatios& series_ratios() {
    static const SeriesRatios ratios = form_series_ratios();
    return ratios;
}

// ComplexEnclosure::mul, inlined into the panel loop.
[[gnu::always_inline]] inline ComplexEnclosure complex_mul(const ComplexEnclosure& x, const ComplexEnclosure& y) {
    return {iv::sub_unless_zero(iv::mul_unless_zero(x.re, y.re), iv::mul_unless_zero(x.im, y.im)),
            iv::add_unless_zero(iv::mul_unless_zero(x.re, y.im), iv::mul_unless_zero(x.im, y.re))};
}

// The phase is filled in only when ok is true; callers must test ok first.
struct Gate {
    AffinePhase phase;
    bool ok = false;
};

// Accepts a window only if the accuracy split succeeds, its values are finite and channels 1 to 4
// equal row 0 in every row. Channel 0 may vary between rows. Later steps rely on this when they
// treat amplitude, position and frequency as single points.
Gate gate(const IntegratorContext& context) {
    const IntegrationSettings& s = *context.settings;
    const PhaseWindow& w = *context.window;
    Gate g;
    if (!AccuracyBudget::split({s.accuracy_target, s.split_fraction, s.panel_divisor})) return g;
    if (w.linear == 0 || !std::isfinite(w.increment)) return g;
    for (const auto& row : w.rows) {
        for (double v : row) {
            if (!std::isfinite(v)) return g;
        }
        for (std::size_t c = 1; c < 5; ++c) {
            if (!(row[c] == w.rows[0][c])) return g;
        }
    }
    // The offset is divided by 2π to match the phase, which counts whole turns: an offset of
    // 1.5708 adds about 0.25. A zero offset skips the division so that the turn stays an exact
    // zero.
    const double offset = w.rows[0][window_channel::phase_offset];
    const Enclosure turn = offset == 0.0 ? Enclosure{0.0, 0.0} : iv::div(iv::point(offset), iv::point(two_pi_point));
    g.phase.start = iv::add_unless_zero(iv::point(w.rows[9][window_channel::phase]), turn);
    if (!finite(g.phase.start)) return g;
    g.phase.increment = w.increment;
    g.phase.amplitude = w.rows[0][window_channel::amplitude];
    g.phase.position = w.rows[0][window_channel::position];
    g.phase.frequency = w.rows[0][window_channel::frequency];
    g.ok = true;
    return g;
}

// Ends in fatal for an index outside the template, so callers can use the returned level directly.
// The harmonics and records lists have their own lengths and are checked where they are used.
const TemplateLevel& level_of(const WavetableMixturePlan& plan, const MixtureTerm& term) {
    if (term.level >= plan.source->levels.size() || term.frame >= plan.source->levels[term.level].frame_count()) {
        fatal("mixture component outside the wavetable template");
    }
    return plan.source->levels[term.level];
}

// A frame without a record counts as sounding, so it is never dropped by mistake.
bool silent(const WavetableMixturePlan& plan, const MixtureTerm& term) {
    const TemplateLevel& level = level_of(plan, term);
    return term.frame < level.records.size() && level.records[term.frame].bounds[0] == 0.0;
}

}  // namespace

ComplexEnclosure ComplexEnclosure::mul(const ComplexEnclosure& x, const ComplexEnclosure& y) noexcept {
    return complex_mul(x, y);
}

// Encloses, for each k, the integral over t in [0, 1] of the degree 7 Bernstein weight k times
// e^(i·theta·t). It sums the power series in theta, forming each term from the one before it, and
// stops once the bounded remainder fits the tolerance. Nothing is returned for bad input or if 128
// terms do not suffice.
[[gnu::flatten]] std::optional<SeriesMoments> BernsteinExponential::moments(Enclosure theta, double tolerance) noexcept {
    if (!finite(theta) || !std::isfinite(tolerance) || !(tolerance > 0.0)) {
        return std::nullopt;
    }
    SeriesMoments out;
    std::array<ComplexEnclosure, 8> term{};
    // The term for n = 0 is the integral of the weight alone, which is 1/8 for each of the eight.
    for (std::size_t k = 0; k < 8; ++k) term[k] = {{0.125, 0.125}, {0.0, 0.0}};
    out.moments = term;
    // With theta exactly zero the later terms vanish, so the first term is the whole answer and
    // needs no widening.
    if (iv::is_exact_zero(theta)) {
        return out;
    }
    const double g = iv::magnitude(theta);
    const SeriesRatios& ratios = series_ratios();
    for (std::uint32_t n = 0; n < 128; ++n) {
        if (n > 0) {
            for (std::size_t k = 0; k < 8; ++k) {
                const Enclosure z = iv::mul_unless_zero(theta, ratios[n][k]);
                // i·z·T: the parts swap and the new real part changes sign.
                term[k] = {iv::neg(iv::mul_unless_zero(z, term[k].im)), iv::mul_unless_zero(z, term[k].re)};
                out.moments[k] = {iv::add_unless_zero(out.moments[k].re, term[k].re),
                                  iv::add_unless_zero(out.moments[k].im, term[k].im)};
                if (!finite(out.moments[k])) return std::nullopt;
            }
        }
        // The next term is at most q times the current one, since its other factor, (n + 1 + k)/(n
        // + 9), stays below 1 for k up to 7. Later ratios are smaller still, so q < 1 lets a
        // geometric series bound the remainder.
        const double q = iv::div(iv::point(g), iv::point(static_cast<double>(n) + 1.0)).upper;
        if (!(q < 1.0)) continue;
        // The remainder is at most the last term times q/(1 - q): theta = 2 at n = 3 gives q = 0.5
        // and a factor of about 1. Stepping the denominator down keeps this an upper bound after
        // rounding.
        const Enclosure ratio = iv::div(iv::point(q), Enclosure{iv::step_down(1.0 - q), iv::step_down(1.0 - q)});
        std::array<ComplexEnclosure, 8> widened{};
        bool accepted = true;
        for (std::size_t k = 0; k < 8 && accepted; ++k) {
            // Each factor of i swaps the parts, so the tail can land in either one; both are
            // widened by a bound on the whole term.
            const Enclosure size = iv::add(iv::point(iv::magnitude(term[k].re)), iv::point(iv::magnitude(term[k].im)));
            const double tail = iv::mul(size, ratio).upper;
            const Enclosure spread{-tail, tail};
            widened[k] = {iv::add(out.moments[k].re, spread), iv::add(out.moments[k].im, spread)};
            for (Enclosure part : {widened[k].re, widened[k].im}) {
                accepted = accepted && finite(part) && distance(part, midpoint(part)) <= tolerance;
            }
        }
        // One k out of tolerance rejects the attempt; widened is dropped and the sum goes on from
        // the unwidened moments.
        if (accepted) {
            out.moments = widened;
            out.terms = n + 1;
            return out;
        }
    }
    return std::nullopt;
}

// Collects one coefficient and one harmonic list per component that is not silent. Silent ones are
// counted but do not use up the component budget. The returned terms point into the template's
// levels, so the plan's source must outlive them.
AffineCarrier::Step<AffineTerms> AffineCarrier::components(const WavetableMixturePlan& plan, std::uint32_t budget,
                                                           double amplitude,
                                                           const MixtureClassification& classification,
                                                           std::uint64_t first_panel, PhaseMixtureWork& work) noexcept {
    AffineTerms out;
    for (std::uint32_t i = 0; i < classification.count; ++i) {
        const MixtureTerm& term = classification.components[i];
        const TemplateLevel& level = level_of(plan, term);
        if (silent(plan, term)) {
            if (!charge(work.zero_components)) return failure(PhaseMixtureFailure::WorkBudgetExceeded, first_panel, work);
            continue;
        }
        // Attempts and reader hull calls share one budget: with a budget of 4, one attempt and
        // three hull calls already refuse the next component. The sum is formed in 64 bits so that
        // it cannot wrap.
        if (work.component_attempts == std::numeric_limits<std::uint32_t>::max() ||
            std::uint64_t{work.component_attempts} + work.reader_hull_calls >= budget) {
            return failure(PhaseMixtureFailure::ComponentBudgetExceeded, first_panel, work);
        }
        work.component_attempts += 1;
        if (!charge(work.affine_component_attempts)) {
            return failure(PhaseMixtureFailure::ComponentBudgetExceeded, first_panel, work);
        }
        // The intercepts alone suffice because integrate has already turned away any weight whose
        // slope is not exactly zero.
        const Enclosure c = iv::mul_unless_zero(iv::mul_unless_zero(iv::point(amplitude), term.frame_weight.intercept),
                                                term.level_weight.intercept);
        if (!finite(c) || term.frame >= level.harmonics.size()) return NotApplicable{};
        out.terms[out.count++] = {&level.harmonics[term.frame], c};
    }
    return out;
}

// Combines the errors of the phase, position, frequency and amplitude channels into one radius for
// the mixture's value. Any step that yields no bound gives nothing, which integrate turns into
// NotApplicable.
std::optional<double> AffineCarrier::error_bound(const WavetableMixturePlan& plan, const ControlChannels& controls,
                                                 ValueCells& amplitude_cells,
                                                 const MixtureClassification& classification) noexcept {
    const auto v = MixtureClassification::variation_bound(plan, classification,
                                                          controls.errors[control_channel::phase].upper,
                                                          controls.errors[control_channel::position].upper,
                                                          controls.errors[control_channel::frequency].upper);
    if (!v) return std::nullopt;
    const auto amplitude = ChannelProducts::amplitude_over_panel(controls, amplitude_cells, 0, 0.0, 1.0);
    if (!amplitude) return std::nullopt;
    const ReaderErrorRadius r = reader_error_radius(0.0, 0.0, controls.errors[control_channel::amplitude], *amplitude,
                                                    plan.source->magnitude_bound, *v, 0.0);
    if (!r.ok) return std::nullopt;
    return r.radius;
}

// Flattened: the interval steps of the rotation chain are inlined rather than called.
[[gnu::flatten]] AffineCarrier::Step<PanelMoments> AffineCarrier::harmonic_moments(const WavetableMixturePlan& plan,
                                                                  double accuracy_target, const AffinePhase& phase,
                                                                  const AffineTerms& terms, std::uint64_t first_panel,
                                                                  std::uint64_t end_panel,
                                                                  PhaseMixtureWork& work) noexcept {
    const double g = iv::mul_unless_zero(iv::point(std::fabs(phase.amplitude)), iv::point(plan.source->magnitude_bound))
                         .upper;
    if (!std::isfinite(g)) return NotApplicable{};
    // One sixteenth of the target, shared out over the mixture's magnitude: a target of 0.001 with
    // g = 4 gives 0.000015625. The floor of 1 keeps a quiet mixture from loosening the series
    // tolerance.
    const double tolerance = iv::div(iv::scale(iv::point(accuracy_target), 0.0625), iv::point(std::fmax(g, 1.0))).lower;
    if (!std::isfinite(tolerance) || !(tolerance > 0.0)) return NotApplicable{};
    const double step = phase.increment * 0.03125;
    // The phase advance of the first harmonic across one panel, in radians; a panel is 1/32 of the
    // increment.
    const Enclosure omega = iv::mul_unless_zero(dsp::periodic::two_pi(), iv::point(step));
    if (!finite(omega)) return NotApplicable{};
    PanelMoments moments{};
    // With AVX2 the moments stay in lanes until the last harmonic.
    const bool lanes = dsp::active_kernel_tier() != dsp::KernelTier::Portable;
    std::array<harmonic_lanes::Lanes8, 32> lane_moments;
    harmonic_lanes::SeriesLanes series_lanes;
    std::size_t harmonics = 0;
    // Lists may differ in length; the loop runs to the longest and shorter ones drop out at their
    // own end.
    for (std::uint32_t i = 0; i < terms.count; ++i) {
        harmonics = std::max(harmonics, terms.terms[i].harmonics->coefficients.size());
    }
    for (std::size_t h = 0; h < harmonics; ++h) {
        const double n = static_cast<double>(h + 1);
        // The components are summed before the series is evaluated, so a harmonic costs one series
        // however many components share it.
        ComplexEnclosure c{};
        for (std::uint32_t i = 0; i < terms.count; ++i) {
            const auto& list = terms.terms[i].harmonics->coefficients;
            if (h >= list.size()) continue;
            const Enclosure k = terms.terms[i].coefficient;
            c = {iv::add_unless_zero(c.re, iv::mul_unless_zero(k, iv::point(list[h][0]))),
                 iv::add_unless_zero(c.im, iv::mul_unless_zero(k, iv::point(list[h][1])))};
        }
        if (!finite(c)) return NotApplicable{};
        // A harmonic that is exactly zero adds nothing and is passed over before any work is
        // charged.
        if (exact_zero(c)) continue;
        if (!charge(work.affine_harmonics)) return failure(PhaseMixtureFailure::WorkBudgetExceeded, first_panel, work);
        // These moments depend on the advance per panel and not on where a panel starts, so one
        // series serves every panel of this harmonic.
        const auto series = BernsteinExponential::moments(iv::mul_unless_zero(iv::point(n), omega), tolerance);
        if (!series) return NotApplicable{};
        if (lanes) {
            for (std::size_t k = 0; k < 8; ++k) {
                series_lanes.re.lo[k] = series->moments[k].re.lower;
                series_lanes.re.hi[k] = series->moments[k].re.upper;
                series_lanes.im.lo[k] = series->moments[k].im.lower;
                series_lanes.im.hi[k] = series->moments[k].im.upper;
            }
        }
        if (!charge(work.affine_series_terms, series->terms)) {
            return failure(PhaseMixtureFailure::WorkBudgetExceeded, first_panel, work);
        }
        // From start comes z0, the rotation at panel 0; from turn comes z1, which carries the
        // rotation from one panel to the next.
        const Enclosure start = iv::mul_unless_zero(iv::point(n), phase.start);
        const Enclosure turn = iv::mul_unless_zero(iv::point(n), iv::point(step));
        const auto r0 = dsp::periodic::quarter_phase_eval(start.lower, start.upper);
        const auto r1 = dsp::periodic::quarter_phase_eval(turn.lower, turn.upper);
        if (!r0 || !r1) return NotApplicable{};
        const ComplexEnclosure z0{r0->cosine, r0->sine};
        const ComplexEnclosure z1{r1->cosine, r1->sine};
        // The rotation is tracked as a plain point q with an error radius x beside it, and the
        // step as a point u with radius rho.
        double q_re = midpoint(z0.re), q_im = midpoint(z0.im);
        const double u_re = midpoint(z1.re), u_im = midpoint(z1.im);
        if (!finite(z0) || !finite(z1) || std::fabs(q_re) > 1.0 || std::fabs(q_im) > 1.0 || std::fabs(u_re) > 1.0 ||
            std::fabs(u_im) > 1.0) {
            return NotApplicable{};
        }
        // Two values in [-1, 1] differ by at most 2, and the radius adds both parts, so 4 is as
        // large as it need be.
        double x = std::fmin(4.0, deviation(z0, q_re, q_im));
        const double rho = std::fmin(4.0, deviation(z1, u_re, u_im));
        // Starts at panel 0 even if first_panel is later, because the rotation is reached by
        // repeated steps; the earlier panels only advance it.
        for (std::uint64_t j = 0; j < end_panel; ++j) {
            if (j >= first_panel) {
                const Enclosure spread{-x, x};
                // Sine and cosine cannot leave [-1, 1], so clamping tightens the enclosure without
                // losing the true value.
                const ComplexEnclosure rotation{iv::clamp(iv::add(iv::point(q_re), spread), -1.0, 1.0),
                                                iv::clamp(iv::add(iv::point(q_im), spread), -1.0, 1.0)};
                const ComplexEnclosure p = complex_mul(c, rotation);
                if (lanes) {
                    if (!harmonic_lanes::add_panel_avx2(p.re, p.im, series_lanes, lane_moments[j])) return NotApplicable{};
                }
                // Runs no pass when lanes are in use, as add_panel_avx2 has then already added
                // this panel.
                for (std::size_t k = 0; k < 8 && !lanes; ++k) {
                    // The zero-aware difference, written out so that it stays in registers.
                    const Enclosure a = iv::mul_unless_zero(p.re, series->moments[k].re);
                    const Enclosure b = iv::mul_unless_zero(p.im, series->moments[k].im);
                    const Enclosure real = iv::is_exact_zero(b)   ? a
                                           : iv::is_exact_zero(a) ? iv::neg(b)
                                                                  : iv::sub(a, b);
                    Enclosure& m = moments[j][k];
                    // Twice the real part equals the product plus its conjugate, which accounts
                    // for harmonic -n of a real signal along with n.
                    m = iv::add_unless_zero(m, iv::scale(real, 2.0));
                    if (!finite(m)) return NotApplicable{};
                }
            }
            if (j + 1 == end_panel) break;
            const double next_re = q_re * u_re - q_im * u_im;
            const double next_im = q_re * u_im + q_im * u_re;
            if (!std::isfinite(next_re) || !std::isfinite(next_im)) return NotApplicable{};
            const double clamped_re = std::clamp(next_re, -1.0, 1.0), clamped_im = std::clamp(next_im, -1.0, 1.0);
            // Multiplying the same points as enclosures shows how far rounding and clamping moved
            // the stored result; delta is that distance.
            const ComplexEnclosure exact = complex_mul({iv::point(q_re), iv::point(q_im)}, {iv::point(u_re), iv::point(u_im)});
            const double delta = deviation(exact, clamped_re, clamped_im);
            // True rotations have length 1, so the product of two approximations errs by at most x
            // + rho + x·rho, plus delta for rounding. With x and rho both at 1e-15 and delta 0,
            // the new radius is just over 2e-15. It grows with each panel.
            const Enclosure grown = iv::add(iv::add(iv::point(x), iv::point(rho)),
                                            iv::add(iv::mul(iv::point(x), iv::point(rho)), iv::point(delta)));
            x = std::fmin(4.0, grown.upper);
            if (!std::isfinite(x) || x < 0.0) return NotApplicable{};
            q_re = clamped_re;
            q_im = clamped_im;
        }
    }
    if (lanes) {
        // Only the requested panels are copied out of the lanes; the others stay zero.
        for (std::uint64_t j = first_panel; j < end_panel; ++j) {
            for (std::size_t k = 0; k < 8; ++k) moments[j][k] = {lane_moments[j].lo[k], lane_moments[j].hi[k]};
        }
    }
    return moments;
}

// All or nothing: one panel that misses the accuracy target discards the readings of the others.
CarrierOutcome AffineCarrier::panel_readings(double accuracy_target, const PanelMoments& moments,
                                             std::uint64_t first_panel, std::uint64_t end_panel, double half_width,
                                             PhaseMixtureWork& work) noexcept {
    MixtureReading reading;
    for (std::uint64_t j = first_panel; j < end_panel; ++j) {
        const auto panel = AffineReader::accept_panel(moments[j], half_width, accuracy_target);
        if (!panel) return NotApplicable{};
        reading.panels[j] = *panel;
    }
    // Charged only after the last panel is accepted, so a rejected attempt leaves this counter
    // alone.
    if (!charge(work.affine_admitted_intervals, end_panel - first_panel)) {
        return failure(PhaseMixtureFailure::WorkBudgetExceeded, first_panel, work);
    }
    reading.candidate_panels = work.candidate_panels;
    return reading;
}

CarrierOutcome AffineCarrier::integrate(const IntegratorContext& context, const ControlChannels& controls,
                                        ValueCells& amplitude_cells, std::uint64_t first_panel,
                                        std::uint64_t end_panel) noexcept {
    PhaseMixtureWork& work = *context.work;
    // The panel arrays hold 32 entries and are indexed by absolute panel number, so the end must
    // not pass 32. An empty range is an error too.
    if (first_panel >= end_panel || end_panel > 32) {
        return failure(PhaseMixtureFailure::InvalidInterval, first_panel, work);
    }
    const Gate g = gate(context);
    if (!g.ok) return NotApplicable{};
    const WavetableMixturePlan& plan = *context.plan;
    const AffinePhase& phase = g.phase;
    const Enclosure p = iv::point(phase.position);
    const Enclosure f = iv::point(phase.frequency);
    const MixtureClassification classification =
        MixtureClassification::classify(plan, p, f, f, true, phase.position, true, phase.frequency);
    if (!classification.valid()) return NotApplicable{};
    if (classification.count > 4) fatal("a mixture has at most four components");
    bool all_silent = true;
    for (std::uint32_t i = 0; i < classification.count; ++i) {
        const MixtureTerm& t = classification.components[i];
        // Later steps use only the intercepts, so a weight that moves with position or frequency
        // cannot be handled here.
        for (const AffineWeight& w : {t.frame_weight, t.level_weight}) {
            if (!iv::is_exact_zero(w.slope) || !finite(w.intercept)) return NotApplicable{};
        }
        all_silent = all_silent && silent(plan, t);
    }
    // A wholly silent mixture leaves before anything is charged.
    if (all_silent) return NotApplicable{};
    if (!charge(work.affine_attempts)) return failure(PhaseMixtureFailure::WorkBudgetExceeded, first_panel, work);
    const IntegrationSettings& settings = *context.settings;
    // The loop tests for equality, which a count already above the budget would miss. With a
    // budget of 10 and 12 panels used, limit becomes 12 and the first pass fails; with 8 used, two
    // panels pass and the third fails.
    const std::uint32_t limit = std::max(settings.panel_budget, work.candidate_panels);
    for (std::uint64_t k = first_panel; k < end_panel; ++k) {
        if (work.candidate_panels == limit) return failure(PhaseMixtureFailure::WorkBudgetExceeded, k, work);
        work.candidate_panels += 1;
        if (!charge(work.stable_panels)) return failure(PhaseMixtureFailure::WorkBudgetExceeded, k, work);
    }
    const auto components =
        AffineCarrier::components(plan, settings.component_budget, phase.amplitude, classification, first_panel, work);
    if (const auto* e = std::get_if<PhaseMixtureIntegrationError>(&components)) return *e;
    if (std::holds_alternative<NotApplicable>(components)) return NotApplicable{};
    const auto bound = error_bound(plan, controls, amplitude_cells, classification);
    if (!bound) return NotApplicable{};
    // Errors from the reader are returned just like readings; only NotApplicable goes on to the
    // harmonic sum.
    const CarrierOutcome read = AffineReader::read_cells(context, phase, classification, first_panel, end_panel, *bound);
    if (!std::holds_alternative<NotApplicable>(read)) return read;
    // Each Bernstein weight integrates to 1/8, so an error of at most bound in the value moves a
    // moment by at most an eighth of it.
    const double t = iv::mul(iv::point(0.125), iv::point(*bound)).upper;
    if (!std::isfinite(t) || t < 0.0) return NotApplicable{};
    const auto moments = harmonic_moments(plan, settings.accuracy_target, phase, std::get<AffineTerms>(components),
                                          first_panel, end_panel, work);
    if (const auto* e = std::get_if<PhaseMixtureIntegrationError>(&moments)) return *e;
    if (std::holds_alternative<NotApplicable>(moments)) return NotApplicable{};
    return panel_readings(settings.accuracy_target, std::get<PanelMoments>(moments), first_panel, end_panel, t, work);
}

CarrierOutcome affine_carrier_entry(const IntegratorContext& context, const ControlChannels& controls,
                                    ValueCells& amplitude_cells, const FrameMagnitudes&, std::uint64_t first_panel,
                                    std::uint64_t end_panel) {
    return AffineCarrier::integrate(context, controls, amplitude_cells, first_panel, end_panel);
}

// The reference points into the plan's source and is valid only as long as that lives. A template
// with no source, level or record ends in fatal.
const FrameMagnitudes& plan_first_frame(const WavetableMixturePlan& plan) {
    if (!plan.source || plan.source->levels.empty() || plan.source->levels[0].records.empty()) {
        fatal("wavetable template has a first frame record");
    }
    return plan.source->levels[0].records[0];
}

}  // namespace velmora::synth::phase_reconstruction
