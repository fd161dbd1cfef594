/*
 * Feeds MIDI messages to an MpeReceiver and checks which ones it handles and which note,
 * expression and pedal events reach the instruments. ReceiverRig puts two EventLog instruments
 * into an engine, one per zone, and both write to one log, so the expected text also fixes the
 * order across tracks. Messages go through route_midi or, in the last test, through engine
 * commands to an attached receiver. Notes, sequence numbers, bend ranges and swallow counts
 * persist within a rig, so message order decides the result.
 */
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/synth/mpe/mpe_receiver.hpp"

namespace velmora::synth {
namespace {

using mpe::bend;
using mpe::message;

// The prefix sits in the top 8 bits with its high bit flipped, 0x05 ^ 0x80 = 0x85, and the low 56
// bits hold the sequence number.
constexpr std::uint64_t id_base = std::uint64_t{0x80 ^ 0x05} << 56;  // id prefix 5

// Logs what reaches it in a short text form; ids are shown as their sequence number.
class EventLog final : public Instrument {
public:
    EventLog(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    bool accepts_identified_notes() const override { return true; }
    bool accepts_expression() const override { return true; }
    bool handle_event(const PerformanceEvent& event) override {
        if (const auto* on = event.note_on()) {
            if (refuse) return false;
            ids.insert(on->note_id);
            write("on#" + seq(on->note_id) + " k" + std::to_string(on->key) + expr(on->expression));
            return true;
        }
        if (const auto* off = std::get_if<PerformanceEvent::NoteOffById>(&event.body)) {
            ids.erase(off->note_id);
            write("off#" + seq(off->note_id));
            return true;
        }
        if (const auto* e = std::get_if<PerformanceEvent::Expression>(&event.body)) {
            write("expr#" + seq(e->note_id) + expr(e->expression));
            return true;
        }
        return false;
    }
    bool apply_expression(const ExpressionControls& e) override {
        write("apply" + expr(e));
        return true;
    }
    void set_sustain(bool on) override { write(on ? "pedal down" : "pedal up"); }
    // A test can clear ids to make a note look as if it ended without a note-off.
    bool is_note_id_active(std::uint64_t id) const override { return ids.contains(id); }
    void note_on(std::uint8_t, float, float) override {}
    void note_off(std::uint8_t) override {}
    void release_all() override {}
    void silence_all() override {
        ids.clear();
        write("silence");
    }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return ids.empty(); }
    std::uint64_t active_voice_count() const override { return ids.size(); }
    bool is_note_active(std::uint8_t) const override { return false; }
    void reset() override { ids.clear(); }

    std::set<std::uint64_t> ids;
    bool refuse = false;

private:
    // An id with another prefix gives a huge number here, so a wrong prefix shows up as a log
    // mismatch.
    static std::string seq(std::uint64_t id) { return std::to_string(id - id_base); }
    static std::string expr(const ExpressionControls& e) {
        // Three significant digits keep the expected text short: 64/127 prints as 0.504.
        char text[64];
        std::snprintf(text, sizeof text, " b%g p%.3g m%.3g t%.3g", static_cast<double>(e.bend_semitones),
                      static_cast<double>(e.pressure), static_cast<double>(e.modulation), static_cast<double>(e.timbre));
        return text;
    }
    void write(const std::string& s) { log_.push_back(name_ + " " + s); }
    std::vector<std::string>& log_;
    std::string name_;
};

struct ReceiverRig {
    std::vector<std::string> log;
    EventLog* lower_track = nullptr;
    EventLog* upper_track = nullptr;
    // make() runs while engine is initialised. It hands log to the instruments by reference and
    // fills both track pointers, so those members must be declared first; declared after engine,
    // their nullptr initialisers would overwrite the pointers. This order also lets log outlive
    // the instruments.
    Engine engine;
    MpeReceiver receiver;

