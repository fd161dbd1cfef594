/*
 * Replaces the program, voice overlays, mapping lists, memory credit and control values of a built
 * instrument in one step. A MappingInstallPlan is filled beforehand through add_voice_item;
 * preflight compares it with the instrument's State without altering either, and install_mapping
 * repeats that check before its first change. It then works mainly by swapping, so the plan ends
 * up owning the old program, overlays and lists. With a staging store, the twin takes the second
 * half of the voice items and finally copies its owner's state. Preflight returns a mismatch as an
 * error; a later one is fatal, because the instrument is already partly changed.
 */
#include "velmora/synth/modular/mapping/mapping_install.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "../host/host_state.hpp"
#include "../host/staging_store.hpp"
#include "velmora/synth/generation/node_kind_match.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

MappingInstallPlan::MappingInstallPlan() = default;
MappingInstallPlan::MappingInstallPlan(MappingInstallPlan&&) noexcept = default;
MappingInstallPlan& MappingInstallPlan::operator=(MappingInstallPlan&&) noexcept = default;
MappingInstallPlan::~MappingInstallPlan() = default;

// Appends one voice's overlays to the shared flat storage and notes where they start. A first item
// with 2 overlays gets the range {0, 2}, a second with 3 gets {2, 3}. Items must be added in voice
// order, the live copy's first and then the twin's, because checking and installing find them by
// position.
void MappingInstallPlan::add_voice_item(std::shared_ptr<const ModularProgram> program,
                                        std::vector<std::unique_ptr<EffectiveOverlay>> overlays) {
    ranges_.push_back({overlay_storage_.size(), overlays.size()});
    for (auto& overlay : overlays) overlay_storage_.push_back(std::move(overlay));
    overlay_views_.resize(overlay_storage_.size());
    voice_items.push_back({std::move(program), {}});
    // Resizing the view array can move it, which would leave the spans of earlier items pointing
    // at freed memory, so the spans of all items are formed again, not just the new one's.
    refresh_views();
}

// Gives the owning pointers of one item, so that a voice can swap its overlays with them. The
// read-only spans in voice_items do not follow such a swap; refresh_views must run afterwards.
std::span<std::unique_ptr<EffectiveOverlay>> MappingInstallPlan::item_storage(std::size_t item) {
    if (item >= ranges_.size()) fatal("index out of bounds: mapping item");
    return std::span(overlay_storage_).subspan(ranges_[item].first, ranges_[item].count);
}

// Copies the raw pointers out of the owning storage, then cuts one span per item from them. It
// relies on overlay_views_ already having the size of overlay_storage_, which add_voice_item sees
// to; a swap of overlays keeps both sizes.
void MappingInstallPlan::refresh_views() noexcept {
    for (std::size_t i = 0; i < overlay_storage_.size(); ++i) overlay_views_[i] = overlay_storage_[i].get();
    for (std::size_t i = 0; i < ranges_.size() && i < voice_items.size(); ++i) {
        voice_items[i].overlays = std::span<const EffectiveOverlay* const>(overlay_views_).subspan(ranges_[i].first, ranges_[i].count);
    }
}

// Builds one MacroMapping per program mapping, in program order. Preflight compares the length of
// such a list with the new program's mappings, so an entry may not be dropped here.
std::vector<MacroMapping> control_mappings_of(const ModularProgram& program) {
    std::vector<MacroMapping> out;
    out.reserve(program.mappings.size());
    for (const ProgramMapping& m : program.mappings) {
        MacroMapping mapping{m.targets, m.default_value, m.macro_slot};
        // Routes are ordered by node and then by column, so (2, 5) comes before (3, 0) and after
        // (2, 1).
        std::ranges::sort(mapping.routes, [](const MacroRoute& a, const MacroRoute& b) {
            return a.node != b.node ? a.node < b.node : a.column < b.column;
        });
        out.push_back(std::move(mapping));
    }
    return out;
}

// A node index past the voice's controls answers false instead of stopping.
bool ModularVoice::parameters_moving(std::size_t node) const noexcept {
    return node < controls_.size() && controls_[node].any_active();
}

