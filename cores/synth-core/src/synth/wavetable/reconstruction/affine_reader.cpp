/*
 * Integrates a linear-phase mixture by walking the table cells that the phase sweeps in each
 * panel. The entry point builds one term per component and settles the phase, tolerance and cell
 * span of every panel before it reads any moments. Each panel then sums its terms' cell moments,
 * scaled by their coefficients, and is accepted only if its radii meet the target. A first pass
 * may use stored blocks and point data; if it fails and such data was involved, a second pass
 * works from the cells alone. The work counters are shared by both passes and are not rolled back.
 */
#include "velmora/synth/wavetable/affine_reader.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// |e| rounded up, nothing for an exact zero.
double deviation(Enclosure e) { return iv::is_exact_zero(e) ? 0.0 : iv::magnitude(e); }

PhaseMixtureIntegrationError overflow(std::uint64_t panel, const PhaseMixtureWork& work) {
    return {PhaseMixtureFailure::WorkBudgetExceeded, panel, 0.0, 1.0, work};
}

// counter += by unless that passes its largest value.
bool charge(std::uint32_t& counter, std::uint64_t by = 1) {
    if (counter > std::numeric_limits<std::uint32_t>::max() - by) return false;
    counter = static_cast<std::uint32_t>(counter + by);
    return true;
}

// Built on first use and shared by later calls; the language makes that first build happen once
// across threads.
const dsp::AffineMomentTable& moment_table() {
    static const dsp::AffineMomentTable table = dsp::AffineMomentTable::build();
    return table;
}

// The span checks and the walk both use this test, so a term skipped by one is skipped by the
// other.
bool reads(const ReaderTerm& term) { return term.cells != nullptr && !iv::is_exact_zero(term.coefficient); }

bool has_point_data(const ReaderTerm& term) { return term.stored != nullptr && term.stored->point.has_value(); }

// The panel time at which the phase p + v·t reaches cell edge `edge`, clamped to [0, 1].
std::optional<Enclosure> edge_time(double edge, double p, double v) {
    // From p = 10.25 at speed 1.5, edge 11 is reached at time 0.5. Clamping removes the overshoot
    // that outward rounding can add at either end of the panel.
    const Enclosure t = iv::clamp(iv::div(iv::sub_unless_zero(iv::point(edge), iv::point(p)), iv::point(v)), 0.0, 1.0);
    if (!finite(t)) return std::nullopt;
    return t;
}

// The position of the highest set bit, so 12 gives 3. The argument must not be zero.
std::uint32_t floor_log2(std::uint64_t x) { return static_cast<std::uint32_t>(std::bit_width(x) - 1); }

using MomentStep = AffineReader::Step<BernsteinMoments8>;

