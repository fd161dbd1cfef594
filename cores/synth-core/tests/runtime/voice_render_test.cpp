#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "../moment_test_support.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
using testing::make_voice;

constexpr std::size_t render_frames = 4096;
constexpr std::size_t release_frame = 2500;

struct Rendered {
    std::vector<float> left, right;
    bool failed = false;
};

// The block path in uneven blocks.
Rendered render_blocks(ModularVoice& voice) {
    Rendered r;
    r.left.assign(render_frames, 0.0f);
    r.right.assign(render_frames, 0.0f);
    const std::size_t sizes[] = {1, 63, 256, 7, 500};
    std::size_t at = 0;
    for (std::size_t k = 0; at < render_frames; ++k) {
        std::size_t n = std::min(sizes[k % std::size(sizes)], render_frames - at);
        if (at < release_frame && at + n > release_frame) n = release_frame - at;
        if (at == release_frame) voice.release();
        voice.render_block(std::span<float>(r.left).subspan(at, n), std::span<float>(r.right).subspan(at, n));
        at += n;
    }
    return r;
}

// The checked path frame by frame, summed into buffers as the staged render does.
Rendered render_checked(ModularVoice& voice) {
    Rendered r;
    r.left.assign(render_frames, 0.0f);
    r.right.assign(render_frames, 0.0f);
    for (std::size_t i = 0; i < render_frames; ++i) {
        if (i == release_frame) voice.release();
        RenderStatistics statistics;
        float l = 0.0f, rr = 0.0f;
        const FrameResult f = ModularRuntimeState::render(voice, l, rr, statistics);
        if (!f.ok) {
            r.failed = true;
            return r;
        }
        if (f.rendered) {
            r.left[i] += l;
            r.right[i] += rr;
        }
    }
    return r;
}

std::vector<ModularProgram> compared_programs() {
    std::vector<ModularProgram> out;
    for (const ModularProgram& p : cat::all()) {
        if (testing::has_moment_source(p)) continue;
        out.push_back(testing::without_unavailable_families(p));
    }
    return out;
}

// Every non-Moment20 catalogue program (the every-kind program over the kinds this build
// renders) gives the same bits through the block path and the checked path, at K = 1, 2, 4.
TEST(VoiceRender, BlockAndCheckedPathsGiveIdenticalSamples) {
    const std::vector<ModularProgram> programs = compared_programs();
    ASSERT_EQ(programs.size(), cat::all().size() - 1);
    std::size_t sounding = 0;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
            SCOPED_TRACE("program " + std::to_string(p) + " oversampling " + std::to_string(code));
            ModularProgram program = programs[p];
            program.oversampling = code;
            ModularVoice block = make_voice(program);
            ModularVoice checked = make_voice(program);
            for (ModularVoice* v : {&block, &checked}) v->start_note(60, 0.0f, 0.8f);
            const Rendered a = render_blocks(block);
            const Rendered b = render_checked(checked);
            ASSERT_FALSE(b.failed);
            double energy = 0.0;
            for (std::size_t i = 0; i < render_frames; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left[i]), std::bit_cast<std::uint32_t>(b.left[i])) << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right[i]), std::bit_cast<std::uint32_t>(b.right[i])) << i;
                energy += static_cast<double>(a.left[i]) * a.left[i];
            }
            sounding += energy > 0.0;
            EXPECT_EQ(block.sounded(), checked.sounded());
        }
    }
    // The trigger delay passes only its triggers on, so that one program stays silent.
    EXPECT_EQ(sounding, 3 * (programs.size() - 1));
}

// A pitch signal gliding to a fifth above (then still) and parameters set mid-note: the block
// path's held oscillator inputs and its output balance follow them as the checked path does.
TEST(VoiceRender, MovingPitchAndParametersKeepBothPathsEqual) {
    for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE("oversampling " + std::to_string(code));
        ModularProgram program = cat::sine_to_output();
        program.oversampling = code;
        ModularVoice block = make_voice(program);
        ModularVoice checked = make_voice(program);
        for (ModularVoice* v : {&block, &checked}) {
            v->start_note(60, 0.0f, 0.8f);
            v->signals().narrow[0] = {0.0f, 7.0f, 0.05f};
            v->set_parameter(0, 1, ParameterValue::binary32(-5.0f));  // oscillator transpose
            v->set_parameter(1, 1, ParameterValue::binary32(0.5f));   // output balance
        }
        const Rendered a = render_blocks(block);
        const Rendered b = render_checked(checked);
        ASSERT_FALSE(b.failed);
        for (std::size_t i = 0; i < render_frames; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left[i]), std::bit_cast<std::uint32_t>(b.left[i])) << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right[i]), std::bit_cast<std::uint32_t>(b.right[i])) << i;
        }
        EXPECT_NE(a.left[100], a.right[100]);  // the balance reached the output
    }
}

