#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/records.hpp"
#include "velmora/synth/modular/storage/template_layout.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/moment_bank.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/sync/voice_laws.hpp"

namespace velmora::synth::phase_reconstruction {
struct PrefilterKernel;
struct WavetableTemplate;
}

// The resources a modular program builds once and shares among its voices and checkpoints, each
// carved by an exact split out of the program's one resource reservation.
namespace velmora::synth::modular {

// The generator return path's filters in binary64, in the order the output decimator reads
// them: the 24 odd-offset taps of the half-band lowpass, then the 79 taps of the oversampling
// lowpass.
struct GeneratorReturnPlan {
    std::array<double, 24 + 79> taps{};

    std::span<const double, 24> halfband() const { return std::span<const double, 103>(taps).first<24>(); }
    std::span<const double, 79> oversample() const { return std::span<const double, 103>(taps).last<79>(); }
    // Designs and widens both tap sets; a design of another length stops with
    // "complete stored host return".
    static void complete(GeneratorReturnPlan& plan);
};

// One shared resource: its storage together with the budget share that pays for it. The share
// goes back to the budget when the last reference goes.
struct SharedResource {
    dsp::SynthesisReservation share;
    dsp::StorageSize planned;
    std::unique_ptr<std::byte[]> storage;
    std::unique_ptr<GeneratorReturnPlan> return_plan;
};
using SharedItem = std::shared_ptr<const SharedResource>;

struct SourceKernelTables;

// The source-kernel tables the resource plan built inside its block, sharing the block's
// ownership; none without a block.
std::shared_ptr<const SourceKernelTables> source_kernel_tables(const SharedItem& block) noexcept;

// The shared blocks' sizes, which the program's reservation counts (see `fixed_storage`).
struct ResourceSizes {
    static dsp::StorageSize record();
    static dsp::StorageSize source_tables();
    static dsp::StorageSize return_plan();
    static dsp::StorageSize prefilter_kernel();
};

struct WavetableBank;
struct SpectralBank;

// A sample asset as the sample nodes bind it: the prepared frames and their root frequency.
struct SampleAsset {
    std::shared_ptr<const PreparedSample> sample;
    float root_hz = 440.0f;
};

// The admitted assets a program's nodes bind by their asset index. A wavetable's reconstruction
// template (for Moment20 nodes) sits at the same index as its point bank; the build binds it into
// the program's reservation (at most 16).
struct NodeAssets {
    std::vector<std::shared_ptr<const WavetableBank>> wavetables;
    std::vector<std::shared_ptr<const SpectralBank>> spectra;
    std::vector<SampleAsset> samples;
    std::vector<std::shared_ptr<const phase_reconstruction::WavetableTemplate>> moment_templates;
};

// Whether `assets` holds what the node binds at its asset index: always for a kind without an
// asset, else a wavetable bank, spectral bank or prepared sample there.
bool asset_bound(const CompiledNode& node, const NodeAssets& assets) noexcept;

// The template entries of a program: entry k binds the reconstruction template at asset index k
// when a Moment20 wavetable uses it, at 32 × the internal rate. Without a positive binding rate
// or with the floating-point control not in its default state the entry has no geometry; a
// template of 2^58 levels or more stops with "validated template has addressable mip geometry".
// More than 16 templates is an index stop.
TemplateSlots<TemplateEntry> template_entries(std::span<const CompiledNode> nodes, const NodeAssets& assets,
                                             double internal_rate);

// What a resource plan built apart from an instrument takes beside the nodes: the assets and,
// for each Granular node in node order, its window-cache plan (`GranularAdapter::prepare`).
struct ResourceRequest {
    NodeAssets assets;
    std::vector<GrainWindowPlan> grain_windows;
};

// One node's prepared items, which `NodeState::init_kind` reads: the comb layout of a
// CombResonator, the bound asset of the wavetable, spectral and sample kinds, the compiled moment
// bank and the plan's prefilter of a Moment20 wavetable, and the prepared grain window of a
// Granular node whose plan has one.
struct NodeItems {
    std::optional<CombLayout> comb;
    std::shared_ptr<const WavetableBank> wavetable;
    std::shared_ptr<const SpectralBank> spectrum;
    SampleAsset sample;
    std::shared_ptr<const PreparedGrainWindow> grain_window;
    std::optional<MomentBank> moment_bank;
    std::shared_ptr<const phase_reconstruction::PrefilterKernel> prefilter;
};

// A node's resource row: nothing, the item of an earlier row, or a grain window of its own.
struct ResourceRow {
    enum class Kind : std::uint8_t { None, Refers, Window };
    Kind kind = Kind::None;
    std::size_t refers_to = 0;
    dsp::StorageSize reserved;  // a window row: its grain list, the owner record and the values
    dsp::StorageSize owner;
    GrainWindowPlan window;
    std::uint64_t granted = 0;  // the window values the grain pool granted
};

// The reservation share of a grain window's owner record.
dsp::StorageSize grain_window_owner_size();

// Everything a program's resource reservation holds: the fixed blocks, the grain lists the pool
// granted (equal plans share one) and the templates' shares.
dsp::StorageSize resource_storage(std::span<const CompiledNode> nodes, const GrainPool& grains,
                                  std::span<const TemplateEntry> templates = {});

struct ResourcePlan {
    SharedItem source_tables;  // present when some node's source law is not LegacyPoint
    SharedItem prefilter;      // present when some node's source law is Moment20
    SharedItem return_plan;    // with the source tables
    std::array<ResourceRow, max_compiled_nodes> rows{};  // the first `node_count` are the nodes'
    std::vector<NodeItems> items;                         // one per node
    std::size_t comb_count = 0;
    SharedItem record;
    std::size_t node_count = 0;
    double sample_rate = 48000.0;

