// Effect graph documents come from callers that may hand over anything: a document built from
// arbitrary bytes must validate or fail with a message, never crash, and what validation accepts
// must keep its guarantees through compensation and the bus checks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "velmora/fx/graph/effect_bus.hpp"
#include "velmora/fx/graph/effect_graph.hpp"

namespace {

using namespace velmora::fx;

// Turns the input into numbers without owning it, so the bytes must outlive the reader. Past the
// end it yields zeros, which lets an input of any length, even none, build a complete document.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        // The high byte comes first: 00 00 01 02 gives 258.
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    double f64() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | u8();
        double v;
        // Copies the bit pattern instead of converting a number, so NaNs, infinities and subnormal
        // values can all come out.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Values near the edges of what validation checks, or any double.
double pick_value(ByteReader& in, const std::vector<ParameterDescriptor>& rows) {
    const std::uint8_t s = in.u8();
    // With rows at hand, 160 of the 256 selector values stay near one row's limits and the rest
    // fall through to the special values. Without rows, the whole range goes there.
    if (!rows.empty() && s < 160) {
        const ParameterDescriptor& row = rows[in.u8() % rows.size()];
        switch (s % 5) {
            case 0: return row.minimum;
            case 1: return row.maximum;
            case 2: return row.default_value;
            // The smallest double above the maximum, which catches a range check that is off by a
            // single step.
            case 3: return std::nextafter(row.maximum, std::numeric_limits<double>::infinity());
            default: return row.minimum + 0.5;
        }
    }
    switch (s % 6) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -4.0;
        case 3: return 4.0000001;
        case 4: return 1.0;
        default: return in.f64();
    }
}

EffectNodeKind pick_kind(ByteReader& in) {
    EffectNodeKind k;
    // The cast is unchecked on purpose of reach: the tag takes any value from 0 to 39, whether or
    // not the enum names it.
    k.tag = static_cast<EffectNodeTag>(in.u8() % 40);
    k.shape = in.u8() % 8;
    const std::uint8_t s = in.u8();
    if (k.tag == EffectNodeTag::Echo) {
        const float capacities[] = {0.5f, 1.0f, 300.0f, 5000.0f, std::numeric_limits<float>::quiet_NaN()};
        // Below 200 the factory works out the size from a capacity, NaN included; a selector of 7
        // picks 300. From 200 on, a raw size goes in past the factory.
        k = s < 200 ? EffectNodeKind::echo(capacities[s % 5]) : EffectNodeKind{k.tag, k.shape, in.u32()};
    } else {
        k.size = s < 200 ? s % 16 : in.u32();
    }
    return k;
}

EffectGraphDocument document_from(ByteReader& in) {
    EffectGraphDocument d;
    d.schema = in.u8() % 21;
    // Up to 69 nodes, so the count can pass the 64 that check_accepted allows, and zero nodes
    // occur too.
    const std::size_t nodes = in.u8() % 70;
    for (std::size_t i = 0; i < nodes; ++i) {
        const std::uint8_t id = in.u8();
        // Taking the byte modulo 80 makes repeated identities likely. Inputs and the output draw
        // from the same range, so many links hit a real node, while others dangle or form loops.
        const std::uint32_t identity = id < 240 ? id % 80 : in.u32();
        // The reference is used only until the next add_node call, which may move the nodes.
        EffectNode& node = d.add_node(identity, pick_kind(in));
        const auto rows = node.kind.descriptors();
        for (std::size_t p = in.u8() % 6; p > 0; --p) {
            const std::uint8_t r = in.u8();
            const ParameterId pid = !rows.empty() && r < 200 ? rows[r % rows.size()].id : in.u8();
            node.set_parameter(pid, pick_value(in, rows));
        }
        for (std::size_t c = in.u8() % 8; c > 0; --c) {
            const std::uint32_t source = in.u8() % 80;
            node.add_input(source, pick_value(in, {}));
        }
    }
    d.output = in.u8() % 80;
    return d;
}

void check(bool ok) {
    // A trap works in builds where assert is compiled out, and the fuzzer records it as a crash.
    if (!ok) __builtin_trap();
}

void check_accepted(const EffectGraphDocument& d, const ValidatedEffectGraph& g) {
    const std::size_t n = d.nodes.size();
    check(n >= 1 && n <= 64 && g.order.size() == n && g.inputs.size() == n && g.output < n);
    check(d.nodes[g.output].identity == d.output);
    // n stands for "not placed yet". With n entries, each in range and none seen twice, the order
    // must be a permutation: {2, 0, 1} gives positions {1, 2, 0}.
    std::vector<std::size_t> position(n, n);
    for (std::size_t p = 0; p < n; ++p) {
        check(g.order[p] < n && position[g.order[p]] == n);
        position[g.order[p]] = p;
    }
    std::size_t inputs = 0;
    for (std::size_t j = 0; j < n; ++j) {
        check(d.nodes[j].required_schema() <= d.schema);
        check(g.inputs[j].size() == d.nodes[j].inputs.size());
        inputs += d.nodes[j].kind.tag == EffectNodeTag::Input ? 1 : 0;
        // Each source comes before the node that reads it, which also rules out loops and
        // self-links.
        for (const ResolvedInput& in : g.inputs[j]) check(in.source < n && position[in.source] < position[j]);
    }
    check(inputs == 1);

    const LatencyCompensation c = EffectGraph::compensate(d, g);
    check(c.delays.empty() || c.delays.size() == n);
    // No delay table at all is allowed only when the graph adds no latency.
    check(!c.delays.empty() || c.latency == 0);
    for (std::size_t b = 0; b < c.delays.size(); ++b) {
        if (c.delays[b].empty()) continue;
        check(c.delays[b].size() == g.inputs[b].size());
        // Delays hold early inputs back to the latest one: arrivals at 0 and 256 need delays of
        // 256 and 0. If no delay were zero, the node would wait longer than necessary.
        bool aligned = false;  // the latest input waits for nobody
        for (const std::uint64_t delay : c.delays[b]) aligned = aligned || delay == 0;
        check(aligned);
    }

    // The same graph sits on the master and on the only track, so both must report the latency
    // that compensate() gave.
    const std::vector<EffectBus> buses = {{d, EffectBusTarget::master()}, {d, EffectBusTarget::track(0)}};
    const auto latency = EffectBusLatency::compute(buses, 1);
    check(latency.has_value() && latency->master_latency == c.latency && latency->track_latencies.size() == 1 &&
          latency->track_latencies[0] == c.latency);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const EffectGraphDocument d = document_from(in);
    const auto g = EffectGraph::validate(d);
    if (g) {
        check_accepted(d, *g);
    } else {
        const std::string text = message(g.error());
        check(!text.empty());
        const auto code = g.error().code;
        check(code == EffectGraphErrorCode::Invalid || code == EffectGraphErrorCode::LimitExceeded ||
              code == EffectGraphErrorCode::UnsupportedSchema);
        const std::vector<EffectBus> buses = {{d, EffectBusTarget::master()}};
        const auto refused = EffectBus::validate_all(buses, 0);
        // A bus list must pass on the graph's own error unchanged, not replace it with one of its
        // own.
        check(!refused.has_value() && refused.error() == g.error());
    }
    // Runs for refused documents as well as accepted ones, so master_chain has to cope with a
    // graph that did not validate.
    const auto chain = EffectBus::master_chain(d);
    check(chain.size() <= 1);
    return 0;
}