// Swaps the new overlays and program into this voice and hands the old ones back through the same
// arguments. The caller's handle then holds the old program, and each changed overlay slot holds
// what the voice used before, possibly null. Nothing is destroyed here, so the old objects live on
// with the caller.
void ModularVoice::install_mapping(std::shared_ptr<const ModularProgram>& program,
                                   std::span<std::unique_ptr<EffectiveOverlay>> overlays,
                                   std::span<const std::uint64_t> changed_nodes) {
    // Entry i of overlays belongs to node changed_nodes[i], not to node i. With changed_nodes {4,
    // 9}, overlays[1] goes to node 9. Entries beyond the shorter list are ignored.
    const std::size_t n = std::min(overlays.size(), changed_nodes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t node = changed_nodes[i];
        // The node is checked against the program still in place, since program_ is swapped only
        // after the loop. Preflight has already required the old and new programs to have equally
        // many nodes.
        if (node >= controls_.size() || node >= program_->nodes.size()) fatal("index out of bounds: mapping node");
        NodeControls& c = controls_[node];
        if (c.overlay) {
            // The bases go back before the storage leaves, so no modulation stays applied.
            if (const ModulationPlan* plan = plan_->modulation(node)) {
                if (c.values64) {
                    c.overlay->restore_binary64_bases(*c.values64, *plan);
                    c.narrow_values();
                } else {
                    c.overlay->restore_binary32_bases(c.values32, *plan);
                }
            }
        }
        // The swap also covers a node gaining its first overlay or losing its last one: one side
        // is then simply null.
        std::swap(c.overlay, overlays[i]);
    }
    std::swap(program_, program);
    sounded_ = false;
}

namespace {

using State = ModularInstrument::State;
using Refusal = std::unexpected<InstrumentBuildError>;

Refusal refuse(InstrumentBuildErrorCode code) { return Refusal(InstrumentBuildError{code}); }
// Wraps a storage error as a Resource refusal, so the caller still sees which layout problem
// caused it.
Refusal refuse_layout(dsp::StorageError error) {
    return Refusal(InstrumentBuildError{InstrumentBuildErrorCode::Resource, AdmissionError::from_layout(error)});
}

std::size_t voice_total(const State& s) { return s.bank->voice_count(); }
const ModularVoice& voice_at(const State& s, std::size_t i) { return s.bank->voice(i); }
// The stamp every voice of the instrument carries.
std::uint64_t instance_stamp(const State& s) { return voice_total(s) == 0 ? 0 : voice_at(s, 0).instance_stamp(); }

// Modulation targets of every node, as the overlay check reads them.
struct NodeTargets {
    std::array<std::uint64_t, max_program_nodes> counts{};
    std::size_t size = 0;

