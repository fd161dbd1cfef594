/*
 * Checks that a voice's running state can be copied into a twin of the same program and rate, and
 * back, so that both render the same bits. The tests build twins over one handle and plan, render
 * the live voice into the middle of a note, copy, then compare samples, note serials and elapsed
 * time. The remaining tests cover the two ways a copy does not happen: a returned refusal for
 * another handle or rate, and a stop with a fixed text when one twin has been altered
 * structurally.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/host/checkpoint.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {

namespace {

namespace cat = synth::testing::catalogue;
using synth::testing::ModularProgramBuilder;
using Access = ModularVoiceTestAccess;

constexpr float checkpoint_rate = 48000.0f;

// A voice and its checkpoint twin: one program handle, one plan, one set of resources. The twin
// has another voice index, so its noise seeds differ until a copy.
struct CheckpointTwins {
    ModularVoice live;
    ModularVoice twin;
};

// The plan is built at checkpoint_rate whatever twin_rate is. A twin made at 44100 therefore
// shares handle, plan and resources with the live voice and differs in its own rate alone, which
// is what the refusal test relies on.
CheckpointTwins make_checkpoint_twins(const ModularProgram& program, float twin_rate = checkpoint_rate) {
    auto shared = std::make_shared<const ModularProgram>(program);
    auto plan = VoicePlan::build(program, checkpoint_rate);
    const ResourcePlan resources = synth::testing::resource_plan(program, *plan);
    const PreparedResources prepared = PreparedResources::build(resources, program.nodes.size(), resources.comb_count);
    return {ModularVoice::create(shared, checkpoint_rate, 0, plan, prepared),
            ModularVoice::create(shared, twin_rate, 1, plan, prepared)};
}

struct CheckpointRender {
    std::vector<float> left;
    std::vector<float> right;
};

// Moment20 programs go frame by frame through the checked render, as the staged render sends
// them; the rest in blocks of 256.
CheckpointRender render_for_checkpoint(ModularVoice& voice, std::size_t frames) {
    // The inner parentheses matter: they size each vector to the frame count, where braces would
    // make a vector holding that one number.
    CheckpointRender r{std::vector<float>(frames), std::vector<float>(frames)};
    RenderStatistics statistics;
    bool moment = false;
    // One Moment20 node is enough to send the whole voice through the checked render, so the flag
    // stays set once it has been found.
    for (const CompiledNode& c : voice.plan().compiled) moment = moment || c.source_law == OscillatorNumerics::Moment20;
    // The step depends on the branch, so the loop header has none. In blocks, 700 frames go as
    // 256, 256 and 188.
    for (std::size_t i = 0; i < frames;) {
        if (moment) {
            (void)ModularRuntimeState::render(voice, r.left[i], r.right[i], statistics);
            ++i;
        } else {
            const std::size_t n = std::min<std::size_t>(256, frames - i);
            voice.render_block(std::span<float>(r.left).subspan(i, n), std::span<float>(r.right).subspan(i, n));
            i += n;
        }
    }
    return r;
}

// Comparing bit patterns tells +0 from -0 and lets a NaN match itself. An ASSERT here leaves only
// this helper, at the first differing frame, and the calling test goes on.
void expect_same_bits(const CheckpointRender& a, const CheckpointRender& b) {
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left[i]), std::bit_cast<std::uint32_t>(b.left[i])) << "frame " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right[i]), std::bit_cast<std::uint32_t>(b.right[i])) << "frame " << i;
    }
}

// A saw on the left and noise on the right: the oversampled legacy return splits at once.
ModularProgram split_stereo_program() {
    ModularProgramBuilder b;
    b.oversampling(1);
    const auto saw = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto noise = b.node(NodeKind::noise());
    const auto out = b.node(NodeKind::output());
    // The third argument picks the output node's input: 0 is the left channel, 1 the right.
    b.edge(saw, out, 0).edge(noise, out, 1);
    b.keys(21, 108);
    return b.build().value();
}

// The split program has to stay last, since the test of split and linked returns takes it with
// back().
std::vector<std::pair<std::string, ModularProgram>> checkpoint_programs() {
    std::vector<std::pair<std::string, ModularProgram>> out;
    const std::vector<ModularProgram> all = cat::all();
    for (std::size_t p = 0; p < all.size(); ++p) out.emplace_back("catalogue " + std::to_string(p), all[p]);
    ModularProgram oversampled = cat::sine_to_output();
    oversampled.oversampling = 2;
    out.emplace_back("linked legacy return at 4:1", oversampled);
    out.emplace_back("split legacy return", split_stereo_program());
    return out;
}

// The live voice mid-note is copied into its twin; the live voice renders on, is restored from
// the twin and renders the same samples again, and the twin renders them too.
TEST(CheckpointCopy, ACopyToTheTwinAndBackRendersTheSameSamples) {
    constexpr std::size_t frames = 4096;
    for (const auto& [name, program] : checkpoint_programs()) {
        SCOPED_TRACE(name);
        CheckpointTwins t = make_checkpoint_twins(program);
        // Only the live voice is started. Whatever the twin plays later can have come from the
        // copy alone.
        t.live.start_note(60, 0.0f, 0.8f);
        (void)render_for_checkpoint(t.live, 700);
        // The overlapping second note means the copied state is that of a voice already past a
        // note change, and not just of a first attack.
        t.live.begin_note({30.0f, 0.6f, 64}, note_flags::legato | note_flags::overlaps);
        (void)render_for_checkpoint(t.live, 300);
        // Read before the copy, as the render that follows could change it. After the restore the
        // live voice must show this value again.
        const bool linked = t.live.output().linked();

        // The counter is created right before the copy and read right after it, because
        // render_for_checkpoint allocates its own vectors and would spoil the zero.
        const velmora::testing::AllocationCounter counter;
        // The destination comes first and the source second. The result tests true on a refusal,
        // so ASSERT_FALSE means that the copy was made.
        ASSERT_FALSE(checkpoint::copy_node_states(t.twin, t.live));
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(t.twin.output().linked(), linked);
        const CheckpointRender first = render_for_checkpoint(t.live, frames);
        const velmora::testing::AllocationCounter restore_counter;
        // The twin has not rendered since it was filled, so it still holds the moment of the first
        // copy and can serve as the source of the restore.
        ASSERT_FALSE(checkpoint::copy_node_states(t.live, t.twin));
        EXPECT_EQ(restore_counter.allocations(), 0u);
        EXPECT_EQ(t.live.output().linked(), linked);
        expect_same_bits(first, render_for_checkpoint(t.live, frames));
        expect_same_bits(first, render_for_checkpoint(t.twin, frames));
        // Both voices have rendered the same number of frames since that moment, so their counters
        // must agree as well as their samples.
        EXPECT_EQ(t.live.note_serial(), t.twin.note_serial());
        EXPECT_EQ(t.live.transport().elapsed_samples, t.twin.transport().elapsed_samples);
    }
}

TEST(CheckpointCopy, TheSplitAndLinkedReturnsKeepTheirState) {
    const auto programs = checkpoint_programs();
    CheckpointTwins split = make_checkpoint_twins(programs.back().second);
    split.live.start_note(60, 0.0f, 1.0f);
    (void)render_for_checkpoint(split.live, 64);
    // The two voices must differ before the copy, or the check after it would pass even if the
    // copy left the return alone.
    ASSERT_FALSE(split.live.output().linked());
    ASSERT_TRUE(split.twin.output().linked());
    ASSERT_FALSE(checkpoint::copy_node_states(split.twin, split.live));
    EXPECT_FALSE(split.twin.output().linked());

    // A fresh twin copied back over the split voice links it again.
    CheckpointTwins fresh = make_checkpoint_twins(programs.back().second);
    fresh.live.start_note(60, 0.0f, 1.0f);
    (void)render_for_checkpoint(fresh.live, 64);
    ASSERT_FALSE(checkpoint::copy_node_states(fresh.live, fresh.twin));
    EXPECT_TRUE(fresh.live.output().linked());
}

// Voices of another program handle or another rate are refused and left as they were.
TEST(CheckpointCopy, OtherRatesAndProgramsAreRefused) {
    const ModularProgram program = cat::envelope_times_oscillator();
    CheckpointTwins t = make_checkpoint_twins(program, 44100.0f);
    t.live.start_note(60, 0.0f, 1.0f);
    (void)render_for_checkpoint(t.live, 100);
    // Refused in both directions. The closed gate and serial 0 below show that the twin took
    // nothing, and the open gate that the live voice was not reset by its silent twin.
    EXPECT_TRUE(checkpoint::copy_node_states(t.twin, t.live));
    EXPECT_TRUE(checkpoint::copy_node_states(t.live, t.twin));
    EXPECT_FALSE(t.twin.gate());
    EXPECT_EQ(t.twin.note_serial(), 0u);
    EXPECT_TRUE(t.live.gate());

    // This call wraps the same program in a new shared pointer. Equal content is not enough; the
    // handle itself must match.
    CheckpointTwins other = make_checkpoint_twins(program);
    EXPECT_TRUE(checkpoint::copy_node_states(other.twin, t.live));  // same content, another handle
    EXPECT_FALSE(other.twin.gate());
    // A voice copied onto itself has the same handle and rate, so it is accepted.
    EXPECT_FALSE(checkpoint::copy_node_states(t.live, t.live));
}

// Nodes present in both precisions: binary64 voices supply the states a broken twin carries.
ModularProgram checkpoint_law_program(ValuePrecision precision) {
    ModularProgramBuilder b;
    b.precisions(precision, precision, precision);
    // The order of these calls fixes the node indices the faults use: 0 oscillator, 1 FM operator,
    // 2 ladder, 3 delay, 4 function generator, 5 output. A node inserted earlier would shift them.
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    const auto fm = b.node(NodeKind::fm_operator());
    const auto ladder = b.node(NodeKind::ladder_filter(LadderMode::Lowpass));
    const auto delay = b.node(NodeKind::unit_delay());
    const auto function = b.node(NodeKind::function_generator(2, FunctionMode::OneShot));
    const auto out = b.node(NodeKind::output());
    b.edge(osc, ladder).edge(fm, delay).edge(ladder, out).edge(function, out, 1);
    b.keys(21, 108);
    return b.build().value();
}

// The text must turn up in the dying process's error output, where it is matched as a regular
// expression. The wide voice is a donor whose parts may be moved out.
struct CheckpointFault {
    const char* text;
    std::function<void(ModularVoice& twin, ModularVoice& wide)> apply;
};

// Every structural difference between twins is a construction fault: each stops with its text.
TEST(CheckpointCopyDeath, StructuralDifferencesStopWithTheirTexts) {
    // In this style the child process starts the test binary again and runs the test from its
    // beginning up to the statement, so the code before it must behave the same on each run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The spelled-out return type keeps this a reference. A plain auto would return a copy, and
    // the faults would alter that and leave the twin whole.
    const auto state = [](ModularVoice& v, std::size_t node) -> NodeState& { return v.nodes()[node].state; };
    const CheckpointFault faults[] = {
        {"checkpoint parameter domain", [](ModularVoice& t, ModularVoice&) { Access::controls(t)[0].values64.emplace(
                                                                                 Access::controls(t)[0].values32.size()); }},
        {"checkpoint construction shape", [](ModularVoice& t, ModularVoice&) { t.nodes()[0].has_overlay = true; }},
        {"checkpoint node kind", [&](ModularVoice& t, ModularVoice&) { std::swap(state(t, 0), state(t, 1)); }},
        {"checkpoint oscillator numerics",
         [&](ModularVoice& t, ModularVoice&) { std::get<OscillatorNode>(state(t, 0).value).tier = 2; }},
        {"checkpoint native FM law", [&](ModularVoice& t, ModularVoice& w) { state(t, 1) = std::move(state(w, 1)); }},
        {"checkpoint filter law",
         [&](ModularVoice& t, ModularVoice&) {
             // The family tag and the held state change together, so they still agree with each
             // other and differ from the live voice.
             state(t, 2).family = StateFamily::LadderFilterWide;
             state(t, 2).value = LadderFilterState<double>::make(checkpoint_rate, 0);
         }},
        {"checkpoint signal precision", [&](ModularVoice& t, ModularVoice& w) { state(t, 3) = std::move(state(w, 3)); }},
        {"checkpoint function law",
         [&](ModularVoice& t, ModularVoice&) {
             // Flipping the flag gives a mismatch whichever value the node was built with.
             std::get<std::unique_ptr<FunctionGeneratorNode>>(state(t, 4).value)->binary64 ^= true;
         }},
        {"same program binds graph signal domain",
         [](ModularVoice& t, ModularVoice& w) { Access::carrier(t) = std::move(Access::carrier(w)); }},
        {"same program and resources bind transport shape",
         [](ModularVoice& t, ModularVoice&) { Access::timing(t) = TimingState{}; }},
        {"same program binds play mode", [](ModularVoice& t, ModularVoice&) { Access::glide(t) = std::make_unique<GlideState>(); }},
        {"same program and resources bind return law",
         [](ModularVoice& t, ModularVoice&) {
             Access::output(t) = testing::make_voice(cat::fm_operator_reconstructed()).output();
         }},
        {"checkpoint envelope law is bound by its Program",
         [](ModularVoice& t, ModularVoice&) { Access::envelope(t).binary64 ^= true; }},
    };
    for (const CheckpointFault& f : faults) {
        SCOPED_TRACE(f.text);
        // The twins are built inside the statement, so the damage stays in the child process and
        // each fault starts from whole voices. Dying with another text fails the check too.
        EXPECT_DEATH(
            {
                CheckpointTwins t = make_checkpoint_twins(checkpoint_law_program(ValuePrecision::Binary32));
                ModularVoice wide = testing::make_voice(checkpoint_law_program(ValuePrecision::Binary64));
                f.apply(t.twin, wide);
                (void)checkpoint::copy_node_states(t.twin, t.live);
            },
            f.text);
    }
    // The carrier's transport lanes on one side only.
    EXPECT_DEATH(
        {
            CheckpointTwins t = make_checkpoint_twins(cat::fm_operator_reconstructed());
            Access::carrier(t.twin)->transport.emplace();
            (void)checkpoint::copy_node_states(t.twin, t.live);
        },
        "compiled signal domain binds transport");
}

}  // namespace
}  // namespace velmora::synth::modular
