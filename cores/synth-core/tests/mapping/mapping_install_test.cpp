/*
 * Checks installing a prepared mapping plan on an instrument that has no staging store: which
 * plans are refused, which handles and memory credit change hands, and how the instrument sounds
 * afterwards. A RemapRig supplies the instrument and a plan that passes, a test may edit that
 * plan, and a synth::MappingInstallPlan handle carries it into the preflight or the install. The
 * handle shares the plan, so a test that keeps its own pointer can read back what the install left
 * there. An install uses its plan up. The refusal rows run through the fixture's table check,
 * while the last test leaves the instrument out and calls the commit of a single voice.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapping_fixture.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

using mapping_test::instrument_hash;
using mapping_test::remap_filter;
using mapping_test::remap_slot;
using mapping_test::RefusalCase;
using mapping_test::RemapRig;
using Code = InstrumentBuildErrorCode;

// The expected error for a credit that cannot be taken out of a reservation. It carries the
// storage error as detail, and the table compares whole errors, so the bare Resource code would
// not match.
InstrumentBuildError layout_error(dsp::StorageError e) {
    return {Code::Resource, AdmissionError::from_layout(e)};
}

// Control entries name a parameter by node id and role, not by position. The id is therefore read
// from the node at remap_filter instead of using that index itself.
std::uint64_t cutoff_address(const ModularProgram& p) {
    return ParameterAddress::make(p.nodes[remap_filter].id.value, static_cast<std::uint8_t>(RoleId::Cutoff));
}
// The specs are indexed by slot, so the role must first go through remap_slot; the role's own
// number is not the index.
const ParameterSpec& cutoff_spec(const ModularProgram& p) {
    return p.nodes[remap_filter].kind.parameter_specs()[remap_slot(RoleId::Cutoff)];
}

// Builds the rows for check_refusals. Each edit runs on a newly prepared plan in its own rig, so
// rows do not affect each other and their order does not matter. The trailing true on some rows
// asks for a mono instrument.
std::vector<RefusalCase> refusal_cases() {
    // Expects the code with the rest of the error left at its defaults. Since whole errors are
    // compared, a refusal with the right code but extra detail would still fail the row.
    const auto code = [](Code c) { return std::optional<InstrumentBuildError>(InstrumentBuildError{c}); };
    // Appends behind the entries the plan already holds, so a refused entry is the last one and
    // the preflight has to check the whole list to find it.
    const auto control = [](ModularSettingsUpdate u) { return [u](MappingInstallPlan& p, const RemapRig&) { p.controls.push_back(u); }; };
    // The address is worked out when the edit runs, because the rig and its program do not exist
    // yet while the table is being built.
    const auto cutoff = [](float value) {
        return [value](MappingInstallPlan& p, const RemapRig& r) {
            p.controls.push_back({ParameterUpdate32{value, cutoff_address(*r.to)}});
        };
    };
    // The limits are read from the filter's own spec, so the boundary rows follow it if the range
    // changes. With nextafter they test both limits as accepted and the adjacent binary32 value
    // outside each as refused.
    const float maximum = cutoff_spec(mapping_test::remap_program(true)).maximum;
    const float minimum = cutoff_spec(mapping_test::remap_program(true)).minimum;
    const float inf = std::numeric_limits<float>::infinity();
    // Apart from the rows that change nothing, a row makes one edit to a plan that otherwise
    // passes, so the answer can be put down to that edit. Rows expecting nullopt stop after the
    // preflight and are never installed. The macro value 1.0000001f does not round to 1: the
    // nearest binary32 value is 1 + 2^-23, about 1.00000012, the first one above the range.
    return {
        {"the prepared plan", false, std::nullopt, [](MappingInstallPlan&, const RemapRig&) {}},
        {"the prepared plan in a budget", true, std::nullopt, [](MappingInstallPlan&, const RemapRig&) {}},
        {"a consumed plan", false, code(Code::WrongSource), [](MappingInstallPlan& p, const RemapRig&) { p.consumed = 1; }},
        {"a plan for a cold twin", false, code(Code::WrongSource), [](MappingInstallPlan& p, const RemapRig&) { p.has_twin = 1; }},
        {"a voice's item of the old program", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) { p.voice_items.front().program = r.from; }},
        {"one item too many", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) { p.add_voice_item(r.to, std::vector<std::unique_ptr<EffectiveOverlay>>(1)); }},
        {"items per copy other than the voice count", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) {
             // Adding an item and raising items_per_copy together keeps those two in agreement, so
             // only the comparison with the voice count can refuse the plan. The row before adds
             // the item alone and breaks the first agreement instead.
             p.add_voice_item(r.to, std::vector<std::unique_ptr<EffectiveOverlay>>(1));
             ++p.items_per_copy;
         }},
        {"another old program", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) { p.old_program = std::make_shared<const ModularProgram>(*r.from); }},
        {"no live handle", false, code(Code::WrongSource), [](MappingInstallPlan& p, const RemapRig&) { p.live_program.reset(); }},
        {"a live handle of another program", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) { p.live_program = r.from; }},
        {"another rate", false, code(Code::WrongSource), [](MappingInstallPlan& p, const RemapRig&) { p.sample_rate = 44100.0f; }},
        {"a new program whose oscillator is another kind", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) {
             // A copy of the new program with the same nodes, ids and mappings, where only the
             // oscillator's waveform differs from what the instrument runs.
             ModularProgram other = *r.to;
             other.nodes[0].kind = NodeKind::oscillator(Waveform::Sine);
             const auto handle = std::make_shared<const ModularProgram>(std::move(other));
             // Every handle in the plan has to point at the altered program. If one still held the
             // old pointer, the plan would be refused for mismatched handles and the node kinds
             // would not be what is tested.
             p.new_program = p.live_program = handle;
             for (auto& item : p.voice_items) item.program = handle;
         }},
        {"a changed index equal to the node count", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig& r) { p.changed_nodes = {r.from->nodes.size()}; }},
        {"an item with fewer overlays than changed nodes", false, code(Code::WrongSource),
         [](MappingInstallPlan& p, const RemapRig&) { p.changed_nodes = {0, remap_filter}; }},
        {"a cutoff at its minimum", false, std::nullopt, cutoff(minimum)},
        {"a cutoff at its maximum", false, std::nullopt, cutoff(maximum)},
        {"a cutoff one step above its maximum", false, code(Code::InvalidControls), cutoff(std::nextafter(maximum, inf))},
        {"a cutoff one step below its minimum", false, code(Code::InvalidControls), cutoff(std::nextafter(minimum, -inf))},
        {"a NaN cutoff", false, code(Code::InvalidControls), cutoff(std::nanf(""))},
        {"an absent node id", false, code(Code::InvalidControls),
         control({ParameterUpdate32{0.5f, ParameterAddress::make(999, static_cast<std::uint8_t>(RoleId::Cutoff))}})},
        {"a binary64 entry for a binary32 program", false, code(Code::InvalidControls),
         [](MappingInstallPlan& p, const RemapRig& r) { p.controls.push_back({ParameterUpdate64{1000.0, cutoff_address(*r.to)}}); }},
        {"a macro at 0", false, std::nullopt, control({MacroUpdate32{1, 0.0f}})},
        {"a macro at -0", false, std::nullopt, control({MacroUpdate32{1, -0.0f}})},
        {"a macro at 1", false, std::nullopt, control({MacroUpdate32{2, 1.0f}})},
        {"a macro just above 1", false, code(Code::InvalidControls), control({MacroUpdate32{1, 1.0000001f}})},
        {"an unknown mapping id", false, code(Code::InvalidControls), control({MacroUpdate32{9, 0.5f}})},
        {"a binary64 macro for a binary32 program", false, code(Code::InvalidControls), control({MacroUpdate64{0.5, 1}})},
        {"an envelope entry", false, code(Code::InvalidControls), control({EnvelopeUpdate{}})},
        {"a tuning entry", false, code(Code::InvalidControls), control({TuningUpdate{}})},
        {"a mono entry", false, code(Code::InvalidControls), control({MonoSettings{}})},
        {"a single-setting entry", false, code(Code::InvalidControls), control({SingleSettingUpdate{10.0, 0}})},
        {"an expression entry", false, code(Code::InvalidControls), control({ExpressionUpdate{}})},
        {"a whole snapshot entry", false, code(Code::InvalidControls), control({ModularSettings{}})},
        {"a delta that turns the instrument mono", false, code(Code::InvalidControls),
         [](MappingInstallPlan& p, const RemapRig& r) {
             // The current settings serve as the delta's base, so the one difference between base
             // and target is the mono block. The rig is polyphonic here.
             const ModularSettings now = r.instrument->settings_snapshot();
             ModularSettings mono = now;
             mono.mono = MonoSettings{1, 24.0f, 36.0f};
             p.settings_delta = MappingInstallPlan::SettingsDelta{now, mono};
         }},
        {"a delta that turns a mono instrument polyphonic", false, code(Code::InvalidControls),
         [](MappingInstallPlan& p, const RemapRig& r) {
             const ModularSettings now = r.instrument->settings_snapshot();
             ModularSettings poly = now;
             // Default mono settings stand for polyphonic. The row runs on a mono rig, so this is
             // the opposite switch to the row above.
             poly.mono = MonoSettings{};
             p.settings_delta = MappingInstallPlan::SettingsDelta{now, poly};
         },
         true},
        {"a mono delta for a mono instrument", false, std::nullopt,
         [](MappingInstallPlan& p, const RemapRig& r) {
             // Mono stays on at both ends of this delta and only the rise differs. It is the
             // accepted counterpart to the two rows that switch the mode.
             const ModularSettings now = r.instrument->settings_snapshot();
             ModularSettings slower = now;
             slower.mono.rise = 12.0f;
             p.settings_delta = MappingInstallPlan::SettingsDelta{now, slower};
         },
         true},
        {"a delta with another program reference", false, code(Code::InvalidControls),
         [](MappingInstallPlan& p, const RemapRig& r) {
             // The delta differs from the current settings in the program reference alone, which
             // an install may not change.
             const ModularSettings now = r.instrument->settings_snapshot();
             ModularSettings other = now;
             other.program_reference = 432.0;
             p.settings_delta = MappingInstallPlan::SettingsDelta{now, other};
         }},
        {"a claim without a budget", false, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) { p.claim.emplace(); }},
        {"a budget handle without a budget", false, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) { p.budget.emplace(dsp::ResourceLimits{1, 1}); }},
        {"no claim in a budget", true, code(Code::IncompatibleRuntime), [](MappingInstallPlan& p, const RemapRig&) { p.claim.reset(); }},
        {"no twin retired claim in a budget", true, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) { p.twin_retired_claim.reset(); }},
        {"a claim from another budget", true, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) {
             // The claim has the right size, 96 bytes and 2 allocations, so only the budget it
             // came from is wrong. The budget is static so that it outlives the plan, which goes
             // on holding the claim after this edit returns.
             static const dsp::SynthesisMemoryBudget other(dsp::ResourceLimits{1u << 20, 64});
             p.claim = std::move(*other.reserve(96, 2));
         }},
        {"a claim one byte short", true, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.claim = std::move(*r.budget->reserve(95, 2)); }},
        {"a claim one allocation over", true, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.claim = std::move(*r.budget->reserve(96, 3)); }},
        {"a retired claim that is not empty", true, code(Code::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.retired_claim = std::move(*r.budget->reserve(1, 0)); }},
        {"more retired than the instrument holds", true, layout_error(dsp::StorageError::InvalidShape),
         [](MappingInstallPlan& p, const RemapRig& r) { p.retired_credit = {r.instrument->reserved().bytes + 1, 0}; }},
    };
}

// Every refusal comes from the preflight and leaves the instrument as it was.
TEST(MappingInstall, TheRefusalTable) { mapping_test::check_refusals(refusal_cases(), false); }

// An empty handle has to be answered with an error by both entry points before anything is read
// through it.
TEST(MappingInstall, AnAbsentPlanIsTheWrongSource) {
    const RemapRig rig(false);
    EXPECT_EQ(rig.instrument->preflight_mapping({}).error(), InstrumentBuildError{Code::WrongSource});
    EXPECT_EQ(rig.instrument->install_mapping({}).error(), InstrumentBuildError{Code::WrongSource});
}

// The second install of one plan is refused and changes nothing; the plan holds what the
// instrument gave up.
TEST(MappingInstall, InstallingTwiceIsTheWrongSource) {
    // Runs for a pool of voices and for a mono instrument, as both must exchange the handles of
    // their voices.
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        const RemapRig rig(false, mono);
        auto plan = rig.plan();
        const synth::MappingInstallPlan handle{plan};
        ASSERT_TRUE(rig.instrument->install_mapping(handle).has_value());
        EXPECT_EQ(plan->consumed, 1);
        // The install swaps handles instead of dropping them: the plan came with the new program
        // in these places and now holds the old one, while the voices hold the new one.
        EXPECT_EQ(plan->live_program, rig.from);
        for (const VoiceMappingItem& item : plan->voice_items) EXPECT_EQ(item.program, rig.from);
        for (std::uint32_t i = 0; i < rig.instrument->voice_count(); ++i) EXPECT_EQ(rig.instrument->voice(i).program_handle(), rig.to);
        // The hash is taken after the first install and includes the program pointers and overlay
        // addresses of the voices. A second exchange would therefore show up even if the parameter
        // values came out the same.
        const std::uint64_t after = instrument_hash(*rig.instrument, *rig.to);
        EXPECT_EQ(rig.instrument->install_mapping(handle).error(), InstrumentBuildError{Code::WrongSource});
        EXPECT_EQ(rig.instrument->preflight_mapping(handle).error(), InstrumentBuildError{Code::WrongSource});
        EXPECT_EQ(instrument_hash(*rig.instrument, *rig.to), after);
    }
}

// The credit only moves between reservations: their sum and the budget's use stay the same.
TEST(MappingInstall, CreditsAreConserved) {
    // With a budget and no twin, the plan starts with a claim of 96 bytes and 2 allocations and
    // two empty retired claims.
    const RemapRig rig(true);
    auto plan = rig.plan();
    // Sums the places where credit can sit. With R bytes reserved by the instrument, it is R + 96
    // before the install, and (R - 64 + 96) + 0 + 64 + 0 = R + 96 after it. It reads through the
    // plan, so it must not be called once the plan is reset.
    const auto total = [&] {
        return rig.instrument->reserved().bytes + plan->claim->bytes() + plan->retired_claim->bytes() +
               plan->twin_retired_claim->bytes();
    };
    // The same sum for allocations: A + 2 before, then (A - 1 + 2) + 0 + 1 + 0 = A + 2.
    const auto allocations = [&] {
        return rig.instrument->reserved().allocations + plan->claim->allocations() + plan->retired_claim->allocations() +
               plan->twin_retired_claim->allocations();
    };
    const std::uint64_t bytes = total(), count = allocations();
    const dsp::StorageSize held = rig.instrument->reserved();
    // Taken after the plan was made, so it already counts the plan's claim. That is why the
    // install itself must leave it unchanged.
    const dsp::StorageSize in_use = rig.budget->in_use();
    // The handle is a temporary that ends with this statement, so it does not keep the plan alive
    // past the reset below.
    ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{plan}).has_value());
    EXPECT_EQ(total(), bytes);
    EXPECT_EQ(allocations(), count);
    EXPECT_EQ(rig.budget->in_use(), in_use);
    // The instrument ends up 32 bytes and 1 allocation larger. The credit it gave up is in the
    // retired claim, and the claim it was paid from is empty.
    EXPECT_EQ(rig.instrument->reserved(), (dsp::StorageSize{held.bytes - 64 + 96, held.allocations - 1 + 2}));
    EXPECT_EQ(plan->retired_claim->size(), (dsp::StorageSize{64, 1}));
    EXPECT_EQ(plan->claim->size(), dsp::StorageSize{});
    // Dropping the plan gives the retired credit back to the budget.
    plan.reset();
    // Only the retired 64 bytes and 1 allocation are released. The 96 bytes stay in use because
    // they now belong to the instrument's reservation.
    EXPECT_EQ(rig.budget->in_use(), (dsp::StorageSize{in_use.bytes - 64, in_use.allocations - 1}));
}

// A settled voice gets new smoother targets only where the effective value changed: the
// filter's, not the oscillator's.
TEST(MappingInstall, UnchangedValuesGetNoNewSmootherTargets) {
    const RemapRig rig(false);
    rig.instrument->note_on(60, 0.0f, 0.8f);
    std::vector<float> left(256), right(256);
    // Looks for the voice that took the note instead of assuming an index. The search ends because
    // the note has just started one.
    std::size_t sounding = 0;
    while (rig.instrument->voice(sounding).active() == false) ++sounding;
    const ModularVoice& voice = rig.instrument->voice(sounding);
    // Renders until the oscillator's and the filter's smoothers rest, for at most 400 blocks of
    // 256 samples, about 2.1 seconds at 48 kHz. The asserts below tell a settled voice from a loop
    // that ran out; without them, movement left over from the note's start could be mistaken for
    // an effect of the install.
    for (int block = 0; block < 400 && (voice.parameters_moving(0) || voice.parameters_moving(remap_filter)); ++block)
        rig.instrument->render(left, right);
    ASSERT_FALSE(voice.parameters_moving(0));
    ASSERT_FALSE(voice.parameters_moving(remap_filter));
    const ParameterValue osc = rig.instrument->effective_value(0, 0);
    ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{rig.plan()}).has_value());
    EXPECT_FALSE(voice.parameters_moving(0));
    // Node 2 is the output, the third node the builder adds.
    EXPECT_FALSE(voice.parameters_moving(2));
    EXPECT_TRUE(voice.parameters_moving(remap_filter));
    EXPECT_EQ(rig.instrument->effective_value(0, 0), osc);
    EXPECT_TRUE(voice.active());  // the note plays on
}

// After the install the instrument holds the remapped program's values and renders as a fresh
// build of it does.
TEST(MappingInstall, AnInstallRendersAsAFreshBuild) {
    // Runs with and without a budget, since the sound must not depend on how the memory is
    // accounted for.
    for (const bool budgeted : {false, true}) {
        SCOPED_TRACE(budgeted ? "budget" : "plain");
        const RemapRig rig(budgeted);
        ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{rig.plan()}).has_value());
        // The reference is built straight from the remapped program with the rig's rate and
        // default voice count, so it never holds the old values.
        const auto fresh = ModularInstrument::build(rig.to, mapping_test::remap_rate, 4);
        for (std::size_t j = 0; j < rig.to->nodes.size(); ++j) {
            for (std::size_t k = 0; k < rig.to->nodes[j].kind.parameter_specs().size(); ++k) {
                EXPECT_EQ(rig.instrument->base_value(j, k), fresh->base_value(j, k)) << j << "," << k;
                EXPECT_EQ(rig.instrument->effective_value(j, k), fresh->effective_value(j, k)) << j << "," << k;
            }
        }
        // Compares the slots the new program maps, 5 and 6. Slot 3 belonged to the old mapping and
        // is not looked at.
        for (const ProgramMapping& m : rig.to->mappings)
            EXPECT_EQ(rig.instrument->macro_value(m.macro_slot), fresh->macro_value(m.macro_slot));
        std::vector<float> a_left(256), a_right(256), b_left(256), b_right(256);
        rig.instrument->note_on(64, 0.0f, 0.9f);
        fresh->note_on(64, 0.0f, 0.9f);
        // The installed voices glide from the old values to the new ones; both render until
        // every smoother rests, and the filter forgets the glide.
        const ModularVoice& voice = rig.instrument->voice(0);
        // The checks below follow voice 0 of both instruments, so the note must have landed there.
        ASSERT_TRUE(voice.active());
        int settle = 0;
        // True while any node of voice 0 still glides in either instrument. Both count, because
        // the comparison needs the two at rest together.
        const auto moving = [&] {
            for (std::size_t j = 0; j < rig.to->nodes.size(); ++j)
                if (voice.parameters_moving(j) || fresh->voice(0).parameters_moving(j)) return true;
            return false;
        };
        // Both instruments render the same number of blocks in step, which keeps their oscillators
        // at the same phase; otherwise the sample by sample comparison would fail even with equal
        // parameters. The limit of 2000 blocks is about 10.7 seconds.
        for (; settle < 2000 && moving(); ++settle) {
            rig.instrument->render(a_left, a_right);
            fresh->render(b_left, b_right);
        }
        ASSERT_FALSE(moving());
        // Resting parameters are not enough, as the filter's state still carries the glide.
        // Another 20 blocks, 5120 samples or about 107 ms, let that die away.
        for (int block = 0; block < 20; ++block) {
            rig.instrument->render(a_left, a_right);
            fresh->render(b_left, b_right);
        }
        float largest = 0.0f, energy = 0.0f;
        for (int block = 0; block < 40; ++block) {
            // Clearing first keeps whatever the settling blocks left in these buffers out of the
            // compared samples.
            std::ranges::fill(a_left, 0.0f), std::ranges::fill(a_right, 0.0f);
            std::ranges::fill(b_left, 0.0f), std::ranges::fill(b_right, 0.0f);
            rig.instrument->render(a_left, a_right);
            fresh->render(b_left, b_right);
            for (std::size_t i = 0; i < a_left.size(); ++i) {
                // The worst difference over both channels is kept, not an average, so a single
                // wrong sample is enough to fail.
                largest = std::max({largest, std::fabs(a_left[i] - b_left[i]), std::fabs(a_right[i] - b_right[i])});
                energy += std::fabs(b_left[i]);
            }
        }
        EXPECT_LE(largest, 1e-6f);
        // Two silent instruments would also agree, so the reference must be heard: its absolute
        // left samples over 40 blocks have to add up to more than 1.
        EXPECT_GT(energy, 1.0f);
    }
}

// A settings delta merges with what changed since the plan was made: the plan's own change wins,
// a later change elsewhere stays.
TEST(MappingInstall, TheSettingsDeltaMergesWithTheCurrentSettings) {
    // The order matters here: the delta's base is taken first, then the instrument's tuning
    // changes, then the plan is installed. Setting 0 differs between base and target, so the
    // plan's value is applied. The transpose is equal in both, so the instrument's later value
    // stays; writing the whole target would have undone it.
    const RemapRig rig(false);
    auto plan = rig.plan();
    const ModularSettings base = rig.instrument->settings_snapshot();
    ModularSettings target = base;
    ASSERT_TRUE(target.set(0, base.get(0) + 10.0));
    plan->settings_delta = MappingInstallPlan::SettingsDelta{base, target};
    ASSERT_TRUE(rig.instrument->update_settings(ModularSettingsUpdate{TuningUpdate{0, 440.0, 2.0f, 0.0f}}));
    // Read back from the instrument, so the check compares with what the update really stored.
    const double transpose_id_value = rig.instrument->settings_snapshot().tuning.master_transpose;
    ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{plan}).has_value());
    const ModularSettings now = rig.instrument->settings_snapshot();
    EXPECT_EQ(now.get(0), base.get(0) + 10.0);
    EXPECT_EQ(now.tuning.master_transpose, transpose_id_value);
}

// The per-voice commit on its own: overlays go in where the voice had none, an item short of
// overlays changes only the first changed nodes, and the old handles come back.
TEST(MappingInstall, TheVoiceCommitExchangesOverlaysAndProgram) {
    // The voice is built directly from the old program and is separate from the rig's instrument,
    // which is not touched.
    const RemapRig rig(false);
    const auto plan = VoicePlan::build(*rig.from, mapping_test::remap_rate);
    const ResourcePlan resources = synth::testing::resource_plan(*rig.from, *plan);
    ModularVoice voice = ModularVoice::create(rig.from, mapping_test::remap_rate, 0, plan,
                                              PreparedResources::build(resources, rig.from->nodes.size()));
    voice.start_note(60, 0.0f, 0.8f);
    std::vector<float> left(64), right(64);
    voice.render_block(left, right);
    // The marker must be set beforehand, or finding it cleared after the commit would prove
    // nothing.
    ASSERT_TRUE(voice.sounded());
    std::vector<std::unique_ptr<EffectiveOverlay>> storage;
    storage.push_back(std::make_unique<EffectiveOverlay>());
    storage.push_back(std::make_unique<EffectiveOverlay>());
    // The raw address is kept because the commit moves the overlay into the voice and leaves the
    // storage slot null.
    const EffectiveOverlay* first = storage[0].get();
    // Overlays pair with changed nodes by position. The span passes one overlay for two nodes, so
    // node 1, the filter, gets it and node 0 stays without. The second stored overlay lies outside
    // the span and must remain where it is.
    const std::vector<std::uint64_t> changed = {remap_filter, 0};
    // A separate copy, because the commit exchanges it for the voice's old program and the rig's
    // own handle is still needed for the comparison.
    std::shared_ptr<const ModularProgram> handle = rig.to;
    voice.install_mapping(handle, std::span(storage).first(1), changed);
    EXPECT_EQ(voice.overlay(remap_filter), first);
    EXPECT_EQ(voice.overlay(0), nullptr);
    EXPECT_EQ(storage[0], nullptr);  // the voice had none
    EXPECT_NE(storage[1], nullptr);
    EXPECT_EQ(handle, rig.from);
    EXPECT_EQ(voice.program_handle(), rig.to);
    // The commit clears the sounded marker but does not stop the note.
    EXPECT_FALSE(voice.sounded());
    EXPECT_TRUE(voice.active());
}

}  // namespace
}  // namespace velmora::synth::modular
