/*
 * Checks which graph documents validation accepts, and that a refused one gives the expected code
 * and exact text. Small builders make the documents, and a table runs them through
 * EffectGraph::validate. On success the order and the resolved connections hold indexes into the
 * document's node list, not identities, so several builders list nodes in an order that differs
 * from their identities. Random graphs are compared with a slow reference that picks the smallest
 * ready identity, and the remaining tests bound the allocations and fix the texts of errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx {
namespace {

using test::input_only;
using test::one_node;
using test::series;
using Code = EffectGraphErrorCode;
using Tag = EffectNodeTag;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const EffectNodeKind gain = EffectNodeKind::of(Tag::Gain);
const EffectNodeKind input = EffectNodeKind::of(Tag::Input);

// 1 + `nodes - 1` Gain nodes, each fed by the input; the connections are spread over them.
EffectGraphDocument wide(std::size_t nodes, std::size_t connections) {
    EffectGraphDocument d = input_only();
    // Identities equal indexes here. At least two nodes are needed, because the spreading below
    // divides by nodes - 1.
    for (std::uint32_t i = 1; i < nodes; ++i) d.add_node(i, gain);
    // Connection c goes to node 1 + c % (nodes - 1). With 64 nodes and 257 connections, nodes 1 to
    // 5 get five and the other 58 gain nodes four.
    for (std::size_t c = 0; c < connections; ++c) d.nodes[1 + c % (nodes - 1)].add_input(0, 1.0);
    return d;
}

// The second input makes the document invalid in itself. The node passed in can add a failure of
// its own, which shows which of the two is reported.
EffectGraphDocument two_inputs_then(const EffectNode& last) {
    EffectGraphDocument d = input_only();
    d.add_node(1, input);
    d.nodes.push_back(last);
    return d;
}

EffectGraphDocument gains(double g) {
    EffectGraphDocument d = series({gain});
    // Overwrites the gain of the connection that series made, so the document differs from a valid
    // one in this number alone.
    d.nodes[1].inputs[0].gain = g;
    return d;
}

// The capacity belongs to the node kind and the delay is the parameter with key 5, both in
// milliseconds. The capacity therefore bounds what the parameter may be.
EffectGraphDocument echo_delay(float capacity, double delay) {
    return one_node(EffectNodeKind::echo(capacity), 1, {{5, delay}});
}

// Input 10 feeds X (2) and Y (1); both feed O (5); optionally a free node Z (0).
EffectGraphDocument diamond(bool with_z) {
    // The document lists O, X, input, Y and then Z, as indexes 0 to 4. Y and X become ready
    // together after the input, and Y goes first because its identity 1 is below 2, which gives 2,
    // 3, 1, 0. Z waits for nothing and has identity 0, so it comes before all others.
    EffectGraphDocument d;
    d.schema = 1;
    d.add_node(5, gain).add_input(2, 1.0).add_input(1, 1.0);  // O
    d.add_node(2, gain).add_input(10, 1.0);                   // X
    d.add_node(10, input);
    d.add_node(1, gain).add_input(10, 1.0);  // Y
    if (with_z) d.add_node(0, gain);
    d.output = 5;
    return d;
}

EffectGraphDocument cycle_a_b() {
    EffectGraphDocument d = input_only();
    // A is also fed by the input, so the graph is connected and only the loop is wrong: each of
    // the two waits for the other and neither becomes ready.
    d.add_node(7, gain).add_input(3, 1.0).add_input(0, 1.0);  // A
    d.add_node(3, gain).add_input(7, 1.0);                    // B
    d.output = 7;
    return d;
}

EffectGraphDocument self_loop() {
    EffectGraphDocument d = series({gain});
    // The second connection names the node itself as source, the shortest possible cycle.
    d.nodes[1].add_input(1, 0.5);
    return d;
}

EffectGraphDocument duplicate_with_bad_capacity() {
    EffectGraphDocument d = input_only();
    // Identity 0 is already taken by the input, and the capacity is below 1 ms. Both are failures,
    // and the duplicate must be the one reported.
    d.add_node(0, EffectNodeKind::echo(0.5f)).add_input(0, 1.0);
    return d;
}

// One row of the table. Without a code the document must be valid and the text is not used; an
// empty order means that the order is not compared.
struct Case {
    const char* what;
    std::function<EffectGraphDocument()> make;
    std::optional<Code> code;                  // nothing: valid
    std::string text;                          // the display text of the failure
    std::vector<std::uint64_t> order = {};     // checked when not empty
};

const std::string unsupported = "unsupported effect graph schema";
const std::string limit = "effect graph exceeds its document/node/connection/history limit";
// The common start of messages with the code Invalid, so that the table gives just the reason.
std::string inv(const char* t) { return std::string("invalid effect graph: ") + t; }

TEST(EffectGraphValidate, DocumentsGiveTheirVariantAndExactMessage) {
    // Many limits are tried on both sides: 64 and 65 nodes, 256 and 257 connections, gain 4 and
    // 4.0000001. Other rows fix which failure wins: a node's own failure comes before the count of
    // inputs, and a key that no schema gives to the kind is Invalid, not UnsupportedSchema. The
    // texts are compared character by character, spacing included.
    const Case cases[] = {
        {"identity graph", [] { return input_only(); }, {}, "", {0}},
        {"schema 4", [] { return input_only(4); }, Code::UnsupportedSchema, unsupported},
        {"schema 19", [] { return input_only(19); }, Code::UnsupportedSchema, unsupported},
        {"schema 0", [] { return input_only(0); }, Code::UnsupportedSchema, unsupported},
        {"schemas 3, 5 and 18", [] { return input_only(3); }, {}, ""},
        {"schema 5", [] { return input_only(5); }, {}, ""},
        {"schema 18", [] { return input_only(18); }, {}, ""},
        {"echo id 14 at schema 1", [] { return one_node(EffectNodeKind::echo(500), 1, {{14, 1.0}}); },
         Code::UnsupportedSchema, unsupported},
        {"echo id 14 at schema 5", [] { return one_node(EffectNodeKind::echo(500), 5, {{14, 1.0}}); }, {}, ""},
        {"stereo image id 210 at schema 17",
         [] { return one_node(EffectNodeKind::of(Tag::StereoImage), 17, {{210, 100.0}}); }, Code::UnsupportedSchema,
         unsupported},
        {"stereo image id 210 at schema 18",
         [] { return one_node(EffectNodeKind::of(Tag::StereoImage), 18, {{210, 100.0}}); }, {}, ""},
        {"stereo image at schema 2", [] { return one_node(EffectNodeKind::of(Tag::StereoImage), 2, {{14, 1.5}}); }, {},
         ""},
        {"stereo image at schema 1", [] { return one_node(EffectNodeKind::of(Tag::StereoImage), 1); },
         Code::UnsupportedSchema, unsupported},
        {"compressor id 7 at schema 3", [] { return one_node(EffectNodeKind::of(Tag::Compressor), 3, {{7, 0.5}}); }, {},
         ""},
        {"compressor id 45 at schema 3", [] { return one_node(EffectNodeKind::of(Tag::Compressor), 3, {{45, 6}}); },
         Code::UnsupportedSchema, unsupported},
        {"envelope filter at schema 16", [] { return one_node(EffectNodeKind::of(Tag::EnvelopeFilter), 16); },
         Code::UnsupportedSchema, unsupported},
        {"foreign id counts with the kind's rule",
         [] { return one_node(EffectNodeKind::of(Tag::Gain), 1, {{210, 1.0}}); }, Code::Invalid,
         inv("parameter does not belong to node")},
        {"unknown tag", [] { return one_node(EffectNodeKind::of(static_cast<Tag>(35)), 18); },
         Code::UnsupportedSchema, unsupported},
        {"EQ shape 5", [] { return one_node(EffectNodeKind::eq_band(5), 18); }, Code::UnsupportedSchema, unsupported},
        {"drive curve 4", [] { return one_node(EffectNodeKind::drive(4), 18); }, Code::UnsupportedSchema, unsupported},
        {"expander mode 4", [] { return one_node(EffectNodeKind::expander(4), 18); }, Code::UnsupportedSchema,
         unsupported},
        {"no nodes", [] { return EffectGraphDocument{}; }, Code::LimitExceeded, limit},
        {"65 nodes", [] { return wide(65, 64); }, Code::LimitExceeded, limit},
        {"64 nodes", [] { return wide(64, 63); }, {}, ""},
        {"257 connections", [] { return wide(64, 257); }, Code::LimitExceeded, limit},
        {"256 connections", [] { return wide(64, 256); }, {}, ""},
        {"two inputs", [] { return two_inputs_then(EffectNode{2, gain, {}, {{0, 1.0}}}); }, Code::Invalid,
         inv("graph requires exactly one stereo input")},
        {"two inputs, then a node's own failure",
         [] { return two_inputs_then(EffectNode{2, gain, {{0, 9.0}}, {{0, 1.0}}}); }, Code::Invalid,
         inv("physical parameter outside domain")},
        {"no input", [] { return EffectGraphDocument{{EffectNode{0, gain, {}, {}}}, 1, 0}; }, Code::Invalid,
         inv("graph requires exactly one stereo input")},
        {"input with a connection", [] { return EffectGraphDocument{{EffectNode{0, input, {}, {{0, 1.0}}}}, 1, 0}; },
         Code::Invalid, inv("input node cannot receive connections")},
        {"input with a parameter", [] { return EffectGraphDocument{{EffectNode{0, input, {{0, 1.0}}, {}}}, 1, 0}; },
         Code::Invalid, inv("parameter does not belong to node")},
        {"echo capacity 0.5", [] { return series({EffectNodeKind::echo(0.5f)}); }, Code::Invalid,
         inv("echo capacity must be1..=5000ms")},
        {"echo capacity NaN", [] { return series({EffectNodeKind::echo(std::numeric_limits<float>::quiet_NaN())}); },
         Code::Invalid, inv("echo capacity must be1..=5000ms")},
        {"echo capacity infinite", [] { return series({EffectNodeKind::echo(std::numeric_limits<float>::infinity())}); },
         Code::Invalid, inv("echo capacity must be1..=5000ms")},
        {"echo capacity 5000.5", [] { return series({EffectNodeKind::echo(5000.5f)}); }, Code::Invalid,
         inv("echo capacity must be1..=5000ms")},
        {"echo capacity 1", [] { return series({EffectNodeKind::echo(1.0f)}); }, {}, ""},
        {"echo capacity 5000", [] { return series({EffectNodeKind::echo(5000.0f)}); }, {}, ""},
        {"echo delay 400 over capacity 300", [] { return echo_delay(300, 400); }, Code::Invalid,
         inv("physical parameter outside domain")},
        {"echo delay 300 at capacity 300", [] { return echo_delay(300, 300); }, {}, ""},
        {"phaser 1 stage", [] { return series({EffectNodeKind::phaser(1)}, 2); }, Code::Invalid,
         inv("phaser stages must be 2..=12")},
        {"phaser 13 stages", [] { return series({EffectNodeKind::phaser(13)}, 2); }, Code::Invalid,
         inv("phaser stages must be 2..=12")},
        {"phaser 2 and 12 stages", [] { return series({EffectNodeKind::phaser(2), EffectNodeKind::phaser(12)}, 2); }, {},
         ""},
        {"ping pong 0.5", [] { return one_node(EffectNodeKind::echo(500), 1, {{10, 0.5}}); }, Code::Invalid,
         inv("physical parameter outside domain")},
        {"ping pong 1", [] { return one_node(EffectNodeKind::echo(500), 1, {{10, 1.0}}); }, {}, ""},
        {"parameter NaN", [] { return one_node(gain, 1, {{0, nan}}); }, Code::Invalid,
         inv("physical parameter outside domain")},
        {"parameter infinite", [] { return one_node(EffectNodeKind::eq_band(0), 1, {{2, inf}}); }, Code::Invalid,
         inv("physical parameter outside domain")},
        {"parameter below minimum", [] { return one_node(EffectNodeKind::eq_band(0), 1, {{2, 19.999}}); },
         Code::Invalid, inv("physical parameter outside domain")},
        {"parameter at both bounds", [] { return one_node(EffectNodeKind::eq_band(0), 1, {{2, 20}, {3, 24}, {4, 0.1}}); },
         {}, ""},
        {"gain on a low-pass band", [] { return one_node(EffectNodeKind::eq_band(3), 1, {{3, 0.0}}); }, Code::Invalid,
         inv("parameter does not belong to node")},
        {"gain on a high shelf", [] { return one_node(EffectNodeKind::eq_band(2), 1, {{3, -2.4}}); }, {}, ""},
        {"gain 4", [] { return gains(4.0); }, {}, ""},
        {"gain -4", [] { return gains(-4.0); }, {}, ""},
        {"gain 4.0000001", [] { return gains(4.0000001); }, Code::Invalid, inv("connection gain outside-4..=4")},
        {"gain NaN", [] { return gains(nan); }, Code::Invalid, inv("connection gain outside-4..=4")},
        {"gain -inf", [] { return gains(-inf); }, Code::Invalid, inv("connection gain outside-4..=4")},
        {"unknown output", [] { return EffectGraphDocument{input_only().nodes, 1, 9}; }, Code::Invalid,
         inv("unknown output identity")},
        {"unknown source", [] { return EffectGraphDocument{{input_only().nodes[0], {1, gain, {}, {{4, 1.0}}}}, 1, 1}; },
         Code::Invalid, inv("unknown connection source")},
        {"connections are checked in order",
         [] { return EffectGraphDocument{{input_only().nodes[0], {1, gain, {}, {{4, 1.0}, {0, 5.0}}}}, 1, 1}; },
         Code::Invalid, inv("unknown connection source")},
        {"A and B feed each other", cycle_a_b, Code::Invalid, inv("graph contains a cycle")},
        {"self connection", self_loop, Code::Invalid, inv("graph contains a cycle")},
        {"input, Y, X, O", [] { return diamond(false); }, {}, "", {2, 3, 1, 0}},
        {"Z, input, Y, X, O", [] { return diamond(true); }, {}, "", {4, 2, 3, 1, 0}},
        {"output may be the input", [] { return EffectGraphDocument{series({gain}).nodes, 1, 0}; }, {}, "", {0, 1}},
        {"duplicate identity beats a bad capacity", duplicate_with_bad_capacity, Code::Invalid,
         inv("duplicate node identity")},
    };
    for (const Case& c : cases) {
        // Held in a variable so that it outlives the call, whatever the result may refer to.
        const EffectGraphDocument doc = c.make();
        const auto r = EffectGraph::validate(doc);
        if (!c.code) {
            // An assertion and not an expectation, because the order is read from the result next
            // and must not be touched after a failure. It ends the whole table at the first such
            // row.
            ASSERT_TRUE(r.has_value()) << c.what << ": " << message(r.error());
            if (!c.order.empty()) {
                EXPECT_EQ(r->order, c.order) << c.what;
            }
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().code, *c.code) << c.what;
            EXPECT_EQ(message(r.error()), c.text) << c.what;
        }
    }
}

TEST(EffectGraphValidate, ResolvesConnectionsToIndexesInInputOrder) {
    EffectGraphDocument d = diamond(false);
    // Node 0 is O, which now has X, Y and X again as sources.
    d.nodes[0].add_input(2, -0.5);  // a repeated source stays a separate entry
    const auto r = EffectGraph::validate(d);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->inputs.size(), 4u);
    // Identities 2 and 1 are found at indexes 1 and 3, so the sources become 1, 3, 1. The gains
    // 1.0 and -0.5 of the repeated source are not merged into 0.5.
    EXPECT_EQ(r->inputs[0], (std::vector<ResolvedInput>{{1, 1.0}, {3, 1.0}, {1, -0.5}}));
    EXPECT_EQ(r->inputs[1], (std::vector<ResolvedInput>{{2, 1.0}}));
    EXPECT_TRUE(r->inputs[2].empty());
    // The output identity 5 also becomes an index, here 0.
    EXPECT_EQ(r->output, 0u);
}

TEST(EffectGraphValidate, AllocatesOnlyItsResult) {
    // The largest document the limits allow, built before the counter starts. 63 of its 64 nodes
    // have connections, so the bound is 2 + 63 = 65 allocations, which leaves no room for working
    // memory on the heap.
    const EffectGraphDocument d = wide(64, 256);
    testing::AllocationCounter counter;
    const auto r = EffectGraph::validate(d);
    ASSERT_TRUE(r.has_value());
    // order, the outer input list and one list per node with inputs.
    EXPECT_LE(counter.allocations(), 2u + 63u);
}

// Smallest ready identity first, found the slow way.
std::vector<std::uint64_t> reference_order(const EffectGraphDocument& d) {
    const std::size_t n = d.nodes.size();
    std::vector<bool> done(n, false);
    std::vector<std::uint64_t> order;
    // An unknown identity gives n, which would be outside the done list. The function therefore
    // needs a document whose sources all exist, such as one that validation has accepted.
    auto index_of = [&](std::uint32_t identity) {
        for (std::size_t i = 0; i < n; ++i) {
            if (d.nodes[i].identity == identity) return i;
        }
        return n;
    };
    while (order.size() < n) {
        // Each round scans the whole list for nodes whose sources are all done and keeps the one
        // with the smallest identity, so the document's own order has no influence.
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < n; ++i) {
            if (done[i]) continue;
            const bool ready = std::all_of(d.nodes[i].inputs.begin(), d.nodes[i].inputs.end(),
                                           [&](const EffectConnection& c) { return done[index_of(c.source)]; });
            if (ready && (!best || d.nodes[i].identity < d.nodes[*best].identity)) best = i;
        }
        // If nothing is ready, the rest is caught in a cycle; stopping here returns a short order
        // instead of looping for ever.
        if (!best) break;
        done[*best] = true;
        order.push_back(*best);
    }
    return order;
}

TEST(EffectGraphValidate, RandomAcyclicGraphsGetTheSmallestIdentityFirstTopologicalOrder) {
    // The fixed seed repeats the same engine values on each run.
    std::mt19937_64 rng(20261216);
    for (int round = 0; round < 10000; ++round) {
        const std::size_t n = 1 + rng() % 64;
        // Nodes are created in a hidden topological rank; the document lists them shuffled.
        std::vector<std::uint32_t> identities;
        while (identities.size() < n) {
            // Odd rounds draw from the full 32-bit range and even rounds from 0 to 99, so sparse
            // and dense identities both occur. A hundred values are enough for at most 64 distinct
            // ones.
            const std::uint32_t id = round % 2 ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(rng() % 100);
            if (std::find(identities.begin(), identities.end(), id) == identities.end()) identities.push_back(id);
        }
        // The input may have any rank, so gain nodes without a path from it occur as well and must
        // still be placed in the order.
        const std::size_t input_rank = rng() % n;
        std::vector<EffectNode> ranked(n);
        std::size_t connections = 0;
        for (std::size_t r = 0; r < n; ++r) {
            ranked[r].identity = identities[r];
            ranked[r].kind = r == input_rank ? input : gain;
            // The input may not receive connections, and rank 0 has no earlier node to draw from:
            // the modulo by r below would divide by zero.
            if (r == input_rank || r == 0) continue;
            const std::size_t k = rng() % 5;
            // The cap of 256 in total keeps each document within the connection limit, so it has
            // to be accepted.
            for (std::size_t e = 0; e < k && connections < 256; ++e, ++connections) {
                // Sources come only from lower ranks, so no cycle can arise. The same source may
                // be drawn more than once.
                ranked[r].add_input(identities[rng() % r], 1.0);
            }
        }
        EffectGraphDocument d;
        d.schema = 1;
        d.nodes = ranked;
        // After this a node's index says nothing about its rank, so an order that merely followed
        // the document would fail.
        std::shuffle(d.nodes.begin(), d.nodes.end(), rng);
        d.output = identities[rng() % n];

        const auto g = EffectGraph::validate(d);
        ASSERT_TRUE(g.has_value()) << message(g.error());
        ASSERT_EQ(g->order.size(), n);
        // The value n marks a node that has not been seen. As the order has n entries, finding a
        // position below n for each node proves that none is missing or listed twice.
        std::vector<std::size_t> position(n, n);
        for (std::size_t p = 0; p < n; ++p) position[g->order[p]] = p;
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_LT(position[j], n);
            // Each source has to run before the node that reads it; otherwise the node would sum a
            // frame that is not computed yet.
            for (const ResolvedInput& in : g->inputs[j]) ASSERT_LT(position[in.source], position[j]);
        }
        // Many orders satisfy the checks above; this comparison demands the one that takes the
        // smallest ready identity each time.
        ASSERT_EQ(g->order, reference_order(d)) << "round " << round;
    }
}

TEST(EffectGraphError, DisplayTextsAreFixed) {
    using dsp::StorageError;
    // A storage failure gives the same text whether it arrives directly or wrapped in a memory
    // error; only an exceeded budget has a memory text of its own. The strings are matched
    // exactly, spacing included.
    const std::pair<EffectGraphError, std::string> cases[] = {
        {EffectGraphError::from_storage(StorageError::CapacityOverflow),
         "synthesis storage exceeds an addressable allocation layout"},
        {EffectGraphError::from_storage(StorageError::InvalidShape),
         "synthesis storage does not match a valid construction shape"},
        {EffectGraphError::from_memory(dsp::SynthesisMemoryError::limit_exceeded({1, 1}, {0, 0}, {0, 0})),
         "synthesis memory budget exceeded"},
        {EffectGraphError::from_memory(dsp::SynthesisMemoryError::from_layout(StorageError::CapacityOverflow)),
         "synthesis storage exceeds an addressable allocation layout"},
        {EffectGraphError::from_memory(dsp::SynthesisMemoryError::from_layout(StorageError::InvalidShape)),
         "synthesis storage does not match a valid construction shape"},
        {EffectGraphError::invalid("graph contains a cycle"), "invalid effect graph: graph contains a cycle"},
        {EffectGraphError::of(Code::LimitExceeded), limit},
        {EffectGraphError::of(Code::UnsupportedSchema), unsupported},
        {EffectGraphError::of(Code::SampleRate), "effect graph sample rate must be finite8..=384kHz"},
        {EffectGraphError::of(Code::UnequalStereoLengths), "effect block has unequal stereo lengths"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

}  // namespace
}  // namespace velmora::fx
