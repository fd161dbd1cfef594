// Bit-exactness of node renders that carry cached or hoisted arithmetic: each case renders a node
// for 4096 frames through both dispatchers with inputs that hold still, step, sweep and turn
// non-finite, and hashes every output bit. The reference hashes come from the straightforward
// forms of these renders (every coefficient computed afresh); a faster form must keep them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace {

using namespace velmora::synth::modular;

// The input pattern repeats after four stretches of 256 frames, so 4096 frames run through it four
// times.
constexpr std::size_t bits_frames = 4096;
constexpr std::size_t bits_ports = 48;
constexpr float bits_rate = 96000.0f;

struct BitsCase {
    const char* name;
    NodeKind kind;
    std::uint8_t outputs;
    std::vector<std::pair<std::size_t, float>> parameters;  // slot, value over the defaults
    // One reference per dispatcher, since the two precisions give different output bits.
    std::uint64_t hash32;
    std::uint64_t hash64;
    double pitch = 0.0;  // Hz on port 0 for sources; 0: port 0 carries a signal
};

struct BitsNode {
    CompiledNode node;
    NodeStorageRecipe recipe;
    NodeRuntime runtime;
};

// Builds a fresh node for one render: defaults first, then the case's overrides, then the plan and
// the runtime. Each hash needs its own node, because rendering changes its state.
BitsNode bits_node(const BitsCase& c) {
    CompiledNode node;
    node.kind = c.kind;
    node.inputs = bits_ports;
    node.outputs = c.outputs;
    BitsNode b{node, *NodeStorageRecipe::plan(node, bits_rate, ValuePrecision::Binary32), {}};
    std::vector<ParameterValue> values;
    for (const ParameterSpec& spec : node.kind.parameter_specs()) values.push_back(ParameterValue::binary32(spec.default_value));
    // An override for a slot the kind doesn't have throws from at() instead of writing past the
    // values.
    for (const auto& [slot, v] : c.parameters) values.at(slot) = ParameterValue::binary32(v);
    static const bool connected[bits_ports] = {};
    ResourceRequest request;
    request.assets = velmora::synth::testing::stand_in_assets();
    const std::vector<CompiledNode> nodes{node};
    const ResourcePlan plan = ResourcePlan::build(nodes, bits_rate, std::nullopt, request);
    b.runtime = init_all(b.recipe, node, bits_rate, values, 777, connected, {}, &plan.items[0]);
    return b;
}

// Port i of frame f: held for stretches (so caches hit), stepped, swept, and now and then
// non-finite or huge (so sanitising runs).
double bits_input(std::size_t f, std::size_t i, double pitch) {
    // Frame 700 gives 700 / 256 = 2, the sweeping stretch; frame 1024 is back at stretch 0.
    const std::size_t stretch = (f / 256) % 4;
    // For a 220 Hz case the stretches give 220, 440, a sweep from 220 to about 276, and 880. Port
    // 0 returns before the non-finite checks, so it stays finite.
    if (i == 0 && pitch > 0.0)
        return stretch == 2 ? pitch * (1.0 + 0.001 * static_cast<double>(f % 256)) : pitch * static_cast<double>(1 + stretch);
    if (i == 0) return 0.7 * std::sin(0.031 * static_cast<double>(f)) + ((f / 41) % 2 == 0 ? 0.0 : 0.4);
    // The factor 13 staggers the ports so that they don't fail together: port 1 turns NaN at frame
    // 984, port 2 at frame 971.
    if ((f + 13 * i) % 997 == 0) return std::numeric_limits<double>::quiet_NaN();
    if ((f + 7 * i) % 1499 == 0) return 3.0e7;
    // The stretches hold zero, hold a level from -0.5 to 0.5 by port, sweep faster on higher
    // ports, and step every 16 frames between -2 and 2.5.
    switch (stretch) {
        case 0: return 0.0;
        case 1: return 0.25 * static_cast<double>(i % 5) - 0.5;
        case 2: return 3.0 * std::sin(0.002 * static_cast<double>(f * (i + 1)));
        default: return static_cast<double>((f / 16 + i) % 7) * 0.75 - 2.0;
    }
}

