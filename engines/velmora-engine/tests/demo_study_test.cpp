/*
 * Pins down the built-in demo piece: its size and timing, the make-up of one bar, and the chords
 * and key that come with it. Each test builds the study afresh through demo_study and only reads
 * it. The expected numbers depend on each other, so a change to the piece has to be carried
 * through all three tests.
 */
#include "velmora/engine/demo_study.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/harmony/chord_symbol.hpp"

namespace {

using velmora::project::Hand;

TEST(DemoStudy, SeventyTwoNotesInEightValidMeasures) {
    const auto study = velmora::smoke::demo_study();
    EXPECT_EQ(study.title, "First Light");
    // Eight bars of nine notes give 72, eight bars of 3840 ticks give 30720, and next_id is one
    // past the last note.
    EXPECT_EQ(study.notes.size(), 72u);
    EXPECT_EQ(study.measures().size(), 8u);
    EXPECT_EQ(study.end_tick, 30720u);
    EXPECT_EQ(study.clock.ppq(), 960);
    EXPECT_FLOAT_EQ(study.clock.bpm_at(0), 104.0f);
    EXPECT_EQ(study.next_id, 73u);
    EXPECT_TRUE(study.validate().has_value());
    for (std::size_t i = 1; i < study.notes.size(); ++i) {
        const auto& a = study.notes[i - 1];
        const auto& b = study.notes[i];
        EXPECT_TRUE(a.start < b.start || (a.start == b.start && a.pitch <= b.pitch));
    }
}

TEST(DemoStudy, BarsHoldBassOctaveTriadAndMelody) {
    const auto study = velmora::smoke::demo_study();
    // Bar 4: G bass octave, B D G held, melody G B... as quarters.
    std::vector<velmora::project::Note> bar;
    for (const auto& n : study.notes) {
        if (n.start >= 3 * 3840 && n.start < 4 * 3840) bar.push_back(n);
    }
    // Two bass notes, three held triad notes and four melody quarters. In the right hand only the
    // length tells melody from triad.
    ASSERT_EQ(bar.size(), 9u);
    int left = 0, melody = 0;
    for (const auto& n : bar) {
        EXPECT_FALSE(n.confidence.has_value());
        if (n.hand == Hand::Left) {
            ++left;
            EXPECT_EQ(n.velocity, 69);
            EXPECT_TRUE(n.pitch == 43 || n.pitch == 55);
        } else if (n.end - n.start == 960) {
            ++melody;
            EXPECT_EQ(n.velocity, 89);
        } else {
            EXPECT_EQ(n.velocity, 54);
            EXPECT_EQ(n.end - n.start, 3840u);
        }
    }
    EXPECT_EQ(left, 2);
    EXPECT_EQ(melody, 4);
}

TEST(DemoStudy, ChordsFollowTheBarsAndParse) {
    const auto study = velmora::smoke::demo_study();
    ASSERT_FALSE(study.chords.empty());
    EXPECT_EQ(study.chords.front().start, 0u);
    EXPECT_EQ(study.chords.front().label, "C");
    for (const auto& c : study.chords) {
        EXPECT_TRUE(velmora::harmony::ChordSymbol::parse(c.label).has_value()) << c.label;
    }
    std::vector<std::string> labels;
    for (const auto& c : study.chords) labels.push_back(c.label);
    // Nine labels over eight bars: the chords need not match the bars one to one.
    EXPECT_EQ(labels, (std::vector<std::string>{"C", "Am", "F", "G", "Em", "G6/E", "Am", "F", "C"}));
    EXPECT_EQ(study.chords.back().end, 30720u);
    ASSERT_TRUE(study.key.has_value());
    EXPECT_EQ(*study.key, (velmora::project::TonalKey{9, true, 0}));  // A minor
    // Building the study twice must give equal projects, ids included.
    EXPECT_EQ(velmora::smoke::demo_study(), study);
}

}  // namespace
