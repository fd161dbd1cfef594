/*
 * Checks how much latency an effect graph adds and how long the earlier inputs of a node must wait
 * for the latest one, first for single graphs and then for a set of buses. Small documents are
 * built from node kinds, validated, and passed with the validated result to the compensation,
 * which relies on the two belonging together. The bus tests cover the order in which a list of
 * buses is refused, and the per-track and master latencies computed from an accepted list. The
 * last tests cover when a master chain yields no bus and how bus targets compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "velmora/fx/graph/effect_bus.hpp"
#include "velmora/fx/graph/effect_graph.hpp"

namespace velmora::fx {
namespace {

using test::input_only;
using test::series;
using Tag = EffectNodeTag;
using Delays = std::vector<std::vector<std::uint64_t>>;

const EffectNodeKind out = EffectNodeKind::of(Tag::Output);
const EffectNodeKind limiter = EffectNodeKind::of(Tag::Limiter);
const EffectNodeKind saturation = EffectNodeKind::of(Tag::Saturation);

// Compensation needs the validated form of the same document, so both steps run here. A document
// that fails validation is reported with its message and gives an empty result, so the caller's
// comparisons still run.
LatencyCompensation compensated(const EffectGraphDocument& d) {
    const auto g = EffectGraph::validate(d);
    EXPECT_TRUE(g.has_value()) << message(g.error());
    return g ? EffectGraph::compensate(d, *g) : LatencyCompensation{};
}

// Input (0) feeds Output (9) directly and through the given chain (1, 2, ...).
EffectGraphDocument dry_beside(std::initializer_list<EffectNodeKind> chain) {
    EffectGraphDocument d = series(chain);
    // The dry edge is added first, so entry 0 of node 9's delays belongs to it and entry 1 to the
    // chain. d.output still names the end of the chain here and is replaced afterwards.
    d.add_node(9, out).add_input(0, 1.0).add_input(d.output, 1.0);
    d.output = 9;
    return d;
}

TEST(EffectGraphCompensate, LatencyAndDelaysPerGraph) {
    struct Case {
        const char* what;
        EffectGraphDocument doc;
        std::uint64_t latency;
        // Expected to be empty when no node in the graph adds latency. Otherwise it has one list
        // per node, and that list is itself empty where no input has to wait.
        Delays delays;
    };
    // Latencies add up along a path: saturation 42 plus limiter 384 gives 426. Beside a dry path
    // the direct edge then waits 426 frames and the chain edge 0, hence {426, 0}.
    const Case cases[] = {
        {"limiter in series", series({limiter, out}), 384, Delays(3)},
        {"saturation and limiter", series({saturation, limiter, out}), 426, Delays(4)},
        {"harmonic drive", series({EffectNodeKind::of(Tag::HarmonicDrive)}), 42, Delays(2)},
        {"limiter beside a dry path", dry_beside({limiter}), 384, {{}, {}, {384, 0}}},
        {"saturation and limiter beside a dry path", dry_beside({saturation, limiter}), 426, {{}, {}, {}, {426, 0}}},
        {"expander mode 0", dry_beside({EffectNodeKind::expander(0)}), 0, {}},
        {"expander mode 1", dry_beside({EffectNodeKind::expander(1)}), 96, {{}, {}, {96, 0}}},
        {"expander mode 2", dry_beside({EffectNodeKind::expander(2)}), 240, {{}, {}, {240, 0}}},
        {"expander mode 3", dry_beside({EffectNodeKind::expander(3)}), 480, {{}, {}, {480, 0}}},
        {"latency-free paths of different lengths",
         dry_beside({EffectNodeKind::of(Tag::Gain), EffectNodeKind::echo(100), EffectNodeKind::of(Tag::Compressor)}), 0,
         {}},
        {"output is the input", [] {
             EffectGraphDocument d = series({limiter});
             // The limiter now lies behind the output, so its 384 frames do not count toward the
             // graph's latency, though the graph still gets a list per node.
             d.output = 0;
             return d;
         }(), 0, {{}, {}}},
    };
    for (const Case& c : cases) {
        const LatencyCompensation r = compensated(c.doc);
        EXPECT_EQ(r.latency, c.latency) << c.what;
        EXPECT_EQ(r.delays, c.delays) << c.what;
    }
}

TEST(EffectGraphCompensate, DelaysFollowInputOrderAndRepeatedSources) {
    // Output (5) takes the limiter, the input twice and the saturation; the limiter arrives last.
    EffectGraphDocument d = input_only(5);
    // Node 5 is added before the nodes it reads, so the order in the document is not the
    // processing order. Its list comes second in the result because lists follow document
    // positions.
    d.add_node(5, out).add_input(1, 1.0).add_input(0, 0.5).add_input(2, 1.0).add_input(0, 0.5);
    d.add_node(1, limiter).add_input(0, 1.0);
    d.add_node(2, saturation).add_input(0, 1.0);
    d.output = 5;
    const LatencyCompensation r = compensated(d);
    EXPECT_EQ(r.latency, 384u);
    // The inputs arrive at 384, 0, 42 and 0, and the latest sets the pace: the waits are 0, 384,
    // 384 − 42 = 342, and 384 again for the repeated source.
    EXPECT_EQ(r.delays, (Delays{{}, {0, 384, 342, 384}, {}, {}}));
}

TEST(EffectGraphCompensate, CompensationListAndInDegrees) {
    const std::vector<ResolvedInput> inputs = {{2, 1.0}, {0, 1.0}, {2, 0.5}};
    // Arrivals are looked up by source, not by place in the input list. Going by place would give
    // 42, 35, 0 in the first check instead of 0, 42, 0.
    const std::vector<std::uint64_t> arrivals = {0, 7, 42};
    EXPECT_EQ(EffectGraph::compensation_list(inputs, arrivals, 42), (std::vector<std::uint64_t>{0, 42, 0}));
    // The common arrival may lie beyond the latest source: with 50, the sources at 42 wait 8 and
    // the one at 0 waits 50.
    EXPECT_EQ(EffectGraph::compensation_list(inputs, arrivals, 50), (std::vector<std::uint64_t>{8, 50, 8}));
    EXPECT_TRUE(EffectGraph::compensation_list({}, arrivals, 9).empty());
    const std::vector<std::vector<ResolvedInput>> lists = {{}, inputs, {{1, 1.0}}};
    // The nines show that the counts are overwritten, not added to what the array held before.
    std::uint32_t degrees[3] = {9, 9, 9};
    EffectGraph::in_degrees(lists, degrees);
    // Connections are counted, not distinct sources: source 2 appears twice in the second list,
    // which makes 3.
    EXPECT_EQ(std::vector<std::uint32_t>(degrees, degrees + 3), (std::vector<std::uint32_t>{0, 3, 1}));
}

// A mismatch ends the process, so EXPECT_DEATH runs each statement in a child process and looks
// for the text in its error output. The mismatches are a graph without content for a document with
// nodes, and source indices past the last node.
TEST(EffectGraphCompensateDeathTest, AGraphOfAnotherDocumentStops) {
    const EffectGraphDocument d = series({limiter});
    EXPECT_DEATH(EffectGraph::compensate(d, ValidatedEffectGraph{}), "does not match its document");
    // Three arrivals have the indices 0 to 2, so 3 is the first one out of range.
    const std::vector<ResolvedInput> beyond = {{3, 1.0}};
    const std::vector<std::uint64_t> arrivals = {0, 7, 42};
    EXPECT_DEATH((void)EffectGraph::compensation_list(beyond, arrivals, 42), "does not match its document");
    ValidatedEffectGraph wrong = *EffectGraph::validate(d);
    wrong.inputs[1] = {{7, 1.0}};
    EXPECT_DEATH(EffectGraph::compensate(d, wrong), "does not match its document");
}

// A valid bus document of `nodes` nodes: the input and a chain of gains.
EffectGraphDocument doc_of(std::size_t nodes) {
    EffectGraphDocument d = input_only();
    // Node i reads node i − 1. The input is always there, so doc_of(64) holds it and 63 gains, and
    // a count of 0 would still give one node.
    for (std::uint32_t i = 1; i < nodes; ++i) d.add_node(i, EffectNodeKind::of(Tag::Gain)).add_input(i - 1, 1.0);
    return d;
}

EffectBus bus(EffectBusTarget target, EffectGraphDocument d = input_only()) { return {std::move(d), target}; }
EffectBus track(std::uint8_t i) { return bus(EffectBusTarget::track(i)); }
EffectBus master() { return bus(EffectBusTarget::master()); }

std::vector<EffectBus> buses_of_64_nodes(std::size_t count) {
    std::vector<EffectBus> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(bus(EffectBusTarget::track(static_cast<std::uint8_t>(i)), doc_of(64)));
    return v;
}

std::vector<EffectBus> master_and_tracks(std::size_t tracks) {
    std::vector<EffectBus> v = {master()};
    // The index is narrowed to eight bits, so 256 tracks use up the values 0 to 255. One more
    // would wrap to 0 and become a duplicate.
    for (std::size_t i = 0; i < tracks; ++i) v.push_back(track(static_cast<std::uint8_t>(i)));
    return v;
}

TEST(EffectBus, ValidateAllStopsAtTheFirstFailure) {
    const std::string limit = "effect graph exceeds its document/node/connection/history limit";
    EffectGraphDocument cyclic = series({EffectNodeKind::of(Tag::Gain)});
    // The gain reads its own output, which is the shortest possible cycle.
    cyclic.nodes[1].add_input(1, 1.0);
    struct Case {
        const char* what;
        std::vector<EffectBus> buses;
        std::uint64_t tracks;
        std::optional<std::string> text;  // nothing: accepted
    };
    // Several rows hold two faults or sit on a boundary. The repeated master with a cyclic
    // document is refused as a duplicate, so that test precedes the document's own. Duplicates
    // need not be neighbours, and a master's index byte does not make it a different bus. The node
    // limit covers the whole list: 16 × 64 = 1024 nodes pass and 17 × 64 = 1088 do not.
    const Case cases[] = {
        {"no buses", {}, 0, {}},
        {"track 3, master, track 3", {track(3), master(), track(3)}, 4, "invalid effect graph: duplicate effect bus"},
        {"master, master", {master(), master()}, 0, "invalid effect graph: duplicate effect bus"},
        {"masters with different index bytes",
         {master(), bus({EffectBusTargetKind::Master, 4})}, 0, "invalid effect graph: duplicate effect bus"},
        {"duplicate before its document", {master(), bus(EffectBusTarget::master(), cyclic)}, 0,
         "invalid effect graph: duplicate effect bus"},
        {"track 5 of 5", {track(5)}, 5, "invalid effect graph: unknown effect track"},
        {"track 4 of 5", {track(4)}, 5, {}},
        {"unknown target kind", {bus({static_cast<EffectBusTargetKind>(2), 0})}, 5,
         "invalid effect graph: unknown effect track"},
        {"an invalid document", {master(), bus(EffectBusTarget::track(0), cyclic)}, 1,
         "invalid effect graph: graph contains a cycle"},
        {"257 buses", master_and_tracks(256), 256, {}},
        {"258 buses", [] {
             auto v = master_and_tracks(256);
             // This extra master is also a duplicate, yet the limit message is expected, so the
             // number of buses is tested first.
             v.push_back(master());
             return v;
         }(), 256, limit},
        {"16 buses of 64 nodes", buses_of_64_nodes(16), 20, {}},
        {"17 buses of 64 nodes", buses_of_64_nodes(17), 20, limit},
    };
    for (const Case& c : cases) {
        const auto r = EffectBus::validate_all(c.buses, c.tracks);
        if (!c.text) {
            EXPECT_TRUE(r.has_value()) << c.what << ": " << message(r.error());
        } else {
            // Stops the test here on an unexpected success, because r.error() may be read only
            // when there is no value.
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(message(r.error()), *c.text) << c.what;
        }
    }
}

TEST(EffectBusLatency, ReportsEachBusLatency) {
    const std::vector<EffectBus> buses = {bus(EffectBusTarget::track(2), series({limiter})),
                                          bus(EffectBusTarget::master(), series({saturation})),
                                          bus(EffectBusTarget::track(0), series({EffectNodeKind::expander(1)})),
                                          track(1)};
    const auto r = EffectBusLatency::compute(buses, 4);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    // Entries follow the track index, not the order of the list: track 0 has the expander's 96 and
    // track 2 the limiter's 384. Track 1 adds no latency and track 3 has no bus, so both read 0.
    EXPECT_EQ(r->track_latencies, (std::vector<std::uint64_t>{96, 0, 384, 0}));
    EXPECT_EQ(r->track_count, 4u);
    EXPECT_EQ(r->max_track_latency, 384u);
    // The master's latency is reported in its own field and takes no entry in the track list.
    EXPECT_EQ(r->master_latency, 42u);

    const auto none = EffectBusLatency::compute({}, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, (EffectBusLatency{{}, 0, 0, 0}));

    // The list is validated on the way, so a bad target comes back as the validation error instead
    // of a latency.
    const auto refused = EffectBusLatency::compute(std::vector<EffectBus>{track(7)}, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(message(refused.error()), "invalid effect graph: unknown effect track");
}

TEST(EffectBusLatency, ThreeHundredTracksGive256Entries) {
    const std::vector<EffectBus> buses = {bus(EffectBusTarget::track(255), series({limiter}))};
    const auto r = EffectBusLatency::compute(buses, 300);
    ASSERT_TRUE(r.has_value());
    // A target's track index has eight bits, so no bus can address a track past 255 and the list
    // ends there, while track_count keeps the full 300.
    ASSERT_EQ(r->track_latencies.size(), 256u);
    EXPECT_EQ(r->track_latencies[255], 384u);
    EXPECT_EQ(r->track_count, 300u);
    EXPECT_EQ(r->max_track_latency, 384u);
}

TEST(EffectBus, MasterChainLeavesOutOnlyTheIdentityGraph) {
    EXPECT_TRUE(EffectBus::master_chain(input_only(1)).empty());
    EffectGraphDocument tagged = input_only(1);
    // A leftover shape value on an Input node is ignored when the graph is compared with the
    // identity graph.
    tagged.nodes[0].kind.shape = 3;  // not part of an Input kind
    EXPECT_TRUE(EffectBus::master_chain(tagged).empty());

    EffectGraphDocument with_parameter = input_only(1);
    with_parameter.nodes[0].set_parameter(0, 1.0);
    EffectGraphDocument other_identity = input_only(1);
    other_identity.nodes[0].identity = 1;
    // The output follows the renamed node, so the document is still a plain pass-through and
    // differs from the identity graph in its numbering alone.
    other_identity.output = 1;
    for (const EffectGraphDocument& d :
         {input_only(2), with_parameter, other_identity, series({EffectNodeKind::of(Tag::Gain)}, 1)}) {
        // Each of these departs from input_only(1) in some way, and that is enough to keep the
        // bus, with its document unchanged.
        const auto buses = EffectBus::master_chain(d);
        ASSERT_EQ(buses.size(), 1u);
        EXPECT_EQ(buses[0].document, d);
        EXPECT_EQ(buses[0].target, EffectBusTarget::master());
    }
}

TEST(EffectBusTarget, OrderedByKindThenTrackIndex) {
    EXPECT_LT(EffectBusTarget::master(), EffectBusTarget::track(0));
    EXPECT_LT(EffectBusTarget::track(0), EffectBusTarget::track(1));
    EXPECT_FALSE(EffectBusTarget::track(1) < EffectBusTarget::track(1));
    const EffectBusTarget odd_master{EffectBusTargetKind::Master, 9};
    EXPECT_EQ(odd_master, EffectBusTarget::master());
    // Equal targets must not sort before one another. If the index byte of a master counted in the
    // ordering but not in equality, sorting and searching would disagree about duplicates.
    EXPECT_FALSE(odd_master < EffectBusTarget::master());
    EXPECT_FALSE(EffectBusTarget::master() < odd_master);
    EXPECT_NE(EffectBusTarget::track(1), EffectBusTarget::track(2));
}

}  // namespace
}  // namespace velmora::fx