    // The receiver gets id prefix 5, the lower zone on track 0 and the upper zone on track 1;
    // lower and upper are member channel counts.
    ReceiverRig(std::uint8_t lower, std::uint8_t upper) : engine(make()), receiver(lower, upper, 5, 0, 1) {}
    Engine make() {
        std::vector<std::unique_ptr<Instrument>> list;
        auto a = std::make_unique<EventLog>(log, "L");
        auto b = std::make_unique<EventLog>(log, "U");
        lower_track = a.get();
        upper_track = b.get();
        list.push_back(std::move(a));
        list.push_back(std::move(b));
        EngineRequest request;
        request.tracks.resize(2);
        request.voice_limit = 1024;
        return test::build_engine(std::move(request), std::move(list));
    }
    std::vector<bool> send(const std::vector<std::uint32_t>& messages) {
        std::vector<bool> handled;
        for (std::uint32_t m : messages) handled.push_back(receiver.route_midi(m, engine));
        return handled;
    }
};

// Channels count from 0, and the first argument of message is the kind: 1 for note-on, 0 for
// note-off, 3 for a control change.
std::uint32_t on(std::uint8_t ch, std::uint8_t key, std::uint8_t vel = 100) { return message(1, ch, key, vel); }
std::uint32_t off(std::uint8_t ch, std::uint8_t key) { return message(0, ch, key, 0); }
std::uint32_t cc(std::uint8_t ch, std::uint8_t number, std::uint8_t value) { return message(3, ch, number, value); }

struct Case {
    const char* name;
    std::uint8_t lower, upper;
    std::vector<std::uint32_t> messages;
    std::vector<bool> handled;
    std::vector<std::string> log;
};

// Channel 0 manages the lower zone and channel 15 the upper. Lower members count up from 1 and
// upper members down from 14, so a lower zone of 4 is channels 1 to 4 and an upper zone of 3 is 12
// to 14. The two managers leave 14 member channels: when the lower zone takes 10, the upper keeps
// 4, so channel 10 goes to L and channel 11 to U.
TEST(MpeReceiver, MessagesBecomeRoutedEvents) {
    // Bend is centred on 8192: with range 48, 16383 gives 48 and 0 gives -48. Controllers 101 and
    // 100, both 0, select the bend range and controller 6 sets it; after 97 is refused, 12 still
    // takes effect without a new selection. With 101 = 0 and 100 = 6 on the manager channel,
    // controller 6 sets the zone size instead. A note-off inside a zone counts as handled even
    // when no note is left to end.
    const std::vector<Case> cases = {
        {"a channel outside both zones", 4, 0,
         {on(5, 60), off(5, 60), cc(5, 74, 10), bend(5, 0), message(5, 5, 20)},
         {false, false, false, false, false},
         {}},
        {"note-offs match last in, first out", 4, 0,
         {on(1, 60), on(1, 60), off(1, 60), off(1, 60), off(1, 60)},
         {true, true, true, true, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L on#1 k60 b0 p0 m0 t0.504", "L off#1", "L off#0"}},
        {"member bend at the default range of 48", 4, 0,
         {on(2, 64), bend(2, 16383), bend(2, 0), bend(2, 8192)},
         {true, true, true, true},
         {"L on#0 k64 b0 p0 m0 t0.504", "L expr#0 b48 p0 m0 t0.504", "L expr#0 b-48 p0 m0 t0.504",
          "L expr#0 b0 p0 m0 t0.504"}},
        {"manager bend range 2 and timbre", 4, 0,
         {bend(0, 16383), cc(0, 74, 127)},
         {true, true},
         {"L apply b2 p0 m0 t0", "L apply b2 p0 m0 t1"}},
        {"a bend range above 96 is refused", 4, 0,
         {cc(1, 101, 0), cc(1, 100, 0), cc(1, 6, 97), cc(1, 6, 12), on(1, 60), bend(1, 16383)},
         {true, true, false, true, true, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L expr#0 b12 p0 m0 t0.504"}},
        {"a non-registered selection ignores data entry", 4, 0,
         {cc(1, 99, 0), cc(1, 6, 12), cc(1, 38, 5), on(1, 60), bend(1, 16383)},
         {true, true, true, true, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L expr#0 b48 p0 m0 t0.504"}},
        {"pedal only on the manager channel", 4, 0,
         {cc(1, 64, 127), cc(0, 64, 64), cc(0, 64, 63)},
         {false, true, true},
         {"L pedal down", "L pedal up"}},
        {"modulation only on the manager; member notes keep their own", 4, 0,
         {cc(1, 1, 100), cc(0, 1, 127), on(3, 50)},
         {false, true, true},
         {"L apply b0 p0 m1 t0", "L on#0 k50 b0 p0 m0 t0.504"}},
        {"pressure per member channel", 4, 0,
         {on(1, 60), on(2, 62), message(5, 2, 127)},
         {true, true, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L on#1 k62 b0 p0 m0 t0.504", "L expr#1 b0 p1 m0 t0.504"}},
        {"all notes off on a member channel and on the manager", 4, 0,
         {on(1, 60), on(2, 62), on(3, 64), cc(1, 123, 0), cc(0, 123, 0), off(2, 62)},
         {true, true, true, true, true, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L on#1 k62 b0 p0 m0 t0.504", "L on#2 k64 b0 p0 m0 t0.504", "L off#0",
          "L off#1", "L off#2"}},
        {"reset all controllers only on the manager", 4, 0,
         {on(1, 60), bend(1, 0), cc(1, 121, 0), cc(0, 121, 0)},
         {true, true, false, true},
         {"L on#0 k60 b0 p0 m0 t0.504", "L expr#0 b-48 p0 m0 t0.504", "L pedal up", "L expr#0 b0 p0 m0 t0.504",
          "L apply b0 p0 m0 t0"}},
        {"the upper zone on its own track", 4, 3,
         {on(13, 70), on(15, 71), off(13, 70)},
         {true, true, true},
         {"U on#0 k70 b0 p0 m0 t0.504", "U on#1 k71 b0 p0 m0 t0", "U off#0"}},
        {"ten lower members shrink an upper zone of six to four", 7, 6,
         {on(14, 40), cc(0, 101, 0), cc(0, 100, 6), cc(0, 6, 10), on(10, 41), on(11, 42)},
         {true, true, true, true, true, true},
         {"U on#0 k40 b0 p0 m0 t0.504", "L silence", "U silence", "L apply b0 p0 m0 t0", "U apply b0 p0 m0 t0",
          "L on#1 k41 b0 p0 m0 t0.504", "U on#2 k42 b0 p0 m0 t0.504"}},
        {"zone configuration above 15 members is refused", 4, 0,
         {cc(0, 101, 0), cc(0, 100, 6), cc(0, 6, 16), cc(3, 6, 2)},
         {true, true, false, true},
         {}},
    };
    // A new rig for each case restarts the ids at #0 and puts the bend ranges back to their
    // defaults.
    for (const Case& c : cases) {
        ReceiverRig s(c.lower, c.upper);
        EXPECT_EQ(s.send(c.messages), c.handled) << c.name;
        EXPECT_EQ(s.log, c.log) << c.name;
    }
}

TEST(MpeReceiver, ARefusedNoteOnSwallowsItsNoteOff) {
    ReceiverRig s(4, 0);
    s.lower_track->refuse = true;
    EXPECT_EQ(s.send({on(1, 60)}), std::vector<bool>{true});
    s.lower_track->refuse = false;
    // The refused note used up sequence number 0, so the next one is #1. Its note-off is
    // swallowed: reported as handled, sent to no instrument and not counted as unmatched.
    EXPECT_EQ(s.send({off(1, 60), on(1, 60), off(1, 60)}), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(s.log, (std::vector<std::string>{"L on#1 k60 b0 p0 m0 t0.504", "L off#1"}));
    EXPECT_EQ(s.receiver.status().rejected_note_ons, 1u);
    EXPECT_EQ(s.receiver.status().unmatched_note_offs, 0u);
    s.send({off(1, 61)});
    EXPECT_EQ(s.receiver.status().unmatched_note_offs, 1u);
}

TEST(MpeReceiver, ANoteThatEndedOnItsOwnKeepsItsNoteOffFromANewerNote) {
    ReceiverRig s(4, 0);
    s.send({on(1, 60)});
    s.lower_track->ids.clear();  // the instrument let the note end
    s.send({on(1, 60), off(1, 60), off(1, 60)});
    // The sweep at the second note-on moved the first note's off into a swallow count.
    EXPECT_EQ(s.log.back(), "L off#1");
    // Two note-offs met one live note: the swallow count took one and the other ended #1.
    EXPECT_EQ(s.receiver.status().unmatched_note_offs, 0u);
}

TEST(MpeReceiver, AFullTableResetsEverythingAndIdsRunOut) {
    ReceiverRig s(15, 0);
    // Each key is used once, over channels 1 to 15 in turn, so no note-on repeats an earlier one
    // and all 128 places fill up.
    for (int n = 0; n < 128; ++n) s.send({on(static_cast<std::uint8_t>(1 + n % 15), static_cast<std::uint8_t>(n))});
    EXPECT_EQ(s.receiver.status().active_notes, 128);
    s.log.clear();
    s.send({cc(1, 101, 0), cc(1, 100, 0), cc(1, 6, 24)});
    s.log.clear();
    // With the table full, this note-on is rejected and no note stays active. Its own note-off is
    // still to come, so it is entered in the swallow count.
    s.send({on(1, 127)});
    EXPECT_EQ(s.log.back(), "U silence");
    const MpeStatus after = s.receiver.status();
    EXPECT_EQ(after.active_notes, 0);
    EXPECT_EQ(after.rejected_note_ons, 1u);
    // The lower zone's range is in the low byte and the upper zone's in the next one: 48 + 48 *
    // 256 = 12336.
    EXPECT_EQ(after.member_ranges, 48 | 48 << 8);  // 24 on the lower zone was reset
    EXPECT_EQ(s.receiver.swallow_count(1, 127), 1u);

    // This is the first sequence number that no longer fits in the 56 bits below the prefix. Both
    // note-ons are refused, which takes the rejected count from 1 to 3.
    s.receiver.set_next_sequence(std::uint64_t{1} << 56);
    s.send({on(2, 10), on(2, 11)});
    EXPECT_TRUE(s.receiver.status().ids_exhausted);
    EXPECT_EQ(s.receiver.status().rejected_note_ons, 3u);
    s.receiver.configure(s.engine);
    EXPECT_EQ(s.receiver.status().rejected_note_ons, 0u);
    EXPECT_TRUE(s.receiver.status().ids_exhausted);  // sticky
}

TEST(MpeReceiver, IdsCarryThePrefixAndInvalidMessagesAreRefused) {
    ReceiverRig s(4, 0);
    s.send({on(1, 60)});
    EXPECT_EQ(s.receiver.notes()[0].note_id, id_base);
    EXPECT_EQ(s.receiver.next_sequence(), 1u);
    // The values 16, 128 and 16384 below are one past the largest channel, 7-bit data value and
    // 14-bit bend. Well-formed messages that the receiver has no use for give the same false.
    EXPECT_FALSE(s.receiver.route_midi(message(7, 1, 0, 0), s.engine));
    EXPECT_FALSE(s.receiver.route_midi(message(1, 16, 60, 1), s.engine));
    EXPECT_FALSE(s.receiver.route_midi(message(1, 1, 128, 1), s.engine));
    EXPECT_FALSE(s.receiver.route_midi(bend(1, 16384), s.engine));
    EXPECT_FALSE(s.receiver.route_midi(message(2, 1, 60, 10), s.engine));  // key pressure
    EXPECT_FALSE(s.receiver.route_midi(message(4, 1, 3), s.engine));       // program change
    EXPECT_FALSE(s.receiver.route_midi(cc(1, 7, 100), s.engine));
}

TEST(MpeReceiver, EngineCommandsReachAnAttachedReceiver) {
    ReceiverRig s(4, 0);
    ASSERT_TRUE(s.engine.attach_receiver(2, MpeReceiver(4, 0, 5, 0, 1)));
    // The second field picks the receiver slot. The attached receiver keeps its own notes and
    // sequence numbers, apart from s.receiver.
    s.engine.apply_command({EngineCommand::Midi{on(1, 60), 2}});
    s.engine.apply_command({EngineCommand::Midi{on(1, 61), 7}});  // no receiver there
    EXPECT_EQ(s.log, (std::vector<std::string>{"L on#0 k60 b0 p0 m0 t0.504"}));
    EXPECT_EQ(s.engine.shared()->receivers[2].status.active_notes, 1);
    // Setup drops the active notes and ends by sending neutral controls to the upper track.
    s.engine.apply_command({EngineCommand::MpeSetup{2}});
    EXPECT_EQ(s.engine.shared()->receivers[2].status.active_notes, 0);
    EXPECT_EQ(s.log.back(), "U apply b0 p0 m0 t0");
}

}  // namespace
}  // namespace velmora::synth
