/*
 * Plans, builds and edits an instrument. Planning settles the recipe, the compiled voice plan, the
 * wavetable and grain entries and the storage totals; construction then fills the state from that
 * plan in a fixed order. A budgeted build reserves between the two, so construction draws on
 * shares already granted. After the build, edits keep two sets of rows: base rows with the
 * admitted values, and effective rows with those values under the current macros. Only effective
 * values are sent to the voices.
 */
#include "velmora/synth/modular/host/modular_instrument.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "host_state.hpp"
#include "staging_store.hpp"
#include "velmora/synth/modular/host/instrument_plan.hpp"
#include "velmora/synth/modular/mapping/mapping_install.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// At namespace scope, so that its destructor is registered when the program starts: a static
// inside the build would register it at the first build, whose exit-handler list may allocate.
const NodeAssets no_assets;

// Each Granular node's window plan from its parameters as the voices will hold them: stored,
// admitted at the rate and made effective under the selected macros. The plans sit in place, so
// planning allocates nothing.
GrainPool grain_entries(const ModularProgram& program, float rate, const BuildPlan& p) {
    // Reads the compiled program, mappings, kinds, macros and internal rate from the plan, so
    // `plan_build` must have filled all of them before it calls this.
    const VoicePlan& plan = *p.program;
    const auto granular = [&](std::size_t i) {
        // A node index beyond the compiled list counts as not granular instead of being read.
        return i < plan.compiled.size() && plan.compiled[i].kind.discriminant() == NodeDiscriminant::Granular;
    };
    std::array<GrainWindowPlan, max_build_nodes> windows{};
    std::size_t count = 0;
    const ControlProgram control{p.mappings, program.parameter_precision == ValuePrecision::Binary64, p.kinds};
    const ParameterRowContext context{&program, {}, &p.macros, &control, rate};
    // One buffer serves every node in turn. A node with fewer slots than the one before leaves old
    // values behind it, which is why `grain_plan` is given only the first `slots` entries.
    std::array<float, 64> values{};
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        if (!granular(i)) continue;
        const std::size_t slots = program.nodes[i].values.size();
        if (slots > values.size()) stop_unequal("index out of bounds: granular parameter count", slots, values.size());
        for (std::size_t slot = 0; slot < slots; ++slot) values[slot] = ParameterStorage::value_at(context, i, slot);
        // `plan_build` has already refused programs with more than `max_build_nodes` nodes, and
        // each node adds at most one window, so this stop is not reached from there.
        if (count >= windows.size()) fatal("resource plan grain window count");
        windows[count++] = grain_plan(plan.compiled[i], std::span<const float>(values).first(slots), p.internal_rate);
    }
    return plan_grain_pool(std::span<const GrainWindowPlan>(windows).first(count));
}

// After a false result the totals are unusable: the byte sum may have wrapped, or may be raised
// without its allocation count. `plan_build` then returns an error and drops them.
bool add_to(BuildTotals& totals, dsp::StorageSize s) {
    return !__builtin_add_overflow(totals.bytes, s.bytes, &totals.bytes) &&
           !__builtin_add_overflow(totals.allocations, s.allocations, &totals.allocations);
}

// `set_parameter` has already turned down a binary64 value for a binary32 program, so the
// conversion that matters there is widening. It adds no accuracy: 0.1 given as binary32 becomes
// about 0.10000000149 in binary64.
ParameterValue in_precision(ValuePrecision precision, ParameterValue v) {
    return precision == ValuePrecision::Binary64 ? ParameterValue::binary64(v.as_f64())
                                                 : ParameterValue::binary32(v.as_f32());
}

