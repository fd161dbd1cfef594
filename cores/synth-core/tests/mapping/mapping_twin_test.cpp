#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapping_fixture.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"

// Installs on an instrument with a staging store: the cold twin is checked and committed with
// the live voices, and its credit moves against the store's own reservation.
namespace velmora::synth::modular {
namespace {

using mapping_test::instrument_hash;
using mapping_test::RefusalCase;
using mapping_test::RemapRig;
using TwinCode = InstrumentBuildErrorCode;

std::vector<RefusalCase> twin_refusals() {
    const auto code = [](TwinCode c) { return std::optional<InstrumentBuildError>(InstrumentBuildError{c}); };
    const auto layout = [](dsp::StorageError e) {
        return std::optional<InstrumentBuildError>(InstrumentBuildError{TwinCode::Resource, AdmissionError::from_layout(e)});
    };
    return {
        {"the prepared plan", false, std::nullopt, [](MappingInstallPlan&, const RemapRig&) {}},
        {"the prepared plan in a budget", true, std::nullopt, [](MappingInstallPlan&, const RemapRig&) {}},
        {"the prepared plan for a mono bank", true, std::nullopt, [](MappingInstallPlan&, const RemapRig&) {}, true},
        {"a mono twin's item of the old program", true, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.voice_items.back().program = r.from; }, true},
        {"a plan without the twin", false, code(TwinCode::WrongSource), [](MappingInstallPlan& p, const RemapRig&) { p.has_twin = 0; }},
        {"the twin's items missing", false, code(TwinCode::WrongSource),
         [](MappingInstallPlan& p, const RemapRig&) { p.items_per_copy *= 2; }},
        {"no program for the twin", false, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) { p.twin_program.reset(); }},
        {"the twin's program not the new one", false, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.twin_program = r.from; }},
        {"a twin voice's item of the old program", false, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.voice_items.back().program = r.from; }},
        {"no control mappings for the twin", false, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig&) { p.twin_control_mappings.clear(); }},
        {"a frame attempted", false, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan&, const RemapRig& r) {
             r.instrument->begin(r.instrument->transport(), 4);
             (void)r.instrument->step();
         }},
        {"a frame attempted in a budget", true, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan&, const RemapRig& r) {
             r.instrument->begin(r.instrument->transport(), 4);
             (void)r.instrument->step();
         }},
        {"a twin retired claim that is not empty", true, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.twin_retired_claim = std::move(*r.budget->reserve(1, 0)); }},
        {"a claim for the live copy only", true, code(TwinCode::IncompatibleRuntime),
         [](MappingInstallPlan& p, const RemapRig& r) { p.claim = std::move(*r.budget->reserve(96, 2)); }},
        {"more retired than either copy holds", true, layout(dsp::StorageError::InvalidShape),
         [](MappingInstallPlan& p, const RemapRig& r) {
             // The store holds more than the instrument here, so neither copy can give this.
             p.retired_credit = {r.instrument->staging_reserved().bytes + 1, 0};
         }},
        {"new credit for two copies overflows", true, layout(dsp::StorageError::CapacityOverflow),
         [](MappingInstallPlan& p, const RemapRig&) { p.new_credit = {std::uint64_t{1} << 63, 0}; }},
    };
}

// Each twin refusal leaves the instrument and its cold twin as they were.
TEST(MappingTwin, TheTwinRefusalTable) { mapping_test::check_refusals(twin_refusals(), true); }

