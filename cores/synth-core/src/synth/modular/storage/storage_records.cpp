/*
 * Builds grain data and settles how much memory an instrument build may claim. The grain builders
 * return fresh vectors and keep no state. The memory functions work on pairs of byte and
 * allocation counts: one picks which part of a recipe to charge, the other takes a single
 * reservation and cuts it into an instrument share and a resource share.
 */
#include "velmora/synth/modular/storage/storage_records.hpp"

#include <cmath>

#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/grain_window.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

std::vector<double> grain_window_table(std::size_t table_length, const GrainWindow& window) {
    std::vector<double> table;
    table.reserve(table_length);
    for (std::size_t i = 0; i < table_length; ++i) table.push_back(window.value(i));
    return table;
}

std::vector<Grain> idle_grains(std::size_t count) {
    Grain idle;
    idle.window.window.peak = 0.5;
    idle.window.window.shape = 0.5;
    idle.window.window.floor = std::exp(-2.0);
    return std::vector<Grain>(count, idle);
}

dsp::StorageSize instrument_part(const StorageRecipe& recipe, bool staging_asked) noexcept {
    // The smaller base-plus-staging size applies only when staging was asked for and the recipe
    // does not need checked rendering; otherwise the full size is charged.
    if (recipe.needs_checked_rendering || !staging_asked) return recipe.full;
    dsp::StorageSize part;
    // `staging` already holds `base` once, so this sum stays within what `compose` checked for
    // programs that need checked rendering; here it is checked again.
    if (__builtin_add_overflow(recipe.base.bytes, recipe.staging.bytes, &part.bytes) ||
        __builtin_add_overflow(recipe.base.allocations, recipe.staging.allocations, &part.allocations))
        fatal("storage recipe staging part fits 64 bits");
    return part;
}

std::expected<BuildReservation, dsp::SynthesisMemoryError> reserve_build(const dsp::SynthesisMemoryBudget& budget,
                                                                         dsp::StorageSize instrument,
                                                                         dsp::StorageSize resources) {
    dsp::StorageSize total;
    if (__builtin_add_overflow(instrument.bytes, resources.bytes, &total.bytes) ||
        __builtin_add_overflow(instrument.allocations, resources.allocations, &total.allocations))
        return std::unexpected(dsp::SynthesisMemoryError::from_layout(dsp::StorageError::CapacityOverflow));
    // Reserving the sum in one call means a refusal leaves neither share taken. The split then
    // cuts the instrument's share out of `whole`, which keeps the resources' share. The sum was
    // just granted, so a failed split is a broken invariant and not an error to return.
    auto whole = budget.reserve(total);
    if (!whole) return std::unexpected(whole.error());
    auto own = whole->split(instrument.bytes, instrument.allocations);
    if (!own) fatal("planned mutable instrument split");
    return BuildReservation{std::move(*own), std::move(*whole)};
}

}  // namespace velmora::synth::modular
