/*
 * Feeds scripted key, pedal and hold-group events to MonoHeldNotes and compares the calls it makes
 * on its voice with an expected log. A recording voice writes each begun note and gate close as a
 * string, so the order of the calls is checked along with their flags. The state is handed its
 * voice again with each event, so one recorder and one state stay paired through a scenario. Other
 * tests cover the stack limits, the limiting of expression values and the handling of a refused
 * settings record. The last test puts a real modular voice underneath and reads its pitch,
 * velocity and gate instead of a log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/synth/voice/mono_voice.hpp"

namespace velmora::synth {
namespace {

using modular::MonoSettings;
using modular::note_flags::keep_velocity;
using modular::note_flags::legato;
using modular::note_flags::overlaps;

// Records what the held-note state asks of its voice: "on <key> <flags>" and "close"; a begun
// note sounds with its gate open until closed.
class RecordingHeldVoice final : public HeldNoteVoice {
public:
    std::vector<std::string> log;
    // Counts glide updates so that a test can show a refused settings record never reached the
    // voice.
    int glides = 0;
    // Set by the first begun note and not cleared by closing the gate, so a released note still
    // counts as sounding here.
    bool ringing = false;
    bool gate = false;
    // Off by default, so the scenario logs hold only notes, closes and marks and need not list
    // expression calls.
    bool log_expression = false;

    void begin_note(const modular::NoteRecord& note, std::uint32_t flags) override {
        log.push_back("on " + std::to_string(note.key) + " " + std::to_string(flags));
        ringing = gate = true;
    }
    void close_gate() override {
        log.emplace_back("close");
        // Only the gate drops. With ringing still true, open() turns false while sounding() stays
        // true, which is the state of a note in its release.
        gate = false;
    }
    bool sounding() const override { return ringing; }
    bool open() const override { return ringing && gate; }
    void expression_targets(const std::array<float, 4>& v) override {
        if (log_expression) log.push_back("ramp " + values(v));
    }
    // The prefix tells a jump from a ramp, and the suffix records the active argument, so one
    // string checks both flags and the four values.
    void second_expression(const std::array<float, 4>& v, bool active, bool jump) override {
        if (log_expression) log.push_back(std::string(jump ? "jump " : "ramp2 ") + values(v) + (active ? " on" : " off"));
    }
    // Scales by 100 and cuts to an integer, which keeps two decimals without float formatting:
    // 0.25 becomes 25 and -120 becomes -12000.
    static std::string values(const std::array<float, 4>& v) {
        std::string out;
        for (const float x : v) out += (out.empty() ? "" : ",") + std::to_string(static_cast<int>(x * 100.0f));
        return out;
    }
    void apply_glide(const MonoSettings&) override { ++glides; }
};

// The second argument goes into legato_velocity: 0 lets a legato note keep the sounding velocity,
// 1 makes it take the new one. In the scenarios priority 0 means most recent, 1 highest and 2
// lowest key.
MonoSettings mono_settings(std::uint8_t legato_on, std::uint8_t keep_velocity_off, std::uint8_t priority) {
    MonoSettings s;
    s.glide_law = 1;
    s.rise = 24.0f;
    s.fall = 36.0f;
    s.legato = legato_on;
    s.legato_velocity = keep_velocity_off;
    s.note_priority = priority;
    return s;
}

// One step of a scenario: 'n' note-on, 'f' note-off, 'g' note-off latched by hold group 3,
// 'r' release group 3, 'p' pedal down, 'u' pedal up, '|' a mark in the log.
struct MonoStep {
    char op;
    std::uint8_t key = 0;
};

struct MonoScenario {
    const char* name;
    MonoSettings settings;
    std::vector<MonoStep> steps;
    std::vector<std::string> expected;
};

// Must build the same text as RecordingHeldVoice::begin_note, since the logs are compared as
// strings.
std::string on(int key, std::uint32_t flags) { return "on " + std::to_string(key) + " " + std::to_string(flags); }

TEST(MonoHeldNotes, ScenariosAgainstARecordingVoice) {
    // The flags of a legato change under mono_settings(1, 0, x). A first note has flags 0, because
    // nothing is held that it could overlap.
    const std::uint32_t slide = legato | overlaps | keep_velocity;
    // A mark separates what happened before a step from what follows it. With highest-key
    // priority, 67 then 60 logs only 67 before the mark; releasing 67 then hands the voice to 60
    // as a slide. In the row where a held key outranks a pedal-kept one, releasing 64 returns to
    // 60, which is still down, so lifting the pedal later adds no call.
    const MonoScenario scenarios[] = {
        {"legato C4 E4 and back", mono_settings(1, 0, 0), {{'n', 60}, {'n', 64}, {'f', 64}, {'f', 60}},
         {on(60, 0), on(64, slide), on(60, slide), "close"}},
        {"legato taking the new velocity", mono_settings(1, 1, 0), {{'n', 60}, {'n', 64}},
         {on(60, 0), on(64, legato | overlaps)}},
        {"retrigger", mono_settings(0, 0, 0), {{'n', 60}, {'n', 64}, {'f', 64}, {'f', 60}},
         {on(60, 0), on(64, overlaps), on(60, overlaps), "close"}},
        {"highest key holds against a lower one", mono_settings(1, 0, 1), {{'n', 67}, {'n', 60}, {'|'}, {'f', 67}},
         {on(67, 0), "|", on(60, slide)}},
        {"lowest key", mono_settings(1, 0, 2), {{'n', 60}, {'n', 67}, {'|'}, {'n', 55}}, {on(60, 0), "|", on(55, slide)}},
        {"recent: releasing a note below the top changes nothing", mono_settings(1, 0, 0),
         {{'n', 60}, {'n', 64}, {'n', 67}, {'|'}, {'f', 64}}, {on(60, 0), on(64, slide), on(67, slide), "|"}},
        {"striking the held key again passes it on legato", mono_settings(1, 0, 0), {{'n', 60}, {'n', 60}},
         {on(60, 0), on(60, slide)}},
        {"striking the released key again starts afresh", mono_settings(1, 0, 0), {{'n', 60}, {'f', 60}, {'n', 60}},
         {on(60, 0), "close", on(60, 0)}},
        {"the pedal keeps the last note", mono_settings(1, 0, 0), {{'p'}, {'n', 60}, {'f', 60}, {'|'}, {'u'}},
         {on(60, 0), "|", "close"}},
        {"under the pedal the newest released note stays on top", mono_settings(1, 0, 0),
         {{'p'}, {'n', 60}, {'f', 60}, {'n', 64}, {'f', 64}, {'|'}, {'u'}},
         {on(60, 0), on(64, slide), "|", "close"}},
        {"a held key outranks a pedal-kept one", mono_settings(1, 0, 0), {{'n', 60}, {'p'}, {'n', 64}, {'f', 64}, {'u'}},
         {on(60, 0), on(64, slide), on(60, slide)}},
        {"a hold group keeps its note until released", mono_settings(1, 0, 0), {{'n', 60}, {'g', 60}, {'|'}, {'r'}},
         {on(60, 0), "|", "close"}},
        {"a group released under the pedal waits for the pedal", mono_settings(1, 0, 0),
         {{'n', 60}, {'g', 60}, {'p'}, {'r'}, {'|'}, {'u'}}, {on(60, 0), "|", "close"}},
    };
    for (const MonoScenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        RecordingHeldVoice voice;
        MonoHeldNotes notes(voice, s.settings);
        for (const MonoStep& step : s.steps) {
            switch (step.op) {
                case 'n': notes.note_on(voice, step.key, 0.0f, 0.8f); break;
                // Each release must find its note, so a scenario may only release a key that is in
                // the stack or still the ringing current note.
                case 'f': EXPECT_TRUE(notes.held_note_changed(voice, NoteIdentity::by_key(step.key), false, 0)); break;
                case 'g': EXPECT_TRUE(notes.held_note_changed(voice, NoteIdentity::by_key(step.key), true, 3)); break;
                case 'r': notes.release_hold_group(voice, 3); break;
                case 'p': notes.set_sustain(voice, true); break;
                case 'u': notes.set_sustain(voice, false); break;
                // The mark goes straight into the recorder and does not touch the note state. Any
                // op without a case of its own also ends here.
                default: voice.log.emplace_back("|"); break;
            }
        }
        // The whole log is compared, so a surplus call fails a scenario just as a missing one
        // does.
        EXPECT_EQ(voice.log, s.expected);
    }
}

TEST(MonoHeldNotes, VelocityZeroIsANoteOffAndUnknownNotesAreNotFound) {
    RecordingHeldVoice voice;
    MonoHeldNotes notes(voice, mono_settings(1, 0, 0));
    notes.note_on(voice, 60, 0.0f, 0.8f);
    notes.note_on(voice, 60, 0.0f, 0.001f);  // rounds to 0
    EXPECT_EQ(voice.log, (std::vector<std::string>{on(60, 0), "close"}));
    EXPECT_EQ(notes.stack().size(), 0u);
    // The current note is found while it rings, another is not.
    EXPECT_TRUE(notes.held_note_changed(voice, NoteIdentity::by_key(60), false, 0));
    EXPECT_FALSE(notes.held_note_changed(voice, NoteIdentity::by_key(61), false, 0));
}

// 128 keys and 64 identified notes fill the 192 entries; the 65th identified note is refused and
// the voice keeps its note.
TEST(MonoHeldNotes, TheFullStackAndThe65thIdentifiedNoteAreRefused) {
    RecordingHeldVoice voice;
    MonoHeldNotes notes(voice, mono_settings(1, 0, 0));
    const NoteExpression none{};
    // All 64 notes share key 60 yet each takes its own entry, because identified notes are told
    // apart by identifier and not by key.
    for (std::uint64_t id = 1; id <= 64; ++id) EXPECT_TRUE(notes.note_on_identified(voice, id, 60, 0.0f, 0.5f, none, none));
    // Refused with 128 of the 192 entries still free, so identified notes have a limit of their
    // own.
    EXPECT_FALSE(notes.note_on_identified(voice, 65, 61, 0.0f, 0.5f, none, none));
    EXPECT_EQ(notes.current().identifier, 64u);
    EXPECT_FALSE(notes.note_on_identified(voice, 64, 60, 0.0f, 0.5f, none, none));  // already held
    // Key 60 gets a plain entry beside the identified notes on the same key, which brings the
    // stack to 64 + 128 = 192.
    for (int key = 0; key < 128; ++key) notes.note_on(voice, static_cast<std::uint8_t>(key), 0.0f, 0.5f);
    ASSERT_EQ(notes.stack().size(), MonoNoteStack::capacity);
    // The refused start below must not reach the voice, so the log has to keep this length.
    const std::size_t calls = voice.log.size();
    EXPECT_FALSE(notes.note_on_identified(voice, 200, 10, 0.0f, 0.5f, none, none));
    EXPECT_EQ(voice.log.size(), calls);
    EXPECT_EQ(notes.current().key, 127);
}

// Identified notes carry both expression sets, sanitised; the second set jumps in when the note
// takes the voice, updates ramp while the note is current.
TEST(MonoHeldNotes, IdentifiedNotesCarryTheirExpression) {
    RecordingHeldVoice voice;
    voice.log_expression = true;
    MonoHeldNotes notes(voice, mono_settings(1, 0, 0));
    const float nan = std::nanf("");
    // Key 200 is limited to 127. In the second set NaN becomes 0 and 3 becomes 1, which gives the
    // logged "jump 50,0,0,100 on".
    ASSERT_TRUE(notes.note_on_identified(voice, 9, 200, 0.0f, 1.0f, {500.0f, 2.0f, -1.0f, nan}, {0.5f, nan, 0.0f, 3.0f}));
    EXPECT_EQ(notes.current().identifier, 9u);
    EXPECT_EQ(notes.stack().slot(0).key(), 127);
    // -500 is limited to -120 and logged as -12000; the NaN in the third place becomes 0.
    EXPECT_TRUE(notes.update_expression(voice, 9, {-500.0f, 0.25f, nan, 1.0f}));
    // An all-zero second set is passed on with active false, hence the "off" in the log.
    EXPECT_TRUE(notes.update_expression_alt(voice, 9, {0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(notes.update_expression(voice, 10, {}));
    EXPECT_EQ(voice.log, (std::vector<std::string>{on(127, 0), "jump 50,0,0,100 on", "ramp -12000,25,0,100",
                                                   "ramp2 0,0,0,0 off"}));
}

TEST(MonoHeldNotes, AnInvalidSettingsRecordIsIgnored) {
    RecordingHeldVoice voice;
    // Legato and priority differ from the fallback values, so the checks below show that the
    // record is replaced as a whole and not only in its bad fields.
    MonoSettings broken = mono_settings(0, 1, 2);
    broken.glide_law = 2;
    broken.rise = 0.001f;
    MonoHeldNotes notes(voice, broken);  // replaced by law 0, legato on, recent first
    EXPECT_EQ(notes.settings().glide_law, 0u);
    EXPECT_EQ(notes.settings().legato, 1);
    EXPECT_EQ(notes.settings().note_priority, 0);
    const MonoSettings good = mono_settings(1, 0, 1);
    EXPECT_TRUE(notes.apply_settings(voice, good));
    // Taken after the good record is applied, so any later increase could only come from the
    // refused one. Unlike the constructor, a refused apply keeps the settings in force instead of
    // falling back.
    const int glides = voice.glides;
    EXPECT_FALSE(notes.apply_settings(voice, broken));
    EXPECT_EQ(notes.settings(), good);
    EXPECT_EQ(voice.glides, glides);
}

// The modular voice under the held-note state: legato keeps the first velocity, the last
// release closes the gate.
TEST(MonoVoice, TheModularVoiceFollowsItsHeldNotes) {
    const modular::ModularProgram program = testing::catalogue::mono_glide();
    auto shared = std::make_shared<const modular::ModularProgram>(program);
    auto plan = modular::VoicePlan::build(program, 48000.0f);
    // The resource plan is derived from the finished voice plan, so the plan has to be built
    // first.
    const auto resources = testing::resource_plan(program, *plan);
    MonoVoice mono(modular::ModularVoice::create(
                       shared, 48000.0f, 0, plan,
                       modular::PreparedResources::build(resources, program.nodes.size(), resources.comb_count)),
                   program.voice_mode);
    mono.note_on(60, 0.0f, 1.0f);
    // The pitch moves to 64 while the velocity stays at the 1.0 of the first note, not the 0.5
    // given here.
    mono.note_on(64, 0.0f, 0.5f);
    EXPECT_EQ(mono.voice().note_pitch(), 64.0f);
    EXPECT_EQ(mono.voice().velocity(), 1.0f);
    // Key 60 is still down, so the voice returns to it with the gate open; only the release of 60
    // closes it.
    EXPECT_TRUE(mono.held_note_changed(NoteIdentity::by_key(64), false, 0));
    EXPECT_EQ(mono.voice().note_pitch(), 60.0f);
    EXPECT_TRUE(mono.voice().gate());
    EXPECT_TRUE(mono.held_note_changed(NoteIdentity::by_key(60), false, 0));
    EXPECT_FALSE(mono.voice().gate());
}

}  // namespace
}  // namespace velmora::synth