// Both copies give up their retired credit and take their new one; the sum over every
// reservation and the budget's use stay the same.
TEST(MappingTwin, CreditsAreConservedWithATwin) {
    const RemapRig rig(true, false, 4, true);
    auto plan = rig.plan();
    const auto total = [&] {
        return rig.instrument->reserved().bytes + rig.instrument->staging_reserved().bytes + plan->claim->bytes() +
               plan->retired_claim->bytes() + plan->twin_retired_claim->bytes();
    };
    const auto allocations = [&] {
        return rig.instrument->reserved().allocations + rig.instrument->staging_reserved().allocations +
               plan->claim->allocations() + plan->retired_claim->allocations() + plan->twin_retired_claim->allocations();
    };
    const std::uint64_t bytes = total(), count = allocations();
    const dsp::StorageSize live = rig.instrument->reserved();
    const dsp::StorageSize staged = rig.instrument->staging_reserved();
    const dsp::StorageSize in_use = rig.budget->in_use();
    ASSERT_EQ(plan->claim->size(), (dsp::StorageSize{192, 4}));
    ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{plan}).has_value());
    EXPECT_EQ(total(), bytes);
    EXPECT_EQ(allocations(), count);
    EXPECT_EQ(rig.budget->in_use(), in_use);
    EXPECT_EQ(rig.instrument->reserved(), (dsp::StorageSize{live.bytes - 64 + 96, live.allocations - 1 + 2}));
    EXPECT_EQ(rig.instrument->staging_reserved(), (dsp::StorageSize{staged.bytes - 64 + 96, staged.allocations - 1 + 2}));
    EXPECT_EQ(plan->retired_claim->size(), (dsp::StorageSize{64, 1}));
    EXPECT_EQ(plan->twin_retired_claim->size(), (dsp::StorageSize{64, 1}));
    EXPECT_EQ(plan->claim->size(), dsp::StorageSize{});
    plan.reset();
    EXPECT_EQ(rig.budget->in_use(), (dsp::StorageSize{in_use.bytes - 128, in_use.allocations - 2}));
}

// The twin's voices run the new program after the install, and the plan holds the handles
// both copies gave up.
TEST(MappingTwin, TheTwinTakesTheNewProgram) {
    const RemapRig rig(false, false, 4, true);
    auto plan = rig.plan();
    ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{plan}).has_value());
    EXPECT_EQ(plan->live_program, rig.from);
    EXPECT_EQ(plan->twin_program, rig.from);
    for (const VoiceMappingItem& item : plan->voice_items) EXPECT_EQ(item.program, rig.from);
    for (std::uint32_t i = 0; i < rig.instrument->voice_count(); ++i) {
        EXPECT_EQ(rig.instrument->voice(i).program_handle(), rig.to);
        EXPECT_EQ(rig.instrument->twin_voice(i).program_handle(), rig.to);
    }
}

float largest_gap(const std::vector<float>& a, const std::vector<float>& b) {
    float gap = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::fabs(a[i] - b[i]));
    return gap;
}

// Staged frames after an install match a fresh staged build of the remapped program once the
// smoothers rest, in and out of a budget.
TEST(MappingTwin, StagedFramesAfterAnInstallMatchAFreshStagedBuild) {
    for (const int form : {0, 1, 2}) {
        const bool budgeted = form != 0, mono = form == 2;
        SCOPED_TRACE(form == 0 ? "plain" : mono ? "mono in a budget" : "budget");
        const RemapRig rig(budgeted, mono, 4, true);
        std::vector<float> left(256), right(256), fresh_left(256), fresh_right(256);
        const auto fresh = ModularInstrument::build(rig.to, mapping_test::remap_rate, 4);
        ASSERT_TRUE(fresh->prepare_staging());
        // Both play one note before the install (a mono voice carries its state into the next
        // note), so that they differ only in the program the first one ran then.
        for (ModularInstrument* i : {rig.instrument.get(), fresh.get()}) {
            i->note_on(64, 0.0f, 0.9f);
            (void)StagedRender::render(*i, left, right);  // checkpoints before the install
            i->note_off(64);
            for (int block = 0; block < 40; ++block) (void)StagedRender::render(*i, left, right);
        }
        ASSERT_TRUE(rig.instrument->install_mapping(synth::MappingInstallPlan{rig.plan()}).has_value());
        rig.instrument->note_on(67, 0.0f, 0.9f);
        fresh->note_on(67, 0.0f, 0.9f);
        for (int block = 0; block < 200; ++block) {
            ASSERT_EQ(StagedRender::render(*rig.instrument, left, right).status, staged_complete);
            ASSERT_EQ(StagedRender::render(*fresh, fresh_left, fresh_right).status, staged_complete);
        }
        float gap = 0.0f, energy = 0.0f;
        for (int block = 0; block < 40; ++block) {
            std::ranges::fill(left, 0.0f), std::ranges::fill(right, 0.0f);
            std::ranges::fill(fresh_left, 0.0f), std::ranges::fill(fresh_right, 0.0f);
            ASSERT_EQ(StagedRender::render(*rig.instrument, left, right).status, staged_complete);
            ASSERT_EQ(StagedRender::render(*fresh, fresh_left, fresh_right).status, staged_complete);
            gap = std::max({gap, largest_gap(left, fresh_left), largest_gap(right, fresh_right)});
            for (float v : fresh_left) energy += std::fabs(v);
        }
        // The mono voice's second note is legato: its filter glides to the remapped cutoff after
        // the install and rests where a binary32 step rounds to no change, up to half a rounding
        // step over the coefficient short of its target (about 1e-5 relative at 5 ms), while the
        // fresh build started the first note at its targets.
        EXPECT_LE(gap, mono ? 2e-5f : 1e-6f);
        EXPECT_GT(energy, 1.0f);
    }
}

