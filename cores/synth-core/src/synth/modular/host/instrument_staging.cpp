/*
 * Makes the twin that staged rendering checkpoints into: a second state with the owner's program,
 * plan and resources but its own voices and rows. The twin is assembled first and then brought
 * level with the owner's changing values, because those can only be copied onto matching voices
 * and rows. For an existing instrument the budget, if it has one, is asked before any twin storage
 * is made. A store that is already in place is kept, so asking again changes nothing.
 */
#include <algorithm>

#include "host_state.hpp"
#include "staging_store.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Vectors of unequal length also compare unequal, so true covers both the row count and each row's
// shape. The values in the rows play no part.
bool same_row_shapes(const std::vector<ParameterRow>& a, const std::vector<ParameterRow>& b) {
    return std::ranges::equal(a, b, [](const ParameterRow& x, const ParameterRow& y) { return x.same_shape(y); });
}

// The items are compared by count alone; the other four members must compare equal.
bool same_resources(const PreparedResources& a, const PreparedResources& b) {
    return a.source_tables == b.source_tables && a.prefilter == b.prefilter && a.return_plan == b.return_plan &&
           a.record == b.record && a.items.size() == b.items.size();
}

// Every value in the precision of the twin's row; a binary64 owner value in a binary32 row is a
// broken invariant.
void copy_rows(std::vector<ParameterRow>& to, const std::vector<ParameterRow>& from) {
    // The loops follow the source and index the target without a check, so row counts and shapes
    // must already match. `adopt_owner_state` establishes that before it calls here.
    for (std::size_t r = 0; r < from.size(); ++r) {
        for (std::size_t i = 0; i < from[r].size(); ++i) to[r].set(i, from[r].at(i));
    }
}

}  // namespace

// Plans the recipe again from the live bank's voice count and the instrument's rate, and passes on
// only its staging part.
std::expected<dsp::StorageSize, dsp::StorageError> staging_storage(const ModularInstrument::State& s) {
    const auto voices = static_cast<std::uint32_t>(s.bank->voice_count());
    const auto recipe = StorageRecipe::plan(*s.program, s.sample_rate, voices, s.program->voice_mode);
    if (!recipe) return std::unexpected(recipe.error());
    return recipe->staging;
}

// Every comparison comes before the first write, so a false result leaves the twin as it was.
bool adopt_owner_state(ModularInstrument::State& twin, const ModularInstrument::State& owner) {
    if (twin.program != owner.program || !same_resources(twin.resources, owner.resources) ||
        twin.sample_rate != owner.sample_rate || twin.base_rows.size() != owner.base_rows.size() ||
        !same_row_shapes(twin.base_rows, owner.base_rows) || twin.effective_rows.size() != owner.effective_rows.size() ||
        !same_row_shapes(twin.effective_rows, owner.effective_rows) ||
        !VoiceBank::same_topology(*twin.bank, *owner.bank)) {
        return false;
    }
    VoiceBank::copy_checkpoint(*twin.bank, *owner.bank);
    // Stamps are set after the checkpoint copy, so each twin voice ends with the stamp of the
    // owner's voice at the same index.
    for (std::size_t i = 0; i < owner.bank->voice_count(); ++i)
        twin.bank->voice(i).set_instance_stamp(owner.bank->voice(i).instance_stamp());
    copy_rows(twin.base_rows, owner.base_rows);
    copy_rows(twin.effective_rows, owner.effective_rows);
    twin.transport = owner.transport;
    twin.has_musical_clock = owner.has_musical_clock;
    twin.macros = owner.macros;
    twin.settings = owner.settings;
    twin.expression = owner.expression;
    return true;
}

std::unique_ptr<ModularInstrument::State> cold_twin(const ModularInstrument::State& owner) {
    auto twin = std::make_unique<ModularInstrument::State>();
    twin->program = owner.program;
    // The twin takes its own reference to the same program object rather than copying the owner's
    // handle.
    twin->program_handle = ProgramReference(*owner.program);
    twin->plan = owner.plan;
    twin->mappings = owner.mappings;
    twin->kinds = owner.kinds;
    twin->matrix_rows = owner.matrix_rows;
    const std::size_t rows = owner.matrix_rows.size();
    if (rows != owner.plan->recipes.size()) stop_unequal("twin rows follow the owner's plan", rows, owner.plan->recipes.size());
    twin->base_rows = ParameterRows::copy_for_twin(rows, owner.matrix_rows, owner.base_rows);
    twin->effective_rows = ParameterRows::copy_for_twin(rows, owner.matrix_rows, owner.effective_rows);
    twin->resources = owner.resources;
    twin->bank_plan = owner.bank_plan;
    twin->sample_rate = owner.sample_rate;
    twin->needs_checked_rendering = owner.needs_checked_rendering;
    // Needs the program, plan, resources, bank plan and rate set above. It may also write the mono
    // settings, which the adoption below replaces with the owner's.
    assemble_voices(*twin);
    if (!adopt_owner_state(*twin, owner)) fatal("cold twin uses its owner's exact resources");
    return twin;
}

// The store is completed in a local pointer and installed last, so `s.staging` is either empty or
// holds a store with a finished twin.
void prepare_staging(ModularInstrument::State& s) {
    if (s.staging) return;
    auto store = std::make_unique<StagingStore>();
    store->twin = cold_twin(s);
    store->transport_snapshot = s.transport;
    s.staging = std::move(store);
}

std::expected<void, AdmissionError> ModularInstrument::rebuild_in_place() {
    State& s = *state_;
    if (s.staging) return {};
    const auto size = staging_storage(s);
    if (!size) fatal("an existing instrument retains its validated layout");
    // Stays empty for an instrument without a budget. With one, the reservation comes before the
    // twin is made, so a refusal returns with the instrument unchanged.
    dsp::SynthesisReservation reservation;
    if (s.budget) {
        auto reserved = s.budget->reserve(*size);
        if (!reserved) return std::unexpected(AdmissionError::from_memory(reserved.error()));
        reservation = std::move(*reserved);
    }
    modular::prepare_staging(s);
    s.staging_reservation = std::move(reservation);  // the replaced one gives its share back
    return {};
}

bool ModularInstrument::prepare_staging() {
    if (state_->staging) return true;
    // A budgeted instrument admits its store through `prepare_staging_within`, which returns a
    // refusal instead of stopping on it.
    if (state_->budget) fatal("staging without a budget belongs to instruments built without one");
    // Without a budget `rebuild_in_place` has no refusal to return, so this stop guards an
    // invariant and is not an ordinary outcome.
    if (!rebuild_in_place()) fatal("modular staged storage must be admitted");
    return true;
}

// True also covers a store that was already there; a refused reservation comes back as the error,
// with no store made.
std::expected<bool, AdmissionError> ModularInstrument::prepare_staging_within(const dsp::SynthesisMemoryBudget*) {
    auto rebuilt = rebuild_in_place();
    if (!rebuilt) return std::unexpected(rebuilt.error());
    return true;
}

const ModularVoice& ModularInstrument::twin_voice(std::size_t index) const {
    if (!state_->staging || !state_->staging->twin) fatal("twin voices belong to a staging store");
    const State& twin = *state_->staging->twin;
    return twin.bank->voice(index);
}

// Null means that no store is in place, which is also the case while a frame attempt or rollback
// holds it.
StagedRenderer* ModularInstrument::staged_renderer() { return state_->staging ? this : nullptr; }

}  // namespace velmora::synth::modular
