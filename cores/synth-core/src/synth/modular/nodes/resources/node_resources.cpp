/*
 * Plans the memory that a modular patch's nodes share, then fills it, taking each part from an
 * optional reservation. Sizes come first: template_entries and resource_storage give the total,
 * and a caller that passes a reservation must make it exactly that large. ResourcePlan::build then
 * splits the reservation in a fixed order: source tables, return plan, prefilter kernel, grain
 * windows, moment templates and finally the record. Nothing may be left over. Without a
 * reservation the same objects are built and no budget is charged. PreparedResources::build checks
 * the plan's counts and hands its blocks and per-node items on.
 */
#include "velmora/synth/modular/nodes/node_resources.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "velmora/fx/filter/fir_design.hpp"
#include "velmora/synth/comb/comb_design.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/moment_plant.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth::modular {
namespace {

// The fixed storage is the sum of these blocks, in this order. A block is its shared record and
// its storage, which the return plan holds as its own record.
SharedItem carve(std::optional<dsp::SynthesisReservation>& reservation, dsp::StorageSize size, bool storage = true) {
    // The record is allocated and marked with its planned size whether or not there is a
    // reservation; only the share depends on one. The share moves into the record, so the budget
    // stays claimed for as long as the block is referenced.
    auto item = std::make_shared<SharedResource>();
    item->planned = size;
    if (reservation) {
        auto share = reservation->split(size.bytes, size.allocations);
        if (!share) fatal("consumed resource layout split");
        if (share->size() != size) fatal("shared backing must consume its exact reserved layout");
        item->share = std::move(*share);
    }
    // The planned size covers both the shared record and the bytes behind it, so the record's part
    // is subtracted here. A caller must therefore pass a size at least as large as that record.
    // The array starts zeroed.
    if (storage) item->storage = std::make_unique<std::byte[]>(size.bytes - shared_record_size<SharedResource>().bytes);
    return item;
}

// A prepared grain window together with the budget shares of its owner record and its values.
struct WindowHolder {
    // The reservations are declared before the window because members are destroyed in reverse
    // order: the window goes first, and its budget is given back after it.
    dsp::SynthesisReservation owner;
    dsp::SynthesisReservation values;
    PreparedGrainWindow window;
};

// Splits the row's reserved size off the main reservation, then splits the owner record's part off
// that share. What remains of the share belongs to the values. Both parts are stored in the
// holder, so they live exactly as long as the window they pay for.
std::shared_ptr<const PreparedGrainWindow> build_window(std::optional<dsp::SynthesisReservation>& reservation,
                                                        const ResourceRow& row) {
    auto holder = std::make_shared<WindowHolder>();
    if (reservation) {
        auto share = reservation->split(row.reserved.bytes, row.reserved.allocations);
        if (!share) fatal("consumed resource layout split");
        if (share->size() != row.reserved) fatal("grain-window reservation must match plan");
        auto owner = share->split(row.owner.bytes, row.owner.allocations);
        if (!owner) fatal("checked grain-window owner split");
        if (owner->size() != grain_window_owner_size()) fatal("shared backing must consume its exact reserved layout");
        holder->owner = std::move(*owner);
        holder->values = std::move(*share);
    }
    const GrainWindowPlan& plan = row.window;
    // The window carries its edge value exp(-0.5 / w^2) from the plan's width. It keeps the
    // values the pool granted; a grain older than those computes its weight directly.
    holder->window.window = GrainWindow::make(plan.shape, plan.width, plan.peak, plan.length);
    // The table is computed from the window set on the line before, so the two assignments can't
    // be swapped.
    holder->window.values = grain_window_table(row.granted, holder->window.window);
    // The returned pointer aims at the window but shares ownership of the whole holder, so the
    // budget shares stay alive while any node still refers to the window.
    return std::shared_ptr<const PreparedGrainWindow>(holder, &holder->window);
}

// The rows of the Granular nodes from the pool's entries: a window of the granted values, the
// row of the earlier node whose equal plan the entry shares, or nothing.
void window_rows(std::span<const CompiledNode> nodes, const GrainPool& grains, std::span<ResourceRow> rows) {
    // Maps the n-th Granular node to its index among all nodes, since the pool counts only
    // Granular nodes while rows are indexed by node. With Granular nodes at 1 and 4, node_of
    // starts {1, 4}; if entry 1 shares with entry 0, rows[4] refers to row 1.
    std::array<std::size_t, max_build_nodes> node_of{};
    std::size_t granular = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind.discriminant() != NodeDiscriminant::Granular) continue;
        // Checked before the entry is read; the matching test after the loop catches a pool with
        // more entries than there are Granular nodes.
        if (granular >= grains.count) fatal("resource plan grain window count");
        node_of[granular] = i;
        const GrainEntry& entry = grains.entries[granular++];
        ResourceRow& row = rows[i];
        if (entry.shares_with) {
            const std::size_t owner = node_of[*entry.shares_with];
            // An owner that got no window of its own leaves this row empty as well. A reference
            // thus points at a Window row, not at another reference, and shares_with must name an
            // earlier entry, whose node_of slot is already filled.
            if (rows[owner].kind != ResourceRow::Kind::Window) continue;
            row.kind = ResourceRow::Kind::Refers;
            row.refers_to = owner;
            continue;
        }
        if (entry.skipped || entry.granted == 0) continue;
        row.kind = ResourceRow::Kind::Window;
        row.reserved = grain_list_size(entry.granted);
        row.owner = grain_window_owner_size();
        row.window = entry.window;
        row.granted = entry.granted;
    }
    if (granular != grains.count) fatal("resource plan grain window count");
}

