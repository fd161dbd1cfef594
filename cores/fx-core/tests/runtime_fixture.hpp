/*
 * Builds an EffectGraphRuntime straight from a document, so that tests can run a graph as
 * validated. runtime_of validates the document, takes the latency compensation from the result and
 * walks the nodes in document order. For each node the descriptors become RuntimeParameters, whose
 * current values feed processor_for, and the finished processor then gives the state layout.
 * Nodes, inputs and frames share the document's node index, while the order from the validation is
 * kept apart in rt.order.
 */
#pragma once

// Runtimes assembled in the test from a validated document: the processors of kinds 0..11 built
// from the node's values, links and alignment rings from the validation and the compensation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"

namespace velmora::fx::test {

// Keeps the order of the parameters, so v[i] in processor_for is the value of the node's i-th
// descriptor row.
inline std::vector<double> values_of(const std::vector<RuntimeParameter>& parameters) {
    std::vector<double> v;
    for (const RuntimeParameter& p : parameters) v.push_back(p.current);
    return v;
}

// Reads v by position with no length check, so the vector must hold a value for each index its
// case uses: ten for Echo, nine for PlateReverb.
inline NodeProcessor processor_for(const EffectNode& node, const std::vector<double>& v, float rate) {
    const EffectNodeKind kind = node.kind;
    switch (kind.tag) {
        case EffectNodeTag::Input: return InputProcessor{};
        case EffectNodeTag::Output: return OutputProcessor{};
        case EffectNodeTag::Gain: return GainProcessor{};
        case EffectNodeTag::EqBand: {
            const auto shape = static_cast<EqShape>(kind.shape);
            // Shapes 0 to 2 have three values. The others have two, so v[1] moves to the third
            // field and the second is fixed at 0.
            const EqSettings s = kind.shape <= 2 ? EqSettings{v[0], v[1], v[2], shape} : EqSettings{v[0], 0.0, v[1], shape};
            return std::make_unique<EqBand>(EqBand::create(rate, s));
        }
        case EffectNodeTag::Echo: {
            // Rounds the capacity up to whole frames before the margin of 4 is added: 1000 ms at
            // 48000 Hz would give 48000 + 4 frames.
            const auto frames = static_cast<std::uint64_t>(std::ceil(kind.echo_capacity_ms() * rate / 1000.0f));
            auto p = std::make_unique<EchoProcessor>();
            p->echo = Echo::create({std::max<std::uint64_t>(frames + 4, 16), rate},
                                   {v[0], v[1], v[2], v[3], v[4], v[5] >= 0.5});
            // create takes only the first six values; the rest go in through the setters, so that
            // applied below matches what the echo really runs with.
            p->echo.set_offset_ms(v[6]);
            p->echo.wet.set_cutoffs(v[7], v[8]);
            p->echo.wet.set_width(v[9]);
            std::copy(v.begin(), v.begin() + 10, p->applied.begin());
            return p;
        }
        case EffectNodeTag::PlateReverb: {
            auto p = std::make_unique<PlateReverbProcessor>();
            p->reverb = DattorroReverb::compile(*DattorroReverb::create(rate));
            p->set_core_parameters(v);
            // Value and target are set together, so the diffusion starts at the document's value
            // with no glide left to run.
            p->reverb.input_diffusion = p->reverb.input_diffusion_target = static_cast<float>(v[4]);
            p->reverb.tank_diffusion = p->reverb.tank_diffusion_target = static_cast<float>(v[5]);
            p->reverb.wet.set_cutoffs(v[6], v[7]);
            p->reverb.wet.set_width(v[8]);
            std::copy(v.begin(), v.begin() + 9, p->applied.begin());
            return p;
        }
        case EffectNodeTag::StereoImage: return std::make_unique<StereoImage>(StereoImage::create(rate, v));
        case EffectNodeTag::StereoBus: return std::make_unique<StereoBus>(StereoBus::create(rate, v));
        case EffectNodeTag::Compressor: return std::make_unique<CompressorNode>(Compressor::compile(rate, v));
        case EffectNodeTag::Drive:
            return std::make_unique<DriveNode>(
                DriveNode::create(static_cast<float>(v[0]), static_cast<float>(v[1]), kind.shape));
        case EffectNodeTag::Chorus: {
            // 60 ms of line: at 48000 Hz that is 2880 frames, plus 8.
            const auto frames = static_cast<std::uint64_t>(std::ceil(0.06f * rate));
            return std::make_unique<Chorus>(Chorus::create({frames + 8, rate}, v));
        }
        case EffectNodeTag::Phaser: return std::make_unique<Phaser>(Phaser::create({kind.phaser_stages(), rate}, v));
        // A tag without a case of its own lands here and is told apart only by its number, so a
        // new kind compiles without a case but becomes a StudioProcessor.
        default: return std::make_unique<StudioProcessor>(StudioProcessor{static_cast<std::uint8_t>(kind.tag)});
    }
}

// The runtime of a valid document at `rate`; an invalid document fails the test and gives an
// empty runtime.
inline EffectGraphRuntime runtime_of(const EffectGraphDocument& d, float rate = 48000.0f) {
    EffectGraphRuntime rt;
    const auto graph = EffectGraph::validate(d);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value;
    // the return below does the stopping.
    EXPECT_TRUE(graph.has_value()) << (graph ? "" : message(graph.error()));
    if (!graph) return rt;
    const LatencyCompensation compensation = EffectGraph::compensate(d, *graph);
    rt.order = graph->order;
    rt.output_index = graph->output;
    rt.sample_rate = rate;
    rt.schema = d.schema;
    rt.frames.assign(d.nodes.size(), StereoFrame{});
    for (std::size_t n = 0; n < d.nodes.size(); ++n) {
        const EffectNode& node = d.nodes[n];
        RuntimeNode r;
        for (const ParameterDescriptor& row : node.kind.descriptors()) {
            // The document may leave a parameter out; the descriptor's default then stands in.
            const auto set = node.parameters.find(row.id);
            auto p = RuntimeParameter::create(row, node.identity, row.id,
                                              set == node.parameters.end() ? row.default_value : set->second, rate);
            // A value that create refuses ends the whole test program, unlike an invalid document,
            // which only fails the test.
            if (!p) std::abort();
            r.parameters.push_back(*p);
        }
        r.processor = processor_for(node, values_of(r.parameters), rate);
        r.kind = static_cast<std::uint8_t>(node.kind.tag);
        r.shape = node.kind.shape;
        r.size_word = node.kind.size;
        r.identity = node.identity;
        r.sample_rate = rate;
        // Derived from the processor, so it must come after the processor is assigned.
        r.state_layout = StateLayout::of(r.processor);
        std::vector<InputLink> links;
        for (const ResolvedInput& in : graph->inputs[n]) links.push_back({in.source, in.gain});
        rt.inputs.push_back(links);
        // The compensation may cover fewer nodes than the document has; the nodes past its end get
        // no alignment lines.
        if (n < compensation.delays.size())
            for (std::size_t k = 0; k < compensation.delays[n].size(); ++k) {
                AlignmentLine line;
                // The ring is as long as the delay in frames and starts silent. Index k serves
                // both the delays and node.inputs, so the two must list the inputs in the same
                // order.
                line.ring.assign(compensation.delays[n][k], StereoFrame{});
                line.source_identity = node.inputs[k].source;
                r.alignment.push_back(line);
            }
        rt.nodes.push_back(std::move(r));
    }
    return rt;
}

}  // namespace velmora::fx::test
