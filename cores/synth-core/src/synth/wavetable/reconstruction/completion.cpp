/*
 * Computes interval enclosures of eight moments on each of 32 panels, splitting a panel in half
 * wherever a direct attempt is not accurate enough. Each piece of a panel first goes through the
 * component evaluation in stable_piece; if that declines, a coarse range hull is charged against a
 * small per-panel error ledger, and if that is refused too the piece is bisected. An empty result
 * therefore means "try something else", while an unexpected result ends the whole call. The work
 * counters are shared by all panels and double as budgets, and one scratch object carries caches
 * from piece to piece.
 */
#include "velmora/synth/wavetable/completion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/anchor_panel.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_ranges.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
using modular::PhaseMixtureFailure;

constexpr std::uint32_t counter_max = std::numeric_limits<std::uint32_t>::max();

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

PhaseMixtureIntegrationError failure(PhaseMixtureFailure kind, std::uint64_t panel, double begin, double end,
                                     const PhaseMixtureWork& work) {
    return {kind, panel, begin, end, work};
}

// Compares the remaining gap before adding, so the sum cannot wrap: one below the maximum plus 3
// has a gap of 1, which is less than 3, and gives the maximum.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return counter_max - a < b ? counter_max : a + b; }

// A constant channel whose stored constant is a point.
std::optional<double> point_of(const ChannelProducts& channel) {
    const Enclosure c = channel.coefficients[0];
    // An interval with any width is not a point, and a NaN bound fails the equality, so both give
    // nullopt.
    if (channel.degree == 0 && c.lower == c.upper) return c.lower;
    return std::nullopt;
}

FrameView frame_view(const WavetableMixturePlan& plan, const MixtureTerm& term) {
    const TemplateLevel& level = plan.source->levels[term.level];
    FrameView v;
    v.record = &level.records[term.frame];
    // The harmonics and series arrays may be shorter than the records, in which case the view gets
    // 0 and a null pointer. The record itself is indexed unchecked, so term.frame must be a valid
    // record index.
    v.harmonics = term.frame < level.harmonics.size() ? level.harmonics[term.frame].coefficients.size() : 0;
    v.series = term.frame < level.series.size() ? &level.series[term.frame] : nullptr;
    return v;
}

// The per-piece work of the stable completion: its counters and the failure it may end with.
struct StablePiece {
    const CompletionContext& context;
    std::uint64_t panel;
    double begin;
    double end;
    PhaseMixtureWork& work;
    // Number of components prepared so far. stable_piece increments it through a reference, so
    // guarded sees the current value when it books the abandoned components.
    std::uint32_t q = 0;

    PhaseMixtureIntegrationError fail(PhaseMixtureFailure kind) const {
        return failure(kind, panel, begin, end, work);
    }
    // A guarded increment: at overflow the counter stays at its largest value and the call ends.
    std::optional<PhaseMixtureIntegrationError> guarded(std::uint32_t& counter, std::uint32_t by = 1) {
        // With the counter 2 below its maximum, by = 2 still fits but by = 3 does not and takes
        // the failure path. Callers must return the error at once.
        if (counter_max - counter >= by) {
            counter += by;
            return std::nullopt;
        }
        counter = counter_max;
        work.taylor_preflight_refinements = saturating_add(work.taylor_preflight_refinements, q);
        return fail(PhaseMixtureFailure::WorkBudgetExceeded);
    }
};

// Two parallel arrays: entry k of both describes the same component, and only the first q entries
// are filled.
struct Preflighted {
    std::array<AnchorPreparation, 4> preparations{};
    std::array<FrameView, 4> frames{};
};

void add_moments(Moments8& sums, const Moments8& m) {
    for (std::size_t i = 0; i < 8; ++i) sums[i] = iv::add_unless_zero(sums[i], m[i]);
}