// The asset at the node's index; an asset the request does not hold stays empty, and the node's
// initialisation refuses it.
template <class T>
T asset_at(const std::vector<T>& list, const CompiledNode& node) {
    return node.asset && *node.asset < list.size() ? list[*node.asset] : T{};
}

}  // namespace

// Node kinds that take no asset count as bound. For the sample kinds the slot itself is a value,
// so the test looks at the sample pointer inside it; a missing or out-of-range index yields an
// empty slot and so false.
bool asset_bound(const CompiledNode& node, const NodeAssets& assets) noexcept {
    using D = NodeDiscriminant;
    switch (node.kind.discriminant()) {
        case D::Wavetable: return asset_at(assets.wavetables, node) != nullptr;
        case D::SpectralMorph: return asset_at(assets.spectra, node) != nullptr;
        case D::SamplePlayer:
        case D::Granular: return asset_at(assets.samples, node).sample != nullptr;
        default: return true;
    }
}

namespace {

// The node's bound asset and comb layout; the window comes from its row.
NodeItems node_items(const CompiledNode& node, const NodeAssets& assets, const std::optional<CombLayout>& comb) {
    using D = NodeDiscriminant;
    NodeItems items;
    items.comb = comb;
    switch (node.kind.discriminant()) {
        case D::Wavetable:
            items.wavetable = asset_at(assets.wavetables, node);
            break;
        case D::SpectralMorph: items.spectrum = asset_at(assets.spectra, node); break;
        case D::SamplePlayer:
        case D::Granular: items.sample = asset_at(assets.samples, node); break;
        default: break;
    }
    return items;
}

bool moment_wavetable(const CompiledNode& node) noexcept {
    return node.kind.discriminant() == NodeDiscriminant::Wavetable && node.source_law == OscillatorNumerics::Moment20;
}

// A refused binding as the wavetable's preparation reports it: the codes are the same.
WavetablePreparationError preparation_error(phase_reconstruction::PlanBindFailure failure) noexcept {
    using phase_reconstruction::PlanBindFailure;
    // The cast carries the number over unchanged, so both enumerations must list their codes in
    // the same order. The asserts pin two of them; a code added or moved in one needs the same
    // change in the other.
    static_assert(static_cast<int>(PlanBindFailure::FloatingPointState) ==
                  static_cast<int>(WavetablePreparationError::UnsupportedArithmetic));
    static_assert(static_cast<int>(PlanBindFailure::BandGeometry) ==
                  static_cast<int>(WavetablePreparationError::NonfiniteBounds));
    return static_cast<WavetablePreparationError>(failure);
}

}  // namespace