std::uint64_t voice_runtime_hash(const ModularInstrument& instrument) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&h](auto value) {
        std::uint64_t v = 0;
        std::memcpy(&v, &value, std::min(sizeof value, sizeof v));
        h = (h ^ v) * 1099511628211ull;
    };
    for (std::uint32_t i = 0; i < instrument.voice_count(); ++i) {
        const ModularVoice& v = instrument.voice(i);
        add(v.active() ? 1 : 0);
        add(v.gate() ? 1 : 0);
        add(v.frequency());
        add(v.level_smoother().current);
        for (float lane : v.lanes()) add(lane);
        add(static_cast<std::uint64_t>(v.transport().elapsed_samples));
    }
    add(static_cast<std::uint64_t>(instrument.transport().frames));
    return h;
}

// A frame rolled back after an install leaves the installed state bit for bit: its state hashes
// and its later staged frames are those of a twin instrument that never attempted it.
TEST(MappingTwin, ARollbackAfterAnInstallRestoresTheState) {
    const RemapRig tried(false, false, 4, true), plain(false, false, 4, true);
    std::vector<float> a_left(300), a_right(300), b_left(300), b_right(300);
    for (const RemapRig* r : {&tried, &plain}) {
        r->instrument->note_on(60, 0.0f, 0.8f);
        (void)StagedRender::render(*r->instrument, a_left, a_right);
        ASSERT_TRUE(r->instrument->install_mapping(synth::MappingInstallPlan{r->plan()}).has_value());
        r->instrument->note_on(67, 0.0f, 0.8f);
        (void)StagedRender::render(*r->instrument, a_left, a_right);
    }
    const std::uint64_t installed = instrument_hash(*tried.instrument, *tried.to);
    const std::uint64_t runtime = voice_runtime_hash(*tried.instrument);
    tried.instrument->begin(tried.instrument->transport(), 8);
    ASSERT_EQ(tried.instrument->step().status, staged_step_rendered);
    tried.instrument->abort();
    EXPECT_EQ(instrument_hash(*tried.instrument, *tried.to), installed);
    EXPECT_EQ(voice_runtime_hash(*tried.instrument), runtime);
    EXPECT_EQ(voice_runtime_hash(*tried.instrument), voice_runtime_hash(*plain.instrument));
    // The staged render adds into its buffers.
    for (auto* buffer : {&a_left, &a_right, &b_left, &b_right}) std::ranges::fill(*buffer, 0.0f);
    (void)StagedRender::render(*tried.instrument, a_left, a_right);
    (void)StagedRender::render(*plain.instrument, b_left, b_right);
    for (std::size_t i = 0; i < a_left.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a_left[i]), std::bit_cast<std::uint32_t>(b_left[i])) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a_right[i]), std::bit_cast<std::uint32_t>(b_right[i])) << i;
    }
}

}  // namespace
}  // namespace velmora::synth::modular