// The build's steps in order: the instrument's part split into its own and the staging store's
// reservation, the base rows, the macros, the effective rows, the node resources from the rest
// of the reservation, the voices, and the staging store when the build makes one.
std::unique_ptr<ModularInstrument> construct(std::shared_ptr<const ModularProgram> program, BuildPlan p,
                                             std::optional<BuildReservation> reservation,
                                             std::optional<dsp::SynthesisMemoryBudget> budget) {
    auto s = std::make_unique<ModularInstrument::State>();
    const ModularProgram& prog = *program;
    const float rate = p.recipe.sample_rate;
    std::optional<dsp::SynthesisReservation> resource_share;
    if (reservation) {
        if (p.staging) {
            // The staging share is split off before the rest is moved into the state. In the other
            // order the split would act on a reservation already moved from.
            auto staging = reservation->instrument.split(p.recipe.staging.bytes, p.recipe.staging.allocations);
            if (!staging) fatal("planned mutable instrument split");
            s->staging_reservation = std::move(*staging);
        }
        // What is left after the split is the instrument's own share. The budget is kept next to
        // it so that a staging store made later can reserve from the same one.
        s->reservation = std::move(reservation->instrument);
        s->budget = std::move(budget);
        // The voice plan and this handle, which a twin shares, come first out of the resource part.
        auto once = reservation->resources.split(p.once.bytes, p.once.allocations);
        if (!once) fatal("planned mutable instrument split");
        s->once_reservation = std::move(*once);
        // The remainder pays for the node resources. In a build without a budget the share stays
        // empty and is passed on that way.
        resource_share = std::move(reservation->resources);
    }
    s->sample_rate = rate;
    s->plan = p.program;
    s->mappings = std::move(p.mappings);
    s->kinds = std::move(p.kinds);
    const std::size_t rows = p.recipe.matrix_rows.size();
    // The context carries no base rows, macros or control program, so these rows hold values no
    // macro has touched. They must exist before the effective rows, which are computed from them.
    s->base_rows = ParameterRows::build_base(rows, p.recipe.matrix_rows, {&prog, {}, nullptr, nullptr, rate});
    s->program = program;
    s->program_handle = ProgramReference(prog);
    s->macros = p.macros;
    init_settings(*s);
    // Taken once the program, mappings and kinds are in the state; the plan's own mappings and
    // kinds have been moved from by now.
    const ControlProgram control = s->control();
    s->effective_rows =
        ParameterRows::build_effective(rows, p.recipe.matrix_rows, {&prog, s->base_rows, &s->macros, &control, rate});
    // Moved only now because both row builders above read the plan's matrix rows.
    s->matrix_rows = std::move(p.recipe.matrix_rows);
    ResourcePlan resources =
        ResourcePlan::build(p.program->compiled, p.internal_rate, std::move(resource_share),
                            p.assets != nullptr ? *p.assets : no_assets, p.grains, p.wavetables.view());
    // Read into a local first: the next call moves `resources`, and the order in which arguments
    // are evaluated is not fixed, so reading the count there could see a moved-from plan.
    const std::size_t combs = resources.comb_count;
    s->resources = PreparedResources::build(std::move(resources), prog.nodes.size(), combs);
    s->bank_plan = p.bank;
    // Uses the program, plan, rate, resources and bank plan, so it has to follow all of those
    // assignments.
    assemble_voices(*s);
    // The voices start from the build's values; push the effective ones that differ.
    for (std::size_t node = 0; node < s->effective_rows.size(); ++node) {
        for (std::size_t slot = 0; slot < s->effective_rows[node].size(); ++slot) {
            const ParameterValue effective = s->effective_rows[node].at(slot);
            // A slot with a stored value of 0.5 and an effective value of 0.5 is skipped; if a
            // macro makes it 0.7, it is sent to every voice. Slots beyond the node's stored values
            // have nothing to compare with and are sent regardless.
            if (slot < prog.nodes[node].values.size() && effective == prog.nodes[node].values[slot]) continue;
            s->for_each_voice([&](ModularVoice& v) { v.set_parameter(node, slot, effective); });
        }
    }
    s->transport = s->start_transport();
    // Staged rendering reads this flag to decide whether the bank is rescaled to the transport and
    // whether idle voices get their transport back on a rollback.
    s->has_musical_clock = std::ranges::any_of(
        prog.nodes, [](const ProgramNode& n) { return n.kind.discriminant() == NodeDiscriminant::MusicalClock; });
    s->needs_checked_rendering = p.recipe.needs_checked_rendering;
    // Comes last because the twin copies the finished state. Nothing is reserved here: a budgeted
    // build has already split off the staging share above.
    if (p.staging) prepare_staging(*s);
    return std::make_unique<ModularInstrument>(std::move(s));
}

}  // namespace

