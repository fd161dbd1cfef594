// The dispatcher leaves uncleared only the outputs a family writes in every frame: given output
// spans longer than the family fills and full of stale values, every output past what it writes
// reads 0 after each render, and the outputs it writes carry the bits of a render into zeros.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"

namespace {

using namespace velmora::synth::modular;

constexpr std::size_t unwritten_ports = 48;
constexpr float unwritten_rate = 48000.0f;

struct UnwrittenCase {
    const char* name;
    NodeKind kind;
    std::uint8_t outputs;  // the span handed to the dispatcher
    std::size_t reach;     // outputs from here on are never written by the family
    float pitch;           // Hz on port 0 for sources; 0: port 0 carries a signal
};

NodeRuntime unwritten_node(const UnwrittenCase& c) {
    CompiledNode node;
    node.kind = c.kind;
    node.inputs = unwritten_ports;
    node.outputs = c.outputs;
    const NodeStorageRecipe recipe = *NodeStorageRecipe::plan(node, unwritten_rate, ValuePrecision::Binary32);
    std::vector<ParameterValue> values;
    for (const ParameterSpec& spec : node.kind.parameter_specs()) values.push_back(ParameterValue::binary32(spec.default_value));
    static const bool connected[unwritten_ports] = {};
    return init_all(recipe, node, unwritten_rate, values, 99, connected);
}

float unwritten_input(std::size_t f, std::size_t i, float pitch) {
    if (i == 0) return pitch > 0.0f ? pitch : 0.8f * std::sin(0.05f * static_cast<float>(f)) + (f % 50 < 25 ? 0.0f : 0.6f);
    // Triggers and gates on the other ports now and then, so that event paths run too.
    return (f + 3 * i) % 17 == 0 ? 1.0f : 0.0f;
}

TEST(NodeUnwrittenOutputs, StaleOutputsPastWhatAFamilyWritesReadZero) {
    const std::vector<UnwrittenCase> cases = {
        {"sync oscillator", NodeKind::sync_oscillator(Waveform::Pulse), 12, 9, 330.0f},
        {"multi-wave oscillator", NodeKind::multi_wave_oscillator(), 13, 11, 220.0f},
        {"ladder filter", NodeKind::ladder_filter(LadderMode::Highpass), 10, 8, 0.0f},
        {"state-variable filter", NodeKind::state_variable_filter(), 9, 7, 0.0f},
        {"filter bank", NodeKind::filter_bank(), 17, 15, 0.0f},
        {"coloured noise", NodeKind::colored_noise(3), 5, 3, 0.0f},
        {"physical noise", NodeKind::physical_noise(2), 4, 3, 0.0f},
        {"unison", NodeKind::unison(Waveform::Saw, 3), 5, 5, 110.0f},
        {"trigger delay", NodeKind::trigger_delay(2), 9, 8, 0.0f},  // writes some of its 8 each frame
    };
    for (const UnwrittenCase& c : cases) {
        NodeRuntime stale = unwritten_node(c), fresh = unwritten_node(c);
        std::vector<float> in(unwritten_ports), stale_out(c.outputs), fresh_out(c.outputs);
        VoiceFrameContext<float> voice;
        voice.performance[1] = 60.0f;
        RenderStatistics stats;
        for (std::size_t f = 0; f < 400; ++f) {
            for (std::size_t i = 0; i < unwritten_ports; ++i) in[i] = unwritten_input(f, i, c.pitch);
            std::fill(stale_out.begin(), stale_out.end(), f % 2 == 0 ? 123.0f : std::nanf(""));
            std::fill(fresh_out.begin(), fresh_out.end(), 0.0f);
            ASSERT_TRUE(Binary32Dispatch::render_node(stale, in, false, voice, false, unwritten_rate, stale_out, stats));
            ASSERT_TRUE(Binary32Dispatch::render_node(fresh, in, false, voice, false, unwritten_rate, fresh_out, stats));
            for (std::size_t k = 0; k < c.outputs; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(stale_out[k]), std::bit_cast<std::uint32_t>(fresh_out[k]))
                    << c.name << " output " << k << " frame " << f;
                if (k >= c.reach) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(stale_out[k]), 0u) << c.name << " output " << k;
                }
            }
        }
    }
}

}  // namespace
