#include "velmora/synth/modular/storage/template_layout.hpp"

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth::modular::resource_layout {

namespace {

using Plan = phase_reconstruction::WavetableMixturePlan;

std::optional<dsp::SynthesisReservation> split_share(std::optional<dsp::SynthesisReservation>& reservation,
                                                     std::uint64_t bytes, std::uint64_t allocations) {
    if (!reservation) return std::nullopt;
    auto share = reservation->split(bytes, allocations);
    if (!share) fatal("consumed resource layout split");
    return std::move(*share);
}

}  // namespace

dsp::StorageSize template_storage(std::span<const TemplateEntry> templates) noexcept {
    dsp::StorageSize total;
    for (const TemplateEntry& entry : templates) {
        if (!entry.present || !entry.plan) continue;
        total.bytes += SharedBacking::layout().bytes + entry.plan->band_bytes;
        total.allocations += SharedBacking::layout().allocations + (entry.plan->band_bytes != 0 ? 1 : 0);
    }
    return total;
}

std::vector<TemplateResource> split_layout(std::span<const TemplateEntry> templates,
                                           std::optional<dsp::SynthesisReservation>& reservation) {
    if (templates.size() > most_template_entries)
        stop_unequal("index out of bounds: template entries", templates.size(), most_template_entries);
    std::vector<TemplateResource> out(templates.size());
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const TemplateEntry& entry = templates[i];
        TemplateResource& slot = out[i];
        slot.present = entry.present;
        if (!entry.present) continue;
        if (!entry.plan) {
            slot.inline_value = entry.inline_value;
            continue;
        }
        const dsp::StorageSize header = SharedBacking::layout();
        std::optional<dsp::SynthesisReservation> header_share = split_share(reservation, header.bytes, header.allocations);
        const std::uint64_t bytes = entry.plan->band_bytes;
        std::optional<dsp::SynthesisReservation> lease = split_share(reservation, bytes, bytes != 0 ? 1 : 0);
        auto bound = Plan::bind(*entry.plan, std::move(lease));
        if (!bound) fatal("validated template has addressable mip geometry");
        // A plan without storage of its own gives the header's share back.
        if (!bound->lease || bound->lease->size() == dsp::StorageSize{}) {
            if (header_share) dsp::SynthesisMemoryBudget::release(std::move(*header_share));
            header_share.reset();
        }
        slot.backing = SharedBacking::from_reservation(std::move(header_share), SharedBacking::Payload{});
        slot.plan = std::make_shared<const Plan>(std::move(*bound));
    }
    return out;
}

}  // namespace velmora::synth::modular::resource_layout
