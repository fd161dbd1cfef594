/*
 * Checks when refine_onsets joins a repeated note to the earlier note of the same pitch. A short
 * gap or overlap merges the two, unless the onset activations near the repeat show a new attack.
 * The tests build an activation grid of 200 frames by 88 keys, silent except where a case sets a
 * value, and compare the notes that come out. Frame times and the peak search are also tested
 * alone.
 */
#include "velmora/engine/attacks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/service/attacks/peak_frame.hpp"

namespace {

using velmora::attacks::frame_millis;
using velmora::attacks::refine_onsets;
using velmora::pitch::KeyActivations;
using velmora::pitch::TranscribedNote;

constexpr std::size_t frames = 200;
constexpr std::size_t restart_frame = 45;  // 522 ms, where the repeated note starts

TranscribedNote note(int pitch, std::uint64_t start_ms, std::uint64_t end_ms) {
    return {"basic-pitch", start_ms, end_ms, 0.9f, static_cast<std::uint8_t>(pitch), 80};
}

KeyActivations silent() {
    return KeyActivations{std::vector<float>(frames * 88, 0.0f), std::vector<float>(frames * 88, 0.0f)};
}

// Each frame is a row of 88 keys starting at pitch 21, so pitch 60 in frame 45 is index 45 * 88 +
// 39 = 3999. A pitch outside 21 to 108 would land in another frame's row or outside the grid.
void set_onset(KeyActivations& a, std::size_t frame, int pitch, float value) {
    a.onset[frame * 88 + static_cast<std::size_t>(pitch - 21)] = value;
}

TEST(RefineOnsets, FrameTimesFollowTheModelHop) {
    EXPECT_EQ(frame_millis(0), 0u);
    // At about 11.61 ms a frame, 45 frames make 522.4 ms, rounded to 522.
    EXPECT_EQ(frame_millis(restart_frame), 522u);
    // Every 172 frames the windows shift back by 10.326 ms.
    EXPECT_EQ(frame_millis(172), 1987u);
}

TEST(RefineOnsets, RepeatedPitchMergesUnlessTheOnsetConfirmsAnAttack) {
    struct Case {
        const char* name;
        int pitch;
        std::uint64_t gap_ms;      // from the earlier note's end to the repeat's start
        std::size_t onset_frame;   // where the repeat's own onset activation sits
        float onset;
        float neighbour;           // another key's onset at the restart frame
        bool kept;
    };
    // A neighbour of 0.9 sets the bar at 85 %, or 0.765: an onset of 0.5 falls short and 0.8
    // passes. The gap limit is inclusive, so 35 ms still needs an attack and 36 ms does not.
    const std::vector<Case> cases{
        {"weak against its neighbourhood", 60, 20, restart_frame, 0.5f, 0.9f, false},
        {"strong", 60, 20, restart_frame, 0.9f, 0.0f, true},
        {"within 85 % of the neighbourhood", 60, 20, restart_frame, 0.8f, 0.9f, true},
        {"no activation", 60, 20, restart_frame, 0.0f, 0.0f, false},
        {"peak one frame late still counts", 60, 20, restart_frame + 1, 0.5f, 0.0f, true},
        {"peak two frames late is not seen", 60, 20, restart_frame + 2, 0.9f, 0.0f, false},
        {"overlapping the earlier note", 60, 0, restart_frame, 0.0f, 0.0f, false},
        {"gap above 35 ms needs no attack", 60, 36, restart_frame, 0.0f, 0.0f, true},
        {"gap of 35 ms", 60, 35, restart_frame, 0.0f, 0.0f, false},
        {"pitch below the keyboard reads no onset", 20, 20, restart_frame, 1.0f, 1.0f, false},
        {"pitch above the keyboard reads no onset", 109, 20, restart_frame, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyActivations a = silent();
        if (c.pitch >= 21 && c.pitch <= 108) set_onset(a, c.onset_frame, c.pitch, c.onset);
        set_onset(a, restart_frame, 64, c.neighbour);
        // Every key is set to full strength, so a read at a wrong index for a pitch off the
        // keyboard would find an attack and wrongly keep the repeat.
        if (c.pitch < 21 || c.pitch > 108) {
            for (std::size_t f = 0; f < frames; ++f) {
                for (int k = 21; k <= 108; ++k) set_onset(a, f, k, 1.0f);
            }
        }
        const std::uint64_t repeat_start = 522;
        // A gap of 20 ends the first note at 502 ms; a gap of 0 stands for an overlap, ending it
        // at 600 ms, 78 ms after the repeat starts.
        const std::uint64_t first_end = c.gap_ms == 0 ? 600 : repeat_start - c.gap_ms;
        // A note of another pitch in between moves the frame cursor but has no earlier note.
        const std::vector<TranscribedNote> notes{note(c.pitch, 100, first_end), note(67, 511, 700),
                                                 note(c.pitch, repeat_start, 900)};
        const auto out = refine_onsets(notes, a);
        if (c.kept) {
            EXPECT_EQ(out, notes);
        } else {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0].start_ms, 100u);
            EXPECT_EQ(out[0].end_ms, 900u);
            EXPECT_EQ(out[1], notes[1]);
        }
    }
}

TEST(RefineOnsets, MergingKeepsTheLongerEnd) {
    const std::vector<TranscribedNote> notes{note(60, 100, 1000), note(60, 400, 600)};
    const auto out = refine_onsets(notes, silent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].end_ms, 1000u);
}

TEST(RefineOnsets, ARunOfRepeatsMergesIntoTheFirstNote) {
    // Each gap is 20 ms only when measured from the merged note's new end. From the first note's
    // own end at 300 ms, the third note would be 220 ms away and would be kept.
    const std::vector<TranscribedNote> notes{note(60, 100, 300), note(60, 320, 500), note(60, 520, 700)};
    const auto out = refine_onsets(notes, silent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].end_ms, 700u);
}

TEST(RefineOnsets, NoActivationFramesLeaveTheNotesAlone) {
    // The 10 ms gap would merge on a silent grid, so unchanged notes show that missing frames are
    // not read as silence.
    const std::vector<TranscribedNote> notes{note(60, 100, 500), note(60, 510, 900)};
    EXPECT_EQ(refine_onsets(notes, KeyActivations{}), notes);
    // Fewer than 88 values is no frame either.
    EXPECT_EQ(refine_onsets(notes, KeyActivations{std::vector<float>(87, 0.0f), std::vector<float>(87, 0.0f)}), notes);
}

TEST(RefineOnsets, PeakFramePrefersTheLaterOfEqualValues) {
    KeyActivations a = silent();
    set_onset(a, 10, 60, 0.7f);
    set_onset(a, 11, 60, 0.7f);
    // Both ends of the range count: frame 11 is the last one searched and wins the tie with frame
    // 10.
    const auto peak = velmora::attacks::peak_frame(a, 60, 9, 11);
    EXPECT_EQ(peak.frame, 11u);
    EXPECT_EQ(peak.value, 0.7f);
    EXPECT_EQ(velmora::attacks::peak_frame(a, 60, 0, 3).frame, 3u);  // all zero: the last frame
}

}  // namespace
