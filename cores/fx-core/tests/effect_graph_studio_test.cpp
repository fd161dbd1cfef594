// The studio kinds inside a graph: build and its shape stops, the per-frame dispatch with the
// tempo, the parameter transfer and its derived fields, latency alignment, and the real-time
// rules counted over every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fx_probe.hpp"
#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "velmora/fx/graph/effect_bus.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float fs = 48000.0f;

// Every studio document kind, in tag order.
std::vector<EffectNodeTag> studio_tags() {
    std::vector<EffectNodeTag> tags;
    // A kind added before effect_node_tag_count joins each test that loops over this list without
    // further changes here.
    for (std::uint8_t t = 12; t < effect_node_tag_count; ++t) tags.push_back(static_cast<EffectNodeTag>(t));
    return tags;
}

// An expander carries a mode, so it needs its own factory; the other kinds are fully given by
// their tag.
EffectNodeKind kind_of(EffectNodeTag tag) {
    return tag == EffectNodeTag::Expander ? EffectNodeKind::expander(3) : EffectNodeKind::of(tag);
}

// Reaches the processor inside the running graph. The default of 1 is the node that one_node
// places after the input. std::get throws if the node holds another kind of processor, and the
// reference is valid only as long as the runtime.
StudioProcessor& studio(EffectGraphRuntime& rt, std::size_t node = 1) {
    return *std::get<std::unique_ptr<StudioProcessor>>(rt.nodes[node].processor);
}

// Gives the concrete state of a kind, so that tests can read derived fields. T must be the type
// the node really holds, or std::get throws.
template <class T>
T& state(EffectGraphRuntime& rt, std::size_t node = 1) {
    return std::get<T>(studio(rt, node).state);
}

// Builds the processor without a graph, so the values are used as given, with no glide. As the
// cases below use them, value 0 is the rate in Hz, 1 the depth, 4 the balance in mode 1 or the
// right phase in degrees in mode 0, 5 the dry/wet and 6 the cycle in beats.
StereoMotion motion(std::uint8_t mode, std::array<double, 7> values) {
    StereoMotion m;
    m.values = values;
    m.mode = mode;
    m.sample_rate = fs;
    return m;
}

TEST(StudioKinds, StereoMotionGainsAndRates) {
    // Mode 1: balance 0 keeps the frame, balance 1 moves it right at constant power.
    StereoMotion centre = motion(1, {1.0, 0.0, 0.0, 0.5, 0.0, 1.0, 0.0});
    EXPECT_EQ(centre.process(0.5f, -0.25f, 120.0), std::pair(0.5f, -0.25f));
    StereoMotion right = motion(1, {1.0, 0.0, 0.0, 0.5, 1.0, 1.0, 0.0});
    const auto [l, r] = right.process(0.5f, 0.5f, 120.0);
    EXPECT_EQ(l, 0.0f);
    // Constant power raises the remaining side by √2, so 0.5 becomes about 0.7071 while the left
    // falls to exactly 0.
    EXPECT_FLOAT_EQ(r, static_cast<float>(0.5 * std::sqrt(2.0)));

    // Mode 0, depth 1: gain 1 at phase 0 and 0 at phase 0.5; a 180° right phase inverts it.
    StereoMotion tremolo = motion(0, {1.0, 1.0, 0.0, 0.5, 180.0, 1.0, 0.0});
    auto y = tremolo.process(1.0f, 1.0f, 120.0);
    EXPECT_FLOAT_EQ(y.first, 1.0f);
    EXPECT_NEAR(y.second, 0.0f, 1e-7);
    // Setting the phase directly saves running half a cycle, which at 1 Hz would take 24000
    // frames.
    tremolo.phase = 0.5;
    y = tremolo.process(1.0f, 1.0f, 120.0);
    EXPECT_NEAR(y.first, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(y.second, 1.0f);

    // Cycle in beats: one beat at 120 is 2 Hz, at 7200 the 30 Hz limit; 0 uses the rate row.
    for (const auto& [tempo, beats, hz] : {std::tuple{120.0, 1.0, 2.0}, {7200.0, 1.0, 30.0}, {120.0, 0.0, 1.5},
                                           {nan, 1.0, 0.02}}) {
        // The phase starts at 0 and moves by rate / sample rate per frame, so one frame exposes
        // the rate in use: 2 Hz leaves 2/48000. A NaN tempo must end at 0.02 Hz and not spread
        // into the phase.
        StereoMotion m = motion(0, {1.5, 0.5, 0.0, 0.5, 0.0, 1.0, beats});
        (void)m.process(0.1f, 0.1f, tempo);
        EXPECT_DOUBLE_EQ(m.phase, hz / fs) << tempo;
    }

    // Dry/wet 0 returns the frame bit for bit, NaN included.
    StereoMotion dry = motion(0, {3.0, 1.0, 1.0, 0.3, 90.0, 0.0, 0.0});
    // Full depth, a phase off the cycle's special points and a 90° offset would change both
    // channels if the wet signal leaked in.
    dry.phase = 0.37;
    const float odd = std::nextafter(0.3f, 1.0f);
    const auto d = dry.process(odd, -odd, 120.0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(d.first), std::bit_cast<std::uint32_t>(odd));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(d.second), std::bit_cast<std::uint32_t>(-odd));
}

