#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_spectrum.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

using synth::testing_support::cents_off;
using synth::testing_support::first_cycle_hz;
using synth::testing_support::key_hz;
using synth::testing_support::peak_hz;
using synth::testing_support::render_left;
using synth::testing_support::rms;

constexpr float rate = 48000.0f;

const char* const precisions[] = {"binary32", "binary64"};

// A sine oscillator into the output with every key mapped, played mono by `settings`; the
// binary64 form carries its signals and values in binary64.
ModularProgram mono_sine(bool binary64, MonoSettings settings) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    b.edge(osc, b.node(NodeKind::output()));
    b.keys(0, 127);
    ModularProgram program = b.build().value();
    program.voice_mode = settings;
    return binary64 ? synth::testing::widened(std::move(program)) : program;
}

MonoSettings mono(std::uint32_t law, float time_ms = 0.0f) {
    MonoSettings s;
    s.glide_law = law;
    s.rise = s.fall = time_ms;
    return s;
}

std::unique_ptr<ModularInstrument> host(const ModularProgram& program) {
    return ModularInstrument::build(std::make_shared<const ModularProgram>(program), rate, 1,
                                    &synth::testing::stand_in_assets());
}

// Each key at its pitch (cents honoured), played mono through the host in both precisions.
TEST(MonoHost, EachKeySoundsAtItsPitch) {
    struct Key {
        std::uint8_t key;
        float cents;
    };
    const Key keys[] = {{24, 0.0f}, {36, 37.0f}, {48, -50.0f}, {57, 0.0f}, {60, 12.5f},
                        {69, 0.0f}, {72, -23.0f}, {84, 49.0f}, {96, 0.0f}, {108, -5.0f}};
    for (const bool binary64 : {false, true}) {
        const ModularProgram program = mono_sine(binary64, mono(0));
        double worst = 0.0;
        for (const Key k : keys) {
            auto instrument = host(program);
            instrument->note_on(k.key, k.cents, 0.8f);
            (void)render_left(*instrument, 4800);  // past the attack
            const std::vector<float> tone = render_left(*instrument, 32768);
            const double expected = key_hz(k.key, k.cents);
            const double off = cents_off(peak_hz(tone, expected), expected);
            EXPECT_NEAR(off, 0.0, 1.0) << precisions[binary64] << " key " << int{k.key} << " " << k.cents << " cents";
            worst = std::max(worst, std::fabs(off));
        }
        std::printf("%s mono keys: largest pitch error %.4f cents\n", precisions[binary64], worst);
    }
}

// Holding C4 (or letting it go 20 ms before) and pressing G4 under an exponential glide of
// 120 ms: the glide application setting decides whether the new note glides, legato whether it
// starts a new attack.
TEST(MonoHost, LegatoAndGlideFollowTheGlideApplication) {
    struct Row {
        const char* name;
        std::uint8_t application;  // 1: only between overlapping notes
        bool overlapping;
        std::uint8_t legato;
        bool glides;
        bool new_attack;
    };
    const Row rows[] = {
        {"overlapping only, held", 1, true, 1, true, false},
        {"overlapping only, released", 1, false, 1, false, true},
        {"always, released", 0, false, 1, true, true},
        {"always, held", 0, true, 1, true, false},
        {"overlapping only, held, legato off", 1, true, 0, true, true},
    };
    for (const bool binary64 : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(precisions[binary64]) + " " + r.name);
            MonoSettings s = mono(2, 120.0f);
            s.glide_application = r.application;
            s.legato = r.legato;
            auto instrument = host(mono_sine(binary64, s));
            instrument->note_on(60, 0.0f, 0.8f);
            (void)render_left(*instrument, 12000);
            if (!r.overlapping) {
                instrument->note_off(60);
                (void)render_left(*instrument, 960);
            }
            instrument->note_on(67, 0.0f, 0.8f);
            const bool attack = instrument->voice(0).envelope().stage() == EnvelopeLaw::Stage::Attack;
            EXPECT_EQ(attack, r.new_attack);
            const std::vector<float> start = render_left(*instrument, 960);
            const double first = first_cycle_hz(start);
            if (r.glides) {
                EXPECT_LT(first, key_hz(61.0)) << first;  // still near C4
            } else {
                EXPECT_NEAR(cents_off(first, key_hz(67.0)), 0.0, 10.0) << first;
            }
            (void)render_left(*instrument, 48000);  // ten time constants
            const std::vector<float> held = render_left(*instrument, 16384);
            EXPECT_NEAR(cents_off(peak_hz(held, key_hz(67.0)), key_hz(67.0)), 0.0, 1.0);
        }
    }
}

