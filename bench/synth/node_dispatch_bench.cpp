// Nodes per frame through the two dispatchers: ns per node-frame for every kind, in a binary32 and
// a binary64 program, with every input port modulated (the worst case: every cached coefficient
// is computed again each frame); a 16-voice × 20-node patch at 4 × 48 kHz against the real-time
// frame budget (61.44 million node-frames per second, so 2 × real time is 8.1 ns per node-frame),
// once fed as a program feeds it (a pitch or a signal on port 0, unconnected ports at 0) and once
// with every port modulated; and the time to build that patch's node storage.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace {

using namespace velmora::synth::modular;

// Frames rendered per benchmark iteration. Input blocks are laid out frame by frame with a stride
// of max_ports, so port i of frame f is at f * 48 + i and a block holds 49152 values.
constexpr std::size_t frames = 1024;
constexpr std::size_t max_ports = 48;

// A node's description, the storage recipe planned from it and the running state built from both;
// make fills them in that order.
struct BenchNode {
    CompiledNode node;
    NodeStorageRecipe recipe;
    NodeRuntime runtime;
};

// Output ports as the program gives them, so that clearing and sanitising cost what they cost.
std::uint8_t outputs_of(NodeDiscriminant d) {
    using D = NodeDiscriminant;
    // The count sizes the output span handed to the dispatcher. A kind with no case here gets one
    // output, so a new kind with more needs its own case.
    switch (d) {
        case D::SyncOscillator: return 9;
        case D::MultiWaveOscillator: return 11;
        case D::Wavefolder: return 4;
        case D::StateVariableFilter:
        case D::LadderFilter:
        case D::SequentialSwitch: return 8;
        case D::FilterBank: return 16;
        case D::ColoredNoise:
        case D::PhysicalNoise: return 3;
        case D::SampleHoldBank: return 34;
        case D::TriggerDelay: return 26;
        case D::Slew: return 5;
        case D::StepSequencer: return 2;
        case D::MusicalClock: return 6;
        case D::ControlSequencer: return 18;
        case D::Performance: return 8;
        case D::Output: return 2;
        // The discriminant carries no stack size, so this count holds only for the stack of four
        // that available_kinds asks for.
        case D::Unison: return 4 + 2;  // the stack of four below and the stereo pair
        case D::FunctionGenerator: return 9;
        case D::CombResonator: return 10;
        case D::SamplePlayer: return 4;
        case D::Granular: return 5;
        default: return 1;
    }
}

// Every node claims max_ports inputs whatever its kind, so one input layout and one stride serve
// them all.
CompiledNode compiled(NodeKind kind) {
    CompiledNode n;
    n.kind = kind;
    n.inputs = max_ports;
    n.outputs = outputs_of(kind.discriminant());
    return n;
}

// Values come out in the order of the kind's parameter specs, which is the order make passes them
// on in.
std::vector<float> default_values(const NodeKind& kind) {
    std::vector<float> values;
    for (const ParameterSpec& spec : kind.parameter_specs()) values.push_back(spec.default_value);
    return values;
}

// Builds a node ready to render at 192 kHz, which is 4 × 48 kHz, with its parameters at their
// defaults. The node must be one that the recipe can plan, since the result is dereferenced at
// once.
BenchNode make(CompiledNode node) {
    BenchNode b{node, *NodeStorageRecipe::plan(node, 192000.0f, ValuePrecision::Binary32), {}};
    std::vector<ParameterValue> values;
    for (float v : default_values(node.kind)) values.push_back(ParameterValue::binary32(v));
    // No port is marked connected at init, whatever the input block feeds later. Being static, the
    // array outlives the call.
    static const bool connected[max_ports] = {};
    ResourceRequest request;
    request.assets = velmora::synth::testing::stand_in_assets();
    // Only this kind gets grain windows. The test also guards the dereference of grains(), so it
    // must stay limited to kinds that have grain settings.
    if (node.kind.discriminant() == NodeDiscriminant::Granular)
        request.grain_windows = {GranularAdapter::prepare(*node.kind.grains(), default_values(node.kind), 192000.0)};
    const std::vector<CompiledNode> nodes{node};
    // The plan is made for this node alone, so its entry is the one at index 0.
    const ResourcePlan plan = ResourcePlan::build(nodes, 192000.0, std::nullopt, request);
    b.runtime = init_all(b.recipe, node, 192000.0, values, 12345, connected, {}, &plan.items[0]);
    return b;
}