// Voice i of the bank is built with index i, so that a twin's voices take the same seeds.
void assemble_voices(ModularInstrument::State& s) {
    // Both factories use the state's shared plan and resources, one making a single voice and the
    // other a whole set. The program, rate and bank plan must be in the state as well; `construct`
    // and `cold_twin` both see to that.
    s.bank = std::make_unique<VoiceBank>(VoiceBank::build(
        s.bank_plan, *s.program, [&] { return ModularVoice::create(s.program, s.sample_rate, 0, s.plan, s.resources); },
        [&](std::size_t count) { return ModularVoice::build_all(count, s.program, s.sample_rate, s.plan, s.resources); }));
    // The mono voice keeps its settings as it took them (an invalid record falls back).
    if (s.bank->is_mono()) s.settings.mono = s.bank->mono().notes().settings();
}

// Returns an error for a bad shape, too many nodes or templates, a node without its asset, or
// totals that overflow. No budget is touched here, so a refused plan has nothing to give back.
std::expected<BuildPlan, dsp::StorageError> ModularInstrument::plan_build(const ModularProgram& program,
                                                                          float sample_rate,
                                                                          const BuildInputs& inputs) {
    using dsp::StorageError;
    // The program's own storage and its compiled form, which takes over the recipe's node rows
    // rather than planning them again.
    if (!ModularProgram::check_shape(program)) return std::unexpected(StorageError::InvalidShape);
    auto recipe = StorageRecipe::plan(program, sample_rate, inputs.polyphony, program.voice_mode);
    if (!recipe) return std::unexpected(recipe.error());
    BuildPlan p;
    p.recipe = std::move(*recipe);
    // The node rows are moved out of the recipe here, so later steps may use only its other
    // members.
    p.program = VoicePlan::build(program, p.recipe.sample_rate, {}, std::move(p.recipe.node_rows));
    p.internal_rate = p.program->internal_rate;
    // Mappings and kinds come first because the macro selection reads both, and the grain planning
    // further down reads all three.
    p.mappings = control_mappings_of(program);
    p.kinds.reserve(program.nodes.size());
    for (const ProgramNode& n : program.nodes) p.kinds.push_back(n.kind);
    p.macros = macros::select_values({p.mappings, program.macro_precision == ValuePrecision::Binary64, p.kinds});
    const NodeAssets& bound = inputs.assets != nullptr ? *inputs.assets : no_assets;
    // Checked before the template and grain entries are planned, since the grain windows sit in an
    // array of `max_build_nodes` places.
    if (program.nodes.size() > max_build_nodes || bound.moment_templates.size() > max_build_wavetables)
        return std::unexpected(StorageError::InvalidShape);
    const std::span<const CompiledNode> compiled = p.program->compiled;
    // A wavetable, spectral, sample or granular node plays only what the build binds for it.
    for (const CompiledNode& node : compiled)
        if (!asset_bound(node, bound)) return std::unexpected(StorageError::InvalidShape);
    p.wavetables = template_entries(compiled, bound, p.internal_rate);
    p.grains = grain_entries(program, p.recipe.sample_rate, p);
    p.bank.mono = !program.polyphonic();
    p.bank.voices = p.recipe.voice_count;
    // Checked rendering needs the store, so it is planned even when the caller did not ask for
    // one.
    p.staging = inputs.staging || p.recipe.needs_checked_rendering;
    p.instrument = instrument_part(p.recipe, inputs.staging);
    p.assets = inputs.assets;
    // The voice plan's storage plus one allocation for the instrument object. `construct` splits
    // exactly this amount off the resource share before anything else.
    p.once = voice_plan_storage(*p.program) + dsp::StorageSize{sizeof(ModularInstrument), 1};
    // The totals: the instrument's part, then the resources in the order their plan splits them.
    const dsp::StorageSize grains = p.grains.storage();
    // The chain stops at the first overflow, and the loop below then adds nothing more, so one
    // flag answers for the whole sum.
    bool fits = add_to(p.totals, p.instrument) && add_to(p.totals, p.once) && add_to(p.totals, fixed_storage(compiled)) &&
                add_to(p.totals, grains);
    for (const TemplateEntry& entry : p.wavetables.view())
        fits = fits && add_to(p.totals, resource_layout::template_storage(std::span(&entry, 1)));
    if (!fits) return std::unexpected(StorageError::CapacityOverflow);
    p.totals.grain_bytes = grains.bytes;
    // Includes the once-only part, because the reservation made from this figure has to cover the
    // split in `construct` as well as the node resources.
    p.resources = resource_storage(compiled, p.grains, p.wavetables.view()) + p.once;
    return p;
}

