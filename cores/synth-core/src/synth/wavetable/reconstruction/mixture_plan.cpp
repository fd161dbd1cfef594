/*
 * Splits a wavetable template into frequency bands for one sample rate and describes a piece as at
 * most two frames times two levels, each with a weight affine in position or frequency. A plan is
 * bound first; classify then picks the components, and variation_bound turns that result into a
 * number and accepts it only with the same plan object. The free-standing reads at the end need no
 * plan: they rebuild the band edges from the rate and take the hull over each frame segment and
 * level the inputs can reach.
 */
#include "velmora/synth/wavetable/mixture_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

// The two parts of one rounding error: half_ulp bounds it relative to a normal result, and tiny
// covers results so small that the relative bound no longer holds.
constexpr double half_ulp = 0x1p-53;
constexpr double tiny = std::numeric_limits<double>::denorm_min();

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }
bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

constexpr Enclosure one{1.0, 1.0};
constexpr Enclosure zero{0.0, 0.0};

// The slope is a zero that carries the sign of slope_sign, so -1 gives -0.0 and the value alone
// decides the weight.
AffineWeight constant_weight(Enclosure value, std::uint8_t axis, double slope_sign) {
    return {{slope_sign * 0.0, slope_sign * 0.0}, value, axis};
}

WeightedIndex alone(std::uint64_t index, std::uint8_t axis) { return {index, constant_weight(one, axis, 1.0)}; }

// The first band whose limit covers the frequency, or the last.
std::uint64_t first_covering(const WavetableMixturePlan& plan, double frequency) {
    // The index cannot fall as the frequency rises. With a limit of 21600 and bands of 100 and 50
    // partials, 200 Hz needs 20000 and takes band 0, while 300 Hz needs 30000 there and takes band
    // 1. The fallback below needs at least one band.
    for (std::uint64_t i = 0; i < plan.bands.size(); ++i) {
        if (plan.band_limit >= static_cast<double>(plan.bands[i].partials) * frequency) return i;
    }
    return plan.bands.size() - 1;
}

WeightedPair frames_of(const WavetableTemplate& source, Enclosure position, bool is_point, double point, bool& ok) {
    const std::uint64_t f = source.levels[0].frame_count();
    const double d = static_cast<double>(f) - 1.0;
    const std::uint8_t axis = 0;
    if (is_point) {
        // A point outside its own enclosure, or a NaN, is refused rather than clamped; only a
        // point that belongs to the enclosure is clamped to 0..1 afterwards.
        if (!std::isfinite(point) || point < position.lower || point > position.upper) {
            ok = false;
            return {};
        }
        const double y = d * std::min(1.0, std::max(0.0, point));
        const auto lower = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, y)));
        const auto upper = static_cast<std::uint8_t>(std::min<double>(d, lower + 1.0));
        // With 5 frames and point 0.6, y is 2.4, so frames 2 and 3 get weights 0.6 and 0.4. At
        // point 1 both indices are 4 and bracket returns that frame alone.
        return MixtureClassify::bracket(lower, upper, axis, y - lower);
    }
    if (position.upper <= 0.0 || f == 1) {
        return {{alone(0, axis)}, 1};
    }
    if (position.lower >= 1.0) {
        return {{alone(f - 1, axis)}, 1};
    }
    // A range that crosses 0 or 1 is partly clamped, so no single affine weight describes it.
    if (position.lower < 0.0 || position.upper > 1.0) {
        ok = false;
        return {};
    }
    const Enclosure y = iv::clamp(iv::mul(position, iv::point(d)), 0.0, d);
    // The cap at f - 2 keeps index + 1 a valid frame. A range that reaches past the next frame is
    // refused below, because its weights would have a kink inside the piece.
    const double p = std::min(static_cast<double>(f) - 2.0, std::trunc(y.lower));
    if (y.upper > p + 1.0) {
        ok = false;
        return {};
    }
    const auto index = static_cast<std::uint64_t>(p);
    WeightedPair out;
    // Slope and intercept in the unscaled position x. With 5 frames and x in [0.3, 0.45], y is
    // about [1.2, 1.8] and p is 1, so the weights are 2 - 4x and 4x - 1, which sum to one.
    out.entries[0] = {index, {{-d, -d}, {p + 1.0, p + 1.0}, axis}};
    out.entries[1] = {index + 1, {{d, d}, {-p, -p}, axis}};
    out.count = 2;
    return out;
}

