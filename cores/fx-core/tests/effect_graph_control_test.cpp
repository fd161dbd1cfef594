// Parameter changes of a running graph: targets by identity and key, smoothing toward them,
// the structure test of a control message and its all-or-nothing application.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"

namespace velmora::fx {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Input → gain (1) → echo (2) → EQ band (3) → stereo bus (4), output 4.
EffectGraphDocument chain() {
    // Node identities here equal their positions, so the number given to set_parameter and the
    // index into rt.nodes mean the same node in the tests below.
    return test::series({EffectNodeKind::of(EffectNodeTag::Gain), EffectNodeKind::echo(500.0f),
                         EffectNodeKind::eq_band(0), EffectNodeKind::of(EffectNodeTag::StereoBus)});
}

// Folds the bit pattern of each target into one word, in node and record order. XOR and
// multiplication by an odd number can both be undone modulo 2^64, so a change to a single target
// always changes the result.
std::uint64_t target_hash(const EffectGraphRuntime& rt) {
    std::uint64_t h = 1469598103934665603ull;
    for (const RuntimeNode& n : rt.nodes)
        for (const RuntimeParameter& p : n.parameters) h = (h ^ std::bit_cast<std::uint64_t>(p.target)) * 1099511628211ull;
    return h;
}

TEST(EffectGraphControl, SetParameterClampsRoundsAndRefuses) {
    EffectGraphRuntime rt = test::runtime_of(chain());
    RuntimeParameter& level = rt.nodes[1].parameters[0];  // gain level 0..4
    const double before = level.target;
    // Infinities are refused, not clamped to the nearer bound as the finite 9.0 is below, and a
    // refusal leaves the old target in place.
    for (const double bad : {nan, inf, -inf}) {
        EXPECT_FALSE(rt.set_parameter(1, 0, bad));
        EXPECT_FALSE(rt.preflight_parameter(1, 0, bad).has_value());
        EXPECT_EQ(level.target, before);
    }
    // Out of range but finite: 9.0 is accepted and stored as the maximum, 4.0.
    EXPECT_TRUE(rt.set_parameter(1, 0, 9.0));
    EXPECT_EQ(level.target, 4.0);
    EXPECT_EQ(rt.preflight_parameter(1, 0, -1.0), 0.0);
    EXPECT_EQ(level.target, 4.0);  // preflight changes nothing
    EXPECT_FALSE(rt.set_parameter(77, 0, 1.0));  // no such node
    EXPECT_FALSE(rt.set_parameter(1, 99, 1.0));  // no such key
    EXPECT_FALSE(rt.preflight_parameter(1, 99, 1.0).has_value());

    // A discrete record over ±10 rounds halves away from zero.
    level.minimum = -10.0;
    level.maximum = 10.0;
    // Flag 1 makes the record discrete, so values are rounded to whole numbers from here on.
    level.flags = 1;
    // Rounding halves to even would give 2 and -2 for the first two inputs, and rounding halves up
    // would give -2 for the second, so the pair pins down the rule.
    for (const auto& [in, out] : {std::pair{2.5, 3.0}, {-2.5, -3.0}, {2.4999, 2.0}}) {
        EXPECT_EQ(rt.preflight_parameter(1, 0, in), out);
        EXPECT_TRUE(rt.set_parameter(1, 0, in));
        EXPECT_EQ(level.target, out);
    }

    // Of two records with the same key, the first takes the value.
    RuntimeParameter twin = rt.nodes[1].parameters[0];
    twin.target = 0.25;
    // The push may reallocate the vector and leave the reference level dangling, so the checks
    // after it go through the index.
    rt.nodes[1].parameters.push_back(twin);
    // The twin was copied after the flag was set, so both records are discrete and 1.5 becomes 2.0
    // in the first one.
    EXPECT_TRUE(rt.set_parameter(1, 0, 1.5));
    EXPECT_EQ(rt.nodes[1].parameters[0].target, 2.0);
    EXPECT_EQ(rt.nodes[1].parameters[1].target, 0.25);
}

TEST(EffectGraphControl, SmoothingReachesTheTarget) {
    EffectGraphRuntime rt = test::runtime_of(chain());
    // The echo's delay has no smoothing: the next frame holds the target.
    ASSERT_TRUE(rt.set_parameter(2, 5, 120.0));
    (void)rt.process_frame(0.0f, 0.0f);
    EXPECT_EQ(rt.nodes[2].parameters[0].current, 120.0);

    // The gain's 10 ms at 48 kHz cover 1 − (1 − c)^n of the step after n frames.
    const double c = -std::expm1(-1.0 / 480.0);
    // Compared exactly: the stored coefficient has to equal 1 − e^(−1/480), about 0.002081, to the
    // last bit. The 480 is 10 ms times 48 frames per ms.
    EXPECT_EQ(rt.nodes[1].parameters[0].coefficient, c);
    ASSERT_TRUE(rt.set_parameter(1, 0, 2.0));  // from 1
    for (int n = 1; n <= 2000; ++n) {
        (void)rt.process_frame(0.0f, 0.0f);
        // Since (1 − c)^480 is 1/e, the level stands near 1.632 after 480 frames and near 1.984
        // after 2000. The first frame shows that smoothing starts at once.
        if (n == 1 || n == 480 || n == 2000) {
            EXPECT_NEAR(rt.nodes[1].parameters[0].current - 1.0, 1.0 - std::pow(1.0 - c, n), 1e-12) << n;
        }
    }
}

TEST(EffectGraphControl, ASettledNodeWakesOnANewTarget) {
    EffectGraphRuntime rt = test::runtime_of(chain());
    // A second graph gets the same input but no parameter change, so a difference in node 1's
    // frame can come only from the new target.
    EffectGraphRuntime same = test::runtime_of(chain());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rt.process_frame(0.25f, -0.5f), same.process_frame(0.25f, -0.5f)) << i;
    for (const RuntimeNode& node : rt.nodes) EXPECT_TRUE(node.settled) << node.identity;