TEST(StudioKinds, ChorusFollowsTheTempo) {
    // Key 60 at 1 makes the chorus take its rate from the tempo.
    EffectGraphRuntime rt = test::runtime_of(test::one_node(kind_of(EffectNodeTag::StereoChorus), 18, {{60, 1.0}}));
    const StereoChorus& chorus = state<StereoChorus>(rt);
    const double per_hz = 1.0 / fs;
    // 600 beats per minute are 10 per second, so 10 Hz. 900 would be 15 Hz and is held at 12; a
    // zero, negative or NaN tempo also ends at 12. The target is stored in cycles per frame, hence
    // the factor 1/fs.
    for (const auto& [tempo, hz] : {std::pair{600.0, 10.0}, {900.0, 12.0}, {0.0, 12.0}, {-5.0, 12.0}, {nan, 12.0}}) {
        rt.set_tempo(tempo);
        (void)rt.process_frame(0.1f, 0.1f);
        EXPECT_DOUBLE_EQ(chorus.rate.target, hz * per_hz) << tempo;
    }
}

TEST(StudioKinds, DerivedFieldsFollowTheirValues) {
    // The saturation's shared dry ring wraps once per frame.
    EffectGraphRuntime sat = test::runtime_of(test::one_node(kind_of(EffectNodeTag::Saturation), 18));
    // Starting at 41, one frame must bring the index to 0. If each channel advanced the shared
    // index, it would end at 1.
    state<Saturation>(sat).dry_index = 41;
    (void)sat.process_frame(0.2f, 0.2f);
    EXPECT_EQ(state<Saturation>(sat).dry_index, 0u);

    // A timing division of 2.9 is "1/8D".
    EffectGraphRuntime trem = test::runtime_of(test::one_node(kind_of(EffectNodeTag::HarmonicTremolo), 18));
    // The key is read from the record, so the later call to set_parameter addresses the same row
    // that is written directly here.
    const std::uint8_t division_key = trem.nodes[1].parameters[4].key;
    trem.nodes[1].parameters[4].target = 2.9;
    (void)trem.process_frame(0.0f, 0.0f);
    // The state holds the length in quarter notes and not the row's own value: a dotted eighth is
    // 0.75. The new length is there after a single frame, with no glide in between.
    EXPECT_EQ(state<HarmonicTremolo>(trem).values[4], 0.75);
    EXPECT_TRUE(trem.set_parameter(1, division_key, 7.0));
    (void)trem.process_frame(0.0f, 0.0f);
    EXPECT_EQ(state<HarmonicTremolo>(trem).values[4], 0.25);

    // Ducking depth 0 dB gives a gain term of 0; a recovery change keeps it.
    EffectGraphRuntime room = test::runtime_of(test::one_node(kind_of(EffectNodeTag::AcousticRoom), 18));
    // A coefficient of 1 covers the whole distance in one step, so the exact checks can follow
    // after one frame each.
    room.nodes[1].parameters[16].coefficient = room.nodes[1].parameters[17].coefficient = 1.0;
    ASSERT_TRUE(room.set_parameter(1, 38, 0.0));
    (void)room.process_frame(0.0f, 0.0f);
    EXPECT_EQ(state<Room>(room).ducking_range, 0.0f);
    ASSERT_TRUE(room.set_parameter(1, 39, 900.0));
    (void)room.process_frame(0.0f, 0.0f);
    EXPECT_EQ(state<Room>(room).ducking_range, 0.0f);
    // For 900 ms the expected value is 1 - exp(-1/43200), about 0.0000231.
    EXPECT_FLOAT_EQ(state<Room>(room).ducking_recovery, static_cast<float>(-std::expm1(-1000.0 / (900.0 * fs))));

    // Ceiling 0 dBTP: the ceiling gain is the margin alone, also once the node has settled.
    EffectGraphRuntime lim = test::runtime_of(test::one_node(kind_of(EffectNodeTag::Limiter), 18));
    // Ten silent frames let the node settle. The change that follows must still reach the derived
    // gain, so being settled must not hold back a new parameter value.
    for (int i = 0; i < 10; ++i) (void)lim.process_frame(0.0f, 0.0f);
    EXPECT_TRUE(lim.nodes[1].settled);
    ASSERT_TRUE(lim.set_parameter(1, 69, 0.0));
    (void)lim.process_frame(0.0f, 0.0f);
    // 0 dB is a factor of 1, which leaves just the margin of 0.98078525.
    EXPECT_EQ(state<Limiter>(lim).ceiling_gain, 0.98078525f);

    // A feedback low-pass at fs/4: y = 1 and the coefficient √3 − 1.
    EffectGraphRuntime fl = test::runtime_of(test::one_node(kind_of(EffectNodeTag::Flanger), 18));
    // Without the full-step coefficient the cutoff would still be gliding after one frame and the
    // expected coefficient would not be reached.
    fl.nodes[1].parameters[4].coefficient = 1.0;
    ASSERT_TRUE(fl.set_parameter(1, 8, fs / 4.0));
    (void)fl.process_frame(0.0f, 0.0f);
    // At a quarter of the sample rate 1 - cos(2π/4) is 1, and √(y² + 2y) - y with y = 1 gives √3 -
    // 1, about 0.732.
    EXPECT_FLOAT_EQ(state<Flanger>(fl).lowpass_coefficient, static_cast<float>(std::sqrt(3.0) - 1.0));
}

