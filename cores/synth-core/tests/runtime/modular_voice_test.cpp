#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
using synth::testing::ModularProgramBuilder;
using testing::make_voice;

void render_frames(ModularVoice& voice, std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    voice.render_block(l, r);
}

ModularProgram all_keys(ModularProgram program) {
    for (std::size_t k = 0; k < 128; ++k) program.key_table[k] = 440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
    return program;
}

// Poly voice in equal temperament from 440 Hz: the note's pitch picks the frequency.
TEST(ModularVoice, ThePitchTableOfThePolyVoice) {
    struct Case {
        std::uint8_t key;
        float bend_cents;
        float hz;
    };
    const Case cases[] = {
        {69, 0.0f, 440.0f},
        {81, 0.0f, 880.0f},
        {57, 0.0f, 220.0f},
        {127, 9600.0f, 440.0f * std::exp2((150.0f - 69.0f) / 12.0f)},   // above 150 counts as 150
        {127, 20000.0f, 440.0f * std::exp2((150.0f - 69.0f) / 12.0f)},  // bend clamped to 9600
        {200, 0.0f, 440.0f * std::exp2((127.0f - 69.0f) / 12.0f)},      // key above 127 is 127
    };
    ModularVoice voice = make_voice(all_keys(cat::sine_to_output()));
    ASSERT_TRUE(voice.plan().always_tune);
    for (const Case& c : cases) {
        voice.start_note(c.key, c.bend_cents, 1.0f);
        render_frames(voice, 1);
        EXPECT_FLOAT_EQ(voice.frequency(), c.hz) << int(c.key) << " " << c.bend_cents;
    }
}

// Without equal temperament the per-key table gives the note's reference frequency.
TEST(ModularVoice, ATunedKeyTableGivesTheReferenceFrequency) {
    ModularProgram program = cat::sine_to_output();
    program.key_table[60] = 261.6;
    program.key_table[61] = 2e6;
    ModularVoice voice = make_voice(program);
    ASSERT_FALSE(voice.plan().always_tune);
    voice.start_note(60, 0.0f, 1.0f);
    render_frames(voice, 1);
    EXPECT_FLOAT_EQ(voice.frequency(), 261.6f);
    voice.start_note(61, 0.0f, 1.0f);
    render_frames(voice, 1);
    EXPECT_EQ(voice.frequency(), 1e6f);
}

TEST(ModularVoiceDeath, OnlyMappedKeysStart) {
    ModularVoice voice = make_voice(cat::sine_to_output());
    EXPECT_DEATH(voice.start_note(5, 0.0f, 1.0f), "host accepts only mapped keys");
    EXPECT_DEATH(voice.begin_note({0.0f, 1.0f, 120}, note_flags::legato), "host accepts only mapped keys");
}

TEST(ModularVoice, VelocityIsSanitisedAndLegatoMayKeepIt) {
    ModularVoice voice = make_voice(cat::mono_glide());
    voice.start_note(60, 0.0f, std::nanf(""));
    EXPECT_EQ(voice.velocity(), 0.0f);
    voice.begin_note({0.0f, 0.6f, 62}, 0);
    EXPECT_EQ(voice.velocity(), 0.6f);
    voice.begin_note({0.0f, 0.2f, 64}, note_flags::legato | note_flags::keep_velocity);
    EXPECT_EQ(voice.velocity(), 0.6f);
    EXPECT_EQ(voice.note_pitch(), 64.0f);
    voice.begin_note({0.0f, 2.0f, 65}, note_flags::legato);
    EXPECT_EQ(voice.velocity(), 1.0f);
    EXPECT_EQ(voice.note_serial(), 4u);
}

