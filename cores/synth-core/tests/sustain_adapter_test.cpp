/*
 * Checks how SustainAdapter holds back note releases while the pedal is down, by wrapping an
 * instrument that records the calls it receives. Events go into the adapter, and the tests compare
 * the recorded calls with the expected ones, order included. Releases by key and by note id wait
 * under the pedal and go out when it rises, ahead of the pedal-up call, unless the wrapped
 * instrument handles sustain itself. The second test goes deeper into ids: unknown ones, more
 * waiting releases than the adapter can hold, and velocity 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora/synth/instruments/factory/sustain_adapter.hpp"

namespace velmora::synth {
namespace {

// Writes down what reaches it: "on60", "off60", "sus1", "id-off7", "id-on7", "release_all".
class Journal final : public Instrument {
public:
    explicit Journal(bool keeps_pedal) : keeps_pedal_(keeps_pedal) {}

    std::vector<std::string> calls;
    // Ids started and not yet released. handle_event keeps the set, so a release that the adapter
    // is holding back leaves its id in here.
    std::set<std::uint64_t> active_ids;

    bool handles_sustain() const override { return keeps_pedal_; }
    bool accepts_identified_notes() const override { return true; }
    bool is_note_id_active(std::uint64_t id) const override { return active_ids.contains(id); }
    // Records a note-on whatever its velocity, so a velocity 0 event passed through unchanged
    // would start the id instead of ending it. For a release the result tells whether the id was
    // sounding.
    bool handle_event(const PerformanceEvent& event) override {
        if (const PerformanceEvent::NoteOn* on = event.note_on()) {
            calls.push_back("id-on" + std::to_string(on->note_id));
            active_ids.insert(on->note_id);
            return true;
        }
        if (const auto* off = std::get_if<PerformanceEvent::NoteOffById>(&event.body)) {
            calls.push_back("id-off" + std::to_string(off->note_id));
            return active_ids.erase(off->note_id) != 0;
        }
        return false;
    }
    void note_on(std::uint8_t key, float, float) override { calls.push_back("on" + std::to_string(key)); }
    void note_off(std::uint8_t key) override { calls.push_back("off" + std::to_string(key)); }
    void set_sustain(bool on) override { calls.push_back(on ? "sus1" : "sus0"); }
    void release_all() override { calls.push_back("release_all"); }
    void silence_all() override { calls.push_back("silence_all"); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    std::uint64_t active_voice_count() const override { return 0; }
    bool is_note_active(std::uint8_t) const override { return false; }
    void reset() override { calls.push_back("reset"); }

private:
    bool keeps_pedal_;
};

PerformanceEvent id_on(std::uint64_t id, float velocity = 0.8f) {
    PerformanceEvent::NoteOn on;
    on.note_id = id;
    on.key = 60;
    on.velocity = velocity;
    return {on};
}
PerformanceEvent id_off(std::uint64_t id) { return {PerformanceEvent::NoteOffById{id}}; }

// Events: "d"/"u" pedal, "+k"/"-k" key on and off, "0k" a note-on of velocity 0, "i+n"/"i-n"
// note id on and off, "R" release_all.
void play(SustainAdapter& adapter, const std::vector<std::string>& events) {
    for (const std::string& e : events) {
        if (e == "d") adapter.set_sustain(true);
        if (e == "u") adapter.set_sustain(false);
        if (e == "R") adapter.release_all();
        // Called just in the branches whose event carries digits, since std::stoi throws on the
        // empty rest of "d". The cast limits keys and ids in these scripts to 0 to 255.
        const auto number = [&](std::size_t from) { return static_cast<std::uint8_t>(std::stoi(e.substr(from))); };
        if (e[0] == '+') adapter.note_on(number(1), 0.0f, 0.8f);
        if (e[0] == '-') adapter.note_off(number(1));
        if (e[0] == '0') adapter.note_on(number(1), 0.0f, 0.0f);
        if (e[0] == 'i' && e[1] == '+') adapter.handle_event(id_on(number(2)));
        if (e[0] == 'i' && e[1] == '-') adapter.handle_event(id_off(number(2)));
    }
}

TEST(SustainAdapter, PedalSequences) {
    const struct {
        const char* name;
        bool keeps_pedal;
        std::vector<std::string> events;
        // Calls in the order the wrapped instrument gets them. Held releases come before sus0 and
        // are sorted, so -64 followed by -60 goes out as off60, off64. After release_all the pedal
        // counts as up, and a following "u" sends nothing.
        std::vector<std::string> inner_sees;
    } cases[] = {
        {"a release waits for the pedal", false, {"d", "+60", "-60", "u"}, {"sus1", "on60", "off60", "sus0"}},
        {"a key struck again cancels its wait", false, {"d", "+60", "-60", "+60", "u"}, {"sus1", "on60", "on60", "sus0"}},
        {"velocity 0 under the pedal waits like a release", false, {"d", "+61", "061", "u"},
         {"sus1", "on61", "off61", "sus0"}},
        {"velocity 0 without the pedal releases", false, {"+61", "061"}, {"on61", "off61"}},
        {"pressing twice changes nothing", false, {"d", "d", "u", "u"}, {"sus1", "sus0"}},
        {"keys go out in key order, then ids", false, {"i+7", "d", "-64", "i-7", "-60", "u"},
         {"id-on7", "sus1", "off60", "off64", "id-off7", "sus0"}},
        {"a restarted id cancels its wait", false, {"i+7", "d", "i-7", "i+7", "u"}, {"id-on7", "sus1", "id-on7", "sus0"}},
        {"release_all forgets what waits", false, {"d", "+60", "-60", "R", "u"}, {"sus1", "on60", "release_all"}},
        {"an instrument with its own pedal gets it", true, {"d", "+60", "-60", "061", "u"},
         {"sus1", "on60", "off60", "off61", "sus0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto journal = std::make_unique<Journal>(c.keeps_pedal);
        // Taken before the pointer is moved into the adapter, because journal is null afterwards.
        // It stays usable while the adapter keeps the instrument alive.
        Journal& inner = *journal;
        SustainAdapter adapter(std::move(journal));
        play(adapter, c.events);
        EXPECT_EQ(inner.calls, c.inner_sees);
    }
}

TEST(SustainAdapter, IdReleasesUnderThePedal) {
    auto journal = std::make_unique<Journal>(false);
    Journal& inner = *journal;
    SustainAdapter adapter(std::move(journal));
    for (std::uint64_t id = 1; id <= 65; ++id) ASSERT_TRUE(adapter.handle_event(id_on(id)));
    adapter.set_sustain(true);
    // Drops the 65 note-ons and sus1, so the counts and indexes below start from an empty list.
    inner.calls.clear();

    // An id nothing plays is not held.
    EXPECT_FALSE(adapter.handle_event(id_off(99)));
    for (std::uint64_t id = 1; id <= 64; ++id) ASSERT_TRUE(adapter.handle_event(id_off(id)));
    EXPECT_EQ(inner.calls, std::vector<std::string>{"id-off99"});

    // The 65th waiting release finds the table full of sounding notes: it goes out at once
    // instead of leaving its note hanging.
    EXPECT_TRUE(adapter.handle_event(id_off(65)));
    EXPECT_EQ(inner.calls.back(), "id-off65");
    EXPECT_FALSE(inner.is_note_id_active(65));

    adapter.set_sustain(false);
    // id-off99 and id-off65 went straight through, then come the 64 held releases and sus0, 67
    // calls in all. Index 2 is therefore the first held release.
    EXPECT_EQ(inner.calls.size(), 2u + 64u + 1u);
    EXPECT_EQ(inner.calls[2], "id-off1");
    EXPECT_TRUE(inner.active_ids.empty());

    // A note-on by id of velocity 0 is a release by id.
    adapter.handle_event(id_on(5));
    adapter.set_sustain(true);
    // The id is still active after this call, so its release is waiting. Had the event been passed
    // on as a note-on, the journal would keep id 5 active even after the pedal rises.
    EXPECT_TRUE(adapter.handle_event(id_on(5, 0.0f)));
    EXPECT_TRUE(inner.is_note_id_active(5));
    adapter.set_sustain(false);
    EXPECT_FALSE(inner.is_note_id_active(5));
}

}  // namespace
}  // namespace velmora::synth