TEST(StudioKinds, TransferStepsEveryRecordEveryFrame) {
    EffectGraphRuntime rt = test::runtime_of(test::one_node(kind_of(EffectNodeTag::PatternDelay), 18));
    std::vector<RuntimeParameter>& list = rt.nodes[1].parameters;
    ASSERT_EQ(list.size(), 38u);
    // A quarter step has an exact binary form. Over a distance of 1 the value reaches 0.25, then
    // 0.25 + 0.75/4 = 0.4375, then 0.4375 + 0.5625/4 = 0.578125, which is why the checks below can
    // ask for equality.
    for (RuntimeParameter& p : list) p.coefficient = 0.25;
    // The last of the 38 rows is followed, since a transfer that stopped early would miss it
    // first. The reference stays valid because the list is not resized.
    RuntimeParameter& last = list.back();
    last.current = last.minimum;
    last.target = last.minimum + 1.0;
    for (const double step : {0.25, 0.4375, 0.578125}) {
        (void)rt.process_frame(0.0f, 0.0f);
        EXPECT_EQ(last.current, last.minimum + step);
        EXPECT_EQ(state<PatternDelay>(rt).values[37], last.minimum + step);
    }
}

// What the build of each kind allocates and keeps is what its descriptor plans: the record and
// the histories (the rotary speaker's layout twice, for its band and direction lines).
TEST(StudioKinds, EveryKindKeepsWhatItsDescriptorPlans) {
    for (const float rate : {8000.0f, 44100.0f, 48000.0f, 192000.0f}) {
        for (const EffectNodeTag tag : studio_tags()) {
            SCOPED_TRACE(::testing::Message() << "tag " << static_cast<int>(tag) << " at " << rate << " Hz");
            auto d = StudioEffectDescriptor::prepare(kind_of(tag), rate);
            ASSERT_TRUE(d.has_value());
            // The plan has to be read before the descriptor is moved into the build.
            const auto planned = d->storage();
            ASSERT_TRUE(planned.has_value());
            std::vector<double> values;
            // Held by name: a range over a member of a temporary outlives the temporary.
            const EffectGraphRuntime defaults = test::runtime_of(test::one_node(kind_of(tag), 18), rate);
            // The build needs one value per row; the defaults come from a finished graph of the
            // same kind and rate.
            for (const RuntimeParameter& p : defaults.nodes[1].parameters) values.push_back(p.current);
            StorageRequirement kept;
            {
                // The counter is read while the processor is still alive, so what remains is the
                // record and its histories, without the temporary memory of the build. The result
                // is copied out before the expectations run, so their own allocations do not
                // count.
                const testing::AllocationCounter counter;
                const auto built = std::make_unique<StudioProcessor>(StudioProcessor::build(std::move(*d), values));
                kept = {counter.retained_bytes(), counter.retained_allocations()};
            }
            EXPECT_EQ(kept.bytes, planned->bytes);
            EXPECT_EQ(kept.allocations, planned->allocations);
        }
    }
}