// Glide law 1 with a rise of 2e9 falls back to law 0: a new note's pitch arrives at once.
// With a valid law a legato note glides, and a detached one jumps (glide only when legato).
TEST(ModularVoice, GlideFallbackAndLegatoGlide) {
    struct Case {
        float rise;
        std::uint32_t flags;
        bool glides;
    };
    const Case cases[] = {
        {2e9f, note_flags::overlaps, false},
        {80.0f, note_flags::overlaps, true},
        {80.0f, 0, false},
    };
    for (const Case& c : cases) {
        ModularProgram program = cat::mono_glide();
        program.voice_mode.rise = c.rise;
        program.voice_mode.fall = c.rise;
        ModularVoice voice = make_voice(program);
        ASSERT_NE(voice.glide(), nullptr);
        if (c.rise > 1e9f) {
            EXPECT_EQ(voice.glide()->mode, 0u);
            EXPECT_EQ(voice.glide()->rise, 24.0f);
            EXPECT_EQ(voice.glide()->fall, 36.0f);
        }
        voice.begin_note({0.0f, 1.0f, 57}, 0);
        render_frames(voice, 4);
        EXPECT_FLOAT_EQ(voice.frequency(), 220.0f);
        voice.begin_note({0.0f, 1.0f, 69}, c.flags);
        render_frames(voice, 1);
        if (c.glides) {
            EXPECT_GT(voice.frequency(), 220.0f) << c.rise;
            EXPECT_LT(voice.frequency(), 440.0f) << c.rise;
            render_frames(voice, 48000 * 12 / 80 + 10);  // 12 semitones at 80 per second
        }
        EXPECT_FLOAT_EQ(voice.frequency(), 440.0f) << c.rise << " " << c.flags;
    }
}

// The unit delay hands each sub-sample the value its input had on the one before.
TEST(ModularVoice, AUnitDelayLagsExactlyOneSubSample) {
    for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{2}}) {
        ModularProgram program = cat::unit_delay_feedback();
        program.oversampling = code;
        ModularVoice voice = make_voice(program);
        voice.start_note(69, 0.0f, 1.0f);
        const std::size_t mixer = 1, delay = 2;
        float previous_mixer = 0.0f;
        int moving = 0;
        for (int frame = 0; frame < 64; ++frame) {
            float l = 0.0f, r = 0.0f;
            RenderStatistics statistics;
            // One frame is K sub-samples; compare after each frame at K = 1 only.
            ASSERT_TRUE(ModularRuntimeState::render(voice, l, r, statistics).ok);
            if (code != 0) continue;
            EXPECT_EQ(voice.read_output(delay, 0).value, previous_mixer) << frame;
            previous_mixer = static_cast<float>(voice.read_output(mixer, 0).value);
            moving += previous_mixer != 0.0f;
        }
        if (code == 0) {
            EXPECT_GT(moving, 60);
        }
    }
}

// K = 4 advances the transport counter by four per frame; the counter's fold at all ones
// restarts at 0, so no sample counts twice.
TEST(ModularVoice, TransportCountsSubSamplesAndFoldsToZero) {
    ModularProgramBuilder b;
    b.oversampling(2);
    const auto clock = b.node(NodeKind::musical_clock());
    b.edge(clock, b.node(NodeKind::output()));
    b.keys(0, 127);
    ModularVoice voice = make_voice(b.build().value(), 48000.0f, {.timed = true});
    voice.start_note(60, 0.0f, 1.0f);
    render_frames(voice, 3);
    EXPECT_EQ(voice.transport().elapsed_samples, uint128{12});
    ASSERT_TRUE(voice.timing().has_value());
    EXPECT_EQ(voice.timing()->cursor, 12u & voice.timing()->mask);
    EXPECT_EQ(voice.timing()->mask, 7u);
    voice.transport().elapsed_samples = ~uint128{0} - 1;
    const double beats = voice.transport().start_position_quarters;
    render_frames(voice, 1);
    EXPECT_EQ(voice.transport().elapsed_samples, uint128{2});
    EXPECT_DOUBLE_EQ(voice.transport().start_position_quarters - beats, 0x1p128 * 120.0 / (60.0 * 192000.0));

    ModularVoice untimed = make_voice(cat::sine_to_output());
    untimed.start_note(60, 0.0f, 1.0f);
    render_frames(untimed, 3);
    EXPECT_EQ(untimed.transport().elapsed_samples, uint128{0});
}