// One term's walk over the cells its span sweeps, added into `acc`.
MomentStep walk_term(const ReaderTerm& term, const CellSpan& span, std::uint64_t panel, bool packed,
                     PhaseMixtureWork& work, bool stored, BernsteinMoments8& acc) {
    const auto w = static_cast<std::int64_t>(term.cells->cells.size());
    const double p = span.position, v = span.speed;
    const bool forwards = span.direction > 0;
    const std::optional<dsp::MomentTree> tree =
        stored && term.stored != nullptr ? term.stored->tree() : std::optional<dsp::MomentTree>{};
    const bool point = stored && has_point_data(term);
    // The panel time reached so far. Each piece starts from the very enclosure at which the
    // previous one ended, so neighbouring pieces agree on their shared edge.
    Enclosure h{0.0, 0.0};
    for (std::int64_t k = 0; k < span.count; ++k) {
        const std::int64_t cell = span.first + k * span.direction;
        // The second remainder brings negative cells into the table: with w = 8, cell -1 becomes
        // index 7.
        const std::int64_t index = ((cell % w) + w) % w;
        const std::int64_t rest = span.count - k - 1;
        // A block must cover whole cells. The first cell is entered part of the way in, so k = 0
        // is left out, and limiting the length to rest leaves the final cell to the code below.
        if (k > 0 && rest > 7 && tree) {
            std::optional<dsp::MomentTree::Block> block;
            if (forwards) {
                block = tree->block_at(static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(std::min(w - index, rest)));
            } else {
                // Going backwards, the block has to end at this cell, so its length is a power of
                // two that divides index + 1 and fits in rest. Index 23 with rest 20 gives q = 3:
                // the eight cells 16 to 23.
                const auto after = static_cast<std::uint64_t>(index + 1);
                const std::uint32_t q = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_zero(after)),
                                                                floor_log2(std::min<std::uint64_t>(after, static_cast<std::uint64_t>(rest))));
                if (q > 2) block = tree->block_at(after - (std::uint64_t{1} << q), std::uint64_t{1} << q);
            }
            if (block) {
                if (!charge(work.reader_cell_boundaries) || !charge(work.reader_moment_blocks)) return overflow(panel, work);
                const auto e = static_cast<std::int64_t>(block->length);
                // The far edge of the block in the direction of travel: backwards from cell 23
                // over eight cells it is edge 16.
                const auto end = edge_time(static_cast<double>(forwards ? cell + e : cell + 1 - e), p, v);
                if (!end) return NotApplicable{};
                const auto m = dsp::MomentTree::span_moments(*block->node, h, *end, !forwards);
                if (!charge(work.reader_moment_cells, block->length)) return overflow(panel, work);
                if (!m || !moments8::accumulate_scaled(acc, term.coefficient, *m)) return NotApplicable{};
                h = *end;
                // The loop's own increment supplies the last step.
                k += e - 1;
                continue;
            }
        }
        // The last piece ends at exactly 1, the end of the panel, and needs no edge time.
        Enclosure end{1.0, 1.0};
        if (k + 1 < span.count) {
            if (!charge(work.reader_cell_boundaries)) return overflow(panel, work);
            const auto t = edge_time(static_cast<double>(forwards ? cell + 1 : cell), p, v);
            if (!t) return NotApplicable{};
            end = *t;
        }
        const auto u0 = AffineReader::cell_position(p, v, h, cell);
        const auto u1 = AffineReader::cell_position(p, v, end, cell);
        if (!charge(work.reader_cell_pieces)) return overflow(panel, work);
        if (!u0 || !u1) return NotApplicable{};
        const dsp::AffineMomentCell& c = term.cells->cells[static_cast<std::size_t>(index)];
        dsp::AffineMoments m;
        // Point data gives a quicker evaluation that may yield nothing; the table-based one then
        // takes over for the same piece.
        if (point) m = c.evaluate_fast(*term.stored->point, *u0, *u1, h, end);
        if (!m) m = c.evaluate(moment_table(), *u0, *u1, h, end, packed);
        if (!m || !moments8::accumulate_scaled(acc, term.coefficient, *m)) return NotApplicable{};
        h = end;
    }
    return acc;
}

}  // namespace

// Goes through all eight lanes even after one stops being finite, so on false acc is partly
// unusable and the caller must drop it.
bool moments8::accumulate_scaled(BernsteinMoments8& acc, Enclosure coefficient, const BernsteinMoments8& m) noexcept {
    bool ok = true;
    for (std::size_t k = 0; k < 8; ++k) {
        acc[k] = iv::add_unless_zero(acc[k], iv::mul_unless_zero(coefficient, m[k]));
        ok = ok && finite(acc[k]);
    }
    return ok;
}

// Sums the walks of the terms that read cells. With none to read the result is eight zeros, and
// the first walk that fails ends the sum with its own outcome.
AffineReader::Step<BernsteinMoments8> AffineReader::moments(const ReaderTerms& terms, std::uint64_t panel,
                                                            const PanelPhase& phase, bool packed,
                                                            PhaseMixtureWork& work, bool stored) noexcept {
    BernsteinMoments8 acc{};
    for (std::uint32_t i = 0; i < terms.count; ++i) {
        const ReaderTerm& term = terms.terms[i];
        if (!reads(term)) continue;
        const auto span = moment_grid::sample_index_span(phase, static_cast<std::int64_t>(term.cells->cells.size()));
        if (!span) return NotApplicable{};
        MomentStep step = walk_term(term, *span, panel, packed, work, stored, acc);
        if (!std::holds_alternative<BernsteinMoments8>(step)) return step;
    }
    return acc;
}

