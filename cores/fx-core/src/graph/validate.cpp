/*
 * Checks an effect graph document and turns it into a graph that refers to nodes by index, with a
 * processing order and an output. A first pass over the nodes registers identities and checks
 * payloads and parameters; a second resolves connections, which lets a node name a source listed
 * after it. processing_order then sorts the nodes, and an order that comes out short reveals a
 * cycle. The first failure is returned, so the sequence of checks decides which error a document
 * with several faults reports.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "descriptor_lookup.hpp"
#include "velmora/fx/graph/effect_graph.hpp"

namespace velmora::fx {
namespace {

// Raising this limit breaks processing_order, whose ready set is a single 64-bit mask with one bit
// per node.
constexpr std::size_t max_nodes = 64;
// Also the size of the fed array in processing_order, which is filled without a bounds check and
// relies on validate having enforced the limit.
constexpr std::size_t max_connections = 256;

// The texts are fixed, including the blanks they lack after "be" and "outside".
constexpr const char* duplicate_identity = "duplicate node identity";
constexpr const char* bad_echo_capacity = "echo capacity must be1..=5000ms";
constexpr const char* bad_phaser_stages = "phaser stages must be 2..=12";
constexpr const char* foreign_parameter = "parameter does not belong to node";
constexpr const char* outside_domain = "physical parameter outside domain";
constexpr const char* input_with_connections = "input node cannot receive connections";
constexpr const char* not_one_input = "graph requires exactly one stereo input";
constexpr const char* unknown_output = "unknown output identity";
constexpr const char* bad_gain = "connection gain outside-4..=4";
constexpr const char* unknown_source = "unknown connection source";
constexpr const char* cycle = "graph contains a cycle";

// Schema 4 is refused although its neighbours are accepted.
bool schema_supported(std::uint32_t schema) { return (schema >= 1 && schema <= 3) || (schema >= 5 && schema <= 18); }

std::unexpected<EffectGraphError> fail(EffectGraphErrorCode code) { return std::unexpected(EffectGraphError::of(code)); }
std::unexpected<EffectGraphError> invalid(const char* text) { return std::unexpected(EffectGraphError::invalid(text)); }

// Identity to node index, kept sorted by identity; at most 64 entries, so it lives on the stack.
class IdentityMap {
public:
    std::optional<std::uint32_t> find(std::uint32_t identity) const {
        const auto* end = entries_.data() + count_;
        const auto* it = std::lower_bound(entries_.data(), end, identity, by_identity);
        if (it == end || it->first != identity) return std::nullopt;
        return it->second;
    }
    // False when the identity is already present.
    bool insert(std::uint32_t identity, std::uint32_t index) {
        auto* end = entries_.data() + count_;
        auto* it = std::lower_bound(entries_.data(), end, identity, by_identity);
        if (it != end && it->first == identity) return false;
        // Shifts the tail up one slot to keep the order: inserting 5 into {2, 7} moves 7 to slot 2
        // and puts 5 in slot 1. There is no capacity check, so the caller must insert at most
        // max_nodes entries; validate tests the node count first.
        std::move_backward(it, end, end + 1);
        *it = {identity, index};
        ++count_;
        return true;
    }
    // Node indexes in ascending identity.
    auto entries() const { return std::span(entries_.data(), count_); }

private:
    static bool by_identity(const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t identity) {
        return e.first < identity;
    }
    std::array<std::pair<std::uint32_t, std::uint32_t>, max_nodes> entries_{};
    std::size_t count_ = 0;
};

// The echo capacity and the phaser stage count; nullptr when the payload is fine.
const char* payload_error(const EffectNodeKind& kind) {
    if (kind.tag == EffectNodeTag::Echo) {
        const float capacity = kind.echo_capacity_ms();
        // NaN fails both comparisons, infinity the upper one.
        if (!(capacity >= 1.0f && capacity <= 5000.0f)) return bad_echo_capacity;
    } else if (kind.tag == EffectNodeTag::Phaser) {
        if (kind.phaser_stages() < 2 || kind.phaser_stages() > 12) return bad_phaser_stages;
    }
    return nullptr;
}

const char* parameters_error(const EffectNode& node) {
    for (const auto& [id, value] : node.parameters) {
        // The lookup takes the node's kind as well as the parameter id, so an id without a row for
        // this kind is refused as foreign.
        const auto row = detail::find_descriptor(node.kind, id);
        if (!row) return foreign_parameter;
        // Both bounds are inclusive, and a discrete parameter must also be whole: 2.5 fails even
        // inside the range.
        if (!std::isfinite(value) || value < row->minimum || value > row->maximum ||
            (row->discrete && value != std::trunc(value))) {
            return outside_domain;
        }
    }
    return nullptr;
}

// Kahn's algorithm; the ready set is a bit mask over identity ranks, so the smallest identity
// is the lowest set bit.
std::vector<std::uint64_t> processing_order(const std::vector<std::vector<ResolvedInput>>& inputs,
                                            const IdentityMap& identities) {
    const std::size_t n = inputs.size();
    std::array<std::uint32_t, max_nodes> rank{};
    std::array<std::uint32_t, max_nodes> by_rank{};
    std::uint32_t r = 0;
    // Identities 30, 10, 20 at indexes 0, 1, 2 get ranks 2, 0, 1, and by_rank becomes 1, 2, 0.
    // Choosing by rank makes the sequence of identities independent of how the document lists its
    // nodes.
    for (const auto& [identity, index] : identities.entries()) {
        rank[index] = r;
        by_rank[r] = index;
        ++r;
    }

    std::array<std::uint32_t, max_nodes> degree{};
    EffectGraph::in_degrees(inputs, std::span(degree).first(n));

    // The nodes each node feeds, once per connection, destinations in index order.
    std::array<std::uint32_t, max_nodes + 1> first_fed{};
    // Destination indexes stay below 64, so a byte holds them.
    std::array<std::uint8_t, max_connections> fed{};
    for (const auto& list : inputs) {
        // Counts go one slot up so that the running sum below turns first_fed[p] into the start of
        // p's run and first_fed[p + 1] into its end. If node 0 feeds two connections and node 1
        // feeds one, the array begins 0, 2, 3.
        for (const ResolvedInput& in : list) ++first_fed[in.source + 1];
    }
    for (std::size_t p = 0; p < n; ++p) first_fed[p + 1] += first_fed[p];
    // How many entries of each source's run are already written.
    std::array<std::uint32_t, max_nodes> filled{};
    for (std::size_t j = 0; j < n; ++j) {
        for (const ResolvedInput& in : inputs[j]) {
            fed[first_fed[in.source] + filled[in.source]++] = static_cast<std::uint8_t>(j);
        }
    }

    std::uint64_t ready = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Any node without connections starts ready, not just the input node.
        if (degree[i] == 0) ready |= std::uint64_t{1} << rank[i];
    }
    std::vector<std::uint64_t> order;
    order.reserve(n);
    while (ready != 0) {
        const std::uint32_t p = by_rank[static_cast<std::size_t>(std::countr_zero(ready))];
        // Clears the lowest set bit, the one just taken.
        ready &= ready - 1;
        order.push_back(p);
        for (std::uint32_t e = first_fed[p]; e < first_fed[p + 1]; ++e) {
            const std::uint8_t j = fed[e];
            // Two connections from the same source count twice in the degree and appear twice in
            // the run, so the degree still reaches zero exactly once.
            if (--degree[j] == 0) ready |= std::uint64_t{1} << rank[j];
        }
    }
    // Nodes on a cycle, or fed by one, never reach degree zero and are absent here; a node
    // connected to itself is the smallest case.
    return order;
}

}  // namespace

// The degree counts connections, not distinct sources. With spans of different length only the
// shared part is written.
void EffectGraph::in_degrees(std::span<const std::vector<ResolvedInput>> inputs, std::span<std::uint32_t> degrees) {
    const std::size_t n = std::min(inputs.size(), degrees.size());
    for (std::size_t i = 0; i < n; ++i) degrees[i] = static_cast<std::uint32_t>(inputs[i].size());
}

std::expected<ValidatedEffectGraph, EffectGraphError> EffectGraph::validate(const EffectGraphDocument& document) {
    if (!schema_supported(document.schema)) return fail(EffectGraphErrorCode::UnsupportedSchema);
    const std::size_t n = document.nodes.size();
    if (n == 0 || n > max_nodes) return fail(EffectGraphErrorCode::LimitExceeded);

    IdentityMap identities;
    std::size_t connections = 0;
    std::size_t input_nodes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const EffectNode& node = document.nodes[i];
        if (node.required_schema() > document.schema) return fail(EffectGraphErrorCode::UnsupportedSchema);
        if (!identities.insert(node.identity, static_cast<std::uint32_t>(i))) return invalid(duplicate_identity);
        if (const char* error = payload_error(node.kind)) return invalid(error);
        if (const char* error = parameters_error(node)) return invalid(error);
        if (node.kind.tag == EffectNodeTag::Input) {
            if (!node.inputs.empty()) return invalid(input_with_connections);
            ++input_nodes;
        } else {
            connections += node.inputs.size();
        }
        // Tested after each node, so an oversized document stops before the rest of its nodes are
        // examined.
        if (connections > max_connections) return fail(EffectGraphErrorCode::LimitExceeded);
    }
    if (input_nodes != 1) return invalid(not_one_input);
    const auto output = identities.find(document.output);
    if (!output) return invalid(unknown_output);

    ValidatedEffectGraph graph;
    graph.inputs.resize(n);
    // Needs the complete identity map, hence the separate pass. Entry i of graph.inputs belongs to
    // node i of the document.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& connections_of = document.nodes[i].inputs;
        auto& resolved = graph.inputs[i];
        resolved.reserve(connections_of.size());
        for (const EffectConnection& c : connections_of) {
            // NaN fails the comparison, infinity the bound.
            if (!(std::fabs(c.gain) <= 4.0)) return invalid(bad_gain);
            const auto source = identities.find(c.source);
            if (!source) return invalid(unknown_source);
            resolved.push_back({*source, c.gain});
        }
    }

    graph.order = processing_order(graph.inputs, identities);
    if (graph.order.size() < n) return invalid(cycle);
    graph.output = *output;
    return graph;
}

}  // namespace velmora::fx