// The order matters as well as the content: patch picks kinds by position, so adding, removing or
// moving an entry changes which nodes the patch holds, and its figures no longer compare with
// earlier ones.
std::vector<NodeKind> available_kinds() {
    return {NodeKind::performance(), NodeKind::oscillator(Waveform::Saw), NodeKind::sync_oscillator(Waveform::Saw),
            NodeKind::multi_wave_oscillator(), NodeKind::wavefolder(), NodeKind::filter(FilterMode::Lowpass),
            NodeKind::state_variable_filter(), NodeKind::ladder_filter(LadderMode::Lowpass), NodeKind::filter_bank(),
            NodeKind::mixer(), NodeKind::vca(), NodeKind::math(MathOperation::Multiply), NodeKind::noise(),
            NodeKind::colored_noise(4), NodeKind::physical_noise(4), NodeKind::sample_hold(),
            NodeKind::sample_hold_bank(8), NodeKind::trigger_delay(8), NodeKind::slew(SlewMode::Linear),
            NodeKind::step_sequencer(), NodeKind::musical_clock(), NodeKind::sequential_switch(4),
            NodeKind::control_sequencer(8), NodeKind::unit_delay(), NodeKind::constant(), NodeKind::output(),
            NodeKind::lfo(LfoShape::Sine), NodeKind::fm_operator(), NodeKind::envelope(), NodeKind::contour_envelope(),
            NodeKind::additive(8), NodeKind::unison(Waveform::Saw, 4),
            NodeKind::function_generator(4, FunctionMode::Gated)};
}

// The kinds that read prepared resources, measured on their own.
std::vector<CompiledNode> resource_kinds() {
    std::vector<CompiledNode> nodes = {compiled(NodeKind::comb_resonator(20, CombMode::Feedback)),
                                       compiled(NodeKind::wavetable(WavetableId{0})),
                                       compiled(NodeKind::spectral_morph(8, SpectrumId{0}, MorphInterpolation::Polar)),
                                       compiled(NodeKind::sample_player(SampleId{0})),
                                       compiled(NodeKind::granular(SampleId{0}, 8))};
    // Starts at 1 because the comb resonator at index 0 is given no asset; the other four all read
    // asset 0.
    for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i].asset = 0;
    return nodes;
}

// Kinds whose port 0 is the base frequency: a program holds it at the note's pitch.
bool pitched(NodeDiscriminant d) {
    using D = NodeDiscriminant;
    // A source left out of this list would be fed the moving signal on port 0 in place of a steady
    // 220 Hz, and its figure would then include following a pitch that changes each frame.
    switch (d) {
        case D::Oscillator:
        case D::SyncOscillator:
        case D::MultiWaveOscillator:
        case D::FmOperator:
        case D::Unison:
        case D::Additive:
        case D::Wavetable:
        case D::SpectralMorph:
        case D::SamplePlayer:
        case D::Granular: return true;
        default: return false;
    }
}

// Inputs as a program feeds a node: port 0 carries the pitch (sources) or a signal with a gate
// pattern (everything else); unconnected ports read 0.
std::vector<float> program_block(NodeDiscriminant d) {
    std::vector<float> in(frames * max_ports, 0.0f);
    // The gate flips every 37 frames: frames 0 to 36 add 0, frames 37 to 73 add 0.6, and so on.
    // With a sine of ±0.5 beneath it, the signal stays within -0.5 and 1.1.
    for (std::size_t f = 0; f < frames; ++f)
        in[f * max_ports] = pitched(d) ? 220.0f
                                       : static_cast<float>(std::sin(0.01 * static_cast<double>(f))) * 0.5f +
                                             ((f / 37) % 2 == 0 ? 0.0f : 0.6f);
    return in;
}

// Port i carries a sine i + 1 times as fast as port 0, so the ports move at different rates, and
// the first three also carry the gate. Pitched kinds get no special case here: their port 0 moves
// like the others and is not held at 220.
std::vector<float> input_block() {
    std::vector<float> in(frames * max_ports);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < max_ports; ++i)
            in[f * max_ports + i] = static_cast<float>(std::sin(0.01 * static_cast<double>(f * (i + 1)))) * 0.5f +
                                    ((f / 37) % 2 == 0 ? 0.0f : 0.6f) * (i < 3 ? 1.0f : 0.0f);
    return in;
}