// Makes one slot per moment template, at the template's asset index, and marks it present only if
// a Moment20 wavetable node uses it. Several nodes on one template fill the slot once, so its
// storage is counted once.
TemplateSlots<TemplateEntry> template_entries(std::span<const CompiledNode> nodes, const NodeAssets& assets,
                                             double internal_rate) {
    const std::size_t count = assets.moment_templates.size();
    if (count > most_template_entries) stop_unequal("index out of bounds: template entries", count, most_template_entries);
    TemplateSlots<TemplateEntry> out;
    out.count = count;
    // An internal rate of 48000 gives 1536000 here. The rate goes into the request even when it is
    // unusable.
    const double rate = 32.0 * internal_rate;
    // The comparison rejects NaN, zero and negative rates, and isfinite rejects infinity. An entry
    // that fails is still present but asks for zero levels and zero bytes.
    const bool sized = rate > 0.0 && std::isfinite(rate) && float_control_default();
    for (const CompiledNode& node : nodes) {
        if (!moment_wavetable(node) || !node.asset || *node.asset >= count) continue;
        const auto& source = assets.moment_templates[*node.asset];
        TemplateEntry& entry = out[*node.asset];
        if (!source || entry.present) continue;
        entry.present = true;
        const std::uint64_t levels = sized ? source->levels.size() : 0;
        // Below 2^58 levels, the byte count computed next can't wrap in 64 bits as long as a
        // LevelBand takes at most 64 bytes.
        if (levels >= (std::uint64_t{1} << 58)) fatal("validated template has addressable mip geometry");
        entry.geometry = sized;
        entry.plan = phase_reconstruction::WavetableMixturePlan::Request{
            source, rate, levels, levels * sizeof(phase_reconstruction::LevelBand)};
    }
    return out;
}

// Measured from WindowHolder itself, so a member added there changes the planned size too;
// build_window compares the share it splits off with this value.
dsp::StorageSize grain_window_owner_size() { return shared_record_size<WindowHolder>(); }

// The total that a reservation handed to ResourcePlan::build must equal. A new block needs its
// size added here and its split added there, or the build stops at one of its size checks.
dsp::StorageSize resource_storage(std::span<const CompiledNode> nodes, const GrainPool& grains,
                                  std::span<const TemplateEntry> templates) {
    return fixed_storage(nodes) + grains.storage() + resource_layout::template_storage(templates);
}

// Lays the two filters end to end in one array of 103 taps: the 24 halfband taps at 0 to 22 plus
// 23, then the 79 FIR taps from 24 to 102. Readers of taps depend on that order.
void GeneratorReturnPlan::complete(GeneratorReturnPlan& plan) {
    const std::array<float, 24> halfband = fx::HalfbandFilter::design();
    const std::array<float, 79> fir = fx::OversampleFir::design_array();
    if (fir.size() + halfband.size() != plan.taps.size()) fatal("complete stored host return");
    std::copy(halfband.begin(), halfband.end(), plan.taps.begin());
    std::copy(fir.begin(), fir.end(), plan.taps.begin() + static_cast<std::ptrdiff_t>(halfband.size()));
}

// With no nodes, the fixed storage comes down to the part that every plan carries.
dsp::StorageSize ResourceSizes::record() { return fixed_storage({}); }

// Finds the block's bytes by difference: the fixed storage for one Reconstructed20 node, less the
// record and the return plan that are counted with it. The two allocations are the ones carve
// makes, the shared record and its byte array.
dsp::StorageSize ResourceSizes::source_tables() {
    CompiledNode reconstructed;
    reconstructed.source_law = OscillatorNumerics::Reconstructed20;
    const dsp::StorageSize with = fixed_storage(std::span<const CompiledNode>(&reconstructed, 1));
    return {with.bytes - record().bytes - return_plan().bytes, 2};
}

// One allocation is the GeneratorReturnPlan object and the other is the shared record that owns
// it, so carve is told to allocate no byte array for this block.
dsp::StorageSize ResourceSizes::return_plan() {
    return dsp::StorageSize{sizeof(GeneratorReturnPlan), 1} + shared_record_size<SharedResource>();
}

