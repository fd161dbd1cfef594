/*
 * Sizes and hands out the memory of template plans. `template_storage` adds up what the entries
 * need, and `split_layout` cuts the same amounts, entry by entry, from one reservation and binds
 * each plan. The two must agree on the sizes and on which entries are skipped, because a split
 * that finds too little left is fatal. Entries without a plan or without geometry draw nothing
 * from the reservation.
 */
#include "velmora/synth/modular/storage/template_layout.hpp"

#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth::modular::resource_layout {

namespace {

using Plan = phase_reconstruction::WavetableMixturePlan;

std::optional<dsp::SynthesisReservation> split_share(std::optional<dsp::SynthesisReservation>& reservation,
                                                     std::uint64_t bytes, std::uint64_t allocations) {
    // Without a reservation the share is simply empty, and `split_layout` goes on to bind the
    // plans without accounting.
    if (!reservation) return std::nullopt;
    auto share = reservation->split(bytes, allocations);
    if (!share) fatal("consumed resource layout split");
    return std::move(*share);
}

// A bound plan in its own record, which also keeps the shared backing of its header and the share
// that pays for the record.
struct BoundTemplate {
    // Members are destroyed in reverse order, so the plan goes first, then the backing, and the
    // share that pays for the record last.
    std::optional<dsp::SynthesisReservation> share;
    std::optional<SharedBacking> backing;
    Plan plan;
};

void give_back(std::optional<dsp::SynthesisReservation>& share) {
    if (share) dsp::SynthesisMemoryBudget::release(std::move(*share));
    share.reset();
}

}  // namespace

dsp::StorageSize template_storage(std::span<const TemplateEntry> templates) noexcept {
    dsp::StorageSize total;
    for (const TemplateEntry& entry : templates) {
        if (!entry.present || !entry.plan || !entry.geometry) continue;
        const dsp::StorageSize header = SharedBacking::layout() + shared_record_size<BoundTemplate>();
        total.bytes += header.bytes + entry.plan->band_bytes;
        // An empty band block counts no allocation; the lease cut in `split_layout` follows the
        // same rule.
        total.allocations += header.allocations + (entry.plan->band_bytes != 0 ? 1 : 0);
    }
    return total;
}

TemplateSlots<TemplateResource> split_layout(std::span<const TemplateEntry> templates,
                                            std::optional<dsp::SynthesisReservation>& reservation) {
    if (templates.size() > most_template_entries)
        stop_unequal("index out of bounds: template entries", templates.size(), most_template_entries);
    TemplateSlots<TemplateResource> out;
    out.count = templates.size();
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const TemplateEntry& entry = templates[i];
        TemplateResource& slot = out[i];
        slot.present = entry.present;
        if (!entry.present) continue;
        if (!entry.plan) {
            slot.inline_value = entry.inline_value;
            continue;
        }
        std::optional<dsp::SynthesisReservation> lease, header_share, record_share;
        if (entry.geometry) {
            const dsp::StorageSize header = SharedBacking::layout(), record = shared_record_size<BoundTemplate>();
            header_share = split_share(reservation, header.bytes, header.allocations);
            record_share = split_share(reservation, record.bytes, record.allocations);
            const std::uint64_t bytes = entry.plan->band_bytes;
            lease = split_share(reservation, bytes, bytes != 0 ? 1 : 0);
        }
        auto bound = Plan::bind(*entry.plan, std::move(lease));
        if (!bound) {
            // The lease has already moved into `bind`, so only the two shares still held here are
            // returned. The slot keeps the error and the loop goes on with the next entry.
            give_back(header_share);
            give_back(record_share);
            slot.failure = bound.error();
            continue;
        }
        // A plan without storage of its own gives the header's share back.
        if (!bound->lease || bound->lease->size() == dsp::StorageSize{}) give_back(header_share);
        slot.backing = SharedBacking::from_reservation(std::move(header_share), SharedBacking::Payload{});
        auto held = std::make_shared<const BoundTemplate>(
            BoundTemplate{std::move(record_share), slot.backing, std::move(*bound)});
        // This aliasing pointer points at the plan but owns the whole record, so the backing and
        // the share live as long as any holder of the plan.
        slot.plan = std::shared_ptr<const Plan>(held, &held->plan);
    }
    return out;
}

}  // namespace velmora::synth::modular::resource_layout