WeightedPair levels_of(const WavetableMixturePlan& plan, Enclosure frequency, Enclosure widened, bool is_point,
                       double point, std::uint64_t& selected, bool& ok) {
    const std::uint64_t n = plan.bands.size();
    const std::uint8_t axis = 1;
    if (is_point) {
        if (!std::isfinite(point) || point < frequency.lower || point > frequency.upper || point < widened.lower ||
            point > widened.upper) {
            ok = false;
            return {};
        }
        const double m = std::fabs(point);
        const std::uint64_t h = first_covering(plan, m);
        selected = h;
        double j = 0.0;
        if (h + 1 < n && plan.bands[h].width > 0.0) {
            // The fraction runs from 0 at the band's lower edge to 1 at its upper edge. For lower
            // 108 and width 108, a magnitude of 162 gives 0.5, an even blend of levels h and h +
            // 1. The last band and a band without width keep 0.
            j = std::min(1.0, std::max(0.0, (m - plan.bands[h].lower) / plan.bands[h].width));
        }
        return MixtureClassify::bracket(h, std::min(n - 1, h + 1), axis, j);
    }
    const Enclosure a = absolute_range(frequency);
    const Enclosure b = absolute_range(widened);
    // Both the plain and the widened range must fit one description, so the tests below use the
    // lowest and highest magnitude of the two together.
    const double low = std::min(a.lower, b.lower);
    const double high = std::max(a.upper, b.upper);
    const std::uint64_t h = first_covering(plan, low);
    selected = h;
    // Since the covering index is monotone in the frequency, equal answers at both ends hold for
    // everything between them.
    if (first_covering(plan, high) != h) {
        ok = false;
        return {};
    }
    const LevelBand& band = plan.bands[h];
    if (h + 1 == n || band.width <= 0.0 || high <= band.lower) {
        return {{alone(h, axis)}, 1};
    }
    // The lower bound of the difference proves that the whole piece sits at or past the top of the
    // ramp, where the next level has full weight.
    if (band.width <= iv::sub(iv::point(low), iv::point(band.lower)).lower) {
        return {{alone(h + 1, axis)}, 1};
    }
    if (low >= band.lower && iv::sub(iv::point(high), iv::point(band.lower)).upper <= band.width) {
        // The weight is affine in the signed frequency, but its magnitude has a kink at zero, so
        // the range must keep to one side.
        if (frequency.lower < 0.0 && frequency.upper > 0.0) {
            ok = false;
            return {};
        }
        const double sign = frequency.upper <= 0.0 ? -1.0 : 1.0;
        const Enclosure width = iv::point(band.width);
        // This is (sign * f - lower) / width written as slope and intercept. For lower 108 and
        // width 108, both f = 162 with sign 1 and f = -162 with sign -1 give 1.5 - 1 = 0.5.
        const AffineWeight upper{iv::div(iv::point(sign), width), iv::neg(iv::div(iv::point(band.lower), width)), axis};
        const auto lower = MixtureClassify::complement(upper);
        if (!lower) {
            ok = false;
            return {};
        }
        WeightedPair out;
        out.entries[0] = {h, *lower};
        out.entries[1] = {h + 1, upper};
        out.count = 2;
        return out;
    }
    // What is left straddles an edge of the ramp, where the weight changes from constant to
    // sloped.
    ok = false;
    return {};
}

}  // namespace