CarrierOutcome AffineReader::read_cells(const IntegratorContext& context, const AffinePhase& phase,
                                        const MixtureClassification& classification, std::uint64_t first_panel,
                                        std::uint64_t end_panel, double error_bound) noexcept {
    PhaseMixtureWork& work = *context.work;
    const WavetableMixturePlan& plan = *context.plan;
    const IntegrationSettings& settings = *context.settings;
    if (!charge(work.reader_affine_attempts)) return overflow(first_panel, work);
    if (classification.count > 4) fatal("a mixture has at most four components");
    if (end_panel > 32) fatal("a sample has 32 panels");
    ReaderTerms terms;
    const WavetableTemplate& source = *plan.source;
    for (std::uint32_t i = 0; i < classification.count; ++i) {
        const MixtureTerm& component = classification.components[i];
        // Every component needs a cell table, even one whose coefficient turns out to be zero.
        const dsp::PeriodicFrame* cells = plan.cell_table(component.level, component.frame);
        if (cells == nullptr || cells->cells.empty()) return NotApplicable{};
        const Enclosure c = iv::mul_unless_zero(iv::mul_unless_zero(iv::point(phase.amplitude), component.frame_weight.intercept),
                                                component.level_weight.intercept);
        if (!finite(c)) return NotApplicable{};
        const FrameMomentData* stored = nullptr;
        // Stored data is optional; without it the pointer stays null and the walk goes cell by
        // cell.
        if (component.level < source.moment_list.size() && component.frame < source.moment_list[component.level].size()) {
            stored = &source.moment_list[component.level][component.frame];
        }
        terms.terms[terms.count++] = {cells, stored, c};
    }
    // Every panel's phase, tolerance and spans are checked before any moment is read.
    std::array<PanelPhase, 32> phases{};
    std::array<double, 32> tolerances{};
    const Enclosure amplitude = iv::point(std::fabs(phase.amplitude));
    std::uint64_t cells_read = 0;
    for (std::uint64_t j = first_panel; j < end_panel; ++j) {
        const auto p = panel_phase(phase, j);
        if (!p) return NotApplicable{};
        phases[j] = *p;
        // The phase may be off by radius, and the variation bound limits how much that can change
        // the value.
        const Enclosure drift = iv::mul_unless_zero(iv::point(source.phase_variation_bound), iv::point(p->radius));
        const Enclosure local = iv::add_unless_zero(iv::point(source.derivative_bound), drift);
        const Enclosure total = iv::add_unless_zero(iv::point(error_bound), iv::mul_unless_zero(amplitude, local));
        // The factor is the integral of one Bernstein weight: a total error of 0.008 shifts a
        // moment by at most 0.001. A panel whose tolerance alone exceeds the target could not be
        // accepted, so it stops here.
        const double g = iv::mul_unless_zero(iv::point(0.125), total).upper;
        if (!std::isfinite(g) || g < 0.0 || g > settings.accuracy_target) return NotApplicable{};
        tolerances[j] = g;
        for (std::uint32_t i = 0; i < terms.count; ++i) {
            if (!reads(terms.terms[i])) continue;
            const auto span = moment_grid::sample_index_span(*p, static_cast<std::int64_t>(terms.terms[i].cells->cells.size()));
            if (!span) return NotApplicable{};
            cells_read += span->count;
            // Spans of at most 128 cells, four terms and 32 panels make 16384, the largest total
            // let through.
            if (cells_read > 16384) return NotApplicable{};
        }
    }
    bool point_data = false;
    for (std::uint32_t i = 0; i < terms.count; ++i) point_data = point_data || (reads(terms.terms[i]) && has_point_data(terms.terms[i]));
    const bool packed = settings.packed_kernels != 0;
    MixtureReading reading;
    for (std::uint64_t j = first_panel; j < end_panel; ++j) {
        // Kept so that the code below can tell whether this panel's first pass used any stored
        // block.
        const std::uint32_t blocks = work.reader_moment_blocks;
        auto first = moments(terms, j, phases[j], packed, work, true);
        if (const auto* e = std::get_if<PhaseMixtureIntegrationError>(&first)) return *e;
        if (const auto* m = std::get_if<BernsteinMoments8>(&first)) {
            if (const auto accepted = accept_panel(*m, tolerances[j], settings.accuracy_target)) {
                reading.panels[j] = *accepted;
                continue;
            }
        }
        // Without blocks or point data a second pass would repeat the same steps and fail in the
        // same way.
        if (work.reader_moment_blocks == blocks && !point_data) return NotApplicable{};
        if (!charge(work.reader_moment_fallbacks)) return overflow(j, work);
        auto second = moments(terms, j, phases[j], packed, work, false);
        if (const auto* e = std::get_if<PhaseMixtureIntegrationError>(&second)) return *e;
        const auto* m = std::get_if<BernsteinMoments8>(&second);
        const auto accepted = m ? accept_panel(*m, tolerances[j], settings.accuracy_target) : std::nullopt;
        if (!accepted) return NotApplicable{};
        reading.panels[j] = *accepted;
    }
    if (!charge(work.affine_admitted_intervals, end_panel - first_panel) ||
        !charge(work.reader_affine_admitted_intervals, end_panel - first_panel)) {
        return overflow(first_panel, work);
    }
    reading.candidate_panels = work.candidate_panels;
    return reading;
}