// Entries from q on stay null, which is fine because taylor_batches reads only the first q. With q
// = 0 the flag all is true.
std::array<const dsp::PeriodicSeries*, 4> series_of(const Preflighted& p, std::uint32_t q, bool& all) {
    std::array<const dsp::PeriodicSeries*, 4> out{};
    all = true;
    for (std::uint32_t k = 0; k < q; ++k) {
        out[k] = p.frames[k].series;
        all = all && out[k] != nullptr;
    }
    return out;
}

// All or nothing: one frame without a series leaves the whole set empty. The check also has to
// come first because taylor_batches ends the program on a null frame.
TaylorBatchSet batches_for(const Preflighted& p, std::uint32_t q, Enclosure at) {
    bool all = false;
    const auto series = series_of(p, q, all);
    return all ? taylor_batches(series, q, at.lower, at.upper) : TaylorBatchSet{};
}

std::optional<TaylorBatch> batch_of(const TaylorBatchEntry& entry) {
    if (entry.present == 0) return std::nullopt;
    return entry.batch;
}

}  // namespace

// A split overwrites the top entry and pushes one more, so the stack never holds more than one
// entry beyond the depth of its top piece. The depth limit in complete_panel is what keeps it
// within capacity.
void PieceStack::push(PieceEntry entry) noexcept {
    if (count >= capacity) fatal("the piece stack holds at most 53 pieces");
    entries[count++] = entry;
}