    // Collects the counts into a fixed array, so no heap memory is needed for them. Nodes beyond
    // max_program_nodes are left out, and view() shows only the filled part.
    static NodeTargets of(const ModularProgram& program) noexcept {
        NodeTargets t;
        t.size = std::min(program.nodes.size(), max_program_nodes);
        for (std::size_t i = 0; i < t.size; ++i)
            t.counts[i] = VoicePlan::compiled_laws(program, program.nodes[i]).modulation_targets;
        return t;
    }
    std::span<const std::uint64_t> view() const noexcept { return std::span(counts).first(size); }
};

// The copy check of one core (its program, rate, voices and rows) against its share of items.
bool check_voices(const State& core, const MappingInstallPlan& plan, std::size_t copy) {
    if (copy > 1) fatal("index out of bounds: mapping copy");
    const std::uint64_t per = plan.items_per_copy;
    if ((copy + 1) * per > plan.voice_items.size()) fatal("index out of bounds: mapping items");
    if (core.program != plan.old_program) return false;
    // Each copy has its own handle to the new program because the install swaps that handle away.
    // After an install it holds the old program, so this test would also turn down a plan whose
    // programs differ and which is offered again.
    const auto& handle = copy == 0 ? plan.live_program : plan.twin_program;
    if (!handle || handle != plan.new_program) return false;
    // The rates must agree bit for bit; no tolerance is applied.
    if (std::bit_cast<std::uint32_t>(core.sample_rate) != std::bit_cast<std::uint32_t>(plan.sample_rate)) return false;
    if (voice_total(core) != per) return false;
    const ModularProgram& next = *plan.new_program;
    if (core.base_rows.size() != next.nodes.size() || core.effective_rows.size() != next.nodes.size()) return false;
    // The voices keep their node states: every node of the new program is the kind it replaces.
    const ModularProgram& old = *plan.old_program;
    if (old.nodes.size() != next.nodes.size()) return false;
    for (std::size_t j = 0; j < next.nodes.size(); ++j) {
        if (!NodeKindSpec::same_kind(old.nodes[j].kind, next.nodes[j].kind)) return false;
    }
    // The row lengths must match each node's parameter list, because the install walks the
    // existing rows by index and does not resize them.
    for (std::size_t j = 0; j < next.nodes.size(); ++j) {
        const std::size_t count = next.nodes[j].kind.parameter_specs().size();
        if (core.base_rows[j].size() != count || core.effective_rows[j].size() != count) return false;
    }
    // Both programs' modulation targets are gathered once and shared by the per-voice checks
    // through the request.
    const NodeTargets old_targets = NodeTargets::of(*plan.old_program);
    const NodeTargets new_targets = NodeTargets::of(next);
    const auto items = std::span(plan.voice_items).subspan(copy * per, per);
    const VoiceMappingRequest request{plan.old_program, instance_stamp(core), plan.sample_rate, plan.changed_nodes,
                                      items, old_targets.view(), new_targets.view()};
    for (std::size_t i = 0; i < per; ++i) {
        // Each item must hand its voice the new program itself, not only some program.
        if (items[i].program != plan.new_program) return false;
        if (!voice_matches_mapping(voice_at(core, i), items[i], request)) return false;
    }
    return true;
}

template <class T>
bool within(T value, float minimum, float maximum) {
    // The bounds are converted to the value's own type before comparing, so a 32-bit value is held
    // against 32-bit limits. NaN and infinities fail first; both limits are included.
    return std::isfinite(value) && value >= static_cast<T>(minimum) && value <= static_cast<T>(maximum);
}

// A 64-bit entry needs a program with 64-bit parameters, while a 32-bit entry is accepted for
// either precision. The address is split into node id, role and index and must lead to an existing
// parameter. The 32-bit value arrives widened to double, and narrowing it again gives back the
// same float.
bool parameter_entry_ok(const ModularProgram& program, std::uint64_t address, double value, bool binary64) {
    if (binary64 && program.parameter_precision != ValuePrecision::Binary64) return false;
    const ParameterLookup at =
        ModularProgram::find_parameter(program, static_cast<std::int32_t>(ParameterAddress::node_id(address)),
                                       ParameterAddress::role(address), ParameterAddress::index(address));
    if (!at.found) return false;
    const ParameterSpec& spec = program.nodes[at.node_index].kind.parameter_specs()[at.slot];
    return binary64 ? within(value, spec.minimum, spec.maximum)
                    : within(static_cast<float>(value), spec.minimum, spec.maximum);
}

// Macro values lie in 0 to 1, both ends included, and the id must belong to a mapping of the
// program passed in. As with parameters, 64-bit entries need a program of that precision.
bool macro_entry_ok(const ModularProgram& program, std::uint32_t id, double value, bool binary64) {
    if (binary64 && program.macro_precision != ValuePrecision::Binary64) return false;
    if (!(std::isfinite(value) && value >= 0.0 && value <= 1.0)) return false;
    return std::ranges::any_of(program.mappings, [id](const ProgramMapping& m) { return m.id == id; });
}

// Entries are judged against the new program, since they are applied after it has been swapped in.
// Only parameter and macro updates are accepted here; other settings travel in settings_delta. One
// bad entry refuses the whole plan.
bool controls_ok(const MappingInstallPlan& plan) {
    const ModularProgram& next = *plan.new_program;
    for (const ModularSettingsUpdate& entry : plan.controls) {
        const auto& p = entry.payload;
        bool ok = false;
        switch (entry.kind()) {
            case SettingsUpdateKind::ParameterBinary32: {
                const auto& u = std::get<ParameterUpdate32>(p);
                ok = parameter_entry_ok(next, u.address, static_cast<double>(u.value), false);
                break;
            }
            case SettingsUpdateKind::ParameterBinary64: {
                const auto& u = std::get<ParameterUpdate64>(p);
                ok = parameter_entry_ok(next, u.address, u.value, true);
                break;
            }
            case SettingsUpdateKind::MacroBinary32: {
                const auto& u = std::get<MacroUpdate32>(p);
                ok = macro_entry_ok(next, u.mapping_id, static_cast<double>(u.value), false);
                break;
            }
            case SettingsUpdateKind::MacroBinary64: {
                const auto& u = std::get<MacroUpdate64>(p);
                ok = macro_entry_ok(next, u.mapping_id, u.value, true);
                break;
            }
            default: ok = false;
        }
        if (!ok) return false;
    }
    return true;
}

bool delta_ok(const State& s, const MappingInstallPlan::SettingsDelta& delta) {
    // Merges the change from base to target with the settings in force now, so the result that
    // would be installed is what gets validated.
    const ModularSettings merged = ModularSettings::merge(delta.base, s.settings.capture(), delta.target);
    if (!merged.validate()) return false;
    if (std::bit_cast<std::uint64_t>(merged.program_reference) != std::bit_cast<std::uint64_t>(s.program->reference_hz))
        return false;
    const bool mono_bank = s.bank->is_mono() && s.settings.mono.has_value();
    // The delta may not change the play mode, as the voice bank stays as it is: a mono bank needs
    // merged settings that are monophonic, and a polyphonic one needs polyphonic settings.
    return merged.polyphonic() != mono_bank;
}

// Turns the outcome of a credit question into a build error. A layout error keeps its own cause;
// every other code is reported as InvalidShape.
std::expected<void, InstrumentBuildError> credit_answer(const std::expected<void, dsp::SynthesisMemoryError>& moved) {
    if (moved) return {};
    return refuse_layout(moved.error().code == dsp::SynthesisMemoryErrorCode::Layout ? moved.error().layout
                                                                                      : dsp::StorageError::InvalidShape);
}

// Multiplies bytes and allocations separately and gives nothing if either overflows. 1000 bytes in
// 3 allocations for 2 copies becomes 2000 bytes in 6.
std::optional<dsp::StorageSize> times(dsp::StorageSize size, std::uint64_t copies) {
    dsp::StorageSize out;
    if (__builtin_mul_overflow(size.bytes, copies, &out.bytes) ||
        __builtin_mul_overflow(size.allocations, copies, &out.allocations))
        return std::nullopt;
    return out;
}

// With a staging store in a budget the twin's storage has its own reservation, and each copy's
// credit moves on its own; otherwise the instrument's one reservation holds every copy's.
bool separate_twin_credit(const State& s) {
    return s.staging != nullptr || s.staging_reservation.size() != dsp::StorageSize{};
}

std::expected<void, InstrumentBuildError> check_credits(const State& s, const MappingInstallPlan& plan) {
    using C = InstrumentBuildErrorCode;
    // An instrument outside a budget must come with a plan that carries no claims, because there
    // would be no reservation to settle them with.
    if (!s.budget.has_value()) {
        if (plan.claim || plan.budget || plan.retired_claim || plan.twin_retired_claim ||
            s.staging_reservation.size() != dsp::StorageSize{})
            return refuse(C::IncompatibleRuntime);
        return {};
    }
    if (!plan.claim || !plan.budget || !plan.retired_claim || !plan.twin_retired_claim) return refuse(C::IncompatibleRuntime);
    const dsp::SynthesisMemoryBudget& budget = *plan.budget;
    if (!s.reservation.belongs_to(budget) || !plan.claim->belongs_to(budget) || !plan.retired_claim->belongs_to(budget) ||
        !plan.twin_retired_claim->belongs_to(budget))
        return refuse(C::IncompatibleRuntime);
    // The retired claims must start empty, so that after the install they hold exactly the credit
    // of the replaced storage.
    if (plan.retired_claim->size() != dsp::StorageSize{} || plan.twin_retired_claim->size() != dsp::StorageSize{})
        return refuse(C::IncompatibleRuntime);
    // One copy for the live instrument, plus one when the plan has a twin. The claim must hold
    // exactly that many times new_credit, so the transfers of the install use it up with nothing
    // left over.
    const std::uint64_t copies = std::uint64_t{plan.has_twin} + 1;
    const auto incoming = times(plan.new_credit, copies);
    if (!incoming) return refuse_layout(dsp::StorageError::CapacityOverflow);
    if (plan.claim->size() != *incoming) return refuse(C::IncompatibleRuntime);
    using R = dsp::SynthesisReservation;
    // Only asks whether a transfer would be accepted; no credit moves. The questions below must
    // cover the same pairs and sizes as the transfers in install_mapping, where a refusal is
    // fatal.
    const auto can = [](const R& from, const R& to, dsp::StorageSize size) {
        return credit_answer(R::can_transfer(from, to, size.bytes, size.allocations));
    };
    if (separate_twin_credit(s)) {
        // Credit set aside for a twin while the plan has none is refused here, before the two
        // copies are settled one by one.
        if (!s.staging_reservation.belongs_to(budget) || plan.has_twin == 0) return refuse(C::IncompatibleRuntime);
        if (auto r = can(s.reservation, *plan.retired_claim, plan.retired_credit); !r) return r;
        if (auto r = can(s.staging_reservation, *plan.twin_retired_claim, plan.retired_credit); !r) return r;
        if (auto r = can(*plan.claim, s.reservation, plan.new_credit); !r) return r;
        return can(*plan.claim, s.staging_reservation, plan.new_credit);
    }
    const auto retired = times(plan.retired_credit, copies);
    if (!retired) return refuse_layout(dsp::StorageError::CapacityOverflow);
    if (auto r = can(s.reservation, *plan.retired_claim, *retired); !r) return r;
    return can(*plan.claim, s.reservation, plan.claim->size());
}

// The store between frames and its twin still of this instrument, then the twin's copy check.
bool twin_ok(const State& s, const MappingInstallPlan& plan) {
    const StagingStore& st = *s.staging;
    if (st.attempted || st.pending || !st.twin) return false;
    if (instance_stamp(*st.twin) != instance_stamp(s)) return false;
    if (plan.twin_control_mappings.size() != plan.new_program->mappings.size()) return false;
    return check_voices(*st.twin, plan, 1);
}

// Runs the checks in an order where each relies on the ones before. The program handles and item
// count are settled first, as check_voices dereferences the one and stops fatally on the other. A
// used plan is refused through consumed. An instrument with 8 voices and a twin needs 16 items.
std::expected<void, InstrumentBuildError> preflight(const State& s, const MappingInstallPlan& plan) {
    using C = InstrumentBuildErrorCode;
    const bool has_staging = s.staging != nullptr;
    if (plan.consumed != 0 || (plan.has_twin != 0) != has_staging || !plan.old_program || !plan.new_program ||
        plan.voice_items.size() != (std::uint64_t{plan.has_twin} + 1) * plan.items_per_copy ||
        plan.control_mappings.size() != plan.new_program->mappings.size())
        return refuse(C::WrongSource);
    if (!check_voices(s, plan, 0)) return refuse(C::WrongSource);
    if (has_staging && !twin_ok(s, plan)) return refuse(C::IncompatibleRuntime);
    if (!controls_ok(plan)) return refuse(C::InvalidControls);
    if (plan.settings_delta && !delta_ok(s, *plan.settings_delta)) return refuse(C::InvalidControls);
    return check_credits(s, plan);
}

// Copy `copy`'s share of the items into the core's voices, in voice order.
void install_copy(State& core, MappingInstallPlan& plan, std::size_t copy) {
    const std::uint64_t per = plan.items_per_copy;
    if ((copy + 1) * per > plan.voice_items.size()) fatal("index out of bounds: mapping items");
    std::size_t item = 0;
    // Items are handed out in for_each_voice order, which must be the order of bank->voice(i), as
    // check_voices compared item i with that voice.
    core.for_each_voice([&](ModularVoice& voice) {
        if (item >= per) fatal("preflighted mapping voice");
        const std::size_t at = copy * per + item;
        // Afterwards the item holds the voice's former program and its storage the former
        // overlays.
        voice.install_mapping(plan.voice_items[at].program, plan.item_storage(at), plan.changed_nodes);
        ++item;
    });
}

// Preflight has already asked for this same transfer, and the instrument is partly changed by now,
// so a refusal stops the process with the given message.
void move_credit(dsp::SynthesisReservation& from, dsp::SynthesisReservation& to, dsp::StorageSize size, const char* stop) {
    if (!dsp::SynthesisReservation::transfer(from, to, size.bytes, size.allocations)) fatal(stop);
}

}  // namespace

