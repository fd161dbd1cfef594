#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/mapping/modular_settings.hpp"
#include "velmora/synth/voice/voice_mapping.hpp"

// A prepared mapping install: everything a running modular instrument needs to take a re-mapped
// program of the same node layout, made on the control side. The install exchanges handles,
// overlays and credit with the plan; what the instrument gives up stays in the plan until its
// owner drops it.
namespace velmora::synth::modular {

struct ModularProgram;
class EffectiveOverlay;

struct MappingInstallPlan {
    // `base` is what the plan was prepared against, `target` what the new mapping wants.
    struct SettingsDelta {
        ModularSettings base;
        ModularSettings target;
    };

    std::optional<SettingsDelta> settings_delta;
    std::shared_ptr<const ModularProgram> old_program;
    std::shared_ptr<const ModularProgram> new_program;
    // Only the parameter and macro kinds are accepted.
    std::vector<ModularSettingsUpdate> controls;
    std::vector<std::uint64_t> changed_nodes;  // node indices whose overlay storage is replaced
    // The first `items_per_copy` for the live voices, the next for the cold twin's. Each item's
    // overlays are views of `overlay_storage`; `add_voice_item` keeps the two together.
    std::vector<VoiceMappingItem> voice_items;
    std::uint64_t items_per_copy = 0;
    std::shared_ptr<const ModularProgram> live_program;
    std::shared_ptr<const ModularProgram> twin_program;
    dsp::StorageSize retired_credit;  // per copy
    dsp::StorageSize new_credit;      // per copy
    std::optional<dsp::SynthesisReservation> claim;
    std::optional<dsp::SynthesisReservation> retired_claim;
    std::optional<dsp::SynthesisReservation> twin_retired_claim;
    std::optional<dsp::SynthesisMemoryBudget> budget;
    float sample_rate = 48000.0f;
    std::uint8_t has_twin = 0;
    std::uint8_t consumed = 0;
    // The new program's mappings as the control laws read them (routes sorted); exchanged with
    // the instrument's, so the install builds no list.
    std::vector<MacroMapping> control_mappings;
    std::vector<MacroMapping> twin_control_mappings;  // the same for the cold twin, when there is one

    // Cold. One voice's item: the program handle and one overlay storage per changed node (null
    // for a node without modulation targets), in the order of `changed_nodes`.
    void add_voice_item(std::shared_ptr<const ModularProgram> program,
                        std::vector<std::unique_ptr<EffectiveOverlay>> overlays);
    // The owned storages behind item `item`'s overlay views.
    std::span<std::unique_ptr<EffectiveOverlay>> item_storage(std::size_t item);
    // Points every item's views at its storages again (after an exchange).
    void refresh_views() noexcept;

    MappingInstallPlan();
    MappingInstallPlan(MappingInstallPlan&&) noexcept;
    MappingInstallPlan& operator=(MappingInstallPlan&&) noexcept;
    ~MappingInstallPlan();

private:
    struct ItemRange {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<std::unique_ptr<EffectiveOverlay>> overlay_storage_;
    std::vector<const EffectiveOverlay*> overlay_views_;
    std::vector<ItemRange> ranges_;
};

// The mappings of `program` as the control laws read them: each mapping's routes sorted by
// (node, column). Cold.
std::vector<MacroMapping> control_mappings_of(const ModularProgram& program);

}  // namespace velmora::synth::modular