// Tries to enclose the moments of one piece within shares. It classifies the piece into
// components, adds up their known errors, and then tries three evaluations from the most shared to
// the most direct: the reader polynomial, shifted derivative anchors, and Taylor batches at the
// piece's own expansion point. A value is accepted, an empty optional sends the caller to the
// hull, and an error is final.
PieceResult completion::stable_piece(const CompletionContext& context, std::uint64_t panel, double begin, double end,
                                     const Moments8& weights, const std::array<double, 8>& shares,
                                     bool frequency_extent_ok, CompletionScratch& scratch) noexcept {
    const std::optional<Moments8> declined;
    PhaseMixtureWork& work = *context.work;
    ChannelSource& source = *context.source;
    const WavetableMixturePlan& plan = *context.plan;
    const IntegrationSettings& settings = *context.settings;
    StablePiece piece{context, panel, begin, end, work};

    const auto range = frequency_position_over_piece(source, panel, begin, end);
    if (!range || !frequency_extent_ok) {
        work.boundary_panels += 1;
        return declined;
    }
    const double phase_extent = source.errors[control_channel::phase].upper;
    const double frequency_extent = source.errors[control_channel::frequency].upper;
    const double position_extent = source.errors[control_channel::position].upper;
    // The frequency range is widened by the channel's error so that the classification holds for
    // every frequency the error allows. A range of [2, 3] with an extent of 0.5 becomes [1.5,
    // 3.5], up to rounding.
    const Enclosure widened = iv::add(range->first, Enclosure{-frequency_extent, frequency_extent});
    const auto position_point = point_of(source.channels[control_channel::position]);
    const auto frequency_point = point_of(source.channels[control_channel::frequency]);
    // The 0.0 fallbacks are placeholders; the has_value flags passed beside them say whether the
    // number counts.
    const MixtureClassification classification = MixtureClassification::classify(
        plan, range->second, range->first, widened, position_point.has_value(), position_point.value_or(0.0),
        frequency_point.has_value(), frequency_point.value_or(0.0));
    if (!classification.valid()) {
        work.boundary_panels += 1;
        return declined;
    }
    // Counted as soon as the classification is valid, so pieces that decline further down are
    // included.
    work.stable_panels += 1;
    const auto variation =
        MixtureClassification::variation_bound(plan, classification, phase_extent, position_extent, frequency_extent);
    if (!variation) return declined;
    const auto amplitude = amplitude_over_piece(source, panel, begin, end);
    if (!amplitude) return declined;
    const ReaderErrorRadius d = reader_error_radius(0.0, 0.0, source.errors[control_channel::amplitude], *amplitude,
                                                    plan.source->magnitude_bound, *variation, 0.0);
    if (!d.ok) return declined;
    // The reader error applies to every component together, so it enters the preflight once,
    // before the per-component errors are added.
    const Lanes8 reader_errors = moments8::scaled_upper(weights, d.radius);
    Moments8 preflight{};
    for (std::size_t k = 0; k < 8; ++k) preflight[k] = {reader_errors[k], reader_errors[k]};

    if (classification.count > 4) fatal("a classification holds at most four components");
    const bool whole = is_whole_panel(begin, end);
    // The tail cache is handed on only for an unsplit panel; pieces of a split panel pass null and
    // neither read nor fill it.
    dsp::TailPowerCache* cache = whole ? &scratch.tail_cache : nullptr;
    std::optional<AmplitudePanel> amplitude_panel;
    // The amplitude panel is built at most once per piece, and only when a nonzero component needs
    // it. This flag keeps a failed build from being repeated.
    bool panel_tried = false;
    Preflighted pre;
    std::uint32_t& q = piece.q;
    for (std::uint32_t c = 0; c < classification.count; ++c) {
        const MixtureTerm& term = classification.components[c];
        const FrameView frame = frame_view(plan, term);
        // A frame bounded by zero contributes nothing, so it is skipped before it can use up the
        // component budget. If every component is zero, q stays 0 and the result is just the
        // reader error.
        if (frame.record->bounds[0] == 0.0) {
            work.zero_components += 1;
            continue;
        }
        // Component attempts and hull calls draw on one budget. The sum is taken in 64 bits so
        // that two large 32-bit counters cannot wrap below it.
        if (std::uint64_t{work.component_attempts} + work.reader_hull_calls >= settings.component_budget) {
            work.taylor_preflight_refinements += q;
            return std::unexpected(piece.fail(PhaseMixtureFailure::ComponentBudgetExceeded));
        }
        work.component_attempts += 1;
        if (!panel_tried) {
            panel_tried = true;
            auto built = AmplitudePanel::build(source, panel, begin, end, weights);
            if (built) amplitude_panel = *built;
        }
        std::array<AffineWeight, 2> raised{term.frame_weight, term.level_weight};
        for (AffineWeight& w : raised) w.axis = static_cast<std::uint8_t>(w.axis + 1);
        // This initial value survives if the amplitude panel could not be built, so a failed build
        // takes the same exit as a failed preparation.
        std::expected<AnchorPreparation, PhaseMixtureFailure> prep = std::unexpected(PhaseMixtureFailure::InvalidTrajectory);
        if (amplitude_panel) {
            const Series20& phase = amplitude_panel->series[control_channel::phase];
            prep = AnchorPanel::prepare(source, *amplitude_panel, frame, raised, cache, {phase.data(), phase.size()});
        }
        if (!prep) {
            work.taylor_preparation_failures += 1;
            work.taylor_preflight_refinements += q;
            return declined;
        }
        // Stored at q rather than c, which closes the gaps left by zero components. Later loops
        // over k therefore count prepared components, not classification entries.
        pre.preparations[q] = *prep;
        pre.frames[q] = frame;
        q += 1;
        for (std::size_t k = 0; k < 8; ++k) preflight[k] = iv::add_unless_zero(preflight[k], iv::point(prep->errors[k]));
    }
    for (std::size_t k = 0; k < 8; ++k) {
        // Stops before the costly evaluation once the errors alone exceed a share: errors of 4e-7
        // and 7e-7 add up to 1.1e-6 and cannot fit a share of 1e-6. The lower bound is compared,
        // so rounding in the sum cannot decline a piece that still fits.
        if (preflight[k].lower > shares[k]) {
            work.taylor_preflight_refinements += q;
            return declined;
        }
    }

    Moments8 sums{};
    std::optional<Moments8> accepted;
    // A nonzero q implies that amplitude_panel holds a value, because a component is counted only
    // after being prepared from it. The dereferences below rely on this.
    if (q > 0) {
        auto reader = MixtureGeometry::reader_polynomial(plan, *amplitude_panel, classification, weights, shares,
                                                         d.radius, *amplitude, work, cache);
        if (!reader) {
            if (auto e = piece.guarded(work.taylor_preflight_refinements, q)) return std::unexpected(*e);
            return std::unexpected(piece.fail(reader.error()));
        }
        // The reader has three outcomes: an error ends the call, a value is taken as the candidate
        // result, and an empty optional falls through to the per-component evaluations.
        if (*reader) {
            if (counter_max - work.taylor_completion_attempts < q) {
                return std::unexpected(piece.fail(PhaseMixtureFailure::WorkBudgetExceeded));
            }
            work.taylor_completion_attempts += q;
            accepted = **reader;
        } else if (auto e = piece.guarded(work.reader_polynomial_fallbacks)) {
            return std::unexpected(*e);
        }
    }
    if (q > 0 && !accepted) {
        PowerWorkspace& workspace = scratch.workspace;
        // The power rows are cleared only when a piece first reaches this point; later pieces and
        // panels reuse the same workspace.
        if (workspace.state == PowerWorkspace::not_initialised) {
            workspace.state = 0;
            workspace.powers = PowerRows{};
        }
        const auto geometry = PanelGeometry::for_anchor(*amplitude_panel, workspace);
        const Enclosure expansion_point = amplitude_panel->series[control_channel::phase][0];
        bool taylor = true;
        // Derivatives computed once at the seed are shifted to this piece's expansion point, which
        // saves a fresh evaluation per piece. Every prepared component must have a slot, or this
        // route is not used.
        if (scratch.seed_present && geometry) {
            DerivativeAnchorTable& anchors = scratch.anchors;
            // Slots are matched by the record's address, so the records must stay in place while
            // the table is in use.
            const auto has_slot = [&](const FrameMagnitudes* record) {
                return std::any_of(anchors.slots.begin(), anchors.slots.end(),
                                   [&](const AnchorSlot& s) { return s.owner == record; });
            };
            const auto all_slotted = [&] {
                for (std::uint32_t k = 0; k < q; ++k) {
                    if (!has_slot(pre.frames[k].record)) return false;
                }
                return true;
            };
            bool ready = true;
            if (!all_slotted()) {
                if (auto e = piece.guarded(work.derivative_anchor_builds, q)) return std::unexpected(*e);
                const TaylorBatchSet batches = batches_for(pre, q, scratch.seed);
                // Clearing first gives the up to four current frames the whole table, so storing
                // one cannot evict another.
                anchors.clear();
                for (std::uint32_t k = 0; k < q; ++k) {
                    if (batches[k].present != 0) {
                        DerivativeAnchorTable::store(anchors, *pre.frames[k].record, scratch.seed.lower,
                                                     scratch.seed.upper, batches[k].batch);
                    }
                }
                // Checked again because a batch may be absent or store may refuse it.
                ready = all_slotted();
            }
            if (!ready) {
                if (auto e = piece.guarded(work.derivative_anchor_fallbacks)) return std::unexpected(*e);
            } else {
                bool ok = true;
                // Kept apart from sums so that a partly finished anchored attempt leaves nothing
                // behind in the Taylor totals.
                Moments8 anchored{};
                for (std::uint32_t k = 0; k < q && ok; ++k) {
                    if (auto e = piece.guarded(work.derivative_anchor_shifts)) return std::unexpected(*e);
                    const auto shifted = DerivativeAnchorTable::shift(anchors, *pre.frames[k].record,
                                                                      expansion_point.lower, expansion_point.upper);
                    ok = shifted.has_value();
                    if (!ok) break;
                    if (auto e = piece.guarded(work.derivative_anchor_completion_attempts)) return std::unexpected(*e);
                    const auto m =
                        AnchorPanel::evaluate(source, pre.preparations[k], *pre.frames[k].record, *geometry, shifted);
                    ok = m.has_value();
                    if (ok) add_moments(anchored, m->moments);
                }
                std::optional<Moments8> widened_sums = ok ? moments8::widen(anchored, reader_errors) : std::nullopt;
                // The shift adds width of its own, so the anchored result is tested here. If it is
                // too wide, taylor stays true and the derivatives are evaluated directly at the
                // expansion point.
                if (widened_sums && MomentTolerance::accepts(*widened_sums, shares)) {
                    work.taylor_completion_attempts += q;
                    accepted = widened_sums;
                    taylor = false;
                } else if (auto e = piece.guarded(work.derivative_anchor_fallbacks)) {
                    return std::unexpected(*e);
                }
            }
        }
        if (taylor) {
            if (!geometry) {
                work.taylor_completion_attempts += 1;
                work.taylor_completion_failures += 1;
                // One failed attempt plus q - 1 untried components accounts for all q, the same
                // balance the loop below keeps.
                work.taylor_preflight_refinements += q - 1;
                return declined;
            }
            const TaylorBatchSet batches = batches_for(pre, q, expansion_point);
            for (std::uint32_t k = 0; k < q; ++k) {
                work.taylor_completion_attempts += 1;
                const auto m = AnchorPanel::evaluate(source, pre.preparations[k], *pre.frames[k].record, *geometry,
                                                     batch_of(batches[k]));
                if (!m) {
                    work.taylor_completion_failures += 1;
                    // Books the components never reached: with q = 3 and a failure at k = 1, two
                    // were attempted and 3 - 1 - 1 = 1 remains.
                    work.taylor_preflight_refinements += q - k - 1;
                    return declined;
                }
                add_moments(sums, m->moments);
            }
        }
    }
    if (!accepted) {
        // Reached by the Taylor sums and by q = 0. The other routes have already taken the reader
        // error into account, so widening them here would count it twice.
        accepted = moments8::widen(sums, reader_errors);
        if (!accepted) return declined;
    }
    // The last gate for every route, including a reader polynomial result that has not been tested
    // in this function.
    if (!MomentTolerance::accepts(*accepted, shares)) return declined;
    return accepted;
}

