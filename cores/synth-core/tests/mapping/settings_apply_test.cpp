/*
 * Checks that an update changes both the settings an instrument keeps and the voices that play
 * them, or neither when it is refused. Updates go through the pool below, which hands its
 * settings, its voices and an optional parameter target to apply_update; parameter and macro
 * updates go on to that target and return its answer. The last tests cover the refresh of
 * effective parameter values and the rule that applying updates must not allocate or free memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../runtime/voice_fixture.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/mapping/settings_apply.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;

// Three pool voices of one program, with the settings the instrument keeps for them.
struct SettingsPool {
    std::vector<ModularVoice> voices;
    InstrumentSettings settings;

    // The kept settings must start out equal to what the voices were built from, or later
    // comparisons between the two would mean nothing.
    explicit SettingsPool(const ModularProgram& program, std::size_t count = 3) {
        for (std::size_t i = 0; i < count; ++i) voices.push_back(testing::make_voice(program, 48000.0f, {}, i));
        settings.envelope = program.envelope;
        settings.tuning = program.tuning;
        settings.remembered = program.remembered;
        settings.program_reference = program.reference_hz;
        // Mono settings are present only for a monophonic program, so their presence tells which
        // play mode the instrument has.
        if (!program.polyphonic()) settings.mono = program.voice_mode;
    }
    bool apply(const ModularSettingsUpdate& update, ParameterTarget* parameters = nullptr) {
        return apply_update(settings, voices, update, parameters);
    }
};

// The envelope holds its state in one of two precisions, and the flag says which one is in use;
// reading the other would give stale times. The result refers into the voice and must not outlive
// it.
const EnvelopeTimes& voice_times(const ModularVoice& voice) {
    return voice.envelope().binary64 ? voice.envelope().f64.times : voice.envelope().f32.times;
}

// Stands in for the host and logs two numbers for each call: the address, then the value. Calls
// are logged before the answer is returned, so refused ones appear too.
struct RecordingParameters final : ParameterTarget {
    std::vector<std::uint64_t> calls;
    bool answer = true;
    bool set_parameter(std::uint64_t address, ParameterValue value) override {
        calls.push_back(address);
        // The fraction is dropped, so tests should send whole, non-negative values.
        calls.push_back(static_cast<std::uint64_t>(value.as_f64()));
        return answer;
    }
    bool set_macro(std::uint32_t mapping_id, ParameterValue value) override {
        // The offset of 1000 keeps macros apart from parameters in the shared log, as long as
        // parameter addresses stay below it.
        calls.push_back(1000 + mapping_id);
        calls.push_back(static_cast<std::uint64_t>(value.as_f64()));
        return answer;
    }
};

TEST(SettingsApply, ExpressionAndTuningReachEveryVoice) {
    SettingsPool pool(cat::sine_to_output());
    ASSERT_TRUE(pool.apply({ExpressionUpdate{{200.0f, 0.5f, std::nanf(""), 0.25f}}}));
    const std::array<float, 4> lanes{120.0f, 0.5f, 0.0f, 0.25f};
    EXPECT_EQ(pool.settings.expression, lanes);
    for (ModularVoice& v : pool.voices) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Every lane is held twice, as a float and as a double, and both targets must follow
            // the update or voices of different precision would disagree.
            EXPECT_EQ(v.signals().narrow[i].target, lanes[i]);
            EXPECT_EQ(v.signals().channel[i].target, static_cast<double>(lanes[i]));
        }
    }

    ASSERT_TRUE(pool.apply({TuningUpdate{1, 880.0, 1.0f, 50.0f}}));
    for (const ModularVoice& v : pool.voices) {
        // Doubling the program's 440 to 880 adds an octave of 12 semitones, transpose adds 1 and
        // 50 cents add 0.5, which makes 13.5.
        EXPECT_DOUBLE_EQ(v.tuning_offset(), 13.5);
        EXPECT_EQ(v.tuning_smoother().target, v.tuning_offset());
        EXPECT_TRUE(v.tuning_glide());
    }
    // The program's own reference under the override adds nothing to transpose and fine tune.
    ASSERT_TRUE(pool.apply({TuningUpdate{1, 440.0, -2.0f, 25.0f}}));
    // The ratio is exactly 1 and its logarithm 0, and -1.75 has an exact binary form, so strict
    // equality holds here.
    for (const ModularVoice& v : pool.voices) EXPECT_EQ(v.tuning_offset(), -2.0 + 0.25);
    EXPECT_EQ(pool.settings.tuning.reference_frequency, 440.0);
}

TEST(SettingsApply, SingleSettingsAndEnvelopesReachTheVoicesRefusalsChangeNothing) {
    SettingsPool pool(cat::sine_to_output());
    const InstrumentSettings before = pool.settings;
    EXPECT_FALSE(pool.apply({SingleSettingUpdate{0.4, 0}}));
    EXPECT_FALSE(pool.apply({SingleSettingUpdate{0.0, play_mode_setting}}));  // the current mode too
    EXPECT_FALSE(pool.apply({SingleSettingUpdate{1.0, play_mode_setting}}));
    EXPECT_FALSE(pool.apply({MonoSettings{0}}));  // a pool takes no mono settings
    EXPECT_EQ(pool.settings.envelope, before.envelope);
    // The voices are checked as well as the settings, since a refusal that came after some voices
    // had been written would leave the pool inconsistent.
    for (const ModularVoice& v : pool.voices) EXPECT_EQ(voice_times(v).attack_ms, before.envelope.attack);

    ASSERT_TRUE(pool.apply({SingleSettingUpdate{12.0, 0}}));
    ASSERT_TRUE(pool.apply({SingleSettingUpdate{1.5, 4}}));
    for (const ModularVoice& v : pool.voices) {
        EXPECT_EQ(voice_times(v).attack_ms, 12.0f);
        EXPECT_EQ(v.level_smoother().target, 1.5f);
    }
    // The NaN attack goes to the default of 5, not back to the 12 set above, and the sustain of 2
    // is clamped to 1.
    ASSERT_TRUE(pool.apply({EnvelopeUpdate{{std::nanf(""), 150.0f, 2.0f, 250.0f, 1.0f, -1.0f}}}));
    EXPECT_EQ(pool.settings.envelope.attack, 5.0f);
    EXPECT_EQ(pool.settings.envelope.sustain, 1.0f);
    for (const ModularVoice& v : pool.voices) {
        EXPECT_EQ(voice_times(v).attack_ms, 5.0f);
        EXPECT_EQ(v.level_smoother().target, 0.0f);
    }
}

TEST(SettingsApply, SnapshotsOfAnotherProgramOrPlayModeAreRefused) {
    SettingsPool pool(cat::sine_to_output());
    ModularSettings other = pool.settings.capture();
    // A snapshot is tied to the reference of the program it came from. The mismatch refuses it
    // whole, so the new attack and transpose must not reach any voice.
    other.program_reference = 432.0;
    other.envelope.attack = 40.0f;
    other.tuning.master_transpose = 5.0f;
    EXPECT_FALSE(pool.apply({other}));
    for (const ModularVoice& v : pool.voices) {
        EXPECT_EQ(v.tuning_offset(), 0.0);
        EXPECT_EQ(voice_times(v).attack_ms, 5.0f);
    }
    ModularSettings mono = pool.settings.capture();
    // This write alone turns the snapshot monophonic, which a polyphonic instrument must refuse.
    mono.mono.glide_law = 0;
    EXPECT_FALSE(pool.apply({mono}));
    EXPECT_EQ(pool.settings.envelope.attack, 5.0f);
    ModularSettings fine = pool.settings.capture();
    ASSERT_TRUE(fine.set(13, 77.0));  // remembered only
    // The linear fall is out of force while polyphonic, yet the snapshot is accepted and a later
    // capture still returns 77, so remembered values travel with snapshots.
    ASSERT_TRUE(pool.apply({fine}));
    EXPECT_EQ(pool.settings.capture().get(13), 77.0);
}

TEST(SettingsApply, AMonoInstrumentTakesMonoSettings) {
    SettingsPool mono(cat::mono_glide(), 1);
    ASSERT_TRUE(mono.settings.mono);
    MonoSettings next = *mono.settings.mono;
    // Times are replaced along with the law, because 40 must be valid under the law it arrives
    // with.
    next.glide_law = 2;
    next.rise = 40.0f;
    next.fall = 40.0f;
    ASSERT_TRUE(mono.apply({next}));
    // The result is read from the kept settings and this flag; the voice itself is not examined.
    EXPECT_TRUE(mono.settings.mono_changed);
    EXPECT_EQ(mono.settings.mono, next);
    EXPECT_FALSE(mono.apply({SingleSettingUpdate{0.0, play_mode_setting}}));
}

TEST(SettingsApply, ParameterAndMacroKindsReturnTheHostsResult) {
    SettingsPool pool(cat::sine_to_output());
    EXPECT_FALSE(pool.apply({ParameterUpdate32{1.0f, 7}}));  // no target
    RecordingParameters host;
    EXPECT_TRUE(pool.apply({ParameterUpdate32{3.0f, 7}}, &host));
    EXPECT_TRUE(pool.apply({MacroUpdate64{4.0, 2}}, &host));
    host.answer = false;
    EXPECT_FALSE(pool.apply({ParameterUpdate64{5.0, 9}}, &host));
    // The field order differs between the records: this one takes the mapping id first and the
    // value second, while the 64-bit macro record above takes the value first.
    EXPECT_FALSE(pool.apply({MacroUpdate32{1, 6.0f}}, &host));
    // All four calls sent with a target are logged in order, including the two it refused; the
    // first update had no target and left no trace.
    EXPECT_EQ(host.calls, (std::vector<std::uint64_t>{7, 3, 1002, 4, 9, 5, 1001, 6}));
}

TEST(SettingsApply, RefreshStoresOnlyChangedEffectiveValues) {
    const std::vector kinds{NodeKind::filter(FilterMode::Lowpass)};
    const std::vector<MacroMapping> none;
    MacroValues macros{ValuePrecision::Binary32, {}};
    const ControlProgram narrow{none, false, kinds};
    // With no voices to update, each call can only affect the effective value passed in.
    std::vector<ModularVoice> no_voices;
    ParameterValue effective = ParameterValue::binary32(1000.0f);
    refresh_effective(narrow, ParameterValue::binary32(1000.0f), macros, 44100.0f, 0, 0, effective, no_voices);
    EXPECT_EQ(effective, ParameterValue::binary32(1000.0f));
    refresh_effective(narrow, ParameterValue::binary32(1e9f), macros, 44100.0f, 0, 0, effective, no_voices);
    // The limit follows the sample rate: 0.45 times 44100 is 19845.
    EXPECT_EQ(effective, ParameterValue::binary32(19845.0f));  // clamped into the column's domain
    // A binary64 row widens a binary32 result.
    ParameterValue wide = ParameterValue::binary64(1000.0);
    // The row keeps its own precision, so the float 500 is widened and the row stays binary64.
    refresh_effective(narrow, ParameterValue::binary32(500.0f), macros, 44100.0f, 0, 0, wide, no_voices);
    EXPECT_EQ(wide, ParameterValue::binary64(500.0));
    const ControlProgram binary64{none, true, kinds};
    const MacroValues wide_macros{ValuePrecision::Binary64, {}};
    // The opposite direction would lose precision, so it is treated as a broken precondition and
    // ends the process. The matched message makes sure that it dies for this reason.
    EXPECT_DEATH(refresh_effective(binary64, ParameterValue::binary64(2.0), wide_macros, 44100.0f, 0, 0, effective,
                                   no_voices),
                 "binary32 effective row takes a binary32 value");
}

// Updates run on the render thread: none allocates or frees.
TEST(SettingsApplyAlloc, TenThousandUpdatesAllocateNothing) {
    SettingsPool pool(cat::sine_to_output());
    // The snapshot and the update list are built before the counter starts, so their own
    // allocations are not counted.
    ModularSettings snapshot = pool.settings.capture();
    ASSERT_TRUE(snapshot.set(1, 300.0));
    const ModularSettingsUpdate updates[] = {
        {ExpressionUpdate{{3.0f, 0.2f, 0.3f, 0.4f}}}, {TuningUpdate{1, 450.0, 1.0f, 3.0f}},
        {TuningUpdate{0, 0.0, 0.0f, 0.0f}},           {SingleSettingUpdate{20.0, 0}},
        {SingleSettingUpdate{0.4, 0}},                {EnvelopeUpdate{}},
        {snapshot},                                   {SingleSettingUpdate{1.0, 11}},
        {SingleSettingUpdate{55.0, 14}},              {ExpressionUpdate{{-1.0f, 1.0f, 0.0f, 0.0f}}},
    };
    std::uint64_t accepted = 0;
    velmora::testing::AllocationCounter counter;
    // Ten updates are cycled, each running 1000 times. One of them is refused every time, which
    // leaves 9 times 1000 accepted; refusals are in the mix because they must not allocate either.
    for (int i = 0; i < 10000; ++i) accepted += pool.apply(updates[i % std::size(updates)]) ? 1 : 0;
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_EQ(accepted, 9000u);  // only the attack below its minimum is refused
}

}  // namespace
}  // namespace velmora::synth::modular
