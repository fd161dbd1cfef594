// Compilation of a plan into the runtime: every list is allocated once with its final size, and
// exactly the storage the plan counted. Control side.
#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace velmora::fx {

namespace {

// The record of a planned row, by the same rule that resolved it; the planned smoothing time
// replaces the row's (the echo's jumps).
RuntimeParameter runtime_parameter(const PlannedParameter& planned, float rate) {
    ParameterDescriptor row = planned.row;
    row.smoothing_ms = planned.smoothing_ms;
    auto p = RuntimeParameter::create(row, planned.identity, planned.id, planned.value, rate);
    if (!p) [[unlikely]]
        dsp::detail::stop_broken("the borrowed document retains its validated processor layout");
    return *p;
}

// Copies the first N values after one length check, so a caller that has called first<N>(v) may
// index v directly below N.
template <std::size_t N>
std::array<double, N> first(std::span<const double> v) {
    if (v.size() < N) [[unlikely]]
        dsp::detail::stop_broken("effect node has fewer values than its processor reads");
    std::array<double, N> a{};
    std::copy(v.begin(), v.begin() + N, a.begin());
    return a;
}

// Builds the processor for one node from its parameter values, which stand in the order of the
// planned parameters. The positions used here must therefore follow the row order of each kind.
// The input, output and gain processors are stored directly, while the others are allocated one by
// one.
NodeProcessor build_processor(const EffectNode& node, const ProcessorLayout& layout, std::span<const double> v,
                              float rate) {
    const EffectNodeKind kind = node.kind;
    switch (kind.tag) {
        case EffectNodeTag::Input: return InputProcessor{};
        case EffectNodeTag::Output: return OutputProcessor{};
        case EffectNodeTag::Gain: return GainProcessor{};
        case EffectNodeTag::EqBand: {
            const auto shape = static_cast<EqShape>(kind.shape);
            // Shapes 3 and 4 have no gain row, so their second value is the third setting and the
            // gain is fixed at 0. The first<3> or first<2> call comes first in the braces, which
            // evaluate left to right, so the length is checked before v[1] and v[2] are read.
            const EqSettings s = kind.shape <= 2 ? EqSettings{first<3>(v)[0], v[1], v[2], shape}
                                                 : EqSettings{first<2>(v)[0], 0.0, v[1], shape};
            return std::make_unique<EqBand>(EqBand::create(rate, s));
        }
        case EffectNodeTag::Echo: {
            const auto p10 = first<10>(v);
            auto p = std::make_unique<EchoProcessor>();
            // The sixth value is a switch stored as a number: 0.5 and above turns it on.
            p->echo = Echo::create({layout.history_length, rate}, {p10[0], p10[1], p10[2], p10[3], p10[4], p10[5] >= 0.5});
            p->echo.set_offset_ms(p10[6]);
            p->echo.wet.set_cutoffs(p10[7], p10[8]);
            p->echo.wet.set_width(p10[9]);
            // The values just used are kept as the applied set, so the record agrees with the
            // state the echo was built in.
            p->applied = p10;
            return p;
        }
        case EffectNodeTag::PlateReverb: {
            const auto p9 = first<9>(v);
            if (!layout.reverb) [[unlikely]]
                dsp::detail::stop_broken("the borrowed document retains its validated processor layout");
            auto p = std::make_unique<PlateReverbProcessor>();
            // This assignment replaces the whole reverb, so the diffusion, cutoff and width
            // settings have to come after it.
            p->reverb = DattorroReverb::compile(*layout.reverb);
            p->set_core_parameters(p9);
            DattorroReverb& r = p->reverb;
            const auto input = static_cast<float>(p9[4]), tank = static_cast<float>(p9[5]);
            // Current value and target are set together so that the diffusion starts in place
            // instead of gliding there. A value of 1.3 is clamped to 1.0, and a non-finite one
            // leaves what is already set.
            if (std::isfinite(input)) r.input_diffusion = r.input_diffusion_target = std::clamp(input, 0.0f, 1.0f);
            if (std::isfinite(tank)) r.tank_diffusion = r.tank_diffusion_target = std::clamp(tank, 0.0f, 1.0f);
            r.wet.set_cutoffs(p9[6], p9[7]);
            r.wet.set_width(p9[8]);
            for (std::size_t i = 0; i < 9; ++i) p->applied[i] = p9[i];
            return p;
        }
        case EffectNodeTag::StereoImage: return std::make_unique<StereoImage>(StereoImage::create(rate, v));
        case EffectNodeTag::StereoBus: return std::make_unique<StereoBus>(StereoBus::create(rate, v));
        case EffectNodeTag::Compressor: return std::make_unique<CompressorNode>(Compressor::compile(rate, v));
        case EffectNodeTag::Drive: {
            const auto p2 = first<2>(v);
            return std::make_unique<DriveNode>(
                DriveNode::create(static_cast<float>(p2[0]), static_cast<float>(p2[1]), kind.shape));
        }
        case EffectNodeTag::Chorus: return std::make_unique<Chorus>(Chorus::create({layout.history_length, rate}, v));
        case EffectNodeTag::Phaser: return std::make_unique<Phaser>(Phaser::create({layout.stages, rate}, v));
        // Every kind without a case of its own is built from the prepared studio descriptor, so a
        // newly added tag also lands here and stops the program if its layout has none.
        default: {
            if (!layout.studio) [[unlikely]]
                dsp::detail::stop_broken("a studio node without its prepared descriptor");
            return std::make_unique<StudioProcessor>(StudioProcessor::build(*layout.studio, v));
        }
    }
}

}  // namespace