Enclosure absolute_range(Enclosure x) noexcept {
    if (x.lower >= 0.0) {
        return x;
    }
    if (x.upper <= 0.0) {
        return {-x.upper, -x.lower};
    }
    // Across zero the smallest magnitude is 0 and the larger end gives the top: {-3, 2} becomes
    // {0, 3}.
    return {0.0, std::max(-x.lower, x.upper)};
}

std::vector<LevelBand> WavetableMixturePlan::level_bands(std::uint64_t count, const WavetableTemplate& source,
                                                         double band_limit) {
    std::vector<LevelBand> bands;
    bands.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i >= source.levels.size()) fatal("wavetable band for a level the template lacks");
        if (i >= source.level_steps.size()) fatal("wavetable band for a level step the template lacks");
        const std::uint64_t partials = source.levels[i].partials;
        const double hi = band_limit / static_cast<double>(partials);
        // Each band starts where the previous one ends, so the blend is continuous: with limit
        // 21600 and 100 then 50 partials, band 0 spans 108 to 216 and band 1 spans 216 to 432. The
        // first band has no predecessor and starts at half its upper edge.
        const double lower = i == 0 ? 0.5 * hi : band_limit / static_cast<double>(source.levels[i - 1].partials);
        bands.push_back({partials, lower, hi - lower, source.level_steps[i]});
    }
    return bands;
}

std::expected<WavetableMixturePlan, PlanBindFailure> WavetableMixturePlan::bind(
    Request request, std::optional<dsp::SynthesisReservation> lease) {
    // Tested before any band arithmetic. Both failure returns of this method release the lease
    // first, and on success it moves into the plan.
    if (!modular::float_control_default()) {
        if (lease) dsp::SynthesisMemoryBudget::release(std::move(*lease));
        return std::unexpected(PlanBindFailure::FloatingPointState);
    }
    if (lease) {
        // A lease has to match the request exactly: one allocation for the band array, or none
        // when it has no bytes.
        const std::uint64_t expected_allocations = request.band_bytes == 0 ? 0 : 1;
        if (lease->bytes() != request.band_bytes || lease->allocations() != expected_allocations) {
            fatal("rate binding geometry lease mismatch");
        }
    }
    if (!request.source || request.source->levels.empty()) fatal("wavetable template has at least one level");
    const double band_limit = 0.45 * request.rate;
    std::vector<LevelBand> bands = level_bands(request.levels, *request.source, band_limit);
    // This also catches bad template data: zero partials give an infinite or NaN edge, and
    // partials that grow from one level to the next give a negative width. Equal partials give
    // width 0, which later reads as a hard switch without a blend.
    bool geometry = finite_non_negative(band_limit) && !bands.empty();
    for (const LevelBand& b : bands) {
        geometry = geometry && finite_non_negative(b.lower) && finite_non_negative(b.width) &&
                   finite_non_negative(b.step);
    }
    if (!geometry) {
        if (lease) dsp::SynthesisMemoryBudget::release(std::move(*lease));
        return std::unexpected(PlanBindFailure::BandGeometry);
    }
    bands.shrink_to_fit();
    WavetableMixturePlan plan;
    // The source may be moved only now, after level_bands has read through it.
    plan.source = std::move(request.source);
    plan.bands = std::move(bands);
    plan.rate = request.rate;
    plan.band_limit = band_limit;
    plan.lease = std::move(lease);
    return plan;
}

const dsp::PeriodicFrame* WavetableMixturePlan::cell_table(std::uint64_t level, std::uint64_t frame) const noexcept {
    // A rate of 0 can pass bind, since its bands are all zero, so the rate is tested again here.
    // The returned pointer refers into the template and lasts no longer than the template's
    // storage.
    if (!(rate > 0.0) || !std::isfinite(rate) || !source || level >= source->levels.size() ||
        frame >= source->levels[level].frame_count()) {
        return nullptr;
    }
    return &source->levels[level].frames[frame];
}