TEST(StudioKindsDeath, EveryKindStopsOnAWrongValueCount) {
    for (const EffectNodeTag tag : studio_tags()) {
        const auto d = StudioEffectDescriptor::prepare(kind_of(tag), fs);
        ASSERT_TRUE(d.has_value());
        const std::size_t n = studio_value_counts[d->kind];
        // EXPECT_DEATH matches this text against the error output of the child process, so the
        // kind's name has to appear in the stop message.
        const std::string message = std::string(studio_kind_name(d->kind)) + " descriptor shape";
        // One value too few and one too many must both stop the build. Each attempt runs in a
        // child process, so the loop goes on after it.
        for (const std::size_t count : {n - 1, n + 1}) {
            const std::vector<double> values(count, 0.0);
            EXPECT_DEATH((void)StudioProcessor::build(*d, values), message) << message << " " << count;
        }
    }
}

// Input → branch A and branch B, summed by a gain node with gains a and b.
EffectGraphDocument two_branches(EffectNodeKind x, double a, EffectNodeKind y, double b) {
    // Identities equal document indexes here, so nodes[1] and nodes[2] are the two branches and
    // can be adjusted by the caller before the build.
    EffectGraphDocument d = test::input_only(18);
    d.add_node(1, x).add_input(0, 1.0);
    d.add_node(2, y).add_input(0, 1.0);
    d.add_node(3, EffectNodeKind::of(EffectNodeTag::Gain)).add_input(1, a).add_input(2, b);
    d.output = 3;
    return d;
}

