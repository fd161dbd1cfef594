// The playback sounds' insert chains against their table, and that each builds as a graph.
#include "velmora/engine/playback_instrument.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace velmora::sound {
namespace {

using fx::EffectNodeKind;
using fx::EffectNodeTag;

struct Row {
    EffectNodeKind kind;
    std::map<fx::ParameterId, double> parameters;
};

std::vector<Row> expected(project::Patch patch) {
    const auto eq = [](std::uint8_t shape) { return EffectNodeKind::eq_band(shape); };
    const auto plate = [](double decay, double damping, double predelay, double mix) {
        return Row{EffectNodeKind::of(EffectNodeTag::PlateReverb), {{11, decay}, {12, damping}, {13, predelay}, {7, mix}}};
    };
    const auto chorus = [](double mix) {
        return Row{EffectNodeKind::of(EffectNodeTag::Chorus),
                   {{28, 3}, {25, 0.36}, {26, 0.33}, {27, 0.78}, {29, 11}, {30, 3.3}, {7, mix}}};
    };
    const auto image = [](double width) { return Row{EffectNodeKind::of(EffectNodeTag::StereoImage), {{14, width}}}; };
    const Row drive{EffectNodeKind::drive(1), {{24, 0}, {0, 0.96}}};
    switch (patch) {
        case project::Patch::Acoustic:
            return {{eq(4), {{2, 28}, {4, 0.707}}},       {eq(1), {{2, 190}, {3, 2.2}, {4, 0.72}}},
                    {eq(0), {{2, 2750}, {3, -2}, {4, 1.15}}}, {eq(2), {{2, 5800}, {3, -2.4}, {4, 0.7}}},
                    plate(0.62, 0.56, 24, 0.25),          image(1.12),
                    drive};
        case project::Patch::Electric:
            return {{eq(4), {{2, 32}, {4, 0.707}}},          {eq(1), {{2, 210}, {3, 2.4}, {4, 0.72}}},
                    {eq(2), {{2, 5200}, {3, -1.8}, {4, 0.7}}}, chorus(0.26),
                    plate(0.6, 0.52, 22, 0.24),              image(1.22),
                    drive};
        case project::Patch::Synth:
            return {{eq(4), {{2, 30}, {4, 0.707}}},          {eq(1), {{2, 180}, {3, 1.8}, {4, 0.72}}},
                    {eq(2), {{2, 6400}, {3, -1.5}, {4, 0.7}}}, chorus(0.24),
                    plate(0.66, 0.48, 26, 0.26),             image(1.24),
                    drive};
    }
    return {};
}

TEST(PlaybackInstrument, ChainsFollowTheirTable) {
    for (const auto patch : {project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth}) {
        const fx::EffectGraphDocument d = PlaybackInstrument::effect_chain(patch);
        const std::vector<Row> rows = expected(patch);
        ASSERT_EQ(d.nodes.size(), rows.size() + 1);
        EXPECT_EQ(d.nodes[0].kind, EffectNodeKind::of(EffectNodeTag::Input));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const fx::EffectNode& n = d.nodes[i + 1];
            EXPECT_EQ(n.identity, i + 1);
            EXPECT_EQ(n.kind, rows[i].kind) << i;
            EXPECT_EQ(n.parameters, rows[i].parameters) << i;
            ASSERT_EQ(n.inputs.size(), 1u);
            EXPECT_EQ(n.inputs[0], (fx::EffectConnection{static_cast<std::uint32_t>(i), 1.0}));
        }
        EXPECT_EQ(d.output, 7u);
        EXPECT_EQ(d.schema, 2u);
        EXPECT_TRUE(fx::EffectGraph::build(d, 44100.0f).has_value());
    }
}

}  // namespace
}  // namespace velmora::sound