WeightedPair MixtureClassify::bracket(std::uint64_t lower, std::uint64_t upper, std::uint8_t axis,
                                      double fraction) noexcept {
    // Fractions of exactly 0 or 1 drop the entry that would have no weight, so callers get one
    // component instead of two.
    if (lower == upper || fraction == 0.0) {
        return {{alone(lower, axis)}, 1};
    }
    if (fraction == 1.0) {
        return {{alone(upper, axis)}, 1};
    }
    WeightedPair out;
    // Only the lower weight is rounded outward; the upper one is the fraction itself.
    out.entries[0] = {lower, constant_weight(iv::sub(one, iv::point(fraction)), axis, -1.0)};
    out.entries[1] = {upper, constant_weight(iv::point(fraction), axis, 1.0)};
    out.count = 2;
    return out;
}

std::optional<AffineWeight> MixtureClassify::complement(const AffineWeight& w) noexcept {
    if (!finite(w.slope) || !(w.slope.lower <= w.slope.upper)) {
        return std::nullopt;
    }
    // One minus the weight: f / 108 - 1 becomes 2 - f / 108. Only the slope is checked, and it
    // must be finite and ordered.
    return AffineWeight{iv::neg(w.slope), iv::sub(one, w.intercept), w.axis};
}

Enclosure MixtureClassify::overlap(Enclosure range, double lower, double width) noexcept {
    const Enclosure d = iv::sub(range, iv::point(lower));
    // Entirely below or past the ramp the weight is constant, so it contributes no rounding error.
    if (range.upper <= lower || width <= d.lower) {
        return zero;
    }
    const Enclosure g = iv::point(iv::magnitude(d));
    // Not a share of overlap but a bound on the weight's rounding error: that of the subtraction
    // divided by the width, plus that of the quotient. A distance of 54 with width 108 gives about
    // 1.5 * 2^-53. The width must be positive.
    const Enclosure scaled = iv::div(iv::add(iv::mul(g, iv::point(half_ulp)), iv::point(tiny)), iv::point(width));
    return iv::clamp(iv::add(scaled, iv::add(iv::point(half_ulp), iv::point(tiny))), 0.0, 1.0);
}

MixtureClassification MixtureClassification::classify(const WavetableMixturePlan& plan, Enclosure position,
                                                      Enclosure frequency, Enclosure widened_frequency,
                                                      bool position_is_point, double position_point,
                                                      bool frequency_is_point, double frequency_point) noexcept {
    MixtureClassification out;
    // Only the address is kept, so the plan must outlive the result and stay where it is. The
    // refusals below return before a component or the frequency state is set.
    out.plan = &plan;
    out.position_is_point = position_is_point;
    if (!finite(position) || !finite(frequency) || !finite(widened_frequency) || plan.bands.empty() || !plan.source) {
        return out;
    }
    bool ok = true;
    const WeightedPair frames = frames_of(*plan.source, position, position_is_point, position_point, ok);
    std::uint64_t selected = 0;
    // The levels are tried only once the frames have succeeded, and they report through the same
    // flag.
    const WeightedPair levels =
        ok ? levels_of(plan, frequency, widened_frequency, frequency_is_point, frequency_point, selected, ok)
           : WeightedPair{};
    if (!ok) {
        return out;
    }
    // Frames vary fastest within a level, giving at most four components.
    for (std::uint32_t l = 0; l < levels.count; ++l) {
        for (std::uint32_t f = 0; f < frames.count; ++f) {
            out.components[out.count++] = {levels.entries[l].index, frames.entries[f].index, frames.entries[f].weight,
                                           levels.entries[l].weight};
        }
    }
    out.selected_level = selected;
    out.reach = absolute_range(widened_frequency);
    out.frequency = frequency_is_point ? FrequencyState::Point : FrequencyState::Range;
    return out;
}

