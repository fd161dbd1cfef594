/*
 * Prices sounding voices as a vector of work components and decides whether one more voice fits
 * under the ceilings. estimate fixes the work of the other tracks and of the old tails once, and
 * admit_voice then adds the target track's own voices, read live, on top of it. Sums and products
 * saturate, so an overflow stays above a ceiling instead of wrapping to a small value that would
 * pass.
 */
#include "velmora/synth/engine/budget/work_budget.hpp"

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

WorkVector WorkVector::scaled(const WorkProfile& profile, std::uint64_t n) noexcept {
    WorkVector v;
    for (std::size_t i = 0; i < work_component_count; ++i) v.components[i] = saturating_mul(profile.components[i], n);
    return v;
}

WorkVector& WorkVector::operator+=(const WorkVector& other) noexcept {
    for (std::size_t i = 0; i < work_component_count; ++i) {
        components[i] = saturating_add(components[i], other.components[i]);
    }
    return *this;
}

// Reports the lowest-numbered component over its ceiling. Work equal to the ceiling still fits,
// and a component without a ceiling is unlimited.
std::optional<WorkExcess> WorkLimits::first_exceeded(const WorkVector& work) const noexcept {
    for (std::size_t i = 0; i < work_component_count; ++i) {
        if (ceilings[i] && *ceilings[i] < work.components[i]) return WorkExcess{i, *ceilings[i], work.components[i]};
    }
    return std::nullopt;
}

// Empty slots cost nothing, but a single tail without a model makes the whole sum unknown, since a
// partial figure would understate the work.
std::optional<WorkVector> OldTails::work(const WorkTracks& tracks, std::size_t track) {
    WorkVector sum;
    const std::size_t slots = tracks.old_tail_slot_count(track);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const std::optional<OldTailWork> tail = tracks.old_tail(track, slot);
        if (!tail) continue;
        switch (tail->kind) {
            case OldTailKind::NotModelled: return std::nullopt;
            case OldTailKind::MappingOwner:
                fatal("internal error: entered unreachable code: mapping owners never enter old-tail storage");
            case OldTailKind::Modelled: break;
        }
        sum += WorkVector::scaled(tail->profile, tail->instrument->active_voice_count());
    }
    return sum;
}

std::optional<WorkBudget> WorkBudget::estimate(const WorkTracks& tracks, std::size_t track_index,
                                               const std::optional<WorkLimits>& limits) {
    const std::size_t count = tracks.track_count();
    // No budget means no work limit: admit_voice lets the voice through when it gets nullopt.
    if (!limits || track_index >= count) return std::nullopt;
    const std::optional<WorkProfile>& candidate = tracks.track_profile(track_index);
    if (!candidate) fatal("budget requires modelled tracks");

    WorkVector committed;
    for (std::size_t i = 0; i < count; ++i) {
        // The target track's own voices are left out here because admit_voice counts them; adding
        // them in both places would charge them twice. Its old tails are still included below.
        if (i != track_index) {
            const std::optional<WorkProfile>& profile = tracks.track_profile(i);
            if (!profile) fatal("budget requires modelled tracks");
            committed += WorkVector::scaled(*profile, tracks.track_instrument(i).active_voice_count());
        }
        const std::optional<WorkVector> tails = OldTails::work(tracks, i);
        if (!tails) fatal("budget requires modelled tails");
        committed += *tails;
    }
    return WorkBudget{*limits, committed, *candidate};
}

bool WorkBudget::admit_voice(const std::optional<WorkBudget>& budget, const Instrument& instrument,
                             std::uint32_t& rejected, std::uint32_t& rejected_for_work) {
    if (!budget) return true;
    // The price is for the voices after admission. With 50 committed, 10 per voice and 3 sounding,
    // the need is 50 + 4 * 10 = 90, which a ceiling of 90 admits and one of 89 refuses.
    const std::uint64_t voices = saturating_add(instrument.active_voice_count(), 1);
    WorkVector need = budget->committed;
    need += WorkVector::scaled(budget->per_voice, voices);
    if (!budget->limits.first_exceeded(need)) return true;
    ++rejected;
    ++rejected_for_work;
    return false;
}

// Same walk as estimate, but with no track left out, and an unmodelled track or tail gives nullopt
// instead of a fatal error.
std::optional<WorkVector> work_estimate(const WorkTracks& tracks) {
    WorkVector total;
    const std::size_t count = tracks.track_count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<WorkProfile>& profile = tracks.track_profile(i);
        if (!profile) return std::nullopt;
        total += WorkVector::scaled(*profile, tracks.track_instrument(i).active_voice_count());
        const std::optional<WorkVector> tails = OldTails::work(tracks, i);
        if (!tails) return std::nullopt;
        total += *tails;
    }
    return total;
}

}  // namespace velmora::synth
