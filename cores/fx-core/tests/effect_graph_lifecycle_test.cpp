// History sizing before a build, reset, the idle test and the state hand-over to a replacement.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "support/fx_probe.hpp"

namespace velmora::fx {
namespace {

// Wraps a kind in an otherwise default node. The history sizes tested below are worked out from a
// bare node list, without connections or a document.
EffectNode node_of(EffectNodeKind kind) {
    EffectNode n;
    n.kind = kind;
    return n;
}

// A row gives either the expected byte total or an error code. The total begins at start, so a
// list without history returns start itself (7 gives 7). An echo takes 8 bytes per kept frame plus
// 32: at 8 kHz, 1 ms is 8 frames, but 12 are kept, and 12 × 8 + 32 = 128.
TEST(EffectGraphHistoryBytes, TableOfNodeLists) {
    // At 384 kHz, 5 s are 1,920,000 frames or 15,360,032 bytes. Two such echoes fit, while five,
    // at 76,800,160 bytes, exceed the limit.
    const EffectNode echo_5s = node_of(EffectNodeKind::echo(5000.0f));
    const struct Case {
        std::string name;
        std::vector<EffectNode> nodes;
        float rate;
        // Bytes already counted before this list. A start near the 64-bit maximum has to be
        // reported as LimitExceeded, since a wrapped sum would look small and pass.
        std::uint64_t start;
        std::optional<std::uint64_t> bytes;  // nullopt: the error below
        // The default serves the sample rate rows at the top. Rows that fail for another reason
        // name their own code.
        EffectGraphErrorCode error = EffectGraphErrorCode::SampleRate;
        std::string text = {};
    } cases[] = {
        {"below 8 kHz", {}, 7999.0f, 0, std::nullopt},
        {"above 384 kHz", {}, 384001.0f, 0, std::nullopt},
        {"not finite", {}, std::numeric_limits<float>::quiet_NaN(), 0, std::nullopt},
        {"8 kHz passes", {}, 8000.0f, 7, 7},
        {"384 kHz passes", {}, 384000.0f, 0, 0},
        {"two 5000 ms echoes at 384 kHz", {echo_5s, echo_5s}, 384000.0f, 0, 2 * (1'920'000ull * 8 + 32)},
        {"five of them pass the limit", {echo_5s, echo_5s, echo_5s, echo_5s, echo_5s}, 384000.0f, 0, std::nullopt,
         EffectGraphErrorCode::LimitExceeded},
        {"an overflowing start", {node_of(EffectNodeKind::echo(1.0f))}, 48000.0f,
         std::numeric_limits<std::uint64_t>::max() - 10, std::nullopt, EffectGraphErrorCode::LimitExceeded},
        {"a 1 ms echo at 8 kHz keeps 12 frames", {node_of(EffectNodeKind::echo(1.0f))}, 8000.0f, 0, 128},
        {"a chorus at 48 kHz", {node_of(EffectNodeKind::of(EffectNodeTag::Chorus))}, 48000.0f, 0, 2880 * 8 + 64},
        {"a 12-stage phaser", {node_of(EffectNodeKind::phaser(12))}, 48000.0f, 0, 12 * 32},
        {"a 13-stage phaser", {node_of(EffectNodeKind::phaser(13))}, 48000.0f, 0, std::nullopt,
         EffectGraphErrorCode::Storage, "synthesis storage does not match a valid construction shape"},
        {"a plate at 48 kHz", {node_of(EffectNodeKind::of(EffectNodeTag::PlateReverb))}, 48000.0f, 0,
         DattorroReverb::create(48000.0f)->total.bytes},
        {"stateless kinds", {node_of(EffectNodeKind::of(EffectNodeTag::Gain)), node_of(EffectNodeKind::eq_band(1))},
         48000.0f, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = EffectGraph::history_bytes(c.nodes, c.rate, c.start);
        if (c.bytes) {
            ASSERT_TRUE(result.has_value()) << message(result.error());
            EXPECT_EQ(*result, *c.bytes);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, c.error);
            // The message is compared only in rows that give one. For the others the code is
            // enough.
            if (!c.text.empty()) {
                EXPECT_EQ(message(result.error()), c.text);
            }
        }
    }
}

// Input → gain → EQ → echo → plate → compressor → chorus → phaser → stereo image → output, with
// a second path from the input straight to the output.
EffectGraphDocument busy_document(double gain = 0.8, double decay = 0.8) {
    // Node positions matter to the tests below: gain 1, EQ 2, echo 3, plate 4, and so on through a
    // drive at 9 to the output at 10.
    EffectGraphDocument d = test::series({EffectNodeKind::of(EffectNodeTag::Gain), EffectNodeKind::eq_band(0),
                                          EffectNodeKind::echo(400.0f), EffectNodeKind::of(EffectNodeTag::PlateReverb),
                                          EffectNodeKind::of(EffectNodeTag::Compressor), EffectNodeKind::of(EffectNodeTag::Chorus),
                                          EffectNodeKind::phaser(6), EffectNodeKind::of(EffectNodeTag::StereoImage),
                                          EffectNodeKind::drive(1), EffectNodeKind::of(EffectNodeTag::Output)});
    d.nodes[1].set_parameter(0, gain);
    d.nodes[2].set_parameter(3, 6.0);
    d.nodes[3].set_parameter(5, 40.0);
    d.nodes[4].set_parameter(11, decay);
    // This becomes the output's second input, so its alignment slot is index 1 in the tests that
    // set up rings by hand.
    d.nodes[10].add_input(0, 0.5);
    return d;
}

// Feeds the samples from from up to but not including to, with the right channel at −0.5 times the
// left so that the two channels differ. The runtime keeps its state between calls, so adjoining
// ranges make one continuous run.
std::vector<StereoFrame> run(EffectGraphRuntime& rt, const std::vector<double>& signal, std::size_t from, std::size_t to) {
    std::vector<StereoFrame> out;
    for (std::size_t i = from; i < to; ++i)
        out.push_back(rt.process_frame(static_cast<float>(signal[i]), static_cast<float>(-0.5 * signal[i])));
    return out;
}

TEST(EffectGraphReset, ReturnsToTheBuiltSilence) {
    const std::vector<double> noise = probe::noise(6000, 3, 0.5);
    EffectGraphRuntime rt = test::runtime_of(busy_document());
    // One alignment slot for each of the output's two inputs, with a five-frame ring on the dry
    // one, so that reset has a delay line to clear besides the processors.
    rt.nodes[10].alignment.resize(2);
    rt.nodes[10].alignment[1].ring.assign(5, StereoFrame{});
    EXPECT_TRUE(rt.is_idle());
    run(rt, noise, 0, 3000);
    // Without this check the test could pass on a graph that had never taken up the signal.
    EXPECT_FALSE(rt.is_idle());
    rt.reset();
    EXPECT_TRUE(rt.is_idle());
    for (const StereoFrame& f : rt.frames) EXPECT_EQ(f, (StereoFrame{0, 0}));
    // The ring's count of nonzero frames and its position must go back together with its contents,
    // or the graph would not read as idle and would resume in the middle of the ring.
    EXPECT_EQ(rt.nodes[10].alignment[1].nonzero, 0u);
    EXPECT_EQ(rt.nodes[10].alignment[1].position, 0u);
    // Afterwards it sounds like a fresh graph with the same parameter state.
    EffectGraphRuntime fresh = test::runtime_of(busy_document());
    // The fresh graph has no ring of its own. It gets a copy of the cleared one, since otherwise
    // its dry path would arrive five frames earlier and the outputs would differ.
    fresh.nodes[10].alignment = rt.nodes[10].alignment;
    EXPECT_EQ(run(rt, noise, 3000, 6000), run(fresh, noise, 3000, 6000));
}

TEST(EffectGraphHandOver, RefusesAnotherRate) {
    EffectGraphRuntime a = test::runtime_of(busy_document(), 48000.0f);
    EffectGraphRuntime b = test::runtime_of(busy_document(), 44100.0f);
    EXPECT_FALSE(EffectGraphRuntime::can_hand_over_state(b, a));
    // Remembers which echo object b owns, so the check after the refused hand-over can show that
    // nothing was exchanged.
    auto* before = std::get<std::unique_ptr<EchoProcessor>>(b.nodes[3].processor).get();
    EXPECT_FALSE(EffectGraphRuntime::hand_over_state(b, a));
    EXPECT_EQ(std::get<std::unique_ptr<EchoProcessor>>(b.nodes[3].processor).get(), before);
    // A graph without nodes takes any state of the same rate.
    EffectGraphRuntime empty;
    // The rate is set by hand because this runtime is not built from a document, and the rate has
    // to match for the state to be accepted.
    empty.sample_rate = 48000.0f;
    EXPECT_TRUE(EffectGraphRuntime::can_hand_over_state(empty, a));
}

TEST(EffectGraphHandOver, ParameterOnlyReplacementContinuesEveryTailExactly) {
    const std::vector<double> noise = probe::noise(20000, 11, 0.5);
    constexpr std::size_t cut = 7000;
    // The uninterrupted run: the same targets are set at the cut.
    EffectGraphRuntime whole = test::runtime_of(busy_document());
    std::vector<StereoFrame> expected = run(whole, noise, 0, cut);
    // The values match those given to busy_document for the replacement below, 0.3 for the gain
    // and 0.5 for the decay.
    ASSERT_TRUE(whole.set_parameter(1, whole.nodes[1].parameters[0].key, 0.3));
    ASSERT_TRUE(whole.set_parameter(4, whole.nodes[4].parameters[0].key, 0.5));
    const auto rest = run(whole, noise, cut, noise.size());
    expected.insert(expected.end(), rest.begin(), rest.end());

    EffectGraphRuntime old = test::runtime_of(busy_document());
    std::vector<StereoFrame> got = run(old, noise, 0, cut);
    // Set after the old graph's frames are taken, and different from the default of 120, so that
    // finding it in the new graph proves it was carried over.
    old.tempo = 97.0;
    EffectGraphRuntime next = test::runtime_of(busy_document(0.3, 0.5));
    ASSERT_TRUE(EffectGraphRuntime::hand_over_state(next, old));
    EXPECT_EQ(next.tempo, 97.0);
    // The old runtime leaves with the fresh processors.
    EXPECT_TRUE(old.is_idle());
    const auto after = run(next, noise, cut, noise.size());
    got.insert(got.end(), after.begin(), after.end());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The match has to be exact. Comparing the difference with zero makes a failure show its
        // size, and the assertion stops at the first bad frame instead of listing thousands.
        ASSERT_EQ(got[i][0] - expected[i][0], 0.0f) << "frame " << i;
        ASSERT_EQ(got[i][1] - expected[i][1], 0.0f) << "frame " << i;
    }
}

TEST(EffectGraphHandOver, NodesOfAnotherShapeStartFresh) {
    const std::vector<double> noise = probe::noise(3000, 5, 0.5);
    EffectGraphRuntime old = test::runtime_of(busy_document());
    run(old, noise, 0, noise.size());
    EffectGraphDocument changed = busy_document();
    // Node 3 had 400 ms in the old graph, so its delay memory does not fit the new one.
    changed.nodes[3].kind = EffectNodeKind::echo(800.0f);  // another capacity
    changed.nodes[2].kind = EffectNodeKind::eq_band(1);     // another shape
    EffectGraphRuntime next = test::runtime_of(changed);
    // Processors change hands as whole objects, so an address taken before the hand-over tells
    // afterwards whose processor a node holds.
    auto* fresh_echo = std::get<std::unique_ptr<EchoProcessor>>(next.nodes[3].processor).get();
    auto* old_plate = std::get<std::unique_ptr<PlateReverbProcessor>>(old.nodes[4].processor).get();
    // A changed processor does not refuse the hand-over. It succeeds, and nodes 2 and 3 keep their
    // new processors while the plate is taken from the old graph.
    ASSERT_TRUE(EffectGraphRuntime::hand_over_state(next, old));
    EXPECT_EQ(std::get<std::unique_ptr<EchoProcessor>>(next.nodes[3].processor).get(), fresh_echo);
    // The old EQ has run on noise, so a zero state here shows that its memory did not come along
    // with the hand-over.
    EXPECT_TRUE(std::get<std::unique_ptr<EqBand>>(next.nodes[2].processor)->state.is_zero());
    EXPECT_EQ(std::get<std::unique_ptr<PlateReverbProcessor>>(next.nodes[4].processor).get(), old_plate);
}

// The family code and flag every kind records, and the lookahead an expander's layout carries.
TEST(EffectGraphHandOver, StateLayoutCodes) {
    using T = EffectNodeTag;
    // The flag separates kinds that share a code: Room and AcousticRoom are both 12, Tremolo and
    // StereoMotion both 15. For the EQ band and the drive it carries the number given when the
    // kind was made.
    const struct {
        EffectNodeKind kind;
        std::uint8_t code, flag;
    } cases[] = {
        {EffectNodeKind::of(T::Gain), 0, 0},           {EffectNodeKind::of(T::StereoImage), 1, 0},
        {EffectNodeKind::of(T::StereoBus), 2, 0},      {EffectNodeKind::of(T::Compressor), 3, 0},
        {EffectNodeKind::eq_band(2), 4, 2},            {EffectNodeKind::drive(3), 5, 3},
        {EffectNodeKind::of(T::Chorus), 6, 0},         {EffectNodeKind::phaser(4), 7, 0},
        {EffectNodeKind::echo(100.0f), 8, 0},          {EffectNodeKind::of(T::PlateReverb), 9, 0},
        {EffectNodeKind::of(T::StereoDelay), 10, 0},   {EffectNodeKind::of(T::PatternDelay), 11, 0},
        {EffectNodeKind::of(T::Room), 12, 0},          {EffectNodeKind::of(T::AcousticRoom), 12, 1},
        {EffectNodeKind::of(T::DeEsser), 13, 0},       {EffectNodeKind::of(T::TransientShaper), 14, 0},
        {EffectNodeKind::of(T::Tremolo), 15, 0},       {EffectNodeKind::of(T::StereoMotion), 15, 1},
        {EffectNodeKind::of(T::Flanger), 16, 0},       {EffectNodeKind::of(T::StereoChorus), 17, 0},
        {EffectNodeKind::of(T::Saturation), 18, 0},    {EffectNodeKind::of(T::HarmonicDrive), 19, 0},
        {EffectNodeKind::of(T::Resonance), 20, 0},     {EffectNodeKind::of(T::Octave), 21, 0},
        {EffectNodeKind::of(T::StereoDetune), 22, 0},  {EffectNodeKind::of(T::HarmonicTremolo), 23, 0},
        {EffectNodeKind::of(T::EnvelopeFilter), 24, 0}, {EffectNodeKind::of(T::Limiter), 25, 0},
        {EffectNodeKind::of(T::DynamicEq), 26, 0},     {EffectNodeKind::of(T::Multiband), 27, 0},
        {EffectNodeKind::expander(2), 28, 0},          {EffectNodeKind::of(T::RotarySpeaker), 29, 0},
        {EffectNodeKind::of(T::StereoPhaser), 30, 0},
    };
    for (const auto& c : cases) {
        const EffectGraphRuntime rt = test::runtime_of(test::one_node(c.kind, 18));
        ASSERT_EQ(rt.nodes.size(), 2u);
        // Node 0 is the graph's input. It has the same code as a gain, so code 0 alone does not
        // identify a gain.
        EXPECT_EQ(rt.nodes[0].state_layout.code, 0);
        EXPECT_EQ(rt.nodes[1].state_layout.code, c.code) << "kind " << static_cast<int>(c.kind.tag);
        EXPECT_EQ(rt.nodes[1].state_layout.flag, c.flag) << "kind " << static_cast<int>(c.kind.tag);
    }
    // Returns the layout by value, because the runtime it is read from is gone when the lambda
    // ends.
    const auto lookahead = [](std::uint8_t mode) {
        const EffectGraphRuntime rt = test::runtime_of(test::one_node(EffectNodeKind::expander(mode), 18));
        return rt.nodes[1].state_layout;
    };
    EXPECT_EQ(lookahead(0).numbers[4], 0u);
    EXPECT_EQ(lookahead(3).numbers[4], 480u);
    // The code and flag are the same for both modes, so the difference must come from the layout's
    // numbers.
    EXPECT_NE(lookahead(1), lookahead(2));
}

TEST(EffectGraphHandOver, RingsMoveByIdentityAndLength) {
    EffectGraphRuntime old = test::runtime_of(busy_document());
    EffectGraphRuntime next = test::runtime_of(busy_document());
    // Both graphs get the same four-frame ring on the same slot with the same source, so identity
    // and length agree and the ring may move.
    for (EffectGraphRuntime* rt : {&old, &next}) {
        rt->nodes[10].alignment.resize(2);
        rt->nodes[10].alignment[1].ring.assign(4, StereoFrame{});
        rt->nodes[10].alignment[1].source_identity = 0;
    }
    old.nodes[10].alignment[1].ring[2] = {1, 1};
    // Kept in step with the ring by hand: the line above writes one nonzero frame directly,
    // without the processing that would count it.
    old.nodes[10].alignment[1].nonzero = 1;
    ASSERT_TRUE(EffectGraphRuntime::hand_over_state(next, old));
    EXPECT_EQ(next.nodes[10].alignment[1].nonzero, 1u);
    // The old graph is left with the silent ring of the new one, so the two were exchanged, not
    // copied.
    EXPECT_EQ(old.nodes[10].alignment[1].nonzero, 0u);

    // A changed parameter row refuses the whole replacement.
    EffectGraphRuntime other = test::runtime_of(busy_document());
    // The document is the same and just one bound of one record differs. Unlike a changed
    // processor, which merely starts its node fresh, this stops the hand-over for the whole graph.
    other.nodes[1].parameters[0].maximum = 2.0;
    EXPECT_FALSE(EffectGraphRuntime::can_hand_over_state(other, next));
}

}  // namespace
}  // namespace velmora::fx