// C4, G4 and E4 held: each priority plays its note, and when that note is let go the next one
// by the same rule.
TEST(MonoHost, EachNotePriorityChoosesItsNoteOnRelease) {
    struct Row {
        std::uint8_t priority;
        std::uint8_t first;
        std::uint8_t after_release;
    };
    const Row rows[] = {{0, 64, 67}, {1, 67, 64}, {2, 60, 64}};
    for (const bool binary64 : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(precisions[binary64]) + " priority " + std::to_string(r.priority));
            MonoSettings s = mono(0);
            s.note_priority = r.priority;
            auto instrument = host(mono_sine(binary64, s));
            for (const int key : {60, 67, 64}) {
                instrument->note_on(static_cast<std::uint8_t>(key), 0.0f, 0.8f);
                (void)render_left(*instrument, 2400);
            }
            (void)render_left(*instrument, 2400);
            const double first = key_hz(r.first);
            EXPECT_NEAR(cents_off(peak_hz(render_left(*instrument, 16384), first), first), 0.0, 1.0);
            instrument->note_off(r.first);
            (void)render_left(*instrument, 2400);
            const double next = key_hz(r.after_release);
            EXPECT_NEAR(cents_off(peak_hz(render_left(*instrument, 16384), next), next), 0.0, 1.0);
            EXPECT_TRUE(instrument->is_note_active(r.after_release));
        }
    }
}

// C4 held at velocity 0.3 under E4 at 0.9 (which a legato move without its own velocity plays at
// C4's): when E4 goes up, C4 comes back at its own velocity, at the level C4 has alone.
TEST(MonoHost, AFallbackNoteKeepsTheHeldVelocity) {
    struct Row {
        std::uint8_t legato;
        std::uint8_t legato_velocity;
        float upper;  // E4 as it sounds
    };
    const Row rows[] = {{0, 0, 0.9f}, {1, 1, 0.9f}, {1, 0, 0.3f}};
    for (const bool binary64 : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(precisions[binary64]) + " legato " + std::to_string(r.legato) + " velocity " +
                         std::to_string(r.legato_velocity));
            MonoSettings s = mono(0);
            s.legato = r.legato;
            s.legato_velocity = r.legato_velocity;
            const ModularProgram program = mono_sine(binary64, s);
            auto instrument = host(program);
            instrument->note_on(60, 0.0f, 0.3f);
            (void)render_left(*instrument, 14400);
            instrument->note_on(64, 0.0f, 0.9f);
            (void)render_left(*instrument, 14400);
            EXPECT_EQ(instrument->voice(0).velocity(), std::round(r.upper * 127.0f) / 127.0f);
            instrument->note_off(64);
            (void)render_left(*instrument, 24000);
            EXPECT_EQ(instrument->voice(0).velocity(), 38.0f / 127.0f);
            const std::vector<float> fallback = render_left(*instrument, 4800);

            auto alone = host(program);
            alone->note_on(60, 0.0f, 0.3f);
            (void)render_left(*alone, 52800);
            const std::vector<float> reference = render_left(*alone, 4800);
            EXPECT_NEAR(rms(fallback, 0, 4800) / rms(reference, 0, 4800), 1.0, 0.02);
        }
    }
}

// 128 keys and 64 identified notes fill the 192 places of the held-note stack: the 193rd note is
// refused and the voice keeps the note it plays.
TEST(MonoHost, The193rdHeldNoteIsRefused) {
    for (const bool binary64 : {false, true}) {
        SCOPED_TRACE(precisions[binary64]);
        auto instrument = host(mono_sine(binary64, mono(0)));
        for (int key = 0; key < 128; ++key) instrument->note_on(static_cast<std::uint8_t>(key), 0.0f, 0.8f);
        const auto start = [&](std::uint64_t id, std::uint8_t key) {
            PerformanceEvent::NoteOn on;
            on.note_id = id;
            on.key = key;
            on.velocity = 0.8f;
            return instrument->handle_event({on});
        };
        for (std::uint64_t id = 1; id <= 64; ++id) ASSERT_TRUE(start(id, 40));
        EXPECT_FALSE(start(65, 50));
        EXPECT_FALSE(instrument->is_note_id_active(65));
        EXPECT_TRUE(instrument->is_note_id_active(64));
        const std::vector<float> tone = render_left(*instrument, 16384);
        EXPECT_NEAR(cents_off(peak_hz(tone, key_hz(40)), key_hz(40)), 0.0, 1.0);
        // A key already held moves to the top in its own place.
        instrument->note_on(90, 0.0f, 0.8f);
        EXPECT_TRUE(instrument->is_note_active(90));
    }
}

}  // namespace
}  // namespace velmora::synth::modular