// Works through one panel depth first from a stack of pieces. The top piece stays on the stack
// until it contributes to totals or is replaced by its halves, so an empty stack means the panel
// is fully covered.
std::expected<PanelReading, PhaseMixtureIntegrationError> completion::complete_panel(const CompletionContext& context,
                                                                                     std::uint64_t panel,
                                                                                     CompletionScratch& scratch) noexcept {
    const IntegrationSettings& settings = *context.settings;
    PhaseMixtureWork& work = *context.work;
    const WavetableMixturePlan& plan = *context.plan;
    const auto fail = [&](PhaseMixtureFailure kind, double b, double e) {
        return std::unexpected(failure(kind, panel, b, e, work));
    };
    const double target = settings.accuracy_target;
    const Enclosure t = iv::point(target);
    const Enclosure f = iv::point(settings.split_fraction);
    // Divides the accuracy target between the two kinds of pieces, rounding each part down. A
    // target of 1e-3 with a split fraction of 0.25 gives 7.5e-4 to stable pieces and 2.5e-4 to
    // hull pieces, and a divisor of 10 limits a single hull piece to 2.5e-5.
    const double completion_share = iv::mul(t, iv::sub(iv::point(1.0), f)).lower;
    const Enclosure reserved = iv::mul(t, f);
    const double allowance = reserved.lower;
    const double piece_limit = iv::div(iv::point(allowance), iv::point(static_cast<double>(settings.panel_divisor))).lower;
    // Written as negated comparisons so that a NaN setting fails as well.
    if (!(completion_share > 0.0) || !(allowance > 0.0) || !(piece_limit > 0.0)) {
        return fail(PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0);
    }
    BoundaryLedger ledger{{}, allowance, piece_limit, 0, settings.panel_divisor};
    PieceStack stack;
    stack.push({0.0, 1.0, 0});
    const double r = context.source->errors[control_channel::frequency].upper;
    const bool frequency_extent_ok = std::isfinite(r) && r >= 0.0;
    const std::uint8_t max_depth = std::min(settings.maximum_split_depth, deepest_split);
    const std::uint32_t start = work.candidate_panels;
    Moments8 totals{};

    while (stack.count > 0) {
        const PieceEntry p = stack.entries[stack.count - 1];
        // candidate_panels keeps growing across panels, so this budget covers the whole call
        // rather than one panel.
        if (work.candidate_panels >= settings.panel_budget) {
            return fail(PhaseMixtureFailure::WorkBudgetExceeded, p.begin, p.end);
        }
        work.candidate_panels += 1;
        const Moments8 w = piece_bernstein_weights(p.begin, p.end);
        std::array<double, 8> shares{};
        // Shares follow from the piece's own weights and so are recomputed after each split.
        for (std::size_t k = 0; k < 8; ++k) shares[k] = tolerance_share(completion_share, w[k]);
        PieceResult stable =
            completion::stable_piece(context, panel, p.begin, p.end, w, shares, frequency_extent_ok, scratch);
        if (!stable) return std::unexpected(stable.error());
        std::optional<Moments8> contribution = *stable;
        bool hull_failed = false;
        if (!contribution) {
            if (std::uint64_t{work.component_attempts} + work.reader_hull_calls >= settings.component_budget) {
                return fail(PhaseMixtureFailure::ComponentBudgetExceeded, p.begin, p.end);
            }
            work.reader_hull_calls += 1;
            // Assume failure until the hull has produced eight finite moments. A finite hull
            // refused by the ledger leaves this false, which lets the depth check below report the
            // right cause.
            hull_failed = true;
            if (panel <= 31 && std::isfinite(p.begin) && std::isfinite(p.end) && 0.0 <= p.begin && p.begin <= p.end &&
                p.end <= 1.0) {
                // Maps the local piece to the full range: panel 8 with [0.5, 1] gives [8.5/32,
                // 9/32], or [0.265625, 0.28125]. The clamp removes any outward rounding past the
                // ends of 0 to 1.
                const Enclosure x = iv::clamp(
                    iv::div(iv::add(iv::point(static_cast<double>(panel)), Enclosure{p.begin, p.end}), iv::point(32.0)),
                    0.0, 1.0);
                const TrajectoryRanges ranges = WindowRanges::enclose_range(*context.window, x);
                const auto h = plan.source ? WavetableReads::enclosure(*plan.source, ranges.phase, ranges.position,
                                                                       ranges.frequency, plan.rate)
                                           : std::nullopt;
                if (h) {
                    // One enclosure of waveform times amplitude covers the whole piece, so each
                    // moment is that enclosure times its weight. It is coarse, which is why the
                    // ledger must approve it.
                    const Enclosure ha = iv::mul_unless_zero(*h, ranges.amplitude);
                    Moments8 c{};
                    for (std::size_t k = 0; k < 8; ++k) c[k] = iv::mul_unless_zero(ha, w[k]);
                    if (std::all_of(c.begin(), c.end(), finite)) {
                        hull_failed = false;
                        if (BoundaryLedger::admit(ledger, c)) {
                            work.boundary_admitted_panels += 1;
                            contribution = c;
                        }
                    }
                }
            }
        }
        if (contribution) {
            add_moments(totals, *contribution);
            stack.count -= 1;
            continue;
        }
        if (p.depth >= max_depth) {
            const PhaseMixtureFailure kind = hull_failed                        ? PhaseMixtureFailure::NonfiniteEnclosure
                                             : ledger.admitted >= ledger.capacity ? PhaseMixtureFailure::BoundaryBudgetExceeded
                                                                                  : PhaseMixtureFailure::DepthLimit;
            return fail(kind, p.begin, p.end);
        }
        // Halving can run out of doubles: between two neighbours the midpoint rounds to one of the
        // ends, and splitting would go on without progress.
        const double mid = 0.5 * p.begin + 0.5 * p.end;
        if (mid <= p.begin || mid >= p.end) return fail(PhaseMixtureFailure::PrecisionFloor, p.begin, p.end);
        const auto depth = static_cast<std::uint8_t>(p.depth + 1);
        // The right half replaces the parent and the left half goes on top, so pieces are handled
        // from left to right. [0, 1] leaves [0.5, 1] below [0, 0.5].
        stack.entries[stack.count - 1] = {mid, p.end, depth};
        stack.push({p.begin, mid, depth});
    }
    const Lanes8 radii = moments8::radii(totals);
    for (double radius : radii) {
        // The per-piece limits do not replace this check on the summed result; the negated
        // comparison also catches NaN.
        if (!std::isfinite(radius) || !(radius <= target)) return fail(PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0);
    }
    const auto mid = moments8::finite_points(moments8::midpoints(totals));
    if (!mid) return fail(PhaseMixtureFailure::NonfiniteEnclosure, 0.0, 1.0);
    // The last value counts every piece examined, including those that were split: one split that
    // succeeds gives 3, the parent and two halves.
    return PanelReading{totals, *mid, radii, work.candidate_panels - start};
}

