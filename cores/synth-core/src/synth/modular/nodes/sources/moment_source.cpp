/*
 * Lets a wavetable node run on either of two sources held in one variant: a WavetableSource or a
 * MomentPlant, chosen by the numerics value at preparation. Reset and checkpoint copying forward
 * to whichever is held. The moment plant can fail on a sample, so it is reachable through
 * render_block, which returns errors and fills statistics, and is refused by render_sample.
 */
#include "velmora/synth/modular/nodes/moment_source.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::modular {

namespace {

// This value selects the moment plant; other values are passed on to WavetableSource::prepare.
constexpr std::uint8_t moment_numerics = 2;

// The work of one sample in the statistics' order: the 64-bit figure apart, the rest in field order.
MomentReadRecord read_record(const PhaseMixtureWork& w) noexcept {
    const std::uint32_t figures[] = {
        w.candidate_panels, w.stable_panels, w.boundary_panels, w.component_attempts,
        w.taylor_preparation_failures, w.taylor_preflight_refinements, w.taylor_completion_attempts,
        w.taylor_completion_failures, w.reader_hull_calls, w.boundary_admitted_panels, w.affine_attempts,
        w.affine_component_attempts, w.affine_admitted_intervals, w.affine_harmonics, w.affine_series_terms,
        w.reader_affine_attempts, w.reader_cell_pieces, w.reader_cell_boundaries, w.reader_affine_admitted_intervals,
        w.reader_polynomial_attempts, w.reader_polynomial_component_evaluations,
        w.reader_polynomial_radius_evaluations, w.reader_polynomial_admitted_panels, w.reader_polynomial_fallbacks,
        w.derivative_anchor_builds, w.derivative_anchor_shifts, w.derivative_anchor_completion_attempts,
        w.derivative_anchor_fallbacks, w.reader_moment_blocks, w.reader_moment_cells, w.reader_moment_fallbacks};
    // The order above is the record's layout, and the copy below is unchecked, so adding or
    // dropping a figure fails to build until this count is revised.
    static_assert(std::size(figures) == 31);
    MomentReadRecord r;
    r.wide = w.zero_components;
    std::copy(std::begin(figures), std::end(figures), r.figures.begin());
    return r;
}

std::unexpected<SourceRenderError> phase_failure(OscillatorPhaseFault fault) noexcept {
    return std::unexpected(SourceRenderError{render_fault::Phase{std::move(fault)}});
}

}  // namespace

WavetableSourceState WavetableSourceState::prepare(std::shared_ptr<const WavetableBank> bank, float start_phase,
                                                   std::uint8_t numerics, float rate,
                                                   const MomentResources& resources) {
    WavetableSourceState s;
    if (numerics != moment_numerics) {
        s.value = WavetableSource::prepare(std::move(bank), start_phase, numerics);
        return s;
    }
    // The bank is dereferenced below, so a missing resource has to stop the program before that.
    if (!resources.reconstruction) fatal("prepared source reconstruction");
    if (!resources.prefilter) fatal("prepared moment prefilter");
    if (!resources.bank) fatal("compiled moment bank");
    // The final argument turns on latency alignment; copy_state_from stops the program if two
    // plants differ in it.
    auto plant = std::make_unique<MomentPlant>(resources.reconstruction, resources.prefilter, rate,
                                               static_cast<double>(start_phase), true);
    // Whether the bank compiled is not examined here; render_block reports its stored failure when
    // a sample is asked for.
    plant->set_bank(*resources.bank);
    plant->set_budget(IntegrationBudget::wavetable());
    plant->cache = TuningCache{};
    s.value = std::move(plant);
    bank.reset();
    return s;
}

// Null means the other source is held. A const state still yields a mutable plant, since constness
// does not pass through the owning pointer.
MomentPlant* WavetableSourceState::moment() const noexcept {
    const auto* plant = std::get_if<std::unique_ptr<MomentPlant>>(&value);
    return plant != nullptr ? plant->get() : nullptr;
}