TEST(StudioKinds, BranchesAreAlignedByTheirLatency) {
    // A saturation at dry/wet 0 is a pure delay; the dry path is delayed to meet it.
    EffectGraphDocument sat = two_branches(kind_of(EffectNodeTag::Saturation), 1.0,
                                           EffectNodeKind::of(EffectNodeTag::Gain), -1.0);
    sat.nodes[1].set_parameter(7, 0.0);
    EffectGraphRuntime rt = test::runtime_of(sat);
    // Ten seconds at 48 kHz. The branches have gains 1 and -1, so their sum is exactly 0 only if
    // the two delays match to the frame.
    const std::vector<double> noise = probe::noise(480000, 7, 0.5);
    for (const double x : noise) {
        const StereoFrame y = rt.process_frame(static_cast<float>(x), static_cast<float>(-x));
        ASSERT_EQ(y[0], 0.0f);
        ASSERT_EQ(y[1], 0.0f);
    }

    // A limiter (384) beside an expander with 480 frames of lookahead: one impulse at 480.
    EffectGraphDocument pair = two_branches(kind_of(EffectNodeTag::Limiter), 0.5, EffectNodeKind::expander(3), 0.5);
    pair.nodes[2].set_parameter(45, 0.0).set_parameter(16, -96.0);
    EffectGraphRuntime both = test::runtime_of(pair);
    // The graph takes the longer of the two latencies, so the limiter branch has to wait another
    // 480 - 384 = 96 frames.
    EXPECT_EQ(both.latency, 480u);
    std::vector<std::size_t> peaks;
    for (std::size_t i = 0; i < 2000; ++i) {
        const StereoFrame y = both.process_frame(i == 0 ? 0.25f : 0.0f, i == 0 ? 0.25f : 0.0f);
        // The impulse of 0.25 reaches the sum at about 0.125 per branch. Unaligned branches would
        // therefore both pass the threshold of 0.05 and list two positions instead of one.
        if (std::fabs(y[0]) > 0.05f) peaks.push_back(i);
    }
    EXPECT_EQ(peaks, std::vector<std::size_t>{480});
}

TEST(StudioKinds, ImpulsePeaksWhereTheBusLatencySays) {
    const std::array<EffectNodeKind, 6> delayed{kind_of(EffectNodeTag::Saturation),   kind_of(EffectNodeTag::Limiter),
                                                EffectNodeKind::expander(1),          EffectNodeKind::expander(2),
                                                EffectNodeKind::expander(3),          EffectNodeKind::of(EffectNodeTag::Gain)};
    // A fixed seed makes the 50 graphs the same on each run, so a graph number in a failure can be
    // reproduced.
    std::mt19937 rng(89);
    for (int g = 0; g < 50; ++g) {
        EffectGraphDocument d = test::input_only(18);
        const int nodes = 1 + static_cast<int>(rng() % 5);
        for (int i = 1; i <= nodes; ++i) {
            EffectNode& n = d.add_node(static_cast<std::uint32_t>(i), delayed[rng() % delayed.size()]);
            // The source is drawn from the nodes before this one, so no cycle can arise. Each node
            // has one connection, so the output sees a single path; nodes beside that path do not
            // affect the result.
            n.add_input(static_cast<std::uint32_t>(rng() % static_cast<unsigned>(i)), 1.0);
            if (n.kind.tag == EffectNodeTag::Saturation) n.set_parameter(7, 0.0);
            if (n.kind.tag == EffectNodeTag::Expander) n.set_parameter(45, 0.0);
        }
        d.output = static_cast<std::uint32_t>(nodes);
        // The latency is computed from the document alone, independently of the runtime that is
        // measured below.
        const auto latency = EffectBusLatency::compute(EffectBus::master_chain(d), 0);
        ASSERT_TRUE(latency.has_value());
        EffectGraphRuntime rt = test::runtime_of(d);
        std::size_t peak = 0;
        float best = -1.0f;
        // Five nodes in a row with 480 frames each would delay by 2400, which still fits into 2500
        // frames.
        for (std::size_t i = 0; i < 2500; ++i) {
            const float y = std::fabs(rt.process_frame(i == 0 ? 0.25f : 0.0f, 0.0f)[0]);
            // The strict comparison keeps the earliest of equal peaks, and the start value of -1
            // lets frame 0 win at once. A path of gain nodes alone thus gives a peak at 0.
            if (y > best) best = y, peak = i;
        }
        EXPECT_EQ(peak, latency->master_latency) << "graph " << g;
    }
}