// A silenced voice fades by 60 dB in 3 ms and is reset in the frame that reaches 0.001; that
// frame's samples still arrive, later frames add nothing.
TEST(ModularVoice, TheFadeResetsTheVoiceAtOneThousandth) {
    ModularVoice voice = make_voice(cat::sine_to_output());
    voice.start_note(69, 0.0f, 1.0f);
    render_frames(voice, 480);
    voice.silence();
    EXPECT_FALSE(voice.gate());
    std::size_t frames = 0;
    float last = 0.0f;
    while (voice.active() && frames < 1000) {
        float l = 0.0f, r = 0.0f;
        std::span<float> left(&l, 1), right(&r, 1);
        const float before = voice.fade_gain();
        voice.render_block(left, right);
        ++frames;
        last = l;
        if (voice.active()) {
            EXPECT_LT(voice.fade_gain(), before);
        }
    }
    EXPECT_NEAR(static_cast<double>(frames), 144.0, 1.0);  // 0.003 s at 48 kHz
    EXPECT_NE(last, 0.0f);
    EXPECT_EQ(voice.fade_gain(), 1.0f);
    EXPECT_FALSE(voice.fading());
    std::vector<float> after(16, 0.0f), right(16, 0.0f);
    voice.render_block(after, right);
    EXPECT_EQ(after, std::vector<float>(16, 0.0f));
}

// After a reset the lanes read 0, the pitch is back at 69 / 440 Hz, and the note serial and
// transport count stay.
TEST(ModularVoice, TheStateAfterReset) {
    for (const ModularProgram& program : {cat::envelope_times_oscillator(), cat::fm_operator_reconstructed()}) {
        ModularVoice voice = make_voice(program);
        voice.start_note(72, 30.0f, 1.0f);
        render_frames(voice, 300);
        voice.transport().elapsed_samples = 77;
        voice.reset();
        EXPECT_EQ(voice.note_serial(), 1u);
        EXPECT_TRUE(voice.serial_valid());
        EXPECT_EQ(voice.transport().elapsed_samples, uint128{77});
        EXPECT_FALSE(voice.active());
        EXPECT_FALSE(voice.sounded());
        EXPECT_EQ(voice.note_pitch(), 69.0f);
        for (float lane : voice.lanes()) EXPECT_EQ(lane, 0.0f);
        if (const WideCarrier* c = voice.carrier()) {
            EXPECT_EQ(c->pitch.note_pitch, 69.0);
            EXPECT_EQ(c->pitch.reference_hz, 440.0);
            for (double lane : c->lanes) EXPECT_EQ(lane, 0.0);
        }
        // The reset voice plays its next note exactly like a fresh one.
        ModularVoice fresh = make_voice(program);
        std::vector<float> a(512), b(512), c(512), d(512);
        voice.start_note(64, 0.0f, 0.7f);
        fresh.start_note(64, 0.0f, 0.7f);
        voice.render_block(a, b);
        fresh.render_block(c, d);
        EXPECT_EQ(a, c);
    }
}

// A note start on a sounding voice leaves the level, velocity and tuning smoothers where they
// are; on an idle voice they jump to their targets.
TEST(ModularVoice, NoteStartAgainstLegatoOnTheSmoothers) {
    ModularProgram program = cat::sine_to_output();
    program.tuning.master_transpose = 2.0f;
    for (bool sounding : {true, false}) {
        ModularVoice voice = make_voice(program);
        voice.start_note(60, 0.0f, 1.0f);
        render_frames(voice, 64);
        if (!sounding) voice.reset();
        voice.level_smoother().target = 0.25f;
        voice.velocity_smoother().target = 0.125f;
        const float level = voice.level_smoother().current;
        voice.start_note(62, 0.0f, 1.0f);
        if (sounding) {
            EXPECT_EQ(voice.level_smoother().current, level);
            EXPECT_NE(voice.velocity_smoother().current, 0.125f);
        } else {
            EXPECT_EQ(voice.level_smoother().current, 0.25f);
            EXPECT_EQ(voice.velocity_smoother().current, 0.125f);
        }
        EXPECT_EQ(voice.tuning_smoother().current, 2.0);
    }
}

// An idle voice whose graph return still rings stays active and adds its tail; once the tail
// counter is down it adds nothing.
TEST(ModularVoice, AGraphReturnTailKeepsAnIdleVoiceActive) {
    ModularProgram program = cat::fm_operator_reconstructed();
    program.envelope.release = 2.0f;
    ModularVoice voice = make_voice(program);
    voice.start_note(69, 0.0f, 1.0f);
    render_frames(voice, 256);
    voice.release();
    std::size_t tail_frames = 0;
    for (int frame = 0; frame < 4800 && voice.active(); ++frame) {
        render_frames(voice, 1);
        if (voice.envelope().stage() == EnvelopeLaw::Stage::Idle && voice.output().tail_counter() != 0) ++tail_frames;
    }
    EXPECT_GT(tail_frames, 0u);
    EXPECT_FALSE(voice.active());
    std::vector<float> l(8, 0.0f), r(8, 0.0f);
    voice.render_block(l, r);
    EXPECT_EQ(l, std::vector<float>(8, 0.0f));
}