// A plan that fails stops the program here instead of being returned, and a staging store is made
// only if the recipe needs checked rendering. The comb check uses a clamped and rounded rate:
// 44100.4 is checked as 44100, 1000 as 8000 and a NaN as 48000.
std::unique_ptr<ModularInstrument> ModularInstrument::build(std::shared_ptr<const ModularProgram> program,
                                                            float sample_rate, std::uint32_t polyphony,
                                                            const NodeAssets* assets) {
    // The comb layouts first: a comb outside its range stops with its own text.
    const float rate = std::isfinite(sample_rate) ? std::round(std::clamp(sample_rate, 8000.0f, 384000.0f)) : 48000.0f;
    (void)CombLayout::plan_all(std::span<const ProgramNode>(program->nodes),
                               static_cast<double>(rate) * static_cast<double>(program->rate_factor()));
    auto plan = plan_build(*program, sample_rate, {polyphony, assets, false});
    if (!plan) fatal("validated modular graph has an addressable storage recipe");
    return construct(std::move(program), std::move(*plan), std::nullopt, std::nullopt);
}

// Plans, then reserves, then constructs. Layout and memory refusals both come back as an admission
// error before any part of the instrument exists.
ModularInstrument::Built ModularInstrument::build_in_budget(std::shared_ptr<const ModularProgram> program,
                                                            float sample_rate, std::uint32_t polyphony,
                                                            const dsp::SynthesisMemoryBudget& budget,
                                                            bool build_option, const NodeAssets* assets) {
    auto plan = plan_build(*program, sample_rate, {polyphony, assets, build_option});
    if (!plan) return std::unexpected(AdmissionError::from_layout(plan.error()));
    auto reservation = reserve_build(budget, plan->instrument, plan->resources);
    if (!reservation) return std::unexpected(AdmissionError::from_memory(reservation.error()));
    return construct(std::move(program), std::move(*plan), std::move(*reservation), budget);
}

