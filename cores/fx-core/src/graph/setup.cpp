// The build of a graph's plan: every size decided and counted before anything of the runtime
// exists. Control side.
#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/fx/graph/storage_plan.hpp"

namespace velmora::fx {

namespace {

using Storage = std::expected<StorageRequirement, EffectGraphError>;

EffectGraphError overflow() { return EffectGraphError::from_storage(dsp::StorageError::CapacityOverflow); }
EffectGraphError bad_shape() { return EffectGraphError::from_storage(dsp::StorageError::InvalidShape); }

// The same range that at_rate accepts. NaN and infinity fail the finite test.
bool supported_rate(float rate) { return std::isfinite(rate) && rate >= 8000.0f && rate <= 384000.0f; }

// One heap record of type T.
template <class T>
constexpr StorageRequirement record() {
    // A record counts as one allocation of its own size; the buffers it refers to are added
    // separately.
    return {sizeof(T), 1};
}

// Counts the bytes and allocations of one node's processor and notes in the layout the sizes it
// settled on, such as history lengths, stages or a prepared design. The layout may be partly
// filled when an error is returned, so it is usable only after success. Input, Output and Gain
// need no storage.
Storage processor_storage(const EffectNode& node, float rate, ProcessorLayout& layout) {
    // Storage for count float buffers of equal length, each its own allocation. The count must not
    // exceed the eight slots of parts; the callers here pass 2 or 8.
    const auto f32_histories = [](std::uint64_t length, std::uint64_t count) -> Storage {
        const auto one = StorageRequirement::array(length, sizeof(float));
        if (!one) return one;
        std::array<StorageRequirement, 8> parts{};
        for (std::uint64_t i = 0; i < count; ++i) parts[i] = *one;
        return StorageRequirement::sum(std::span(parts).first(count));
    };
    // Adds the processor's own record to its buffers, and hands an error from the buffer count
    // straight on.
    const auto with = [](StorageRequirement own, const Storage& rest) -> Storage {
        if (!rest) return rest;
        return StorageRequirement::sum(std::array{own, *rest});
    };
    switch (node.kind.tag) {
        case EffectNodeTag::Input:
        case EffectNodeTag::Output:
        case EffectNodeTag::Gain: return StorageRequirement{};
        case EffectNodeTag::EqBand: return record<EqBand>();
        case EffectNodeTag::Echo: {
            const double capacity = std::max(static_cast<double>(node.kind.echo_capacity_ms()), 1.0);
            const double frames = std::ceil(capacity * std::max(static_cast<double>(rate), 1000.0) / 1000.0);
            // Written as a negated comparison so that a NaN capacity or rate is refused too. The
            // limit also has to hold before the cast below, since converting a double outside the
            // integer's range is undefined.
            if (!(frames < 1e18)) return std::unexpected(overflow());
            // A capacity of 500 ms at 48000 Hz gives 24000 frames and a length of 24004. Very
            // short capacities are raised to 12 first, so the length is at least 16.
            layout.history_length = std::max<std::uint64_t>(static_cast<std::uint64_t>(frames), 12) + 4;
            return with(record<EchoProcessor>(), f32_histories(layout.history_length, 2));
        }
        case EffectNodeTag::PlateReverb: {
            const auto design = DattorroReverb::create(rate);
            if (!design) return std::unexpected(overflow());
            layout.reverb = *design;
            // The 18 slots are the processor's record, four lines in each of the four rounds
            // below, and the predelay: 1 + 16 + 1. Another line in the loop needs a larger array.
            std::array<StorageRequirement, 18> parts{record<PlateReverbProcessor>()};
            std::size_t i = 1;
            // Stores the next line's size and reports whether it fitted. After a failure the &&
            // chains stop calling it, so i advances only with valid parts.
            const auto add = [&](std::uint64_t length) -> bool {
                const auto s = StorageRequirement::array(length, sizeof(float));
                if (s) parts[i++] = *s;
                return s.has_value();
            };
            bool ok = true;
            // The four rounds take the two output allpass lengths by k % 2, so each length is
            // counted twice.
            for (std::size_t k = 0; k < 4; ++k)
                ok = ok && add(design->input_diffusers[k]) && add(design->tank_allpasses[k]) &&
                     add(design->tank_delays[k]) && add(design->output_allpasses[k % 2]);
            ok = ok && add(design->predelay);
            if (!ok) return std::unexpected(overflow());
            return StorageRequirement::sum(parts);
        }
        case EffectNodeTag::StereoImage: return record<StereoImage>();
        case EffectNodeTag::StereoBus: return record<StereoBus>();
        case EffectNodeTag::Compressor: return record<CompressorNode>();
        case EffectNodeTag::Drive: return record<DriveNode>();
        case EffectNodeTag::Chorus: {
            // Checked first because the length below is cast to an integer, which a NaN or
            // infinite rate would make undefined.
            if (!supported_rate(rate)) return std::unexpected(bad_shape());
            // 60 ms of frames plus 8 spare: 2880 + 8 = 2888 at 48000 Hz.
            layout.history_length = static_cast<std::uint64_t>(std::ceil(static_cast<double>(rate) * 60.0 / 1000.0)) + 8;
            return with(record<Chorus>(), f32_histories(layout.history_length, 2));
        }
        case EffectNodeTag::Phaser: {
            const std::uint32_t stages = node.kind.phaser_stages();
            // The stage count becomes the length of the state arrays, so it is bounded before
            // anything is sized by it.
            if (stages < 2 || stages > 12 || !supported_rate(rate)) return std::unexpected(bad_shape());
            layout.stages = stages;
            // Four per-stage state arrays in each channel.
            return with(record<Phaser>(), f32_histories(stages, 8));
        }
        default: {
            auto studio = StudioEffectDescriptor::prepare(node.kind, rate);
            if (!studio) return std::unexpected(studio.error());
            // The storage is read before the descriptor is moved into the layout, since a
            // moved-from descriptor may no longer describe its buffers.
            const auto storage = studio->storage();
            layout.studio = std::move(*studio);
            return storage;
        }
    }
}

}  // namespace

// The size of one contiguous block. Three elements of 8 bytes give 24 bytes and one allocation,
// while a zero count gives no bytes and no allocation. A product beyond 64 bits is returned as a
// capacity overflow.
std::expected<StorageRequirement, EffectGraphError> StorageRequirement::array(std::uint64_t count, std::uint64_t size) {
    if (count == 0) return StorageRequirement{};
    StorageRequirement s{0, 1};
    if (__builtin_mul_overflow(count, size, &s.bytes)) return std::unexpected(overflow());
    return s;
}

// Adds bytes and allocations separately, and an overflow in either one fails the whole sum. An
// empty list gives the empty requirement.
std::expected<StorageRequirement, EffectGraphError> StorageRequirement::sum(std::span<const StorageRequirement> parts) {
    StorageRequirement total;
    for (const StorageRequirement& p : parts)
        if (__builtin_add_overflow(total.bytes, p.bytes, &total.bytes) ||
            __builtin_add_overflow(total.allocations, p.allocations, &total.allocations))
            return std::unexpected(overflow());
    return total;
}

// Maps a node kind to the processor tag stored in the plan. The three kinds without processor
// storage share tag 22, which is also the answer for a kind outside the studio table.
std::uint8_t ProcessorLayout::tag_of(EffectNodeTag kind) {
    switch (kind) {
        case EffectNodeTag::Input:
        case EffectNodeTag::Output:
        case EffectNodeTag::Gain: return 22;
        case EffectNodeTag::EqBand: return 23;
        case EffectNodeTag::Echo: return 24;
        case EffectNodeTag::PlateReverb: return 25;
        case EffectNodeTag::StereoImage: return 26;
        case EffectNodeTag::StereoBus: return 27;
        case EffectNodeTag::Compressor: return 28;
        case EffectNodeTag::Drive: return 29;
        case EffectNodeTag::Chorus: return 30;
        case EffectNodeTag::Phaser: return 31;
        default: break;
    }
    // The studio kinds in their own numbering.
    constexpr std::array<std::uint8_t, 23> studio{0, 2, 4, 5, 6, 6, 7, 9, 8, 16, 17, 18, 19, 20, 21, 3, 1, 10, 11, 12, 13, 14, 15};
    // The table is read by distance from StereoDelay, so its entries must follow the enum's order
    // from there on. A kind declared before StereoDelay would wrap to a huge unsigned index and
    // fall back to 22. Positions 4 and 5 both map to 6.
    const auto index = static_cast<std::size_t>(kind) - static_cast<std::size_t>(EffectNodeTag::StereoDelay);
    return index < studio.size() ? studio[index] : 22;
}

// Settles one parameter's starting value: the node's own setting if it has one, otherwise the
// row's default. It goes through RuntimeParameter::create, so the plan holds the value a runtime
// record would start with.
std::expected<PlannedParameter, EffectGraphError> PlannedParameter::resolve(const ParameterDescriptor& row,
                                                                            const EffectNode& node, float sample_rate) {
    const auto set = node.parameters.find(row.id);
    const double value = set == node.parameters.end() ? row.default_value : set->second;
    // The runtime record decides the range at the rate, the clamp and the rounding.
    const auto record = RuntimeParameter::create(row, node.identity, row.id, value, sample_rate);
    if (!record) return std::unexpected(record.error());
    PlannedParameter p;
    p.value = record->current;
    // Parameters 6 and 7 of an Echo get a smoothing time of zero here, while the copied row keeps
    // the descriptor's own time. Code that needs the jump must read smoothing_ms and not the row.
    const bool echo_jump = node.kind.tag == EffectNodeTag::Echo && (row.id == 6 || row.id == 7);
    p.smoothing_ms = echo_jump ? 0.0 : record->descriptor.smoothing_ms;
    p.minimum = record->minimum;
    p.maximum = record->maximum;
    p.identity = node.identity;
    p.id = row.id;
    p.discrete = (record->flags & 1) != 0;
    p.row = record->descriptor;
    return p;
}

// Resolves the rows in descriptor order and keeps that order in the result. The first row that
// fails ends the work, and no partial list is returned.
std::expected<std::vector<PlannedParameter>, EffectGraphError> PlannedParameter::resolve_all(const EffectNode& node,
                                                                                             float sample_rate) {
    std::vector<PlannedParameter> all;
    for (const ParameterDescriptor& row : node.kind.descriptors()) {
        auto p = resolve(row, node, sample_rate);
        if (!p) return std::unexpected(p.error());
        all.push_back(*p);
    }
    return all;
}

// Counts one block of line records for all inputs plus a ring for each input with a delay. Delays
// of 0, 64 and 0 frames give three records in one block and a ring of 512 bytes, two allocations
// in all.
std::expected<StorageRequirement, EffectGraphError> AlignmentLines::storage(std::span<const std::uint64_t> delays) {
    auto total = StorageRequirement::array(delays.size(), sizeof(AlignmentLine));
    if (!total) return total;
    // One ring of stereo frames per delayed input, as the history list sizes it.
    const history::StorageList rings = history::storage_list(delays);
    // Must be tested before the entries are read, because an overflowing list is cut short at the
    // bad length.
    if (rings.overflow) return std::unexpected(overflow());
    for (const auto& [length, bytes] : rings.entries) {
        if (length == 0) continue;
        // The ring bytes were computed as 8 per frame in storage_list, so a StereoFrame of another
        // size would make the count wrong.
        static_assert(sizeof(StereoFrame) == 8);
        total = StorageRequirement::sum(std::array{*total, StorageRequirement{bytes, 1}});
        if (!total) return total;
    }
    return total;
}

// Validates the document, works out the delay compensation, counts the arrays shared by the graph,
// then resolves and counts each node in document order. Any failure returns an error and the
// unfinished plan is dropped.
std::expected<EffectGraphPlan, EffectGraphError> EffectGraph::build(const EffectGraphDocument& document,
                                                                     float sample_rate) {
    auto graph = validate(document);
    if (!graph) return std::unexpected(graph.error());
    LatencyCompensation compensation = compensate(document, *graph);

    // The total is held to 2^60 - 1 frames so that the multiplication by 8 bytes below stays
    // within 64 bits.
    std::uint64_t compensation_frames = 0;
    for (const auto& delays : compensation.delays)
        for (const std::uint64_t d : delays)
            if (__builtin_add_overflow(compensation_frames, d, &compensation_frames) ||
                compensation_frames > (std::uint64_t{1} << 60) - 1)
                return std::unexpected(overflow());
    const auto history = history_bytes(document.nodes, sample_rate, compensation_frames * 8);
    if (!history) return std::unexpected(history.error());

    const std::uint64_t n = document.nodes.size();
    std::uint64_t links = 0;
    StorageRequirement link_lists;
    // Each node with inputs has a link list in its own block, while a node without inputs
    // allocates none. Nodes with 0, 2 and 3 inputs give five links in two allocations.
    for (const auto& inputs : graph->inputs) {
        links += inputs.size();
        if (!inputs.empty()) ++link_lists.allocations;
    }
    const auto link_bytes = StorageRequirement::array(links, sizeof(InputLink));
    if (!link_bytes) return std::unexpected(link_bytes.error());
    link_lists.bytes = link_bytes->bytes;
    const std::array<Storage, 4> shared{StorageRequirement::array(n, sizeof(RuntimeNode)),
                                        StorageRequirement::array(n, sizeof(StereoFrame)),
                                        StorageRequirement::array(graph->order.size(), sizeof(std::uint64_t)),
                                        StorageRequirement::array(n, sizeof(std::vector<InputLink>))};
    // The link lists take slot 0, and the four shared arrays follow from slot 1.
    std::array<StorageRequirement, 5> shared_parts{link_lists};
    for (std::size_t i = 0; i < shared.size(); ++i) {
        if (!shared[i]) return std::unexpected(shared[i].error());
        shared_parts[i + 1] = *shared[i];
    }
    const auto arrays = StorageRequirement::sum(shared_parts);
    if (!arrays) return std::unexpected(arrays.error());

    EffectGraphPlan plan;
    plan.arrays = *arrays;
    StorageRequirement total = *arrays;
    plan.layouts.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const EffectNode& node = document.nodes[k];
        NodeLayout layout;
        auto parameters = PlannedParameter::resolve_all(node, sample_rate);
        if (!parameters) return std::unexpected(parameters.error());
        layout.parameters = std::move(*parameters);
        layout.links = graph->inputs[k].size();
        // A node without a compensation entry keeps an empty alignment, which counts as no
        // storage.
        if (k < compensation.delays.size()) layout.alignment = compensation.delays[k];
        layout.processor.tag = ProcessorLayout::tag_of(node.kind.tag);
        const auto records = StorageRequirement::array(layout.parameters.size(), sizeof(RuntimeParameter));
        const auto alignment = AlignmentLines::storage(layout.alignment);
        const auto processor = processor_storage(node, sample_rate, layout.processor);
        for (const Storage* s : {&records, &alignment, &processor})
            if (!*s) return std::unexpected(s->error());
        const auto own = StorageRequirement::sum(std::array{*records, *alignment, *processor});
        if (!own) return std::unexpected(own.error());
        layout.storage = *own;
        // The running total began with the shared arrays, so the plan's storage covers them and
        // all nodes, while each layout keeps its own share.
        const auto running = StorageRequirement::sum(std::array{total, *own});
        if (!running) return std::unexpected(running.error());
        total = *running;
        plan.layouts.push_back(std::move(layout));
    }
    // Moved only after the loop, which still reads the graph's inputs and the compensation delays
    // for each node.
    plan.graph = std::move(*graph);
    plan.compensation = std::move(compensation.delays);
    plan.document = document;
    plan.node_count = n;
    plan.history_bytes = *history;
    plan.latency = compensation.latency;
    plan.storage = total;
    plan.sample_rate = sample_rate;
    return plan;
}

}  // namespace velmora::fx