// An empty delay list yields no lines at all. Otherwise there is one line per delay in input
// order, and a delay of 0 still gets a line with an empty ring so that line k keeps belonging to
// input k. Delays {0, 384} give an empty ring followed by one of 384 silent frames.
std::vector<AlignmentLine> AlignmentLines::for_inputs(std::span<const std::uint64_t> delays, const EffectNode& node) {
    std::vector<AlignmentLine> lines;
    if (delays.empty()) return lines;
    if (delays.size() > node.inputs.size()) [[unlikely]]
        dsp::detail::stop_broken("more alignment delays than node inputs");
    lines.reserve(delays.size());
    for (std::size_t k = 0; k < delays.size(); ++k) {
        AlignmentLine& line = lines.emplace_back();
        if (delays[k] > 0) line.ring.assign(delays[k], StereoFrame{});
        line.source_identity = node.inputs[k].source;
    }
    return lines;
}

// Builds the first node_count nodes, pairing document node k with layout k. Both lists must be at
// least that long, and the order of the document is kept because the inputs and the output refer
// to nodes by index.
std::vector<RuntimeNode> EffectGraph::compile_nodes(std::uint64_t node_count, const EffectGraphDocument& document,
                                                    std::span<const NodeLayout> layouts, float sample_rate) {
    if (document.nodes.size() < node_count) [[unlikely]]
        dsp::detail::stop_broken("effect graph node index out of range");
    std::vector<RuntimeNode> nodes;
    nodes.reserve(node_count);
    for (std::uint64_t k = 0; k < node_count; ++k) {
        if (k >= layouts.size()) [[unlikely]]
            dsp::detail::stop_broken("one validated layout per node");
        const NodeLayout& layout = layouts[k];
        const EffectNode& node = document.nodes[k];
        RuntimeNode& r = nodes.emplace_back();
        if (!layout.parameters.empty()) r.parameters.reserve(layout.parameters.size());
        // The built values, on the stack: compilation allocates only what the plan counted.
        std::array<double, 64> values{};
        if (layout.parameters.size() > values.size()) [[unlikely]]
            dsp::detail::stop_broken("effect node with more than 64 parameters");
        for (std::size_t i = 0; i < layout.parameters.size(); ++i) {
            r.parameters.push_back(runtime_parameter(layout.parameters[i], sample_rate));
            // The processor is built from the value the finished record holds, not from the
            // planned one, so both start from the same number.
            values[i] = r.parameters.back().current;
        }
        // Checked before building, because build_processor reads the layout fields that belong to
        // the node's kind.
        if (layout.processor.tag != ProcessorLayout::tag_of(node.kind.tag)) [[unlikely]]
            dsp::detail::stop_broken("the borrowed document retains its validated processor layout");
        // Only the filled part of the array is passed on; with all 64 slots, a missing parameter
        // would read as 0 instead of failing the length check.
        r.processor = build_processor(node, layout.processor, std::span(values).first(layout.parameters.size()), sample_rate);
        r.alignment = AlignmentLines::for_inputs(layout.alignment, node);
        r.kind = static_cast<std::uint8_t>(node.kind.tag);
        r.shape = node.kind.shape;
        r.size_word = node.kind.size;
        r.identity = node.identity;
        r.sample_rate = sample_rate;
        // Derived from the built processor, so it has to follow the assignment of r.processor.
        r.state_layout = StateLayout::of(r.processor);
    }
    return nodes;
}

// Turns a finished plan into a runtime: nodes first, then one zeroed frame per node, the
// processing order and the resolved inputs. Broken plan invariants stop the program, so there is
// no error result to handle.
EffectGraphRuntime EffectGraph::compile(EffectGraphPlan plan) {
    EffectGraphRuntime rt;
    const std::uint64_t n = plan.node_count;
    rt.nodes = compile_nodes(n, plan.document, plan.layouts, plan.sample_rate);
    rt.frames.assign(n, StereoFrame{});
    rt.order.assign(plan.graph.order.begin(), plan.graph.order.end());
    if (plan.graph.inputs.size() < n) [[unlikely]]
        dsp::detail::stop_broken("effect graph input list out of range");
    rt.inputs.resize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const auto& resolved = plan.graph.inputs[k];
        // A node without inputs keeps its empty list and causes no allocation.
        if (resolved.empty()) continue;
        rt.inputs[k].reserve(resolved.size());
        for (const ResolvedInput& in : resolved) rt.inputs[k].push_back({in.source, in.gain});
    }
    rt.output_index = plan.graph.output;
    rt.history_bytes = plan.history_bytes;
    rt.latency = plan.latency;
    rt.tempo = 120.0;
    rt.sample_rate = plan.sample_rate;
    rt.schema = plan.document.schema;
    return rt;
}

}  // namespace velmora::fx