// The timed instances record into the ring and gather through it; with no delayed reads they
// give the untimed instances' bits, poly and mono.
TEST(VoiceRender, TimedInstancesMatchTheUntimedOnes) {
    for (const ModularProgram& program : {cat::envelope_times_oscillator(), cat::unit_delay_feedback(), cat::mono_glide()}) {
        ModularVoice plain = make_voice(program);
        ModularVoice timed = make_voice(program, 48000.0f, {.timed = true});
        for (ModularVoice* v : {&plain, &timed}) v->start_note(64, 0.0f, 0.9f);
        const Rendered a = render_blocks(plain);
        const Rendered b = render_blocks(timed);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        ModularVoice checked = make_voice(program, 48000.0f, {.timed = true});
        checked.start_note(64, 0.0f, 0.9f);
        EXPECT_EQ(render_checked(checked).left, a.left);
    }
}

// Every kind of the every-kind program renders its checked frame from its prepared resources; a
// node that fails (here the Moment20 wavetable, whose integrator is made to fail once) fails the
// frame with its node and sub-sample and leaves the outputs alone.
TEST(VoiceRender, TheCheckedFrameReportsAFailingNode) {
    ModularProgram program = cat::every_kind();
    program.oversampling = 2;
    ModularVoice voice = make_voice(program);
    voice.start_note(60, 0.0f, 1.0f);
    float left = 3.0f, right = 4.0f;
    RenderStatistics statistics;
    const FrameResult r = ModularRuntimeState::render(voice, left, right, statistics);
    EXPECT_TRUE(r.ok);

    const ModularProgram moments = cat::wavetable_moments();
    ModularVoice wide = make_voice(moments);
    wide.start_note(60, 0.0f, 1.0f);
    ASSERT_TRUE(ModularRuntimeState::render(wide, left, right, statistics).ok);
    auto& table = std::get<std::unique_ptr<WavetableSourceState>>(wide.nodes()[0].state.value);
    ASSERT_NE(table->moment(), nullptr);
    moment_test::ScriptedIntegrator failing;
    failing.fail_at = 2;  // the second sub-sample of the next frame
    table->moment()->set_integrator(failing.hook());
    left = 3.0f;
    right = 4.0f;
    const FrameResult w = ModularRuntimeState::render(wide, left, right, statistics);
    ASSERT_FALSE(w.ok);
    EXPECT_EQ(w.failure.kind, 1u);
    EXPECT_EQ(w.failure.node, moments.nodes[0].id);
    EXPECT_EQ(w.failure.failure, static_cast<std::uint32_t>(DispatchFailure::SourceRead));
    EXPECT_EQ(w.failure.sub_sample, std::optional<std::uint8_t>(1));
    EXPECT_FALSE(w.failure.voice.has_value());
    EXPECT_EQ(left, 3.0f);
    EXPECT_EQ(right, 4.0f);
    // The failed sample left the plant as it was: the next frame renders.
    EXPECT_TRUE(ModularRuntimeState::render(wide, left, right, statistics).ok);

    ModularVoice idle = make_voice(program);
    const FrameResult quiet = ModularRuntimeState::render(idle, left, right, statistics);
    EXPECT_TRUE(quiet.ok);
    EXPECT_FALSE(quiet.rendered);
}

// A block of left length 5 and right length 3 renders 3 frames; a voice that goes idle in a
// block leaves the rest untouched.
TEST(VoiceRender, BlocksRenderTheShorterLengthAndStopAtIdle) {
    ModularProgram program = cat::sine_to_output();
    program.envelope.release = 2.0f;
    ModularVoice voice = make_voice(program);
    voice.start_note(69, 0.0f, 1.0f);
    std::vector<float> left(5, 7.0f), right(3, 7.0f);
    voice.render_block(left, right);
    EXPECT_EQ(left[3], 7.0f);
    EXPECT_EQ(left[4], 7.0f);
    EXPECT_NE(right[2], 7.0f);
    EXPECT_TRUE(voice.sounded());
    voice.release();
    std::vector<float> a(4800, 7.0f), b(4800, 7.0f);
    voice.render_block(a, b);
    EXPECT_FALSE(voice.active());
    EXPECT_EQ(a.back(), 7.0f);
    EXPECT_NE(a.front(), 7.0f);
}

}  // namespace
}  // namespace velmora::synth::modular