// A Moment20 node needs what a Reconstructed20 node needs plus the kernel, so the difference
// between their fixed storage is the kernel's block. If the two laws came to differ in anything
// else, that would be counted here too.
dsp::StorageSize ResourceSizes::prefilter_kernel() {
    CompiledNode moment;
    moment.source_law = OscillatorNumerics::Moment20;
    CompiledNode reconstructed;
    reconstructed.source_law = OscillatorNumerics::Reconstructed20;
    const dsp::StorageSize with = fixed_storage(std::span<const CompiledNode>(&moment, 1));
    const dsp::StorageSize without = fixed_storage(std::span<const CompiledNode>(&reconstructed, 1));
    return {with.bytes - without.bytes, 2};
}

// Derives the template entries and the grain pool from the request, then passes them on. A
// reservation given here must have been sized from the same nodes, rate and request, because the
// other overload compares it with their exact total.
ResourcePlan ResourcePlan::build(std::span<const CompiledNode> nodes, double sample_rate,
                                 std::optional<dsp::SynthesisReservation> reservation,
                                 const ResourceRequest& request) {
    const TemplateSlots<TemplateEntry> entries = template_entries(nodes, request.assets, sample_rate);
    return build(nodes, sample_rate, std::move(reservation), request.assets, plan_grain_pool(request.grain_windows),
                 entries.view());
}

ResourcePlan ResourcePlan::build(std::span<const CompiledNode> nodes, double sample_rate,
                                 std::optional<dsp::SynthesisReservation> reservation, const NodeAssets& assets,
                                 const GrainPool& grains, std::span<const TemplateEntry> templates) {
    // The node and grain counts are checked before anything is split or indexed, since the later
    // steps use node indices into fixed-size arrays.
    if (nodes.size() > max_build_nodes || nodes.size() > max_compiled_nodes) fatal("resource plan node count");
    const auto granular = std::ranges::count_if(
        nodes, [](const CompiledNode& n) { return n.kind.discriminant() == NodeDiscriminant::Granular; });
    if (static_cast<std::size_t>(granular) != grains.count) fatal("resource plan grain window count");
    if (reservation && reservation->size() != resource_storage(nodes, grains, templates))
        fatal("resource reservation matches the plan");
    const auto [reconstructed, moment] = shared_source_needs(nodes);
    ResourcePlan plan;
    plan.node_count = nodes.size();
    plan.sample_rate = sample_rate;
    if (reconstructed) {
        // The tables are built once, inside their reserved block; every voice refers to them.
        static_assert(alignof(SourceKernelTables) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
                      std::is_trivially_destructible_v<SourceKernelTables>);
        // The block has to hold the tables after carve takes the shared record out of it, so the
        // same subtraction is made here before the tables are constructed in place.
        if (ResourceSizes::source_tables().bytes - shared_record_size<SharedResource>().bytes < sizeof(SourceKernelTables))
            fatal("source-kernel table block size");
        auto block = std::const_pointer_cast<SharedResource>(carve(reservation, ResourceSizes::source_tables()));
        // The tables are constructed inside the byte array and no destructor is run when it is
        // freed, which is why the type must be trivially destructible and need no more than the
        // default alignment of new.
        SourceKernel::tables_init(*new (block->storage.get()) SourceKernelTables());
        plan.source_tables = std::move(block);
        auto return_plan = std::const_pointer_cast<SharedResource>(carve(reservation, ResourceSizes::return_plan(), false));
        return_plan->return_plan = std::make_unique<GeneratorReturnPlan>();
        GeneratorReturnPlan::complete(*return_plan->return_plan);
        plan.return_plan = std::move(return_plan);
    }
    PrefilterRef kernel;
    if (moment) {
        // The kernel lives in its own reserved block and every Moment20 wavetable refers to it.
        static_assert(alignof(phase_reconstruction::PrefilterKernel) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
                      std::is_trivially_destructible_v<phase_reconstruction::PrefilterKernel>);
        if (ResourceSizes::prefilter_kernel().bytes - shared_record_size<SharedResource>().bytes <
            sizeof(phase_reconstruction::PrefilterKernel))
            fatal("prefilter kernel block size");
        auto block = std::const_pointer_cast<SharedResource>(carve(reservation, ResourceSizes::prefilter_kernel()));
        auto* built = new (block->storage.get()) phase_reconstruction::PrefilterKernel(
            phase_reconstruction::Prefilter::build_kernel());
        // The reference takes the block as well as the kernel's address, and is made before the
        // block is moved into the plan on the next line.
        kernel = PrefilterRef(block, built);
        plan.prefilter = std::move(block);
    }
    // Rows must be settled before the node loop, which reads them to decide whether a node builds
    // a window, borrows one or has none.
    window_rows(nodes, grains, plan.rows);
    const CombLayouts combs = CombLayout::plan_all(nodes, sample_rate);
    plan.items.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        NodeItems items = node_items(nodes[i], assets, combs.layouts[i]);
        if (nodes[i].kind.discriminant() == NodeDiscriminant::Wavetable &&
            nodes[i].source_law == OscillatorNumerics::Moment20)
            items.prefilter = kernel;
        plan.comb_count += items.comb ? 1 : 0;
        const ResourceRow& row = plan.rows[i];
        if (row.kind == ResourceRow::Kind::Window) items.grain_window = build_window(reservation, row);
        // The owner is an earlier node, so its items are already in the vector. Sharing copies the
        // pointer and splits nothing from the reservation.
        if (row.kind == ResourceRow::Kind::Refers) items.grain_window = plan.items[row.refers_to].grain_window;
        plan.items.push_back(std::move(items));
    }
    // The Moment20 wavetables' templates, bound into their shares; nodes on one template share it.
    const TemplateSlots<TemplateResource> bound_templates = resource_layout::split_layout(templates, reservation);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!moment_wavetable(nodes[i]) || !nodes[i].asset || *nodes[i].asset >= bound_templates.size()) continue;
        const TemplateResource& bound = bound_templates[*nodes[i].asset];
        if (!bound.present) continue;
        MomentBank bank{bound.plan, std::nullopt};
        // A template that could not be bound doesn't stop the build; its failure is kept in the
        // node's bank. A node whose template is absent gets no bank at all.
        if (bound.failure) bank.failure = preparation_error(*bound.failure);
        plan.items[i].moment_bank = std::move(bank);
    }
    plan.record = carve(reservation, ResourceSizes::record());
    // Catches a size that was planned but not carved, which the check at the start can't see.
    if (reservation && reservation->size() != dsp::StorageSize{}) fatal("resource reservation fully consumed");
    return plan;
}

