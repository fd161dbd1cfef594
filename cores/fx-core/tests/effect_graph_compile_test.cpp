// From a document to processed audio: the plan's rate specialisation and storage, compilation,
// the counted allocations and end-to-end runs against the processors called directly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "support/fx_probe.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx {
namespace {

// ADD_FAILURE is used because the ASSERT macros return void and can't sit in a function that
// returns a value. A refused build is therefore recorded with its message and an empty plan goes
// back to the caller.
EffectGraphPlan plan_of(const EffectGraphDocument& d, float rate) {
    auto plan = EffectGraph::build(d, rate);
    if (!plan) ADD_FAILURE() << message(plan.error());
    return plan ? std::move(*plan) : EffectGraphPlan{};
}

TEST(EffectGraphBuild, RateSpecialisationAndStorage) {
    // Node 0 is the input, so the node under test sits at index 1. Parameter 2 asks for 30 kHz.
    // The expected 21600 is 0.45 × 48000, while the same factor at 96 kHz gives 43200, which
    // leaves 30000 as it is.
    const auto eq_frequency = [](float rate) {
        return plan_of(test::one_node(EffectNodeKind::eq_band(0), 18, {{2, 30000.0}}), rate).layouts[1].parameters[0].value;
    };
    // Lengths are in samples, cast to double so that every case fits one table. 300 ms at 48 kHz
    // is 14400 + 4 = 14404. The same sum for 1 ms at 8 kHz gives 12, yet 16 is expected, so very
    // short echoes do not follow it.
    const auto history = [](EffectNodeKind kind, float rate) {
        return static_cast<double>(plan_of(test::one_node(kind, 18), rate).layouts[1].processor.history_length);
    };
    const auto resonance = [](float rate) {
        const auto d = *StudioEffectDescriptor::prepare(EffectNodeKind::of(EffectNodeTag::Resonance), rate);
        // The explicit casts are needed: brace initialisation rejects an integer variable
        // narrowing to double.
        struct {
            double decimation, analysis_rate, analysis_block;
        } g{static_cast<double>(d.decimation), d.analysis_rate, static_cast<double>(d.analysis_block)};
        return g;
    };
    // Each case holds a callable, so nothing is built until the loop below calls it. The [&]
    // lambdas refer to the helpers above, which must stay in scope until that loop ends.
    const struct {
        std::string name;
        std::function<double()> got;
        double expected;
    } cases[] = {
        {"EQ 30 kHz at 48 kHz", [&] { return eq_frequency(48000.0f); }, 21600.0},
        {"EQ 30 kHz at 96 kHz", [&] { return eq_frequency(96000.0f); }, 30000.0},
        {"echo 1 ms at 8 kHz", [&] { return history(EffectNodeKind::echo(1.0f), 8000.0f); }, 16.0},
        {"echo 300 ms at 48 kHz", [&] { return history(EffectNodeKind::echo(300.0f), 48000.0f); }, 14404.0},
        {"echo delay 0 is one sample",
         [] { return plan_of(test::one_node(EffectNodeKind::echo(300.0f), 18, {{5, 0.0}}), 48000.0f).layouts[1].parameters[0].value; },
         1000.0 / 48000.0},
        {"chorus at 44.1 kHz", [&] { return history(EffectNodeKind::of(EffectNodeTag::Chorus), 44100.0f); }, 2654.0},
        {"resonance block at 8 kHz", [&] { return resonance(8000.0f).analysis_block; }, 256.0},
        {"resonance block at 48 kHz", [&] { return resonance(48000.0f).analysis_block; }, 2048.0},
        {"resonance decimation at 48 kHz", [&] { return resonance(48000.0f).decimation; }, 1.0},
        {"resonance decimation at 96 kHz", [&] { return resonance(96000.0f).decimation; }, 2.0},
        {"resonance analysis rate at 96 kHz", [&] { return resonance(96000.0f).analysis_rate; }, 48000.0},
        {"resonance block at 96 kHz", [&] { return resonance(96000.0f).analysis_block; }, 2048.0},
        {"stereo delay history bytes at 48 kHz",
         [] {
             // history_bytes works on a bare span of nodes, so one node on the stack is enough and
             // no document or plan is built. The expected value is 2 × 96291 × 4 = 770328 bytes.
             EffectNode n;
             n.kind = EffectNodeKind::of(EffectNodeTag::StereoDelay);
             return static_cast<double>(*EffectGraph::history_bytes(std::span(&n, 1), 48000.0f, 0));
         },
         2.0 * (96288 + 3) * 4},
        {"phaser stages", [] { return static_cast<double>(plan_of(test::one_node(EffectNodeKind::phaser(7), 18), 48000.0f).layouts[1].processor.stages); }, 7.0},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
    // which one failed.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.got(), c.expected) << c.name;

    // A sum that would wrap is the storage error instead.
    const std::array<StorageRequirement, 2> huge{StorageRequirement{std::numeric_limits<std::uint64_t>::max(), 1},
                                                 StorageRequirement{1, 1}};
    // The first entry already holds the largest 64-bit byte count, so adding one more byte would
    // wrap to 0 and pass for a tiny request.
    const auto sum = StorageRequirement::sum(huge);
    ASSERT_FALSE(sum.has_value());
    EXPECT_EQ(message(sum.error()), "synthesis storage exceeds an addressable allocation layout");
    // 2^62 × 8 is 2^65, which also wraps to 0 in 64 bits, so the multiplication has to be checked
    // as well as the sum.
    EXPECT_FALSE(StorageRequirement::array(std::uint64_t{1} << 62, 8).has_value());

    // Refusals reach the caller unchanged.
    EXPECT_EQ(EffectGraph::build(test::input_only(18), 7999.0f).error().code, EffectGraphErrorCode::SampleRate);
    EXPECT_EQ(EffectGraph::build(test::one_node(EffectNodeKind::phaser(13), 18), 48000.0f).error().code,
              EffectGraphErrorCode::Invalid);  // validation refuses the stage count first
    // The input-only document has a single node, numbered 0, so output 9 names nothing and the
    // build must fail.
    EffectGraphDocument no_output = test::input_only(18);
    no_output.output = 9;
    EXPECT_FALSE(EffectGraph::build(no_output, 48000.0f).has_value());
}

// Compiles a chain of five processors and reads the initial state back out of the runtime. Index 0
// is the input, so gain, echo, EQ, drive and plate are nodes 1 to 5, both in the document and in
// the runtime.
TEST(EffectGraphCompile, BuiltState) {
    EffectGraphDocument d = test::series({EffectNodeKind::of(EffectNodeTag::Gain), EffectNodeKind::echo(500.0f),
                                          EffectNodeKind::eq_band(4), EffectNodeKind::drive(0),
                                          EffectNodeKind::of(EffectNodeTag::PlateReverb)});
    // Parameter numbers select a setting of the node's kind: on the EQ band, 2 is the frequency
    // and 4 is the Q, as the checks on eq.frequency and eq.q show. Gain, parameter 3, is left
    // unset to test its default of 0 dB.
    d.nodes[3].set_parameter(2, 200.0).set_parameter(4, 0.5);
    d.nodes[4].set_parameter(24, 6.0);
    d.nodes[5].set_parameter(12, 0.0);
    d.nodes[1].set_parameter(0, 0.5);
    const EffectGraphRuntime rt = test::runtime_of(d, 48000.0f);
    ASSERT_EQ(rt.nodes.size(), 6u);
    // A one-pole smoother with a 10 ms time constant has the coefficient 1 − exp(−1 / (0.010 ×
    // 48000)) = 1 − exp(−1/480) ≈ 0.0020812, within the tolerance.
    EXPECT_NEAR(rt.nodes[1].parameters[0].coefficient, 0.0020811, 1e-7);  // 10 ms
    // Current and target both start at the document's value, so the first block does not ramp up
    // from zero.
    EXPECT_EQ(rt.nodes[1].parameters[0].current, 0.5);
    EXPECT_EQ(rt.nodes[1].parameters[0].target, 0.5);
    EXPECT_EQ(rt.nodes[2].parameters[0].coefficient, 1.0);  // echo delay: 0 ms
    EXPECT_EQ(rt.nodes[2].parameters[1].coefficient, 1.0);  // feedback
    EXPECT_EQ(rt.nodes[2].parameters[2].coefficient, 1.0);  // dry/wet
    // std::get throws if the variant holds another processor type, so this line also checks that
    // the node was compiled to the right kind.
    const EqBand& eq = *std::get<std::unique_ptr<EqBand>>(rt.nodes[3].processor);
    EXPECT_EQ(eq.gain_db, 0.0);
    EXPECT_EQ(eq.q, 0.5);
    EXPECT_EQ(eq.frequency, 200.0);
    // 6 dB as a linear factor is 10^(6/20) ≈ 1.9953.
    EXPECT_NEAR(std::get<std::unique_ptr<DriveNode>>(rt.nodes[4].processor)->left.drive_factor, 1.9953, 1e-4);
    const DattorroReverb& plate = std::get<std::unique_ptr<PlateReverbProcessor>>(rt.nodes[5].processor)->reverb;
    // Recovers the cutoff from the coefficient by inverting c = 1 − exp(−2πf / rate): f = −ln(1 −
    // c) × rate / 2π. With parameter 12 at 0 the result must be 11 kHz, to within half a hertz.
    const double e = 1.0 - static_cast<double>(plate.damping_coefficient);
    EXPECT_NEAR(-std::log(e) * 48000.0 / (2.0 * std::numbers::pi), 11000.0, 0.5);
    EXPECT_EQ(rt.tempo, 120.0);
    EXPECT_EQ(rt.schema, 18u);
    for (const RuntimeNode& n : rt.nodes) EXPECT_EQ(n.state_layout, StateLayout::of(n.processor));

    const EffectGraphRuntime identity = test::runtime_of(test::input_only(1));
    EXPECT_EQ(identity.nodes.size(), 1u);
    EXPECT_EQ(identity.order, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(identity.frames, (std::vector<StereoFrame>{{0, 0}}));
    // The node has no inputs but still owns an entry, since inputs is indexed by node.
    ASSERT_EQ(identity.inputs.size(), 1u);
    EXPECT_TRUE(identity.inputs[0].empty());
}

// A random valid document of kinds 1..34 with up to 12 nodes.
EffectGraphDocument random_document(std::mt19937& rng) {
    EffectGraphDocument d = test::input_only(18);
    std::uniform_int_distribution<int> kind(1, 34), count(1, 11), fan(1, 3);
    const int nodes = count(rng);
    for (int i = 1; i <= nodes; ++i) {
        const auto tag = static_cast<EffectNodeTag>(kind(rng));
        EffectNodeKind k = EffectNodeKind::of(tag);
        // Kinds with a variant are drawn over their own range: five EQ shapes, four drive curves,
        // 2 to 12 phaser stages, echoes of 1 to 1500 ms and four expander modes. A phaser with 13
        // stages would be refused by validation.
        if (tag == EffectNodeTag::EqBand) k = EffectNodeKind::eq_band(static_cast<std::uint8_t>(rng() % 5));
        if (tag == EffectNodeTag::Drive) k = EffectNodeKind::drive(static_cast<std::uint8_t>(rng() % 4));
        if (tag == EffectNodeTag::Phaser) k = EffectNodeKind::phaser(2 + static_cast<std::uint32_t>(rng() % 11));
        if (tag == EffectNodeTag::Echo) k = EffectNodeKind::echo(static_cast<float>(1 + rng() % 1500));
        if (tag == EffectNodeTag::Expander) k = EffectNodeKind::expander(static_cast<std::uint8_t>(rng() % 4));
        EffectNode& n = d.add_node(static_cast<std::uint32_t>(i), k);
        const int inputs = fan(rng);
        // Sources are drawn from 0 to i − 1, so edges only point backwards and no cycle can form.
        // Duplicates are allowed: node 1 can only read node 0, up to three times.
        for (int j = 0; j < inputs; ++j) n.add_input(static_cast<std::uint32_t>(rng() % static_cast<unsigned>(i)), 0.5);
    }
    // The last node is the output whatever its kind, and earlier nodes may feed nothing, so unused
    // branches are covered too.
    d.output = static_cast<std::uint32_t>(nodes);
    return d;
}

}  // namespace

// Failures print the two sizes.
void PrintTo(const StorageRequirement& s, std::ostream* os) { *os << s.bytes << " bytes in " << s.allocations << " allocations"; }

namespace {

// A document compiled under the allocation counter, beside what its plan counted.
struct CountedCompile {
    StorageRequirement planned, counted;
    EffectGraphRuntime runtime;
};

CountedCompile compile_counted(const EffectGraphDocument& d, float rate) {
    CountedCompile c;
    auto plan = EffectGraph::build(d, rate);
    if (!plan) {
        ADD_FAILURE() << message(plan.error());
        return c;
    }
    // Copied before the plan is moved into compile, after which its contents can't be relied on.
    c.planned = plan->storage;
    // Starts after build has returned, so the plan's own allocations are left out and only those
    // made by compile are counted.
    const testing::AllocationCounter counter;
    c.runtime = EffectGraph::compile(std::move(*plan));
    c.counted = {counter.bytes(), counter.allocations()};
    return c;
}

TEST(EffectGraphCompile, AllocatesExactlyThePlannedStorage) {
    // The fixed seed repeats the same documents on every run, so the index in a failure message is
    // enough to find the document again.
    std::mt19937 rng(2024);
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
    std::vector<float> left(32), right(32);
    for (int i = 0; i < 200; ++i) {
        const EffectGraphDocument d = random_document(rng);
        const float rate = rates[rng() % 7];
        CountedCompile c = compile_counted(d, rate);
        EXPECT_EQ(c.counted, c.planned) << "document " << i << " at " << rate;
        for (std::size_t k = 0; k < left.size(); ++k) left[k] = right[k] = static_cast<float>(k % 5) * 0.2f;
        // The buffers are allocated before the loop, so the probe sees only what process_block
        // does, and that must be nothing.
        EXPECT_EQ(probe::allocations_during([&] { (void)c.runtime.process_block(left, right); }), 0u);
    }
}

// Every kind 0..34 (each EQ shape, drive curve and expander mode), alone behind the input and
// at the edges of the rate range: compilation allocates exactly what the plan counted.
TEST(EffectGraphCompile, EveryKindAllocatesItsPlan) {
    std::vector<EffectNodeKind> kinds;
    for (std::uint32_t t = 1; t < effect_node_tag_count; ++t) {
        const auto tag = static_cast<EffectNodeTag>(t);
        // A new kind falls into the default branch and is tested with its default settings. One
        // that has shapes, modes or a size needs its own case here to have them covered.
        switch (tag) {
            case EffectNodeTag::EqBand:
                for (std::uint8_t s = 0; s < 5; ++s) kinds.push_back(EffectNodeKind::eq_band(s));
                break;
            case EffectNodeTag::Drive:
                for (std::uint8_t s = 0; s < 4; ++s) kinds.push_back(EffectNodeKind::drive(s));
                break;
            case EffectNodeTag::Expander:
                for (std::uint8_t s = 0; s < 4; ++s) kinds.push_back(EffectNodeKind::expander(s));
                break;
            case EffectNodeTag::Echo: kinds.push_back(EffectNodeKind::echo(750.0f)); break;
            case EffectNodeTag::Phaser: kinds.push_back(EffectNodeKind::phaser(6)); break;
            default: kinds.push_back(EffectNodeKind::of(tag)); break;
        }
    }
    for (const float rate : {8000.0f, 44100.0f, 96000.0f, 384000.0f}) {
        for (const EffectNodeKind& kind : kinds) {
            const CountedCompile c = compile_counted(test::one_node(kind, 18), rate);
            EXPECT_EQ(c.counted, c.planned) << "kind " << static_cast<int>(kind.tag) << "/"
                                            << static_cast<int>(kind.shape) << " at " << rate;
        }
    }
}

TEST(EffectGraphCompile, AlignmentLinesFollowTheCompensation) {
    // Two parallel branches and the direct input meet at node 3. When their latencies differ, the
    // earlier arrivals have to be delayed to line up with the slowest.
    const auto branches = [](EffectNodeKind slow, EffectNodeKind other) {
        EffectGraphDocument d = test::input_only(18);
        d.add_node(1, slow).add_input(0, 1.0);
        d.add_node(2, other).add_input(0, 1.0);
        d.add_node(3, EffectNodeKind::of(EffectNodeTag::Output)).add_input(1, 1.0).add_input(2, -1.0).add_input(0, 0.5);
        d.output = 3;
        return d;
    };
    const EffectGraphDocument graphs[] = {
        branches(EffectNodeKind::of(EffectNodeTag::Saturation), EffectNodeKind::of(EffectNodeTag::Gain)),
        branches(EffectNodeKind::of(EffectNodeTag::Limiter), EffectNodeKind::expander(3)),
        branches(EffectNodeKind::expander(1), EffectNodeKind::expander(2)),
        test::series({EffectNodeKind::of(EffectNodeTag::Limiter), EffectNodeKind::of(EffectNodeTag::Gain)}),
        test::input_only(18),
    };
    for (const EffectGraphDocument& d : graphs) {
        const auto v = EffectGraph::validate(d);
        ASSERT_TRUE(v.has_value());
        const LatencyCompensation c = EffectGraph::compensate(d, *v);
        const EffectGraphRuntime rt = test::runtime_of(d);
        EXPECT_EQ(rt.latency, c.latency);
        for (std::size_t n = 0; n < rt.nodes.size(); ++n) {
            // The compensation may list fewer nodes than the runtime has, and a node beyond its
            // end is expected to have no alignment lines.
            const std::vector<std::uint64_t> expected = n < c.delays.size() ? c.delays[n] : std::vector<std::uint64_t>{};
            const auto& lines = rt.nodes[n].alignment;
            ASSERT_EQ(lines.size(), expected.size()) << "node " << n;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                // Each ring is as long as its delay in samples, so an input that needs no delay
                // has an empty ring. Lines keep the order of the document's inputs, which the next
                // check relies on.
                EXPECT_EQ(lines[k].ring.size(), expected[k]);
                EXPECT_EQ(lines[k].source_identity, d.nodes[n].inputs[k].source);
            }
        }
    }
}

// Each graph Input → X → Output against X's processor called directly on the same input.
TEST(EffectGraphCompile, EndToEndMatchesTheProcessorsCalledDirectly) {
    constexpr float rate = 48000.0f;
    // 8000 frames outlast the echo's 120 ms, which is 5760 frames at 48 kHz, so the comparison
    // reaches the first repeat and not just the dry signal.
    const std::vector<double> noise = probe::noise(8000, 17, 0.6);
    using Direct = std::function<StereoFrame(float, float)>;
    struct Case {
        std::string name;
        EffectGraphDocument document;
        Direct direct;
    };
    // Shared pointers because std::function needs a copyable callable, and every copy must carry
    // on with the same filter and delay state.
    auto eq = std::make_shared<EqBand>(EqBand::create(rate, {2500.0, 4.0, 1.5, EqShape::Peak}));
    // 250 ms at 48 samples each plus 4, the length the plan gives this echo. The document sets
    // only delay, feedback and dry/wet, so the other values here must equal the node's defaults or
    // the outputs differ.
    auto echo = std::make_shared<Echo>(Echo::create({250 * 48 + 4, rate}, {120.0, 0.5, 0.4, 4500.0, 80.0, false}));
    echo->set_offset_ms(0.0);
    echo->wet.set_cutoffs(0.0, 0.0);
    echo->wet.set_width(1.0);
    auto plate = std::make_shared<PlateReverbProcessor>();
    plate->reverb = DattorroReverb::compile(*DattorroReverb::create(rate));
    plate->set_core_parameters(std::array{0.85, 0.3, 0.5, 35.0});
    plate->reverb.wet.set_cutoffs(0.0, 0.0);
    std::vector<Case> cases;
    cases.push_back({"identity", test::input_only(18), [](float l, float r) { return StereoFrame{l, r}; }});
    // The product is taken in double and rounded to float once. With 0.7f the factor itself would
    // be rounded first and the last bit could differ.
    cases.push_back({"gain", test::one_node(EffectNodeKind::of(EffectNodeTag::Gain), 18, {{0, 0.7}}), [](float l, float r) {
                         return StereoFrame{static_cast<float>(l * 0.7), static_cast<float>(0.7 * r)};
                     }});
    cases.push_back({"EQ", test::one_node(EffectNodeKind::eq_band(0), 18, {{2, 2500.0}, {3, 4.0}, {4, 1.5}}),
                     [eq](float l, float r) {
                         const auto y = eq->process(l, r);
                         return StereoFrame{static_cast<float>(y[0]), static_cast<float>(y[1])};
                     }});
    cases.push_back({"echo", test::one_node(EffectNodeKind::echo(250.0f), 18, {{5, 120.0}, {6, 0.5}, {7, 0.4}}),
                     [echo](float l, float r) {
                         StereoFrame f{l, r};
                         echo->process(&f[0], &f[1], 1);
                         return f;
                     }});
    cases.push_back({"plate", test::one_node(EffectNodeKind::of(EffectNodeTag::PlateReverb), 18, {{11, 0.85}, {12, 0.3}, {7, 0.5}, {13, 35.0}}),
                     [plate](float l, float r) {
                         const auto [yl, yr] = plate->reverb.process(l, r);
                         return StereoFrame{yl, yr};
                     }});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectGraphDocument d = c.document;
        // Documents with one processor get an Output node behind it. The identity case has only
        // its input node and runs as it is.
        if (d.nodes.size() == 2) {
            d.add_node(2, EffectNodeKind::of(EffectNodeTag::Output)).add_input(1, 1.0);
            d.output = 2;
        }
        EffectGraphRuntime rt = test::runtime_of(d, rate);
        std::vector<float> l(noise.size()), r(noise.size());
        for (std::size_t i = 0; i < noise.size(); ++i) {
            l[i] = static_cast<float>(noise[i]);
            // 7 and 8000 share no factor, so this reorders the noise without repeating a sample.
            // The channels differ, and a left/right swap would show.
            r[i] = static_cast<float>(noise[(i * 7) % noise.size()]);
        }
        // process_block overwrites its buffers, so it gets copies and the originals remain as
        // input for the direct call.
        std::vector<float> gl = l, gr = r;
        ASSERT_TRUE(rt.process_block(gl, gr).has_value());
        for (std::size_t i = 0; i < l.size(); ++i) {
            // The direct processors keep state, so each frame is fed once and in order. The
            // runtime received all frames in one call, so block and single-frame processing must
            // agree too.
            const StereoFrame y = c.direct(l[i], r[i]);
            // Comparing bits is stricter than comparing floats, as it tells −0 from +0. ASSERT
            // stops at the first wrong frame.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(gl[i]), std::bit_cast<std::uint32_t>(y[0])) << "frame " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(gr[i]), std::bit_cast<std::uint32_t>(y[1])) << "frame " << i;
        }
    }
}

}  // namespace
}  // namespace velmora::fx