    // The gain glides from 1 toward 2 from the next frame on, and settles again once the step
    // no longer moves it.
    ASSERT_TRUE(rt.set_parameter(1, 0, 2.0));
    // set_parameter itself clears the flag, before another frame runs, and does so for the
    // addressed node alone.
    EXPECT_FALSE(rt.nodes[1].settled);
    EXPECT_TRUE(rt.nodes[2].settled);
    (void)rt.process_frame(0.25f, -0.5f);
    (void)same.process_frame(0.25f, -0.5f);
    EXPECT_NE(rt.frames[1], same.frames[1]);
    EXPECT_GT(rt.nodes[1].parameters[0].current, 1.0);
    int frames = 1;
    // The distance to the target shrinks by a factor e in 480 frames. Near 5e-14 the step is lost
    // in rounding, after roughly 15,000 frames, so the bound only keeps a failing glide from
    // looping forever.
    while (!rt.nodes[1].settled && frames < 200'000) {
        (void)rt.process_frame(0.0f, 0.0f);
        ++frames;
    }
    EXPECT_TRUE(rt.nodes[1].settled) << frames;
    const double resting = rt.nodes[1].parameters[0].current;
    // A tolerance is needed because the glide can come to rest just short of 2.0, where a further
    // step rounds to nothing.
    EXPECT_NEAR(resting, 2.0, 1e-12);
    (void)rt.process_frame(0.0f, 0.0f);
    EXPECT_EQ(rt.nodes[1].parameters[0].current, resting);

    // A change the EQ band's processor must see is handed on at the next frame.
    ASSERT_TRUE(rt.set_parameter(3, 3, 6.0));
    (void)rt.process_frame(0.0f, 0.0f);
    // One frame covers a small part of the way to 6.0, so the node has to stay awake.
    EXPECT_FALSE(rt.nodes[3].settled);
    EXPECT_GT(rt.nodes[3].parameters[1].current, 0.0);
}

// A step adds coefficient × (target − current): 0.25, then 0.25 + 0.1875 = 0.4375, then 0.4375 +
// 0.140625 = 0.578125. These values are exact in binary, which allows the plain equality checks.
TEST(EffectGraphControl, StepValuesAdvancesEveryRecordInOrder) {
    std::vector<RuntimeParameter> list(13);
    for (RuntimeParameter& p : list) {
        p.current = 0.0;
        p.target = 1.0;
        p.coefficient = 0.25;
    }
    // With a coefficient of 1 the last record lands on its target in the first step, which shows
    // that it does not share its neighbour's coefficient.
    list[12].coefficient = 1.0;
    for (const double expected : {0.25, 0.4375, 0.578125}) {
        const auto v = RuntimeParameter::step_values<13>(list);
        EXPECT_EQ(v[0], expected);
        EXPECT_EQ(v[11], expected);
        EXPECT_EQ(v[12], 1.0);
    }
}