// A free-running saw through the program's sync filter, away from its wraps: the cubic B-spline
// reproduces the ramp delayed by one sample (the centre of its four-sample support), so frame n
// reads 2 x (the following phase at the start of frame n - 1) - 1; the linear form's two-sample
// triangle has its centre on the frame itself.
TEST(ModularVoice, ASyncOscillatorRendersTheSyncFilterItsProgramNames) {
    for (const bool cubic : {false, true}) {
        SCOPED_TRACE(cubic ? "cubic" : "linear");
        ModularProgramBuilder b;
        const auto sync = b.node(NodeKind::sync_oscillator(Waveform::Saw));
        b.edge(sync, b.node(NodeKind::output()));
        b.keys(0, 127);
        ModularProgram program = b.build().value();
        program.nodes[0].values[11] = ParameterValue::binary32(0.0f);  // free: no sync events
        program.nodes[0].cubic_sync = cubic;
        ModularVoice voice = make_voice(program);
        const auto& node = std::get<std::unique_ptr<SyncOscillatorNode>>(voice.nodes()[0].state.value);
        EXPECT_EQ(std::holds_alternative<CubicSyncFilter>(node->voice.filter), cubic);
        voice.start_note(60, 0.0f, 1.0f);
        std::vector<double> out, phase;
        for (int frame = 0; frame < 400; ++frame) {
            float l = 0.0f, r = 0.0f;
            voice.render_block(std::span<float>(&l, 1), std::span<float>(&r, 1));
            out.push_back(voice.read_output(0, 0).value);
            phase.push_back(voice.read_output(0, 3).value);
        }
        const std::size_t lag = cubic ? 1 : 0;
        std::size_t checked = 0;
        for (std::size_t n = 4; n + 1 < out.size(); ++n) {
            bool ramp = true;
            for (std::size_t k = n - 3; k <= n; ++k) ramp = ramp && phase[k] < phase[k + 1];
            if (!ramp) continue;
            EXPECT_NEAR(out[n], 2.0 * phase[n - lag] - 1.0, 1e-5) << n;
            ++checked;
        }
        EXPECT_GT(checked, 300u);
    }
}

TEST(ModularProgram, OnlySyncOscillatorsTakeTheCubicSyncFilter) {
    ModularProgramBuilder b;
    b.edge(b.node(NodeKind::oscillator(Waveform::Saw)), b.node(NodeKind::output()));
    b.keys(0, 127);
    ModularProgram program = b.build().value();
    program.nodes[0].cubic_sync = true;
    const auto shape = ModularProgram::check_shape(program);
    ASSERT_FALSE(shape.has_value());
    EXPECT_NE(shape.error().find("cubic"), std::string::npos) << shape.error();
}

TEST(ModularVoice, SetParameterAndReadOutput) {
    ModularProgram program = cat::sine_to_output();
    ModularVoice voice = make_voice(program);
    voice.start_note(69, 0.0f, 1.0f);
    render_frames(voice, 16);
    const auto slot = NodeKind::parameter_slot(program.nodes[0].kind.node_type(), RoleId::Level, 0);
    ASSERT_TRUE(slot.has_value());
    voice.set_parameter(0, *slot, ParameterValue::binary32(0.0f));
    const double before = std::abs(voice.read_output(0, 0).value);
    render_frames(voice, 4800);
    EXPECT_LT(std::abs(voice.read_output(0, 0).value), 1e-4);
    EXPECT_GT(before, 1e-3);
    EXPECT_FALSE(voice.read_output(0, 0).from_carrier);
    EXPECT_DEATH(voice.read_output(0, 1), "index out of bounds");
    EXPECT_DEATH(voice.read_output(2, 0), "index out of bounds");
}

}  // namespace
}  // namespace velmora::synth::modular
