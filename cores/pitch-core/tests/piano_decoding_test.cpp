/*
 * Checks the decoder that turns four per-key outputs (onset, offset, frame and velocity) into
 * notes. A peak test finds onsets and refines their time to a fraction of a 10 ms frame; a state
 * per key then carries a sounding note until an offset, a drop, a new onset or the end of the
 * recording closes it. That state lives in the decoder across segments, so finish_notes has to
 * come after the last segment. Small builders below make the outputs cell by cell.
 */
#include "velmora/pitch/piano_decoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace velmora::pitch::piano {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A matrix whose key 5 column is `column`; every other key is 0.
std::vector<float> column_matrix(const std::vector<float>& column) {
    std::vector<float> values(column.size() * key_count, 0.0f);
    // The matrix is stored frame by frame, so the column is spread out with a stride of key_count.
    for (std::size_t f = 0; f < column.size(); ++f) values[f * key_count + 5] = column[f];
    return values;
}

TEST(RegressionPeak, TableOfColumns) {
    struct Case {
        const char* what;
        std::vector<float> column;
        std::size_t frame;
        float threshold;
        unsigned neighbourhood;
        std::optional<int> shift_ms;
    };
    // Expected shifts follow half of (later - earlier) / (peak - smaller neighbour), in frames of
    // 10 ms. For 0.4, 1, 0.8 that is 0.4 / 0.6 / 2 = 0.33 frames, or 3 ms. On a plateau the first
    // frame counts as the peak, because the value before a peak must be smaller while the one
    // after it may be equal.
    const Case cases[] = {
        {"symmetric peak", {0, 0.2f, 1, 0.2f, 0}, 2, 0.5f, 2, 0},
        {"equal to the threshold is no peak", {0, 0.2f, 0.5f, 0.2f, 0}, 2, 0.5f, 2, std::nullopt},
        {"just above the threshold", {0, 0.2f, 0.51f, 0.2f, 0}, 2, 0.5f, 2, 0},
        {"later neighbour larger", {0, 0.2f, 1, 0.8f, 0}, 3, 0.5f, 2, std::nullopt},
        {"leans late", {0, 0.4f, 1, 0.8f, 0}, 2, 0.5f, 2, 3},
        {"leans early", {0, 0.8f, 1, 0.4f, 0}, 2, 0.5f, 2, -3},
        {"half up rounds away from zero", {0, 0, 1, 0.5f, 0}, 2, 0.5f, 2, 3},
        {"half down rounds away from zero", {0, 0.5f, 1, 0, 0}, 2, 0.5f, 2, -3},
        {"first of a plateau, clamped to half a frame", {0, 0.2f, 1, 1, 0}, 2, 0.5f, 2, 5},
        {"second of a plateau", {0, 0.2f, 1, 1, 0}, 3, 0.5f, 2, std::nullopt},
        {"neighbour rising towards the peak is required", {0.9f, 0.2f, 1, 0.2f, 0}, 2, 0.5f, 2, std::nullopt},
        {"falling after the peak is required", {0, 0.2f, 1, 0.2f, 0.9f}, 2, 0.5f, 2, std::nullopt},
        {"three frames before count with 4", {0.9f, 0.1f, 0.2f, 0.3f, 1, 0.3f, 0.2f, 0.1f, 0}, 4, 0.3f, 4,
         std::nullopt},
        {"but not with 2", {0.9f, 0.1f, 0.2f, 0.3f, 1, 0.3f, 0.2f, 0.1f, 0}, 4, 0.3f, 2, 0},
        {"three frames after count with 4", {0, 0.1f, 0.2f, 0.3f, 1, 0.3f, 0.2f, 0.1f, 0.9f}, 4, 0.3f, 4,
         std::nullopt},
        {"first frame uses itself as the earlier value", {1, 0.4f, 0}, 0, 0.5f, 2, -5},
        {"last frame uses itself as the later value", {0, 0.4f, 1}, 2, 0.5f, 2, 5},
        {"a single frame", {1}, 0, 0.5f, 4, 0},
        {"a value that is not a number", {0, 0.2f, nan, 0.2f, 0}, 2, 0.5f, 2, std::nullopt},
        {"an earlier value that is not a number", {0, nan, 1, 0.2f, 0}, 2, 0.5f, 2, 0},
        {"a later value that is not a number", {0, 0.2f, 1, nan, 0}, 2, 0.5f, 2, 0},
        {"past the last frame", {0, 1, 0}, 3, 0.5f, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto values = column_matrix(c.column);
        const KeyMatrix matrix{values, c.column.size()};
        EXPECT_EQ(regression_peak(matrix, c.frame, 5, c.threshold, c.neighbourhood), c.shift_ms) << c.what;
    }
}

// One segment's four outputs, built key by key: no onsets or offsets, every key sounding
// (frame output 0.5) and velocity output 0.5 unless set.
class Segment {
public:
    // Frame output starts at 0.5, so a key sounds until a test releases it; a note without a
    // release runs to the end of the recording.
    explicit Segment(std::size_t frames)
        : frames_(frames),
          onset_(frames * key_count, 0.0f),
          offset_(frames * key_count, 0.0f),
          frame_(frames * key_count, 0.5f),
          velocity_(frames * key_count, 0.5f) {}

    Segment& onset(std::size_t f, std::size_t key, float value) { return set(onset_, f, key, value); }
    Segment& offset(std::size_t f, std::size_t key, float value) { return set(offset_, f, key, value); }
    Segment& velocity(std::size_t f, std::size_t key, float value) { return set(velocity_, f, key, value); }
    // The default of 0.1 is the highest frame output that still counts as a drop; 0.11 keeps the
    // key sounding.
    Segment& release(std::size_t f, std::size_t key, float value = 0.1f) { return set(frame_, f, key, value); }

    SegmentOutputs outputs() const {
        // The four matrices are passed by position and share one type, so a swapped pair would
        // still compile.
        return {{onset_, frames_}, {offset_, frames_}, {frame_, frames_}, {velocity_, frames_}};
    }

private:
    // Returns a reference so that calls can be chained. In a chain that starts from a temporary,
    // the result must be copied into a named Segment, because the temporary is gone at the end of
    // the full expression.
    Segment& set(std::vector<float>& m, std::size_t f, std::size_t key, float value) {
        m[f * key_count + key] = value;
        return *this;
    }
    std::size_t frames_;
    std::vector<float> onset_, offset_, frame_, velocity_;
};

// The part of a note that most tests compare. Velocity, confidence and source are left to
// NoteFields.
struct Span {
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    int pitch;
    friend bool operator==(const Span&, const Span&) = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start_ms << ", " << s.end_ms << ", " << s.pitch << "}";
}

std::vector<Span> spans(const std::vector<TranscribedNote>& notes) {
    std::vector<Span> out;
    for (const auto& n : notes) out.push_back({n.start_ms, n.end_ms, n.pitch});
    return out;
}

// Decodes one segment that starts at recording frame 0, using all of its frames, and then closes
// whatever still sounds at end_ms.
std::vector<TranscribedNote> decode_one(const Segment& segment, std::size_t frames, std::uint64_t end_ms,
                                        float threshold = 0.5f) {
    PianoDecoder decoder;
    decoder.onset_threshold = threshold;
    decode_notes(decoder, segment.outputs(), 0, 0, frames);
    return finish_notes(decoder, end_ms);
}

TEST(PianoDecoding, NoteEnds) {
    struct Case {
        const char* what;
        Segment segment;
        std::vector<Span> expected;
    };
    // An offset sets the end when it lies further from the onset than the drop lies from the
    // offset; otherwise the drop does. Frames are 10 ms apart, so an onset at frame 10 starts at
    // 100 ms, and key 0 is pitch 21.
    const Case cases[] = {
        // Offset 300 ms after the onset, the drop 50 ms later: the offset wins (300 > 50).
        {"ends at a late offset", Segment(100).onset(10, 0, 1).offset(40, 0, 0.9f).release(45, 0), {{100, 400, 21}}},
        // Offset 40 ms after the onset, the drop 100 ms after it: the drop wins (40 <= 100).
        {"ends at the drop after an early offset", Segment(100).onset(10, 0, 1).offset(14, 0, 0.9f).release(24, 0),
         {{100, 240, 21}}},
        {"ends at the drop without an offset", Segment(100).onset(10, 0, 1).release(30, 0), {{100, 300, 21}}},
        {"frame output above 0.1 keeps sounding to the end",
         Segment(100).onset(10, 0, 1).release(30, 0, 0.11f), {{100, 995, 21}}},
        {"an offset at or below 0.3 is none", Segment(100).onset(10, 0, 1).offset(40, 0, 0.3f).release(45, 0),
         {{100, 450, 21}}},
        // The first offset (200) stays: 100 <= 150 gives the drop; the later offset at 300 would
        // have given 300.
        {"only the first offset counts", Segment(100).onset(10, 0, 1).offset(20, 0, 0.9f).offset(30, 0, 0.9f).release(35, 0),
         {{100, 350, 21}}},
        {"a drop at the onset frame is the onset", Segment(100).onset(10, 0, 1).release(10, 0).release(20, 0),
         {{100, 200, 21}}},
        {"20 ms is dropped", Segment(100).onset(10, 0, 1).release(12, 0), {}},
        {"a drop without a sounding key does nothing", Segment(100).release(12, 0), {}},
        {"highest key", Segment(100).onset(10, 87, 1).release(20, 87), {{100, 200, 108}}},
        // A second onset closes the first note at the new onset time.
        {"a new onset ends the sounding note",
         Segment(100).onset(9, 3, 0.1f).onset(10, 3, 1).onset(11, 3, 0.1f).onset(12, 3, 0.1f).onset(13, 3, 1)
             .onset(14, 3, 0.1f).release(40, 3),
         {{100, 130, 24}, {130, 400, 24}}},
        // 104 ms (+4) to 126 ms (-4) is 22 ms: the first note is dropped, the second starts.
        {"a new onset drops a note of 22 ms",
         Segment(100).onset(10, 3, 1).onset(11, 3, 0.8f).onset(12, 3, 0.8f).onset(13, 3, 1).release(40, 3),
         {{126, 400, 24}}},
    };
    for (const Case& c : cases) {
        // The end of 995 ms is no multiple of 10, so a note closed by finish_notes cannot be
        // mistaken for one that ended on a frame.
        EXPECT_EQ(spans(decode_one(c.segment, 100, 995)), c.expected) << c.what;
    }
}

TEST(PianoDecoding, OnsetThresholdMustBeExceeded) {
    const Segment segment = Segment(50).onset(10, 0, 0.6f).release(20, 0);
    EXPECT_EQ(spans(decode_one(segment, 50, 500, 0.6f)), std::vector<Span>{});
    EXPECT_EQ(spans(decode_one(segment, 50, 500, 0.59f)), (std::vector<Span>{{100, 200, 21}}));
    // With a threshold of 0 the silent frames still give no onsets, since 0 does not exceed 0.
    EXPECT_EQ(spans(decode_one(segment, 50, 500, 0.0f)), (std::vector<Span>{{100, 200, 21}}));
}

TEST(PianoDecoding, NoteFields) {
    struct Case {
        float velocity_output;
        std::uint8_t velocity;
    };
    // Velocity is limited to 1 to 127: outputs of 0, -1 and not-a-number all give 1, and 2 gives
    // 127. The value is read at the onset frame of the key, here frame 10. Zero is kept out, as
    // MIDI treats a note-on with velocity 0 as a release.
    const Case cases[] = {{0.0f, 1}, {0.999f, 127}, {0.5f, 64}, {2.0f, 127}, {-1.0f, 1}, {nan, 1}, {0.1f, 13}};
    for (const Case& c : cases) {
        const auto notes = decode_one(Segment(50).onset(10, 40, 0.8f).velocity(10, 40, c.velocity_output).release(20, 40),
                                      50, 500);
        ASSERT_EQ(notes.size(), 1u) << c.velocity_output;
        EXPECT_EQ(notes[0].velocity, c.velocity) << c.velocity_output;
        EXPECT_EQ(notes[0].source, "piano-note");
        EXPECT_EQ(notes[0].pitch, 61);
        // The confidence is the onset output at the peak, not the frame or velocity output.
        EXPECT_EQ(notes[0].confidence, 0.8f);
    }
}

TEST(PianoDecoding, FinishClosesSoundingKeysAtTheEnd) {
    struct Case {
        std::uint64_t end_ms;
        std::vector<Span> expected;
    };
    // The note starts at 100 ms: 25 ms is long enough and 24 ms is not. An end of 50 ms lies
    // before the start, where an unsigned 50 - 100 would wrap to a huge length and keep the note.
    const Case cases[] = {{125, {{100, 125, 21}}}, {124, {}}, {50, {}}};
    for (const Case& c : cases) {
        PianoDecoder decoder;
        decode_notes(decoder, Segment(12).onset(10, 0, 1).outputs(), 0, 0, 12);
        EXPECT_EQ(spans(finish_notes(decoder, c.end_ms)), c.expected) << c.end_ms;
        // The key returns to idle whether its note was kept or dropped, so no sounding state is
        // left behind.
        EXPECT_EQ(decoder.keys[0].phase, PianoNotePhase::Idle);
    }
}

TEST(PianoDecoding, SortsByStartThenPitch) {
    // Keys are written in neither time nor pitch order. Key 10 has no release, so it runs to the
    // end at 1000 ms and still sorts by its start.
    const auto notes = decode_one(Segment(100)
                                      .onset(30, 50, 1).release(60, 50)
                                      .onset(10, 60, 1).release(20, 60)
                                      .onset(10, 2, 1).release(80, 2)
                                      .onset(30, 10, 1),
                                  100, 1000);
    EXPECT_EQ(spans(notes), (std::vector<Span>{{100, 800, 23}, {100, 200, 81}, {300, 1000, 31}, {300, 600, 71}}));
}

TEST(PianoDecoding, StateCarriesAcrossSegmentsAtAbsoluteTimes) {
    // Two segments of 20 frames, the second starting at recording frame 10: the first decodes
    // its frames 0..14, the second its frames 5..19 (recording frames 15..29).
    PianoDecoder decoder;
    // No drop occurs before frame 15, so the note of key 7 stays open between the two calls and
    // keeps its start at 120 ms.
    decode_notes(decoder, Segment(20).onset(12, 7, 1).onset(16, 7, 1).outputs(), 0, 0, 15);
    // Frames past the decoded range are never read: this onset at frame 16 is ignored.
    EXPECT_EQ(decoder.keys[7].phase, PianoNotePhase::Sounding);
    EXPECT_EQ(decoder.keys[7].start_ms, 120u);
    // Its frames before 5 are never read either: this onset at its frame 2 is ignored.
    Segment second(20);
    second.onset(2, 7, 1).release(8, 7).onset(12, 8, 1).release(15, 8);
    // The arguments are the segment's first recording frame and the range to decode within it. The
    // release at its frame 8 is recording frame 18, so the open note ends at 180 ms; the onset at
    // frame 12 becomes 220 ms.
    decode_notes(decoder, second.outputs(), 10, 5, 20);
    EXPECT_EQ(spans(finish_notes(decoder, 300)), (std::vector<Span>{{120, 180, 28}, {220, 250, 29}}));
}

TEST(PianoDecoding, TimesSaturateAtZero) {
    // The first frame leans early by half a frame: 0 - 5 ms is 0.
    const auto notes = decode_one(Segment(20).onset(0, 0, 1).onset(1, 0, 0.4f).release(5, 0), 20, 200);
    // Times are unsigned, so without the limit the start of -5 ms would wrap to a huge value.
    EXPECT_EQ(spans(notes), (std::vector<Span>{{0, 50, 21}}));
}

}  // namespace
}  // namespace velmora::pitch::piano
