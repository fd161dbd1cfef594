#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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
        return VoiceBank::build({!program->polyphonic(), voices, false}, *program, [&](std::size_t i) {
            return ModularVoice::create(program, 48000.0f, i, plan, resources);
        });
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

TEST(VoiceBankDeathTest, TwinsOfAnotherFormStop) {
    const Voices mono_voices(program_of(true)), poly_voices(program_of(false));
    VoiceBank mono = mono_voices.bank(), poly = poly_voices.bank(2);
    EXPECT_FALSE(VoiceBank::same_topology(mono, poly));
    EXPECT_DEATH(VoiceBank::copy_checkpoint(mono, poly), "checkpoint bank modes must match");
    std::array<std::uint8_t, 2> active{};
    EXPECT_DEATH(VoiceBank::copy_bank(mono, poly, active, false),
                 "internal error: entered unreachable code: cold frame twins retain one bank topology");
}

}  // namespace
}  // namespace velmora::synth
