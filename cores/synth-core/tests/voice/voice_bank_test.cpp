#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../runtime/voice_fixture.hpp"
#include "velmora/synth/voice/voice_bank.hpp"

namespace velmora::synth {
namespace {

using modular::ModularProgram;
using modular::ModularVoice;

ModularProgram program_of(bool mono) {
    ModularProgram p = testing::catalogue::sine_to_output();
    if (mono) p.voice_mode.glide_law = 0;
    return p;
}

// Banks of one program share its plan and resources, as an instrument and its twin do.
struct Voices {
    std::shared_ptr<const ModularProgram> program;
    std::shared_ptr<const modular::VoicePlan> plan;
    modular::PreparedResources resources;

    explicit Voices(const ModularProgram& p)
        : program(std::make_shared<const ModularProgram>(p)), plan(modular::VoicePlan::build(p, 48000.0f)) {
        const modular::ResourcePlan r = testing::resource_plan(p, *plan);
        resources = modular::PreparedResources::build(r, p.nodes.size(), r.comb_count);
    }
    VoiceBank bank(std::uint64_t voices = 4) const {
        return VoiceBank::build(
            {!program->polyphonic(), voices, false}, *program,
            [&] { return ModularVoice::create(program, 48000.0f, 0, plan, resources); },
            [&](std::size_t count) { return ModularVoice::build_all(count, program, 48000.0f, plan, resources); });
    }
};

std::vector<float> render(VoiceBank& bank, std::size_t frames) {
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    bank.for_each_voice([&](ModularVoice& v) {
        if (v.active()) v.render_block(left, right);
    });
    return left;
}

// A twin that takes the bank's whole state plays on exactly as the bank does: the mono form's
// held notes come along, so the same release falls back to the same note.
TEST(VoiceBankTest, ACheckpointCopyPlaysOnAsTheBank) {
    for (const bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        const Voices voices(program_of(mono));
        VoiceBank live = voices.bank(), twin = voices.bank();
        ASSERT_TRUE(VoiceBank::same_topology(live, twin));
        live.note_on(60, 0.0f, 0.8f);
        live.note_on(67, 10.0f, 0.5f);
        (void)render(live, 300);
        VoiceBank::copy_checkpoint(twin, live);
        for (VoiceBank* bank : {&live, &twin}) bank->note_off(67);
        EXPECT_EQ(render(live, 700), render(twin, 700));
        EXPECT_EQ(live.is_note_active(60), twin.is_note_active(60));
        EXPECT_TRUE(twin.is_note_active(60));
    }
}

PerformanceEvent start(std::uint64_t id, std::uint8_t key, float velocity = 0.8f) {
    return {PerformanceEvent::NoteOn{{}, id, 0.0f, velocity, key}};
}
PerformanceEvent release_kept(std::uint64_t id, std::uint8_t group) {
    return {PerformanceEvent::NoteOffExtended{1, group, id}};
}
PerformanceEvent sustain_released(std::uint8_t channel) { return {PerformanceEvent::SustainRelease{channel}}; }

std::array<double, 128> tuned() {
    std::array<double, 128> hz{};
    for (std::size_t k = 0; k < hz.size(); ++k) hz[k] = 440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
    return hz;
}

std::vector<std::uint8_t> stack_keys(const VoiceBank& bank) {
    std::vector<std::uint8_t> keys;
    const MonoNoteStack& stack = bank.mono().notes().stack();
    for (std::size_t i = 0; i < stack.size(); ++i) keys.push_back(stack.slot(i).key());
    return keys;
}

// The mono bank's pedal: a key let go under the pedal stays until the pedal lifts, while a key
// still down stays through the lift and the voice falls back to it; a note its hold group keeps
// stays through the lift until the sustain of that group's channel is released.
TEST(VoiceBankTest, TheMonoPedalKeepsReleasedNotesUntilItLifts) {
    const Voices voices(program_of(true));
    VoiceBank bank = voices.bank();
    const auto hz = tuned();
    bank.note_on(60, 0.0f, 0.8f);
    bank.set_sustain(true);
    bank.note_on(64, 0.0f, 0.8f);
    bank.note_off(64);
    ASSERT_TRUE(bank.dispatch_identified_event(start(7, 67), hz));
    ASSERT_TRUE(bank.dispatch_identified_event(release_kept(7, 2), hz));
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60, 64, 67}));
    EXPECT_TRUE(bank.is_identified_note_active(7));

    bank.set_sustain(false);  // 64 was only the pedal's; 60 is down, 67 kept for group 2
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60, 67}));
    EXPECT_TRUE(bank.is_note_active(60));
    EXPECT_FALSE(bank.is_note_active(64));

    bank.release_sustain(3);  // another channel
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60, 67}));
    ASSERT_TRUE(bank.dispatch_identified_event(sustain_released(2), hz));
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60}));
    EXPECT_TRUE(bank.is_note_active(60));
    bank.note_off(60);
    EXPECT_TRUE(stack_keys(bank).empty());
    EXPECT_TRUE(bank.voice(0).releasing());
}

