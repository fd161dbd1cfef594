#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// The shared template resources of a modular program: each wavetable template bound at the
// internal rate into storage split from the program's resource reservation. Cold.
namespace velmora::synth::modular {

inline constexpr std::size_t most_template_entries = 16;

// One template slot as the resource plan asks for it: absent, an inline value, or a template to
// bind (its request).
struct TemplateEntry {
    bool present = false;
    std::optional<phase_reconstruction::WavetableMixturePlan::Request> plan;
    SharedBacking::Payload inline_value{};
};

// What the slot holds once split: nothing, its inline value, or the bound plan with the shared
// backing that pays for its header.
struct TemplateResource {
    bool present = false;
    SharedBacking::Payload inline_value{};
    std::shared_ptr<const phase_reconstruction::WavetableMixturePlan> plan;
    std::optional<SharedBacking> backing;
};

namespace resource_layout {

// For each present entry with a plan: with a reservation, a fixed header (one allocation) and
// then the plan's bytes (one allocation when not zero) are split from it ("consumed resource
// layout split" when refused); the plan is bound to that storage and wrapped in a shared backing.
// A bound plan that owns no storage gives its split back. More than 16 entries is an index stop;
// a template the binding refuses stops with "validated template has addressable mip geometry".
std::vector<TemplateResource> split_layout(std::span<const TemplateEntry> templates,
                                           std::optional<dsp::SynthesisReservation>& reservation);

// What the entries take from the reservation: per plan the header and its bytes.
dsp::StorageSize template_storage(std::span<const TemplateEntry> templates) noexcept;

}  // namespace resource_layout
}  // namespace velmora::synth::modular