// The pointer shares ownership of the block, so the tables outlive the plan while a voice holds
// them. Pass only the block that holds the source tables, as its bytes are read as that type; an
// empty block gives an empty pointer. The launder is needed because the tables were constructed
// inside a byte array.
std::shared_ptr<const SourceKernelTables> source_kernel_tables(const SharedItem& block) noexcept {
    if (!block) return {};
    return {block, std::launder(reinterpret_cast<const SourceKernelTables*>(block->storage.get()))};
}

namespace {

// Compares the plan with the counts the caller expects, and its stored node count with the items
// it really holds, so a plan whose items were moved out is refused when nodes are expected.
void check_counts(const ResourcePlan& plan, std::size_t node_count, std::size_t comb_count) {
    if (plan.node_count != node_count || plan.items.size() != node_count) fatal("prepared resource node count");
    if (plan.comb_count != comb_count) fatal("prepared resource comb count");
}

}  // namespace

// Copies the items and leaves the plan intact, so it can be built from again; the copies refer to
// the same shared windows and blocks.
PreparedResources PreparedResources::build(const ResourcePlan& plan, std::size_t node_count, std::size_t comb_count) {
    check_counts(plan, node_count, comb_count);
    return {plan.source_tables, plan.prefilter, plan.return_plan, plan.record, plan.items};
}

// Moves the items out instead of copying them, so the plan should not be built from afterwards.
// The counts are checked first, while the items are still in place.
PreparedResources PreparedResources::build(ResourcePlan&& plan, std::size_t node_count, std::size_t comb_count) {
    check_counts(plan, node_count, comb_count);
    return {plan.source_tables, plan.prefilter, plan.return_plan, plan.record, std::move(plan.items)};
}

}  // namespace velmora::synth::modular