// Mixes in eight bytes, lowest first, by xor and then multiply, so the order of values matters.
// Unsigned overflow wraps by definition. A 32-bit value is widened, and its four zero bytes are
// mixed in too.
std::uint64_t bits_mix(std::uint64_t h, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
        h ^= (v >> (8 * k)) & 0xffu;
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t render_hash32(const BitsCase& c) {
    BitsNode b = bits_node(c);
    std::vector<float> in(bits_ports), out(c.outputs);
    VoiceFrameContext<float> voice;
    // Must match the value in the binary64 render, so that both references describe the same
    // voice.
    voice.performance[1] = 64.0f;
    RenderStatistics stats;
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t f = 0; f < bits_frames; ++f) {
        for (std::size_t i = 0; i < bits_ports; ++i) in[i] = static_cast<float>(bits_input(f, i, c.pitch));
        (void)Binary32Dispatch::render_node(b.runtime, in, false, voice, false, bits_rate, out, stats);
        // Hashing the bit pattern tells -0.0 from 0.0 and one NaN from another, which a comparison
        // of values would not.
        for (float v : out) h = bits_mix(h, std::bit_cast<std::uint32_t>(v));
    }
    return h;
}

// The same loop in double: inputs reach the dispatcher unrounded, and the float scratch buffers
// have room for all ports.
std::uint64_t render_hash64(const BitsCase& c) {
    BitsNode b = bits_node(c);
    std::vector<double> in(bits_ports), out(c.outputs);
    std::vector<float> scratch_in(bits_ports), scratch_out(bits_ports);
    VoiceFrameContext<double> voice;
    voice.performance[1] = 64.0;
    RenderStatistics stats;
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t f = 0; f < bits_frames; ++f) {
        for (std::size_t i = 0; i < bits_ports; ++i) in[i] = bits_input(f, i, c.pitch);
        (void)WideDispatch::render_node(b.runtime, in, false, voice, false, bits_rate, out, scratch_in, scratch_out,
                                        stats, false);
        for (double v : out) h = bits_mix(h, std::bit_cast<std::uint64_t>(v));
    }
    return h;
}

TEST(NodeRenderBits, RendersKeepTheirReferenceBits) {
    // A hash depends on the parameters, pitch, input pattern, rate and frame count together, so
    // changing any of these calls for new references.
    const std::vector<BitsCase> cases = {
        {"filter bank", NodeKind::filter_bank(), 16, {}, 3222486315113910423ull, 4711430104527929685ull},
        {"filter bank spread and tuned", NodeKind::filter_bank(), 16, {{0, 5.5f}, {2, 1.5f}, {7, 0.5f}},
         17913397161158805046ull, 5608990244805578300ull},
        {"ladder lowpass", NodeKind::ladder_filter(LadderMode::Lowpass), 8, {},
         7948910961404695386ull, 2130797634667881412ull},
        {"multi-wave oscillator", NodeKind::multi_wave_oscillator(), 11, {}, 14521310455452153569ull, 8820756286979311842ull, 220.0},
        {"sync oscillator sine", NodeKind::sync_oscillator(Waveform::Sine), 9, {}, 1529661203755165711ull, 4241370789813976723ull, 330.0},
        {"sync oscillator saw", NodeKind::sync_oscillator(Waveform::Saw), 9, {}, 16541664714888556523ull, 15228016942683315916ull, 147.0},
    };
    // EXPECT lets the remaining cases run after a mismatch, so one run shows which nodes and
    // precisions changed.
    for (const BitsCase& c : cases) {
        EXPECT_EQ(render_hash32(c), c.hash32) << c.name << " binary32";
        EXPECT_EQ(render_hash64(c), c.hash64) << c.name << " binary64";
    }
}

}  // namespace
