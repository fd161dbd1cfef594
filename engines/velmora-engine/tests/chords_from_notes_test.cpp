/*
 * Checks how chords_from_notes turns notes into labelled chord spans on a grid of half-quarter
 * windows. Small hand-made projects pin down merging, the removal of short interruptions, the bass
 * in labels and empty input. The random test builds projects with project_with and add, then
 * compares the engine's chords with those of reference_chords, a plain window-by-window version of
 * the same reading. Both readings expect notes in start order, so tests that add notes sort or
 * normalize them before asking for chords.
 */
#include "velmora/engine/chords_from_notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "velmora/harmony/chord_symbol.hpp"
#include "velmora/harmony/chord_template.hpp"

namespace {

using velmora::project::Chord;
using velmora::project::ClockData;
using velmora::project::Hand;
using velmora::project::Note;
using velmora::project::Project;

// The clock is 120 BPM in 4/4 from tick 0. The result of ClockData::create is dereferenced
// unchecked, so ppq must be a value it accepts.
Project project_with(std::uint16_t ppq, std::uint64_t end_tick) {
    Project p = Project::create("Chords");
    const velmora::project::Tempo tempo{0, 500000};
    const velmora::project::Meter meter{0, 4, 4};
    p.clock = *ClockData::create(ppq, {&tempo, 1}, {&meter, 1});
    p.end_tick = end_tick;
    return p;
}

// Pitches below 60 go to the left hand. Pitch and velocity are narrowed to eight bits, so callers
// must pass values that fit.
void add(Project& p, std::uint64_t start, std::uint64_t end, int pitch_value, int velocity = 80) {
    const auto pitch = static_cast<std::uint8_t>(pitch_value);
    p.add_note_at(start, end, pitch, pitch < 60 ? Hand::Left : Hand::Right, static_cast<std::uint8_t>(velocity));
}

std::vector<std::string> labels(const Project& p) {
    std::vector<std::string> out;
    for (const Chord& c : p.chords) out.push_back(c.label);
    return out;
}

// The notes road as written: every window visited, every active note weighed, chords appended
// one window at a time and sandwiches removed in place.
std::vector<Chord> reference_chords(const Project& project) {
    using namespace velmora::harmony;
    const std::uint64_t ppq = project.clock.ppq();
    // At one tick per quarter ppq / 2 is 0, so the minimum of 1 keeps the next division valid.
    const std::uint64_t w = std::max<std::uint64_t>(ppq / 2, 1);
    // Rounds up so that a partial last window counts: with w = 480 and an end at 1000, 1479 / 480
    // gives 3 windows.
    const std::uint64_t count = (project.end_tick + w - 1) / w;
    std::vector<const Note*> active;
    std::size_t next = 0;
    std::vector<Chord> chords;
    for (std::uint64_t k = 0; k < count; ++k) {
        // The last window is cut at end_tick, but overlap is still divided by the full w, so notes
        // in a short last window weigh less.
        const std::uint64_t ws = k * w, we = std::min(ws + w, project.end_tick);
        while (next < project.notes.size() && project.notes[next].start < we) active.push_back(&project.notes[next++]);
        // A note that ends exactly at the window start no longer sounds. Dropping it here also
        // keeps the unsigned subtraction below from wrapping around.
        std::erase_if(active, [&](const Note* n) { return n->end <= ws; });
        PitchProfile profile{};
        int bass = -1;
        for (const Note* n : active) {
            const float overlap =
                static_cast<float>(std::min(we, n->end) - std::max(n->start, ws)) / static_cast<float>(w);
            // Length counts far more than loudness: the velocity factor runs from about 0.80 at
            // velocity 1 to about 1.0 at 127. A full window at velocity 80 weighs 0.925.
            const float weight = overlap * (static_cast<float>(n->velocity) / 640.0f + 0.8f);
            // Takes the strongest note of a pitch class, not the sum, so octave doublings and
            // repeated notes add no weight.
            profile[n->pitch % 12] = std::max(profile[n->pitch % 12], weight);
            // The bass is the lowest pitch that sounds for at least a quarter of the window,
            // whatever its velocity.
            if (overlap >= 0.25f && (bass < 0 || n->pitch < bass)) bass = n->pitch;
        }
        if (std::count_if(profile.begin(), profile.end(), [](float v) { return v >= 0.2f; }) < 3) continue;
        const ProfileChord best = chord_template::best_for_profile(profile, 0.3f);
        if (best.quality == ChordQuality::NoChord) continue;
        std::uint8_t b = no_bass;
        // Keeps the bass only when it is a chord tone. Over a C chord, 52 % 12 = 4 matches the
        // third, while 50 % 12 = 2 matches nothing and b stays no_bass.
        for (const auto& tone : chord_quality_tones(best.quality)) {
            if (bass >= 0 && (best.root + tone.interval) % 12 == bass % 12) b = static_cast<std::uint8_t>(bass % 12);
        }
        const std::string label = *chord_symbol::format(best.root, static_cast<std::uint8_t>(best.quality), b);
        std::uint64_t start = ws;
        if (!chords.empty()) {
            Chord& prev = chords.back();
            start = std::max(start, prev.end);
            if (start >= we) continue;
            // A window skipped above leaves prev.end before ws, so the same label after a gap
            // starts a new chord. A merged chord keeps its lowest confidence.
            if (prev.end >= ws && prev.label == label) {
                prev.end = we;
                prev.confidence = std::min(prev.confidence, best.confidence);
                continue;
            }
        }
        chords.push_back({start, we, label, best.confidence});
    }
    // Written as i + 1 < size so that an empty list does not underflow.
    for (std::size_t i = 1; i + 1 < chords.size();) {
        Chord& prev = chords[i - 1];
        const Chord& cur = chords[i];
        const Chord& nxt = chords[i + 1];
        if (cur.end - cur.start <= ppq && prev.end == cur.start && cur.end == nxt.start && prev.label == nxt.label) {
            prev.end = nxt.end;
            prev.confidence = std::min(prev.confidence, nxt.confidence);
            // Removes the interruption and the chord after it, now covered by prev. The index
            // stays put so the longer prev is tested again: C F C G C with short F and G ends as
            // one C.
            chords.erase(chords.begin() + static_cast<std::ptrdiff_t>(i), chords.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else {
            ++i;
        }
    }
    return chords;
}

TEST(ChordsFromNotes, EqualNeighboursMergeAndAShortInterruptionIsRemoved) {
    // Eighth windows of 480 ticks: C, C, F, C, C.
    Project p = project_with(960, 3840);
    for (int pitch : {60, 64, 67}) {
        add(p, 0, 960, pitch);
        add(p, 1440, 2400, pitch);
    }
    for (int pitch : {65, 69, 72}) add(p, 960, 1440, pitch);
    p.normalize_notes();
    velmora::harmony::chords_from_notes(p);
    // F lasts 480 ticks, within the limit of one quarter (960), and touches C on both sides, so
    // the spans 0..960 and 1440..2400 become one.
    ASSERT_EQ(p.chords.size(), 1u);
    EXPECT_EQ(p.chords[0].label, "C");
    EXPECT_EQ(p.chords[0].start, 0u);
    EXPECT_EQ(p.chords[0].end, 2400u);
}

TEST(ChordsFromNotes, FewerThanThreeStrongClassesGiveNoChord) {
    Project p = project_with(960, 3840);
    add(p, 0, 3840, 60);
    add(p, 0, 3840, 67);
    // A third class below 0.2: it sounds for a tenth of each window.
    for (std::uint64_t s = 0; s < 3840; s += 480) add(p, s, s + 48, 64);
    p.normalize_notes();
    velmora::harmony::chords_from_notes(p);
    // The E overlaps 48 of 480 ticks, so it weighs 0.1 * 0.925 = 0.0925 and only two classes reach
    // 0.2.
    EXPECT_TRUE(p.chords.empty());
}

TEST(ChordsFromNotes, BassOutsideTheChordIsLeftOutOfTheLabel) {
    struct Case {
        std::uint8_t bass;
        const char* label;
    };
    for (const Case& c : {Case{52, "C/E"}, Case{48, "C"}, Case{50, "C"}}) {
        Project p = project_with(960, 1920);
        // A third of each window: a bass candidate, too weak to change the chord.
        for (std::uint64_t s = 0; s < 1920; s += 480) add(p, s, s + 160, c.bass, 1);
        // At velocity 100 these weigh about 0.96 against about 0.27 for the added low note, whose
        // overlap of a third still passes the 0.25 bass limit.
        for (int pitch : {60, 64, 67}) add(p, 0, 1920, pitch, 100);
        p.normalize_notes();
        velmora::harmony::chords_from_notes(p);
        ASSERT_EQ(p.chords.size(), 1u) << int(c.bass);
        EXPECT_EQ(p.chords[0].label, c.label) << int(c.bass);
    }
}

TEST(ChordsFromNotes, EmptyProjectHasNoChordsAndNoKey) {
    Project p = project_with(960, 3840);
    // The old chord and key are there to show that the call clears them even when there are no
    // notes.
    p.chords.push_back({0, 960, "C", 1.0f});
    p.key = velmora::project::TonalKey{0, false, 0};
    velmora::harmony::chords_from_notes(p);
    EXPECT_TRUE(p.chords.empty());
    EXPECT_FALSE(p.key.has_value());
}

TEST(ChordsFromNotes, OneTickWindowsAtOneTickPerQuarter) {
    Project p = project_with(1, 8);
    for (int pitch : {57, 60, 64}) add(p, 0, 4, pitch);
    for (int pitch : {53, 57, 60}) add(p, 4, 8, pitch);
    p.normalize_notes();
    velmora::harmony::chords_from_notes(p);
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Am", "F"}));
    EXPECT_EQ(p.chords[0].end, 4u);
    EXPECT_EQ(reference_chords(p), p.chords);
}

TEST(ChordsFromNotes, MatchesTheWindowByWindowReadingOnRandomProjects) {
    // The fixed seed repeats the same projects on each run with the same standard library.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 60; ++round) {
        const std::uint16_t ppq = std::uniform_int_distribution<int>(1, 999)(rng) == 1 ? 1 :
                                  static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 1000)(rng));
        const std::uint64_t end_tick = std::uniform_int_distribution<std::uint64_t>(1, 40ull * ppq)(rng);
        Project p = project_with(ppq, end_tick);
        const int count = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t start = std::uniform_int_distribution<std::uint64_t>(0, end_tick - 1)(rng);
            const std::uint64_t length = std::uniform_int_distribution<std::uint64_t>(1, 6ull * ppq)(rng);
            // In every third round notes may run up to one quarter past the end.
            const std::uint64_t end = std::min(start + length, end_tick + (round % 3 == 0 ? ppq : 0));
            if (end <= start) continue;
            const auto pitch = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(48, 72)(rng));
            const auto velocity = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 127)(rng));
            add(p, start, end, pitch, velocity);
        }
        const std::uint64_t kept_end = end_tick;
        // The window walk moves one index forward through the notes, so a note out of start order
        // would be picked up late.
        std::stable_sort(p.notes.begin(), p.notes.end(),
                         [](const Note& a, const Note& b) { return a.start < b.start; });
        p.end_tick = kept_end;  // notes may run past the end: windows stop at end_tick
        const auto expected = reference_chords(p);
        velmora::harmony::chords_from_notes(p);
        EXPECT_EQ(p.chords, expected) << "round " << round << " ppq " << ppq << " end " << end_tick;
    }
}

TEST(ChordsFromNotes, HeldChordOverMillionsOfWindowsIsOneChord) {
    // 2 ticks per quarter: one-tick windows; the chord covers all of them.
    Project p = project_with(2, 8'000'000);
    for (int pitch : {62, 65, 69}) add(p, 0, 8'000'000, pitch);
    // A single one-tick E in the bass. Whether that window keeps its label or gets another one,
    // merging or the removal of short interruptions must leave one chord.
    add(p, 4'000'001, 4'000'002, 40);
    p.normalize_notes();
    velmora::harmony::chords_from_notes(p);
    ASSERT_EQ(p.chords.size(), 1u);
    EXPECT_EQ(p.chords[0].label, "Dm");
    EXPECT_EQ(p.chords[0].end, 8'000'000u);
}

}  // namespace