TEST(StudioKinds, EveryKindStaysFiniteAtAnyTempo) {
    // 1 s per kind and tempo at 8 kHz (the raw processor output, before the graph's clean-up).
    const std::vector<double> noise = probe::noise(8000, 3, 0.5);
    for (const EffectNodeTag tag : studio_tags()) {
        for (const double tempo : {0.0, -1.0, nan, 1.0, 1e9}) {
            EffectGraphRuntime rt = test::runtime_of(test::one_node(kind_of(tag), 18), 8000.0f);
            StudioProcessor& p = studio(rt);
            bool finite = true;
            for (const double x : noise) {
                // The processor is called directly, so the test has to do the transfer that the
                // graph does before each frame.
                p.transfer_parameters(rt.nodes[1].parameters);
                const auto [l, r] = p.process(static_cast<float>(x), static_cast<float>(x * 0.5), tempo);
                finite = finite && std::isfinite(l) && std::isfinite(r);
            }
            EXPECT_TRUE(finite) << static_cast<int>(tag) << " at " << tempo;
        }
    }
}

TEST(StudioKinds, RowSweepsGiveNoJumps) {
    // Each row swept from its minimum to its maximum over 0.25 s on a −6 dBFS sine at 16 kHz.
    constexpr float rate = 16000.0f;
    constexpr std::size_t frames = 4000;
    const std::vector<double> sine = probe::sine(220.0, rate, frames, 0.5);
    for (const EffectNodeTag tag : studio_tags()) {
        // Only the count is taken from this temporary runtime. Each row then gets a fresh one, so
        // the end position of one sweep does not affect the next.
        const std::size_t rows = test::runtime_of(test::one_node(kind_of(tag), 18), rate).nodes[1].parameters.size();
        for (std::size_t row = 0; row < rows; ++row) {
            EffectGraphRuntime rt = test::runtime_of(test::one_node(kind_of(tag), 18), rate);
            // A copy, because the minimum, maximum and key are needed throughout while
            // set_parameter changes the original record.
            const RuntimeParameter p = rt.nodes[1].parameters[row];
            float previous = 0.0f, largest = 0.0f;
            bool finite = true;
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(i) / frames;
                (void)rt.set_parameter(1, p.key, p.minimum + (p.maximum - p.minimum) * t);
                StudioProcessor& s = studio(rt);
                s.transfer_parameters(rt.nodes[1].parameters);
                const auto y = s.process(static_cast<float>(sine[i]), static_cast<float>(sine[i]), 120.0).first;
                finite = finite && std::isfinite(y);
                // Frame 0 has no predecessor and is skipped. The dry sine itself moves by at most
                // about 0.5 · 2π · 220 / 16000 = 0.043 per frame, so the limit of 0.5 leaves room
                // for the effect but not for a large jump.
                if (i > 0) largest = std::max(largest, std::fabs(y - previous));
                previous = y;
            }
            EXPECT_TRUE(finite) << static_cast<int>(tag) << " row " << row;
            EXPECT_LE(largest, 0.5f) << static_cast<int>(tag) << " row " << row << " (" << p.descriptor.name << ")";
        }
    }
}

TEST(StudioKinds, NoAllocationWithAChangeEveryFrame) {
    for (const EffectNodeTag tag : studio_tags()) {
        EffectGraphRuntime rt = test::runtime_of(test::one_node(kind_of(tag), 18));
        // Copied before counting starts, since the copy allocates. The index below is taken modulo
        // its size, so each kind needs at least one row.
        const std::vector<RuntimeParameter> rows = rt.nodes[1].parameters;
        std::uint64_t allocations = 0;
        {
            const testing::AllocationCounter counter;
            for (std::size_t i = 0; i < 100000; ++i) {
                // One row changes per frame, with all maxima in the first pass and all minima in
                // the next. With 38 rows, frames 0 to 37 set maxima and frames 38 to 75 minima.
                const RuntimeParameter& p = rows[i % rows.size()];
                (void)rt.set_parameter(1, p.key, (i / rows.size()) % 2 == 0 ? p.maximum : p.minimum);
                (void)rt.process_frame(static_cast<float>(i % 7) * 0.1f - 0.3f, 0.2f);
            }
            // Read inside the scope, so that memory used by the test framework when reporting is
            // not counted.
            allocations = counter.allocations();
        }
        EXPECT_EQ(allocations, 0u) << static_cast<int>(tag);
    }
}

}  // namespace
}  // namespace velmora::fx
