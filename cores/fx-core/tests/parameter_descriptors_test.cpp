/*
 * Checks the parameter tables and the plain graph data that effect nodes are built from. A kind,
 * meaning a tag plus an optional payload such as a shape or a capacity, yields its rows through
 * descriptors(), and the tests compare those rows with counts, ids and ranges written out here.
 * The rows are then fed back as node parameters through EffectGraph::validate, so table and
 * validator have to agree. The last tests cover the document side: the chained builder calls, and
 * the schema number worked out from a document's nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "velmora/fx/graph/effect_graph.hpp"

namespace velmora::fx {
namespace {

using Tag = EffectNodeTag;

// Tags with the payload that leaves their table as stored.
EffectNodeKind full_kind(std::uint32_t tag) {
    const auto t = static_cast<Tag>(tag);
    // The maximum and default of Echo's "Delay" row depend on the capacity; 5000 is large enough
    // to leave the default at 350, as EchoDelayFollowsTheCapacity shows.
    if (t == Tag::Echo) return EffectNodeKind::echo(5000.0f);
    if (t == Tag::Phaser) return EffectNodeKind::phaser(4);
    return EffectNodeKind::of(t);
}

// The position in the array is the tag's numeric value, so inserting a kind in the middle shifts
// the counts after it. Adding or removing a row means changing that kind's entry and the total
// together.
TEST(ParameterDescriptors, RowCountsPerKindAreTheKindsValueCounts) {
    // The kinds' row counts, which are also the studio kinds' value counts.
    const std::size_t rows[effect_node_tag_count] = {0,  2,  1,  3,  10, 9,  8,  9,  16, 2,  7,  4,
                                                     15, 13, 13, 8,  7,  7,  8,  8,  15, 8,  13, 32,
                                                     16, 18, 16, 18, 38, 21, 11, 15, 17, 17, 18};
    std::size_t total = 0;
    for (std::uint32_t tag = 0; tag < effect_node_tag_count; ++tag) {
        EXPECT_EQ(full_kind(tag).descriptors().size(), rows[tag]) << "tag " << tag;
        total += full_kind(tag).descriptors().size();
    }
    // The 35 counts above add up to 423. The separate sum catches an edit to the array that was
    // made only to satisfy the loop.
    EXPECT_EQ(total, 423u);
    // The counts cover tags 0 to 34, so 35 is the first value beyond them. An unknown tag must
    // give an empty table rather than read past the end.
    EXPECT_TRUE(EffectNodeKind::of(static_cast<Tag>(35)).descriptors().empty());
}

// Ids need to be unique only within one kind, which is why the set starts afresh for each tag.
// Different kinds do share ids: 2 is the frequency of an EQ band and also that of the de-esser.
TEST(ParameterDescriptors, EveryTableIsSound) {
    for (std::uint32_t tag = 0; tag < effect_node_tag_count; ++tag) {
        std::set<ParameterId> ids;
        for (const ParameterDescriptor& row : full_kind(tag).descriptors()) {
            const std::string where = "tag " + std::to_string(tag) + " " + std::string(row.name);
            EXPECT_TRUE(ids.insert(row.id).second) << where << ": id repeated";
            EXPECT_LE(row.id, 215) << where;
            EXPECT_FALSE(row.name.empty()) << where;
            EXPECT_LE(row.minimum, row.maximum) << where;
            EXPECT_GE(row.default_value, row.minimum) << where;
            EXPECT_LE(row.default_value, row.maximum) << where;
            EXPECT_GE(row.smoothing_ms, 0.0) << where;
            // A discrete row takes whole numbers, so a fractional default or minimum would name a
            // value the parameter cannot hold.
            if (row.discrete) {
                EXPECT_EQ(row.default_value, std::trunc(row.default_value)) << where;
                EXPECT_EQ(row.minimum, std::trunc(row.minimum)) << where;
            }
            // Every default is itself a valid value of a node of the kind.
            EffectGraphDocument d = test::one_node(full_kind(tag), 18, {{row.id, row.default_value}});
            // One parameter is set at a time, so a failure points at a single row named in the
            // message.
            EXPECT_TRUE(EffectGraph::validate(d).has_value()) << where;
        }
    }
}

// The initialisers run name, unit, minimum, maximum, default, smoothing in ms, id, discrete.
// Because rows are fetched by index, the test pins their order as well as their content.
TEST(ParameterDescriptors, RowsKeepTheirTextsAndNumbers) {
    // The kind is a temporary that ends with this statement, so the result of descriptors() must
    // stay usable without it.
    const auto image = EffectNodeKind::of(Tag::StereoImage).descriptors();
    EXPECT_EQ(image[2], (ParameterDescriptor{"Bass mono slope", "", 0, 1, 0, 0, 211, true}));
    EXPECT_EQ(image[7], (ParameterDescriptor{"Output trim", "dB", -24, 12, 0, 12, 3, false}));
    const auto pattern = EffectNodeKind::of(Tag::PatternDelay).descriptors();
    // From row 14 on, the pattern delay has three rows for each of its eight taps: time factor,
    // level, pan. Tap A starts at 14 and tap H's pan is 14 + 3 * 7 + 2 = 37; the ids run in step,
    // from 126 to 149.
    EXPECT_EQ(pattern[14], (ParameterDescriptor{"A time factor", "\u00d7", 0.125, 4, 0.5, 0, 126, false}));
    EXPECT_EQ(pattern[37], (ParameterDescriptor{"H pan", "linear", -1, 1, 0.35, 18, 149, false}));
    const auto phaser = EffectNodeKind::of(Tag::StereoPhaser).descriptors();
    EXPECT_EQ(phaser[6].name, "Sine\u2013triangle");
    const auto eq = EffectNodeKind::eq_band(0).descriptors();
    EXPECT_EQ(eq[2], (ParameterDescriptor{"Q", "Q", 0.1, 24, 0.707, 5, 4, false}));
    const auto filter = EffectNodeKind::of(Tag::EnvelopeFilter).descriptors();
    EXPECT_EQ(filter.back(), (ParameterDescriptor{"Listen to sidechain", "boolean", 0, 1, 0, 0, 48, true}));
}

// Removing Gain moves Q from index 2 to index 1, so code that looks up EQ rows by position has to
// know the shape.
TEST(ParameterDescriptors, EqShapesThreeAndFourDropGain) {
    for (std::uint8_t shape = 0; shape <= 4; ++shape) {
        std::vector<std::string_view> names;
        for (const auto& row : EffectNodeKind::eq_band(shape).descriptors()) names.push_back(row.name);
        if (shape >= 3) {
            EXPECT_EQ(names, (std::vector<std::string_view>{"Frequency", "Q"})) << int{shape};
        } else {
            EXPECT_EQ(names, (std::vector<std::string_view>{"Frequency", "Gain", "Q"})) << int{shape};
        }
    }
}

TEST(ParameterDescriptors, EchoDelayFollowsTheCapacity) {
    struct Case {
        float capacity;
        double maximum;
        double default_value;
    };
    // The default is the smaller of 350 and the capacity: 200 pulls it down to 200, 5000 leaves it
    // at 350, and 350 is the boundary where both agree. Without this a short echo would have a
    // default above its own maximum.
    for (const Case c : {Case{200, 200, 200}, Case{5000, 5000, 350}, Case{350, 350, 350}, Case{1, 1, 1}}) {
        const auto rows = EffectNodeKind::echo(c.capacity).descriptors();
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_EQ(rows[0].name, "Delay");
        EXPECT_EQ(rows[0].maximum, c.maximum) << c.capacity;
        EXPECT_EQ(rows[0].default_value, c.default_value) << c.capacity;
        EXPECT_EQ(rows[1].maximum, 0.98);  // only "Delay" moves
    }
}

TEST(ParameterDescriptors, VoicesTakeOnlyWholeCounts) {
    for (const Tag tag : {Tag::Chorus, Tag::StereoChorus}) {
        for (const double v : {1.0, 2.0, 3.0, 4.0, 0.0, 5.0, 2.5}) {
            // 0 and 5 lie just outside the range, while 2.5 lies inside it but is not whole. Such
            // values must be refused, not rounded or clamped.
            const bool valid = v >= 1 && v <= 4 && v == std::trunc(v);
            EXPECT_EQ(EffectGraph::validate(test::one_node(EffectNodeKind::of(tag), 5, {{28, v}})).has_value(), valid)
                << static_cast<int>(tag) << " " << v;
        }
    }
}

TEST(EffectNodeKind, EqualityComparesOnlyTheKindsPayload) {
    EXPECT_EQ(EffectNodeKind::echo(300), EffectNodeKind::echo(300));
    EXPECT_NE(EffectNodeKind::echo(300), EffectNodeKind::echo(301));
    EXPECT_NE(EffectNodeKind::echo(std::nanf("")), EffectNodeKind::echo(std::nanf("")));  // capacities compare as floats
    // Zeros of either sign are equal although their bits differ, so a bytewise comparison of the
    // payload would break this line.
    EXPECT_EQ(EffectNodeKind::echo(0.0f), EffectNodeKind::echo(-0.0f));
    EXPECT_NE(EffectNodeKind::eq_band(1), EffectNodeKind::eq_band(2));
    EXPECT_NE(EffectNodeKind::phaser(4), EffectNodeKind::phaser(6));
    EXPECT_NE(EffectNodeKind::expander(0), EffectNodeKind::expander(1));
    // Gain has no payload, so the stray 7 and 9 must not make it differ from a plain Gain.
    EXPECT_EQ((EffectNodeKind{Tag::Gain, 7, 9}), EffectNodeKind::of(Tag::Gain));
    EXPECT_NE(EffectNodeKind::of(Tag::Gain), EffectNodeKind::of(Tag::Output));
}

TEST(EffectGraphDocument, BuilderStepsMakePlainData) {
    EffectGraphDocument d;
    d.add_node(0, 0, 0);
    // The arguments are node id, tag number and payload: 3 with 4 becomes eq_band(4) below.
    // Parameter 2 is set twice, and the later 32 replaces the 28.
    d.add_node(1, 3, 4).add_input(0, 1.0).set_parameter(2, 28).set_parameter(4, 0.7).set_parameter(2, 32);
    d.add_node(2, 11, 6).add_input(1, 0.5).add_input(1, -0.25);
    d.add_node(3, 4, 200);
    d.add_node(4, 9, 1);
    EXPECT_EQ(d.nodes[1].kind, EffectNodeKind::eq_band(4));
    EXPECT_EQ(d.nodes[1].parameters, (std::map<ParameterId, double>{{2, 32.0}, {4, 0.7}}));
    EXPECT_EQ(d.nodes[2].kind, EffectNodeKind::phaser(6));
    // Two connections from the same source stay separate and in the order they were added; their
    // gains are not summed to 0.25.
    EXPECT_EQ(d.nodes[2].inputs, (std::vector<EffectConnection>{{1, 0.5}, {1, -0.25}}));
    EXPECT_EQ(d.nodes[3].kind, EffectNodeKind::echo(200));
    EXPECT_EQ(d.nodes[4].kind, EffectNodeKind::drive(1));
}

// The requirement is computed from node kinds, payloads and the parameters that are set. An empty
// document needs 1, the lowest result seen here.
TEST(EffectGraphDocument, RequiredSchemaIsTheLargestOfItsNodes) {
    EXPECT_EQ(EffectGraphDocument{}.required_schema(), 1u);
    EXPECT_EQ(test::input_only().required_schema(), 1u);
    // A playback chain: EQ bands, chorus, plate, stereo image, drive.
    EffectGraphDocument chain = test::series({EffectNodeKind::eq_band(4), EffectNodeKind::eq_band(1),
                                              EffectNodeKind::of(Tag::Chorus), EffectNodeKind::of(Tag::PlateReverb),
                                              EffectNodeKind::of(Tag::StereoImage), EffectNodeKind::drive(1)});
    EXPECT_EQ(chain.required_schema(), 2u);
    chain.nodes[5].set_parameter(14, 1.2);
    EXPECT_EQ(chain.required_schema(), 2u);
    // The input is node 0, so the fifth effect, the stereo image, is node 5. Its parameter 14 left
    // the result at 2, but 212 alone lifts the whole document to 18.
    chain.nodes[5].set_parameter(212, -3);
    EXPECT_EQ(chain.required_schema(), 18u) << "a later parameter of the stereo image";
    // The same kind gives 5 with parameter 62 and 1 with parameter 13, so the set parameter
    // decides here, not the plate reverb itself.
    EXPECT_EQ(test::one_node(EffectNodeKind::of(Tag::PlateReverb), 1, {{62, 1}}).required_schema(), 5u);
    EXPECT_EQ(test::one_node(EffectNodeKind::of(Tag::PlateReverb), 1, {{13, 1}}).required_schema(), 1u);
    EXPECT_EQ(test::one_node(EffectNodeKind::of(Tag::Multiband), 1).required_schema(), 6u);
    // A shape outside the known ones gives the sentinel instead of a usable schema number.
    EXPECT_EQ(test::one_node(EffectNodeKind::eq_band(9), 1).required_schema(), no_supporting_schema);
}

}  // namespace
}  // namespace velmora::fx