std::expected<void, InstrumentBuildError> ModularInstrument::preflight_mapping(const synth::MappingInstallPlan& mapping) {
    if (!mapping.plan) return refuse(InstrumentBuildErrorCode::WrongSource);
    return preflight(*state_, *mapping.plan);
}

// Either refuses with nothing changed or installs everything. The wrapper is const, but the plan
// behind its pointer is altered: it ends up with the retired objects and is marked as consumed.
// The former program and overlays are therefore not released inside this call but remain with the
// plan.
std::expected<void, InstrumentBuildError> ModularInstrument::install_mapping(const synth::MappingInstallPlan& mapping) {
    if (!mapping.plan) return refuse(InstrumentBuildErrorCode::WrongSource);
    MappingInstallPlan& plan = *mapping.plan;
    State& s = *state_;
    // The check is run again here even if preflight_mapping was called before, since settings or
    // staging may have changed in between.
    if (auto checked = preflight(s, plan); !checked) return checked;
    std::optional<ModularSettings> delta;
    // Merged before anything is altered, so it starts from the same settings that preflight
    // validated. It is applied only after the parameter and macro controls.
    if (plan.settings_delta) delta = ModularSettings::merge(plan.settings_delta->base, s.settings.capture(), plan.settings_delta->target);
    if (plan.items_per_copy > plan.voice_items.size()) fatal("index out of bounds: mapping items");
    install_copy(s, plan, 0);
    if (!plan.live_program) fatal("preflighted mapping host");
    std::swap(s.program, plan.live_program);
    // The reference and the bank's program must be renewed after the swap, as both are taken from
    // the program s.program now points to.
    s.program_handle = ProgramReference(*s.program);
    s.bank->hold_program(*s.program);
    std::swap(s.mappings, plan.control_mappings);
    State* twin = s.staging ? s.staging->twin.get() : nullptr;
    if (twin != nullptr) {
        install_copy(*twin, plan, 1);
        if (!plan.twin_program) fatal("preflighted mapping host");
        std::swap(twin->program, plan.twin_program);
        twin->program_handle = ProgramReference(*twin->program);
        twin->bank->hold_program(*twin->program);
        std::swap(twin->mappings, plan.twin_control_mappings);
    }
    // The swaps put the replaced overlays into the plan's storage, so its views still point at
    // overlays the voices now own. This makes them show what the plan really holds.
    plan.refresh_views();
    if (s.budget.has_value()) {
        if (!plan.claim) fatal("preflighted mapping claim");
        if (!plan.retired_claim) fatal("preflighted retired claim");
        if (separate_twin_credit(s)) {
            // For each reservation the credit of the replaced storage goes out before the new
            // credit comes in, both in the sizes that check_credits asked about.
            move_credit(s.reservation, *plan.retired_claim, plan.retired_credit, "preflighted live credit");
            if (!plan.twin_retired_claim) fatal("preflighted retired claim");
            move_credit(s.staging_reservation, *plan.twin_retired_claim, plan.retired_credit, "preflighted staged credit");
            move_credit(*plan.claim, s.reservation, plan.new_credit, "preflighted new live credit");
            move_credit(*plan.claim, s.staging_reservation, plan.new_credit, "preflighted new staged credit");
        } else {
            const auto retired = times(plan.retired_credit, std::uint64_t{plan.has_twin} + 1);
            if (!retired) fatal("synthesis storage exceeds an addressable allocation layout");
            move_credit(s.reservation, *plan.retired_claim, *retired, "preflighted aggregate credit");
            move_credit(*plan.claim, s.reservation, plan.claim->size(), "preflighted incoming credit");
        }
    }
    // Must follow the program swap: the addresses and mapping ids were checked against the new
    // program.
    for (const ModularSettingsUpdate& entry : plan.controls) {
        if (!update_settings(entry)) fatal("preflighted mapping control");
    }
    if (delta && !update_settings(ModularSettingsUpdate{*delta})) fatal("preflighted mapping global delta");
    // Formed only now, so that the effective values below come from the new program, its mappings
    // and the controls just applied.
    const ControlProgram control = s.control();
    for (std::size_t j = 0; j < s.effective_rows.size(); ++j) {
        if (j >= s.base_rows.size()) fatal("index out of bounds: base row");
        for (std::size_t k = 0; k < s.effective_rows[j].size(); ++k) {
            ParameterValue effective = s.effective_rows[j].at(k);
            // Walks each parameter of each node. When refresh_value answers false the stored row
            // and the voices are left alone; otherwise both get the new value, so they stay equal.
            if (!refresh_value(control, s.base_rows[j].at(k), s.macros, s.sample_rate, j, k, effective)) continue;
            s.effective_rows[j].set(k, effective);
            s.for_each_voice([&](ModularVoice& v) { v.set_parameter(j, k, effective); });
        }
    }
    // The twin takes the committed rows, macros, settings and voices, so the next checkpoint
    // copies between voices of one program and overlay shape.
    if (twin != nullptr && !adopt_owner_state(*twin, s)) fatal("preflighted mapping host");
    // Set last. The plan now carries the old objects, and preflight refuses it from here on.
    plan.consumed = 1;
    return {};
}

}  // namespace velmora::synth::modular