ModularInstrument::ModularInstrument(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where the state is a complete type, as destroying it through its owning pointer
// requires.
ModularInstrument::~ModularInstrument() = default;

// False means nothing changed: the value is binary64 in a binary32 program, or the key names no
// parameter. A value outside the range is not refused; it is clamped and the call returns true.
bool ModularInstrument::set_parameter(std::uint64_t key, ParameterValue value) {
    State& s = *state_;
    const ModularProgram& prog = *s.program;
    if (value.is_binary64() && prog.parameter_precision == ValuePrecision::Binary32) return false;
    const ParameterLookup at = ModularProgram::find_parameter(prog, static_cast<std::int32_t>(ParameterAddress::node_id(key)),
                                                              ParameterAddress::role(key), ParameterAddress::index(key));
    if (!at.found) return false;
    const ParameterSpec& spec = prog.nodes[at.node_index].kind.parameter_specs()[at.slot];
    const ParameterValue admitted = spec.clamp_value(in_precision(prog.parameter_precision, value), s.sample_rate);
    if (admitted.is_binary64() && prog.parameter_precision == ValuePrecision::Binary32) fatal("admitted parameter domain");
    // The base row keeps the value before any macro acts on it. `set_macro` computes from this
    // row, so storing the effective value here would apply the macro a second time on the next
    // move.
    s.base_rows.at(at.node_index).set(at.slot, admitted);
    const ParameterValue effective =
        control_law::effective_value(s.control(), admitted, s.macros, s.sample_rate, at.node_index, at.slot);
    s.effective_rows[at.node_index].set(at.slot, effective);
    s.for_each_voice([&](ModularVoice& v) { v.set_parameter(at.node_index, at.slot, effective); });
    return true;
}

bool ModularInstrument::set_macro(std::uint32_t mapping_id, MappingValue value) {
    State& s = *state_;
    const ModularProgram& prog = *s.program;
    if (value.is_binary64() && prog.macro_precision == ValuePrecision::Binary32) return false;
    // The search relies on the mappings being sorted by id. With ids 2, 5 and 9, a request for 4
    // lands on 5, and the id test below turns it down.
    const auto it = std::ranges::lower_bound(prog.mappings, mapping_id, {}, &ProgramMapping::id);
    if (it == prog.mappings.end() || it->id != mapping_id) return false;
    double v = value.as_f64();
    // Must precede the clamp, which would let a NaN through. An infinite value also becomes the
    // default here, while a finite 1.7 is simply clamped to 1.0.
    if (!std::isfinite(v)) v = it->default_value.as_f64();
    v = std::clamp(v, 0.0, 1.0);
    // Rounds to what a binary32 program can hold while still storing a double, so 0.1 is kept as
    // about 0.10000000149.
    if (prog.macro_precision == ValuePrecision::Binary32) v = static_cast<double>(static_cast<float>(v));
    if (it->macro_slot >= macro_count) fatal("index out of range: macro slot");
    // Written before the loop, because each effective value below is computed from the macros in
    // the state.
    s.macros.values[it->macro_slot] = v;
    const ControlProgram control = s.control();
    // Only the slots this mapping targets are recomputed, each from its base value, so repeated
    // moves of a macro do not add up.
    for (const MacroRoute& target : it->targets) {
        const std::size_t node = target.node, slot = target.column;
        const ParameterValue effective =
            control_law::effective_value(control, s.base_rows.at(node).at(slot), s.macros, s.sample_rate, node, slot);
        s.effective_rows.at(node).set(slot, effective);
        s.for_each_voice([&](ModularVoice& voice) { voice.set_parameter(node, slot, effective); });
    }
    return true;
}

ParameterValue ModularInstrument::base_value(std::size_t node, std::size_t slot) const {
    return state_->base_rows.at(node).at(slot);
}
ParameterValue ModularInstrument::effective_value(std::size_t node, std::size_t slot) const {
    return state_->effective_rows.at(node).at(slot);
}
double ModularInstrument::macro_value(std::size_t slot) const { return state_->macros.values.at(slot); }
const TransportState& ModularInstrument::transport() const noexcept { return state_->transport; }
float ModularInstrument::sample_rate() const noexcept { return state_->sample_rate; }
bool ModularInstrument::is_mono() const noexcept { return state_->bank->is_mono(); }
std::uint32_t ModularInstrument::voice_count() const noexcept {
    return static_cast<std::uint32_t>(state_->bank->voice_count());
}
// Counts the instrument's own share only; the staging and once-only shares are held in separate
// reservations.
dsp::StorageSize ModularInstrument::reserved() const noexcept { return state_->reservation.size(); }
dsp::StorageSize ModularInstrument::staging_reserved() const noexcept { return state_->staging_reservation.size(); }
bool ModularInstrument::needs_checked_rendering() const noexcept { return state_->needs_checked_rendering; }
bool ModularInstrument::has_staging() const noexcept { return state_->staging != nullptr; }

ModularInstrument::State::State() = default;
// Defined where the staging store is a complete type, which the state's owning pointer needs in
// order to destroy it.
ModularInstrument::State::~State() = default;

}  // namespace velmora::synth::modular
