#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/mapping/mapping_install.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/mapping_plans.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"

// Test-only: two programs of one node layout (a saw through a lowpass) that differ in their
// mappings and one base value, and consistent install plans from the first to the second.
namespace velmora::synth::modular::mapping_test {

inline constexpr float remap_rate = 48000.0f;
inline constexpr std::size_t remap_filter = 1;  // node index of the lowpass

inline std::size_t remap_slot(RoleId role) {
    return *NodeKind::parameter_slot(NodeKind::filter(FilterMode::Lowpass).node_type(), static_cast<std::uint8_t>(role), 0);
}

// `remapped`: the cutoff route moves to macro slot 5 at +2000 Hz from 0.5, a second mapping
// drives the resonance, and the base resonance is 0.4.
inline ModularProgram remap_program(bool remapped, bool mono = false) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
    b.edge(osc, filter).edge(filter, b.node(NodeKind::output()));
    const std::size_t cutoff = remap_slot(RoleId::Cutoff);
    if (!remapped) {
        b.mapping(3, 0.25, {MacroRoute{ParameterValue::binary32(1000.0f), remap_filter, cutoff}});
    } else {
        b.set(filter, RoleId::Resonance, 0.4);
        b.mapping(5, 0.5, {MacroRoute{ParameterValue::binary32(2000.0f), remap_filter, cutoff}});
        b.mapping(6, 0.3, {MacroRoute{ParameterValue::binary32(0.2f), remap_filter, remap_slot(RoleId::Resonance)}});
    }
    b.keys(40, 90);
    if (mono) b.mono(1, 24.0f, 36.0f);
    return b.build().value();
}

struct RemapRig {
    std::shared_ptr<const ModularProgram> from;
    std::shared_ptr<const ModularProgram> to;
    std::optional<dsp::SynthesisMemoryBudget> budget;
    std::unique_ptr<ModularInstrument> instrument;

    // `staged`: the instrument has a staging store, and so a cold twin.
    explicit RemapRig(bool budgeted, bool mono = false, std::uint32_t voices = 4, bool staged = false)
        : from(std::make_shared<const ModularProgram>(remap_program(false, mono))),
          to(std::make_shared<const ModularProgram>(remap_program(true, mono))) {
        if (!budgeted) {
            instrument = ModularInstrument::build(from, remap_rate, voices);
            if (staged) instrument->prepare_staging();
            return;
        }
        budget.emplace(dsp::ResourceLimits{std::uint64_t{1} << 32, 1u << 20});
        instrument = std::move(*ModularInstrument::build_in_budget(from, remap_rate, voices, *budget, staged));
    }

    // A plan that passes: every base value and mapping default of the new program as control
    // entries, the filter as the changed node and, in a budget, 64 bytes and 1 allocation
    // retired for 96 bytes and 2 new ones.
    std::shared_ptr<MappingInstallPlan> plan() const {
        return synth::testing::remap_plan(*instrument, from, to, {remap_filter}, budget ? &*budget : nullptr,
                                          {{64, 1}, {96, 2}});
    }
};

// FNV-1a over what an install could change of an instrument: rows, macros, settings, the
// reservations and, per voice (the cold twin's too), its program, overlays, smoother targets and
// sounded marker.
inline std::uint64_t instrument_hash(const ModularInstrument& instrument, const ModularProgram& layout) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 1099511628211ull;
        }
    };
    const auto add_value = [&add](ParameterValue v) {
        add(std::bit_cast<std::uint64_t>(v.as_f64()));
        add(v.is_binary64() ? 1 : 0);
    };
    for (std::size_t j = 0; j < layout.nodes.size(); ++j) {
        for (std::size_t k = 0; k < layout.nodes[j].kind.parameter_specs().size(); ++k) {
            add_value(instrument.base_value(j, k));
            add_value(instrument.effective_value(j, k));
        }
    }
    for (std::size_t m = 0; m < macro_count; ++m) add(std::bit_cast<std::uint64_t>(instrument.macro_value(m)));
    const ModularSettings settings = instrument.settings_snapshot();
    for (std::uint8_t id = 0; id < modular_setting_count; ++id) add(std::bit_cast<std::uint64_t>(settings.get(id)));
    add(instrument.reserved().bytes);
    add(instrument.reserved().allocations);
    add(instrument.staging_reserved().bytes);
    add(instrument.staging_reserved().allocations);
    const bool twin = instrument.has_staging();
    for (std::uint32_t n = 0; n < (twin ? 2u : 1u) * instrument.voice_count(); ++n) {
        const std::uint32_t i = n % instrument.voice_count();
        const ModularVoice& v = n < instrument.voice_count() ? instrument.voice(i) : instrument.twin_voice(i);
        add(reinterpret_cast<std::uintptr_t>(v.program_handle().get()));
        add(v.sounded() ? 1 : 0);
        for (std::size_t j = 0; j < layout.nodes.size(); ++j) {
            add(reinterpret_cast<std::uintptr_t>(v.overlay(j)));
            for (std::size_t k = 0; k < layout.nodes[j].kind.parameter_specs().size(); ++k) add_value(v.parameter_target(j, k));
        }
    }
    return h;
}

// One row of a refusal table: an edit of the prepared plan and the answer the preflight and the
// install give (none: the plan passes).
struct RefusalCase {
    std::string name;
    bool budgeted;
    std::optional<InstrumentBuildError> expected;
    std::function<void(MappingInstallPlan&, const RemapRig&)> edit;
    bool mono = false;
};

// Every refusal comes from the preflight: the install gives the same answer and the instrument
// (with `staged`, its cold twin too) is left exactly as it was.
inline void check_refusals(const std::vector<RefusalCase>& cases, bool staged) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemapRig rig(c.budgeted, c.mono, 4, staged);
        ASSERT_EQ(rig.instrument->has_staging(), staged);
        auto plan = rig.plan();
        c.edit(*plan, rig);
        const synth::MappingInstallPlan handle{plan};
        const std::uint64_t before = instrument_hash(*rig.instrument, *rig.from);
        const auto checked = rig.instrument->preflight_mapping(handle);
        if (!c.expected) {
            EXPECT_TRUE(checked.has_value()) << debug_form(checked.error());
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), *c.expected) << debug_form(checked.error());
        const auto installed = rig.instrument->install_mapping(handle);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), *c.expected);
        EXPECT_EQ(instrument_hash(*rig.instrument, *rig.from), before);
        EXPECT_EQ(plan->consumed, c.name == "a consumed plan" ? 1 : 0);
    }
}

}  // namespace velmora::synth::modular::mapping_test