    // Splits every block's exact share out of `reservation` (which, when present, must hold
    // exactly `resource_storage(nodes, grains, templates)`, checked before anything is split:
    // "resource reservation matches the plan"), builds the source-kernel
    // tables, the return plan and the prefilter kernel inside their blocks and binds the Moment20
    // wavetables' templates in theirs; a refused binding leaves its code in the nodes' moment
    // bank, which their first checked read reports. Each Granular node gets its pool entry's
    // window, of the granted values. More than 128 nodes, or a pool entry count other than the
    // Granular node count, stops first. Every mismatch is a broken invariant: a
    // split that does not fit stops with "consumed resource layout split", anything left over
    // with "resource reservation fully consumed", a node without the asset its kind binds with
    // "prepared node asset".
    static ResourcePlan build(std::span<const CompiledNode> nodes, double sample_rate,
                              std::optional<dsp::SynthesisReservation> reservation, const NodeAssets& assets,
                              const GrainPool& grains, std::span<const TemplateEntry> templates);
    // The same with the pool and the template entries planned from a request.
    static ResourcePlan build(std::span<const CompiledNode> nodes, double sample_rate,
                              std::optional<dsp::SynthesisReservation> reservation,
                              const ResourceRequest& request = {});
};

// A voice's or checkpoint's handles to the plan's shared resources.
struct PreparedResources {
    SharedItem source_tables;
    SharedItem prefilter;
    SharedItem return_plan;
    SharedItem record;
    std::vector<NodeItems> items;  // one per node, each a further reference to the plan's

    // The plan's node count must equal `node_count` ("prepared resource node count"), its comb
    // count `comb_count` ("prepared resource comb count").
    static PreparedResources build(const ResourcePlan& plan, std::size_t node_count, std::size_t comb_count = 0);
    // The same, taking over the plan's item list.
    static PreparedResources build(ResourcePlan&& plan, std::size_t node_count, std::size_t comb_count = 0);
    // The node's items, or none past the list.
    const NodeItems* node(std::size_t index) const noexcept {
        return index < items.size() ? &items[index] : nullptr;
    }
};

}  // namespace velmora::synth::modular