// Released notes go as soon as nothing keeps them: at the release without the pedal, at the lift
// with it; a group's release with the pedal down leaves its notes to the pedal.
TEST(VoiceBankTest, TheMonoStackCompactsWhatNothingKeeps) {
    const Voices voices(program_of(true));
    VoiceBank bank = voices.bank();
    const auto hz = tuned();
    for (const std::uint8_t k : {std::uint8_t{60}, std::uint8_t{62}, std::uint8_t{64}}) bank.note_on(k, 0.0f, 0.8f);
    bank.note_off(62);
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60, 64}));
    ASSERT_TRUE(bank.dispatch_identified_event(start(9, 69), hz));
    bank.set_sustain(true);
    ASSERT_TRUE(bank.dispatch_identified_event(release_kept(9, 1), hz));
    bank.note_off(64);
    bank.release_sustain(1);  // the pedal still holds both
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60, 64, 69}));
    bank.set_sustain(false);
    EXPECT_EQ(stack_keys(bank), (std::vector<std::uint8_t>{60}));
    EXPECT_TRUE(bank.is_note_active(60));
}

// A note update for the newest note reaches the voice whose note-on came last, wherever it sits
// in the pool; voices no longer active are passed over, and with none active there is none.
TEST(VoiceBankTest, TheNewestNoteIsTheLastStartedActiveVoice) {
    const Voices voices(program_of(false));
    VoiceBank bank = voices.bank(4);
    const PoolVoiceSelector newest{PoolVoiceSelector::Kind::NewestSounding, 0};
    EXPECT_FALSE(bank.apply_note_update(newest));
    for (const std::uint8_t k : {std::uint8_t{60}, std::uint8_t{62}, std::uint8_t{64}, std::uint8_t{65}}) bank.note_on(k, 0.0f, 0.8f);
    const auto key_voice = [&](std::uint8_t key) {
        for (std::size_t i = 0; i < bank.voice_count(); ++i) {
            if (bank.pool().ledger().slot(i).key == key && bank.voice(i).active()) return i;
        }
        return bank.voice_count();
    };
    const std::size_t first = key_voice(60);
    ASSERT_LT(first, bank.voice_count());
    ASSERT_NE(first, bank.voice_count() - 1);
    auto target = bank.apply_note_update(newest);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->key, 65);

    bank.voice(first).reset();  // 60's voice is free, and the next note takes it
    bank.note_on(67, 0.0f, 0.8f);
    ASSERT_EQ(key_voice(67), first);
    target = bank.apply_note_update(newest);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->index, first);
    EXPECT_EQ(target->key, 67);
    EXPECT_EQ(target->voice, &bank.voice(first));

    bank.voice(first).reset();  // the newest voice no longer active: the one before it
    target = bank.apply_note_update(newest);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->key, 65);
    bank.reset();
    EXPECT_FALSE(bank.apply_note_update(newest));
}

// An identified start on a key without a positive tuned frequency is refused and starts nothing,
// in both forms; a key above 127 is looked up as 127, and a start whose velocity maps to 0 is a
// release, which needs no frequency.
TEST(VoiceBankTest, AnIdentifiedStartNeedsATunedKey) {
    for (const bool mono : {true, false}) {
        for (const bool top_tuned : {true, false}) {
            SCOPED_TRACE(std::string(mono ? "mono" : "pool") + (top_tuned ? ", key 127 tuned" : ", key 127 untuned"));
            ModularProgram program = program_of(mono);
            program.key_table = tuned();
            program.key_table[60] = 0.0;
            program.key_table[61] = -1.0;
            program.key_table[62] = std::numeric_limits<double>::quiet_NaN();
            if (!top_tuned) program.key_table[127] = 0.0;
            const Voices voices(program);
            VoiceBank bank = voices.bank();
            const auto& hz = voices.program->key_table;
            for (const std::uint8_t key : {std::uint8_t{60}, std::uint8_t{61}, std::uint8_t{62}}) {
                EXPECT_FALSE(bank.dispatch_identified_event(start(key, key), hz)) << int(key);
                EXPECT_FALSE(bank.is_identified_note_active(key));
            }
            EXPECT_FALSE(bank.voice(0).active());
            ASSERT_TRUE(bank.dispatch_identified_event(start(5, 64), hz));
            EXPECT_TRUE(bank.is_identified_note_active(5));
            EXPECT_TRUE(bank.dispatch_identified_event(start(5, 60, 0.003f), hz));  // a release of note 5
            if (mono) {
                EXPECT_TRUE(stack_keys(bank).empty());
            }
            EXPECT_EQ(bank.dispatch_identified_event(start(8, 200), hz), top_tuned);
            EXPECT_EQ(bank.is_identified_note_active(8), top_tuned);
        }
    }
}

TEST(VoiceBankDeathTest, TwinsOfAnotherFormStop) {
    const Voices mono_voices(program_of(true)), poly_voices(program_of(false));
    VoiceBank mono = mono_voices.bank(), poly = poly_voices.bank(2);
    EXPECT_FALSE(VoiceBank::same_topology(mono, poly));
    EXPECT_DEATH(VoiceBank::copy_checkpoint(mono, poly), "checkpoint bank modes must match");
    std::array<std::uint8_t, 2> active{};
    EXPECT_DEATH(CheckpointFrame::copy_bank(mono, poly, active, false),
                 "internal error: entered unreachable code: cold frame twins retain one bank topology");
}

}  // namespace
}  // namespace velmora::synth