// The node is built once, outside the timed loop, and keeps its state from pass to pass while the
// same 1024 input frames repeat.
void node_frames32(benchmark::State& state, CompiledNode node, bool every_port) {
    BenchNode b = make(node);
    const std::vector<float> in = every_port ? input_block() : program_block(node.kind.discriminant());
    std::vector<float> out(b.node.outputs);
    VoiceFrameContext<float> voice;
    voice.performance[1] = 60.0f;
    RenderStatistics stats;
    for (auto _ : state) {
        for (std::size_t f = 0; f < frames; ++f) {
            // The rate given here must match the one make built the node for, as BenchNode does
            // not carry it.
            auto r = Binary32Dispatch::render_node(b.runtime, std::span<const float>(in).subspan(f * max_ports, max_ports),
                                                   false, voice, false, 192000.0f, out, stats);
            benchmark::DoNotOptimize(r);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // One item is one node-frame, so the item rate reads directly as node-frames per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

void node_frames64(benchmark::State& state, CompiledNode node, bool every_port) {
    BenchNode b = make(node);
    const std::vector<float> in32 = every_port ? input_block() : program_block(node.kind.discriminant());
    // Widened from the binary32 block, so both precisions are fed the same values.
    const std::vector<double> in(in32.begin(), in32.end());
    std::vector<double> out(b.node.outputs);
    // Room for max_ports floats each way, which covers the largest output count above, 34.
    std::vector<float> scratch_in(max_ports), scratch_out(max_ports);
    VoiceFrameContext<double> voice;
    voice.performance[1] = 60.0;
    RenderStatistics stats;
    for (auto _ : state) {
        for (std::size_t f = 0; f < frames; ++f) {
            auto r = WideDispatch::render_node(b.runtime, std::span<const double>(in).subspan(f * max_ports, max_ports),
                                               false, voice, false, 192000.0f, out, scratch_in, scratch_out, stats, false);
            benchmark::DoNotOptimize(r);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

// 20 nodes a voice cycling through the available kinds, 16 voices, in program order.
std::vector<std::vector<BenchNode>> patch() {
    const auto kinds = available_kinds();
    std::vector<std::vector<BenchNode>> voices(16);
    // Steps through the list by 7 from index 1: oscillator, filter bank, sample and hold, and so
    // on. With 33 kinds, which share no factor with 7, the 20 picks all differ. A list of 35 would
    // yield only 5 different kinds.
    for (std::size_t v = 0; v < voices.size(); ++v)
        for (std::size_t n = 0; n < 20; ++n) voices[v].push_back(make(compiled(kinds[(n * 7 + 1) % kinds.size()])));
    return voices;
}

void patch_frames(benchmark::State& state, bool every_port) {
    auto voices = patch();
    // One input block per node of a voice; every voice reads the same blocks.
    std::vector<std::vector<float>> blocks;
    // Voice 0 can stand for the rest because patch gives every voice the same kinds in the same
    // order.
    for (const BenchNode& b : voices[0]) blocks.push_back(every_port ? input_block() : program_block(b.node.kind.discriminant()));
    std::vector<float> out(max_ports);
    VoiceFrameContext<float> voice;
    voice.performance[1] = 60.0f;
    RenderStatistics stats;
    for (auto _ : state) {
        // Frames are the outer loop, so all 320 nodes run before any of them runs again, and the
        // memory they touch counts in the figure. The nodes do not feed each other: each reads its
        // prepared block, and they share one output buffer.
        for (std::size_t f = 0; f < frames; ++f)
            for (auto& nodes : voices)
                for (std::size_t n = 0; n < nodes.size(); ++n) {
                    BenchNode& b = nodes[n];
                    auto r = Binary32Dispatch::render_node(
                        b.runtime, std::span<const float>(blocks[n]).subspan(f * max_ports, max_ports), false, voice,
                        false, 192000.0f, std::span<float>(out).first(b.node.outputs), stats);
                    benchmark::DoNotOptimize(r);
                }
    }
    // One iteration is 1024 × 16 × 20 = 327680 node-frames, or 5.33 ms of sound at 61.44 million a
    // second. An iteration taking 2.67 ms therefore reports a factor of 2.
    const double node_frames = static_cast<double>(state.iterations() * frames * 16 * 20);
    state.SetItemsProcessed(static_cast<std::int64_t>(node_frames));
    // Real-time factor: node-frames per second over 61.44 million.
    state.counters["realtime_x"] = benchmark::Counter(node_frames / 61.44e6, benchmark::Counter::kIsRate);
}
void BM_PatchFrames(benchmark::State& state) { patch_frames(state, false); }
void BM_PatchFramesEveryPortModulated(benchmark::State& state) { patch_frames(state, true); }
BENCHMARK(BM_PatchFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchFramesEveryPortModulated)->Unit(benchmark::kMillisecond);

// Each pass plans, builds and also frees all 320 nodes, since voices is destroyed inside the loop.
void BM_PatchStorageBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto voices = patch();
        benchmark::DoNotOptimize(voices.data());
    }
}
BENCHMARK(BM_PatchStorageBuild)->Unit(benchmark::kMicrosecond);

// Initialising this constant runs the lambda before main, so the cases are registered by the time
// the library chooses which to run. The 33 plain kinds and 5 resource kinds give 38 × 4 = 152
// cases.
const bool registered = [] {
    std::vector<CompiledNode> nodes;
    for (const NodeKind& kind : available_kinds()) nodes.push_back(compiled(kind));
    for (const CompiledNode& node : resource_kinds()) nodes.push_back(node);
    for (const CompiledNode& node : nodes) {
        // The name comes from the discriminant alone, so one kind listed twice with different
        // settings would give two cases the same name.
        const std::string name(node_kind_name(static_cast<std::uint8_t>(node.kind.discriminant())));
        // Capturing node by reference is enough, because add is called within the same turn of the
        // loop and the library keeps its own copy of the arguments.
        const auto add = [&node](const std::string& full, auto body, bool every_port) {
            velmora::testing::counted(benchmark::RegisterBenchmark(full.c_str(), body, node, every_port));
        };
        add("BM_NodeFrame32/" + name, node_frames32, false);
        add("BM_NodeFrame64/" + name, node_frames64, false);
        add("BM_NodeFrame32EveryPort/" + name, node_frames32, true);
        add("BM_NodeFrame64EveryPort/" + name, node_frames64, true);
    }
    return true;
}();

}  // namespace