std::optional<double> MixtureClassification::variation_bound(const WavetableMixturePlan& plan,
                                                              const MixtureClassification& classification, double a,
                                                              double b, double c) noexcept {
    if (classification.plan != &plan || !finite_non_negative(a) || !finite_non_negative(b) ||
        !finite_non_negative(c) || !plan.source) {
        return std::nullopt;
    }
    const WavetableTemplate& source = *plan.source;
    // The bound is a sum of separate shares: a fixed base, the phase share scaled by a, the frame
    // share by b and the level share by c.
    Enclosure bound = iv::add_unless_zero(iv::point(source.base_bound),
                                          iv::mul_unless_zero(iv::point(source.phase_variation_bound), iv::point(a)));
    const std::uint64_t frames = source.levels[0].frame_count();
    if (frames > 1 && !classification.position_is_point) {
        const Enclosure d = iv::point(static_cast<double>(frames) - 1.0);
        // Allows for rounding in the scaled position, on top of the movement itself: with 5 frames
        // and b = 0.1 the extent is 0.4 frame steps plus this slack.
        const Enclosure slack = iv::add(iv::mul(d, iv::point(half_ulp)), iv::point(tiny));
        const Enclosure extent = iv::add_unless_zero(iv::mul_unless_zero(d, iv::point(b)), slack);
        bound = iv::add_unless_zero(bound, iv::mul_unless_zero(iv::point(source.frame_step_bound), extent));
    }
    const std::uint64_t h = classification.selected_level;
    if (h >= plan.bands.size()) fatal("selected wavetable level outside the plan's bands");
    const LevelBand& band = plan.bands[h];
    // The last band has no next level to blend with, and at a point frequency the blend is fixed.
    // The width test also guards the division below.
    if (h + 1 < plan.bands.size() && classification.frequency != FrequencyState::Point && band.width > 0.0) {
        // The change in blend weight, capped at 1 because a weight cannot move further than from 0
        // to 1. With c = 27 and width 108, about a quarter of the band's step is added.
        const Enclosure t = iv::clamp(iv::add_unless_zero(iv::div(iv::point(c), iv::point(band.width)),
                                                          MixtureClassify::overlap(classification.reach, band.lower,
                                                                                   band.width)),
                                      0.0, 1.0);
        bound = iv::add_unless_zero(bound, iv::mul_unless_zero(iv::point(band.step), t));
    }
    if (!std::isfinite(bound.upper) || !(bound.upper >= 0.0)) {
        return std::nullopt;
    }
    return bound.upper;
}

namespace {
// A frame without a cell table reads as its value range over the whole cycle.
Enclosure frame_value(const TemplateLevel& l, const dsp::FrameGrid& grid, std::uint64_t i, Enclosure phase) {
    return l.frames[i].cells.empty() ? l.value_ranges[i] : grid.enclosure_or(i, phase, l.value_ranges[i]);
}
}  // namespace

WavetableReads::LevelValue WavetableReads::level_enclosure(const WavetableTemplate& view, std::uint64_t level,
                                                           Enclosure phase, Enclosure position) noexcept {
    if (level >= view.levels.size()) fatal("wavetable read of a level outside the template");
    const TemplateLevel& l = view.levels[level];
    if (l.value_ranges.size() < l.frame_count()) fatal("wavetable read of a level outside the template");
    const auto f = l.frame_count();
    const double last = static_cast<double>(f) - 1.0;
    const Enclosure y = iv::clamp(iv::mul(iv::clamp(position, 0.0, 1.0), iv::point(last)), 0.0, last);
    const dsp::FrameGrid grid = l.grid();
    // An inverted infinite pair is the empty hull: the first value replaces both ends. The flag
    // tells the caller whether that happened.
    LevelValue out{{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}, false};
    for (std::uint64_t i = 0; i < f; ++i) {
        const double index = static_cast<double>(i);
        // The part of y between frames i and i + 1. With 5 frames and position [0.3, 0.6], y is
        // about [1.2, 2.4], so frame 1 sees [1.2, 2], frame 2 sees [2, 2.4] and the others come
        // out inverted and are skipped. The last frame only sees its own index.
        const Enclosure segment{std::max(y.lower, index), std::min(y.upper, std::min(index + 1.0, last))};
        if (!finite(segment) || segment.lower > segment.upper) continue;
        const Enclosure here = frame_value(l, grid, i, phase);
        Enclosure value = here;
        if (i + 1 < f) {
            const Enclosure s = iv::clamp(iv::sub(segment, iv::point(index)), 0.0, 1.0);
            const Enclosure next = frame_value(l, grid, i + 1, phase);
            value = iv::add_unless_zero(here, iv::mul_unless_zero(s, iv::sub_unless_zero(next, here)));
        }
        out.value = {std::min(out.value.lower, value.lower), std::max(out.value.upper, value.upper)};
        out.any = true;
    }
    return out;
}

