/*
 * Works out how far each node's output lags and which inputs must be delayed so that signals meet
 * in step. compensate() walks the validated order, takes the latest arrival among a node's inputs
 * and adds the node's own latency. A graph that does not fit its document stops the program, so
 * both must belong together.
 */
#include <algorithm>

#include "velmora/base/fatal.hpp"
#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/fx/graph/storage_plan.hpp"

namespace velmora::fx {
namespace {

[[noreturn]] void stop_mismatched_graph() {
    base::fatal("velmora: broken invariant: validated effect graph does not match its document");
}

}  // namespace

bool EffectGraph::latency_free(const EffectGraphDocument& document) {
    return std::none_of(document.nodes.begin(), document.nodes.end(),
                        [](const EffectNode& node) { return node.kind.latency_frames() != 0; });
}

// Lists the padding for one node's inputs, given the arrival they have to meet; sources are
// checked before they index the arrivals.
std::vector<std::uint64_t> EffectGraph::compensation_list(std::span<const ResolvedInput> inputs,
                                                          std::span<const std::uint64_t> arrivals,
                                                          std::uint64_t arrival) {
    std::vector<std::size_t> sources;
    sources.reserve(inputs.size());
    for (const ResolvedInput& in : inputs) {
        if (in.source >= arrivals.size()) stop_mismatched_graph();
        sources.push_back(static_cast<std::size_t>(in.source));
    }
    return latency::input_padding(sources, arrival, arrivals);
}

LatencyCompensation EffectGraph::compensate(const EffectGraphDocument& document, const ValidatedEffectGraph& graph) {
    const std::size_t n = document.nodes.size();
    if (graph.inputs.size() != n || graph.order.size() != n || graph.output >= n) stop_mismatched_graph();
    if (EffectGraph::latency_free(document)) return {};

    LatencyCompensation result;
    result.delays.resize(n);
    std::vector<std::uint64_t> arrivals(n, 0);
    // The order is topological, so every source's arrival is final before it is read.
    for (const std::uint64_t b : graph.order) {
        if (b >= n) stop_mismatched_graph();
        const auto& inputs = graph.inputs[b];
        std::uint64_t latest = 0;
        for (const ResolvedInput& in : inputs) {
            if (in.source >= n) stop_mismatched_graph();
            latest = std::max(latest, arrivals[in.source]);
        }
        // Inputs that arrive together need no padding and leave the node's list empty; arrivals of
        // 0 and 384 do need it.
        const bool staggered = std::any_of(inputs.begin(), inputs.end(),
                                           [&](const ResolvedInput& in) { return arrivals[in.source] < latest; });
        if (staggered) result.delays[b] = compensation_list(inputs, arrivals, latest);
        // A node without inputs starts from 0. A Limiter fed by a Saturation node that starts at 0
        // arrives at 42 + 384 = 426.
        arrivals[b] = latest + document.nodes[b].kind.latency_frames();
    }
    // Only the path to the output counts, so a slower branch that never reaches it adds nothing.
    result.latency = arrivals[graph.output];
    return result;
}

}  // namespace velmora::fx