std::optional<PanelPhase> AffineReader::panel_phase(const AffinePhase& phase, std::uint64_t panel) noexcept {
    const double d = phase.increment;
    const Enclosure offset = d != d ? iv::whole_line()
                                    : iv::mul_unless_zero(iv::point(d), iv::point(static_cast<double>(panel) / 32.0));
    const Enclosure at = iv::add_unless_zero(phase.start, offset);
    const Enclosure w = iv::div(iv::point(d), iv::point(32.0));
    if (!finite(at) || !finite(w)) return std::nullopt;
    const double s = at.upper / 2 + at.lower / 2;
    const double n = std::floor(s);
    PanelPhase out;
    out.start = s - n;
    out.advance = d * 0.03125;
    if (!std::isfinite(out.start) || out.start < 0.0 || out.start > 1.0 || !std::isfinite(out.advance)) {
        return std::nullopt;
    }
    // Within a panel the time is at most 1, so the error of the start plus that of the advance
    // covers every moment of it.
    const double a = deviation(iv::sub_unless_zero(iv::sub_unless_zero(at, iv::point(n)), iv::point(out.start)));
    const double b = deviation(iv::sub_unless_zero(w, iv::point(out.advance)));
    out.radius = a == 0.0 && b == 0.0 ? 0.0 : iv::add(iv::point(a), iv::point(b)).upper;
    if (!std::isfinite(out.radius) || out.radius < 0.0) return std::nullopt;
    return out;
}

// Finds the cells a panel crosses, in table units. With 2048 cells, start 0.5 and advance 0.001,
// the position is 1024 and the speed 2.048, so the cells are 1024 to 1026 and count is 3. Cell
// numbers are not wrapped here; walk_term does that.
std::optional<CellSpan> moment_grid::sample_index_span(const PanelPhase& phase, std::int64_t cells) noexcept {
    if (cells < 8 || cells > 65536 || !std::has_single_bit(static_cast<std::uint64_t>(cells))) return std::nullopt;
    const double w = static_cast<double>(cells);
    CellSpan out;
    out.position = w * phase.start;
    out.speed = w * phase.advance;
    const double p = out.position, v = out.speed;
    if (!std::isfinite(p) || !std::isfinite(v) || p < 0.0 || p > w || std::fabs(v) > 128.0) return std::nullopt;
    out.first = static_cast<std::int64_t>(std::floor(p));
    if (v == 0.0) {
        return out;
    }
    const Enclosure e = iv::add(iv::point(p), iv::point(v));
    if (!finite(e) || e.lower < -129.0 || e.upper > w + 129.0) return std::nullopt;
    // Moving down from an exact edge enters the cell below: position 5 at speed -1.5 starts in
    // cell 4 and ends in cell 3, so count is 2.
    if (v < 0.0 && p == std::floor(p)) out.first -= 1;
    // Takes the bound that lies further along the motion, so rounding cannot leave out a cell that
    // the phase really enters.
    const auto last = static_cast<std::int64_t>(std::floor(v > 0.0 ? e.upper : e.lower));
    out.direction = v > 0.0 ? 1 : -1;
    const std::int64_t count = (last - out.first) * out.direction + 1;
    if (count < 1 || count >= 129) return std::nullopt;
    out.count = static_cast<std::uint32_t>(count);
    return out;
}

// The position inside the cell, from 0 to 1. Clamping is needed because the enclosed time of an
// edge can reach slightly past it; position 10.25, speed 1.5 and time 0.5 in cell 10 give 1.
std::optional<Enclosure> AffineReader::cell_position(double p, double v, Enclosure time, std::int64_t cell) noexcept {
    Enclosure x = iv::add_unless_zero(iv::point(p), iv::mul_unless_zero(iv::point(v), time));
    if (cell != 0) x = iv::sub_unless_zero(x, iv::point(static_cast<double>(cell)));
    x = iv::clamp(x, 0.0, 1.0);
    if (!finite(x)) return std::nullopt;
    return x;
}

std::optional<PanelReading> AffineReader::accept_panel(const BernsteinMoments8& moments, double tolerance,
                                                       double accuracy_target) noexcept {
    if (!std::isfinite(tolerance) || tolerance < 0.0) return std::nullopt;
    Lanes8 spread{};
    spread.fill(tolerance);
    // Widened before the radii are taken, so the target has to hold for the moments' own spread
    // and the tolerance together.
    const auto widened = moments8::widen(moments, spread);
    if (!widened) return std::nullopt;
    const Lanes8 r = moments8::radii(*widened);
    for (double radius : r) {
        if (!std::isfinite(radius) || radius > accuracy_target) return std::nullopt;
    }
    const auto mid = moments8::finite_points(moments8::midpoints(*widened));
    if (!mid) return std::nullopt;
    return PanelReading{*widened, *mid, r, 1};
}

}  // namespace velmora::synth::phase_reconstruction