TEST(EffectGraphControl, MatchesDocumentComparesStructureOnly) {
    const EffectGraphDocument d = chain();
    const EffectGraphRuntime rt = test::runtime_of(d);
    EXPECT_TRUE(rt.matches_document(d));

    EffectGraphDocument value = d;
    // A parameter value is not structure, so a document that differs in it alone still matches.
    value.nodes[1].set_parameter(0, 3.0);
    EXPECT_TRUE(rt.matches_document(value));

    EffectGraphDocument gain = d;
    // Even the next double above 1.0 counts as another connection gain, so the comparison has no
    // tolerance.
    gain.nodes[2].inputs[0].gain = std::nextafter(1.0, 2.0);
    EffectGraphDocument identity = d;
    identity.nodes[3].identity = 30;
    // The input that reads the renamed node is renamed with it, so the copy stays consistent and
    // differs by identity, not by a broken link.
    identity.nodes[4].inputs[0].source = 30;
    EffectGraphDocument capacity = d;
    capacity.nodes[2].kind = EffectNodeKind::echo(501.0f);
    EffectGraphDocument shape = d;
    shape.nodes[3].kind = EffectNodeKind::eq_band(1);
    EffectGraphDocument schema = d;
    schema.schema = 17;
    EffectGraphDocument output = d;
    output.output = 3;
    for (const EffectGraphDocument* other : {&gain, &identity, &capacity, &shape, &schema, &output})
        EXPECT_FALSE(rt.matches_document(*other));
}

TEST(EffectGraphControl, StereoBusUpdatesOnlyOnAnF32Change) {
    EffectGraphRuntime rt = test::runtime_of(chain());
    const StereoBus& bus = *std::get<std::unique_ptr<StereoBus>>(rt.nodes[4].processor);
    const double threshold = rt.nodes[4].parameters[1].target;  // -20, no smoothing
    // Doubles near 20 lie about 3.6e-15 apart but floats about 1.9e-6, so this target differs as a
    // double and is the same number once narrowed to float.
    ASSERT_TRUE(rt.set_parameter(4, 16, threshold + 1e-12));
    for (int i = 0; i < 4; ++i) (void)rt.process_frame(0.1f, 0.1f);
    EXPECT_EQ(bus.updates, 0u);
    ASSERT_TRUE(rt.set_parameter(4, 16, -12.0));
    for (int i = 0; i < 4; ++i) (void)rt.process_frame(0.1f, 0.1f);
    // Four frames ran with the new threshold but it was taken over once. Without smoothing it
    // arrives in a single step, and later frames find nothing changed.
    EXPECT_EQ(bus.updates, 1u);
}

TEST(EffectGraphControl, AMessageAppliesAllOrNothing) {
    EffectGraphRuntime rt = test::runtime_of(chain());
    std::vector<ParameterChange> changes;
    // Nineteen valid changes come before the bad one, so applying them one by one until the
    // failure would show up in the hash.
    for (int i = 0; i < 19; ++i) changes.push_back({1, 0, 0.1 * i});
    changes.push_back({3, 250, 1.0});  // the EQ band has no key 250
    const std::uint64_t before = target_hash(rt);
    EXPECT_FALSE(rt.apply_changes(changes));
    EXPECT_EQ(target_hash(rt), before);
    changes.back() = {3, 3, 6.0};
    EXPECT_TRUE(rt.apply_changes(changes));
    // Changes to the same record apply in order and the last one stays, here i = 18. The expected
    // value repeats the product so that both sides round alike.
    EXPECT_EQ(rt.nodes[1].parameters[0].target, 0.1 * 18);
    EXPECT_EQ(rt.nodes[3].parameters[1].target, 6.0);
}

TEST(EffectGraphControl, TempoFollowsTheHandOver) {
    EffectGraphRuntime old = test::runtime_of(chain());
    EffectGraphRuntime next = test::runtime_of(chain());
    // Shows that the new graph starts at 120, so the 93.5 below must come from the old one.
    EXPECT_EQ(next.tempo, 120.0);
    old.set_tempo(93.5);
    ASSERT_TRUE(EffectGraphRuntime::hand_over_state(next, old));
    EXPECT_EQ(next.tempo, 93.5);
}

}  // namespace
}  // namespace velmora::fx
