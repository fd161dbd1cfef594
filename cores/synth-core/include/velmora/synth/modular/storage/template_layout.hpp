#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// The shared template resources of a modular program: each wavetable template bound at the
// internal rate into storage split from the program's resource reservation. Cold.
namespace velmora::synth::modular {

inline constexpr std::size_t most_template_entries = 16;

// One template slot as the resource plan asks for it: absent, an inline value, or a template to
// bind (its request). A template planned without geometry (the binding rate not a positive
// number, or the floating-point control not in its default state) takes no storage; its binding
// is refused.
struct TemplateEntry {
    bool present = false;
    std::optional<phase_reconstruction::WavetableMixturePlan::Request> plan;
    bool geometry = true;
    SharedBacking::Payload inline_value{};
};

// What the slot holds once split: nothing, its inline value, the bound plan with the shared
// backing that pays for its header, or the code of a refused binding.
struct TemplateResource {
    bool present = false;
    SharedBacking::Payload inline_value{};
    std::shared_ptr<const phase_reconstruction::WavetableMixturePlan> plan;
    std::optional<SharedBacking> backing;
    std::optional<phase_reconstruction::PlanBindFailure> failure;
};

// Up to 16 template slots of one program, in fixed storage: building them allocates nothing
// beyond what they hold.
template <class T>
struct TemplateSlots {
    std::array<T, most_template_entries> slots{};
    std::size_t count = 0;

    std::size_t size() const noexcept { return count; }
    T& operator[](std::size_t i) noexcept { return slots[i]; }
    const T& operator[](std::size_t i) const noexcept { return slots[i]; }
    std::span<const T> view() const noexcept { return std::span<const T>(slots).first(count); }
};

namespace resource_layout {

// For each present entry with a plan and its geometry: with a reservation, a fixed header (one
// allocation), the plan's own record (one allocation) and then the plan's bytes (one allocation
// when not zero) are split from it ("consumed resource layout split" when refused); the plan is
// bound to that storage and wrapped in a shared backing. A bound plan that owns no storage gives
// its header back. A refused binding gives every split back and leaves its code in the slot.
// More than 16 entries is an index stop.
TemplateSlots<TemplateResource> split_layout(std::span<const TemplateEntry> templates,
                                            std::optional<dsp::SynthesisReservation>& reservation);

// What the entries take from the reservation: per plan with its geometry the header, the plan's
// record and its bytes.
dsp::StorageSize template_storage(std::span<const TemplateEntry> templates) noexcept;

}  // namespace resource_layout
}  // namespace velmora::synth::modular