std::optional<Enclosure> WavetableReads::enclosure(const WavetableTemplate& view, Enclosure phase, Enclosure position,
                                                   Enclosure frequency, double rate) noexcept {
    if (!finite(phase) || !finite(position) || !finite(frequency) || !std::isfinite(rate) || !(rate > 0.0)) {
        return std::nullopt;
    }
    // The same factor as in bind, so the levels change at the same frequencies as in a plan that
    // holds the whole template.
    const double band_limit = 0.45 * rate;
    const Enclosure limit = iv::point(band_limit);
    const Enclosure f = absolute_range(frequency);
    const std::uint64_t n = view.levels.size();
    const auto partials = [&](std::uint64_t k) { return static_cast<double>(view.levels[k].partials); };
    Enclosure hull{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    bool taken = false;
    for (std::uint64_t k = 0; k < n; ++k) {
        const bool last = k + 1 == n;
        // A level is skipped when even the lowest frequency exceeds its limit, or when the
        // previous level still covers the highest one. The last level has no upper limit, like the
        // fallback in first_covering.
        if (!last && band_limit < partials(k) * f.lower) continue;
        if (k > 0 && band_limit >= f.upper * partials(k - 1)) continue;
        // The frequencies for which level k is chosen, with both cuts rounded outward. For limit
        // 21600, 100 then 50 partials and f in [162, 300], level 0 takes [162, 216] and level 1
        // takes [216, 300].
        const double o = k == 0 ? f.lower : std::max(f.lower, iv::div(limit, iv::point(partials(k - 1))).lower);
        const double t = last ? f.upper : std::min(f.upper, iv::div(limit, iv::point(partials(k))).upper);
        if (!std::isfinite(o) || !std::isfinite(t) || o > t) continue;
        const LevelValue here = level_enclosure(view, k, phase, position);
        // One level without a value voids the whole result, since a hull that left it out would be
        // too narrow.
        if (!here.any) return std::nullopt;
        Enclosure v = here.value;
        if (!last) {
            const Enclosure hi = iv::div(limit, iv::point(partials(k)));
            const Enclosure lo = k == 0 ? iv::mul(iv::point(0.5), hi) : iv::div(limit, iv::point(partials(k - 1)));
            // When the width cannot be proved positive the blend stays at 0, matching the rule for
            // bands without width. Otherwise [162, 216] in a band from 108 to 216 gives weights of
            // about [0.5, 1].
            const Enclosure span = iv::sub(hi, lo);
            const Enclosure s = span.lower > 0.0 ? iv::clamp(iv::div(iv::sub(Enclosure{o, t}, lo), span), 0.0, 1.0)
                                                 : zero;
            const LevelValue next = level_enclosure(view, k + 1, phase, position);
            if (!next.any) return std::nullopt;
            v = iv::add_unless_zero(v, iv::mul_unless_zero(s, iv::sub_unless_zero(next.value, v)));
        }
        hull = {std::min(hull.lower, v.lower), std::max(hull.upper, v.upper)};
        taken = true;
    }
    if (!taken || !finite(hull)) {
        return std::nullopt;
    }
    return hull;
}

}  // namespace velmora::synth::phase_reconstruction