void WavetableSourceState::reset(float start_phase) noexcept {
    if (MomentPlant* plant = moment()) plant->reset(static_cast<double>(start_phase));
    else std::get<WavetableSource>(value).reset_phase(start_phase);
}

void WavetableSourceState::copy_checkpoint(WavetableSourceState& checkpoint, const WavetableSourceState& live) noexcept {
    MomentPlant* to = checkpoint.moment();
    const MomentPlant* from = live.moment();
    // Tested up front because std::get on the wrong alternative would throw inside a noexcept
    // function and end the program without this message.
    if ((to == nullptr) != (from == nullptr)) fatal("checkpoint program binds source law");
    if (to != nullptr) to->copy_state_from(*from);
    else WavetableSource::copy_checkpoint(std::get<WavetableSource>(checkpoint.value), std::get<WavetableSource>(live.value));
}

float MomentSource::render_sample(WavetableSourceState& state, std::span<const float> in, std::span<const float> c,
                                  float rate) noexcept {
    // A bare float return has no room for a phase fault, hence the refusal.
    if (state.moment() != nullptr) fatal("Moment20 uses checked graph rendering");
    return std::get<WavetableSource>(state.value).render(in, c, rate);
}

// Produces one sample per call. Checks come first, then the step, and the state is committed only
// if the step succeeds.
std::expected<float, SourceRenderError> MomentSource::render_block(WavetableSourceState& state,
                                                                   std::span<const float> in,
                                                                   std::span<const float> c, float rate,
                                                                   RenderStatistics& statistics) noexcept {
    MomentPlant* plant = state.moment();
    if (plant == nullptr) return std::get<WavetableSource>(state.value).render(in, c, rate);
    const MomentBank& bank = plant->bank();
    // Returns before the tuning cache is used and without writing statistics.
    if (bank.failure) return std::unexpected(SourceRenderError{render_fault::WavetablePreparation{*bank.failure}});

    // The cache belongs to the plant and not to its swapped areas, so a later failure does not
    // undo a change to it.
    float hz = tuning::pitch_ratio(plant->cache, in, c);
    const float limit = 0.45f * rate;
    if (!(-limit <= limit)) fatal("min > max, or either was NaN");
    // An infinite frequency is brought to the limit here, while NaN goes on to the phase track,
    // which substitutes 440 Hz.
    if (!std::isnan(hz)) hz = std::min(limit, std::max(-limit, hz));
    if (in.size() < 5 || c.size() < wavetable_slot::count) fatal("index out of bounds: wavetable slots");
    // The frame position is the plain sum of control and input; the phase track later limits it to
    // 0 through 1.
    const SourceRequest request{static_cast<double>(c[wavetable_slot::index]) * static_cast<double>(in[3]), hz,
                                c[wavetable_slot::level], c[wavetable_slot::position] + in[4]};

    // A bank without a plan counts as rate 0.0, so with a nonzero plant rate it becomes a reported
    // mismatch before step could stop the program.
    if (auto checked = check_sample(bank.plan ? bank.plan->rate : 0.0, plant->sample_rate()); !checked) {
        // An empty record, since no integration has been attempted yet.
        RenderStatistics::from_moment_read({}, statistics);
        return phase_failure(checked.error());
    }
    auto y = plant->step(request);
    if (!y) {
        // The work spent before the fault is still reported. Without a commit, the next call
        // starts again from the same state.
        RenderStatistics::from_moment_read(read_record(y.error().work), statistics);
        return phase_failure(std::move(y.error().fault));
    }
    plant->commit();
    RenderStatistics::from_moment_read(read_record(y->work), statistics);
    const auto sample = static_cast<float>(y->value);
    // Step has already shown the double to be finite, so this catches one too large for a float,
    // such as 1e39. The commit has happened by then, so the state has moved on regardless.
    if (!std::isfinite(sample)) return std::unexpected(SourceRenderError{render_fault::NonfiniteSample{}});
    return sample;
}

}  // namespace velmora::synth::modular