// Runs the panels in order with one scratch, so anchors and cached powers from one panel serve the
// next. The first failing panel ends the call and no partial reading is returned.
IntegrationResult completion::complete(const CompletionContext& context) noexcept {
    PhaseMixtureWork& work = *context.work;
    const std::uint32_t c0 = work.candidate_panels;
    CompletionScratch scratch;
    ChannelSource& source = *context.source;
    const auto seed = expansion::channel_pair_values(source.channels[control_channel::phase],
                                                     source.channels[control_channel::amplitude], 16, 0.0, 0.0, 1.0);
    // Without a seed the anchor route is skipped and pieces use direct Taylor batches. Only the
    // lower end is kept, since the anchor just has to be a fixed point to measure shifts from.
    if (seed) {
        scratch.seed_present = true;
        scratch.seed = iv::point(seed->first.lower);
    }
    scratch.workspace.state = PowerWorkspace::not_initialised;
    scratch.anchors.clear();
    scratch.tail_cache.clear();
    MixtureReading reading;
    for (std::uint64_t j = 0; j < 32; ++j) {
        auto panel = complete_panel(context, j, scratch);
        if (!panel) return std::unexpected(panel.error());
        reading.panels[j] = *panel;
    }
    // Spreads the candidates counted before this call evenly over the panels, so an earlier count
    // of 64 adds 2 to each.
    for (PanelReading& p : reading.panels) p.pieces += c0 / 32;
    reading.candidate_panels = work.candidate_panels;
    return reading;
}

// Gathers the four control channels and their tables into one source and runs the completion. The
// source points at the local whole_panel cell, so it must not outlive this call. The packed flag
// is set only if the caller asks for it and the active kernel tier is not the portable one.
IntegrationResult mixture_completion_entry(const IntegratorContext& context, const ControlChannels& controls,
                                           ValidatedControls& tables, const FrameMagnitudes&, bool packed) {
    MomentTableCell whole_panel;
    ChannelSource source{{ChannelProducts{controls.views[0].coefficients, tables.tables[0], controls.views[0].degree},
                          ChannelProducts{controls.views[1].coefficients, tables.tables[1], controls.views[1].degree},
                          ChannelProducts{controls.views[2].coefficients, tables.tables[2], controls.views[2].degree},
                          ChannelProducts{controls.views[3].coefficients, tables.tables[3], controls.views[3].degree}},
                         controls.errors,
                         &whole_panel,
                         static_cast<std::uint8_t>(packed && dsp::active_kernel_tier() != dsp::KernelTier::Portable)};
    const CompletionContext completion{context.settings, &source, context.plan, context.window, context.work};
    return completion::complete(completion);
}

}  // namespace velmora::synth::phase_reconstruction
