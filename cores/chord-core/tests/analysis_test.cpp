// The analysis run: whole recordings, degree labels, bass stabilisation and merging.

#include <gtest/gtest.h>

#include "src/segment_merge.hpp"
#include "support/synth.hpp"
#include "velmora/chord/analysis.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/key_estimate.hpp"

namespace velmora::chord {
namespace {

// Checks the analysis at two levels. Some tests pass synthesised or silent recordings through
// analyze and look at the segments, alternatives, preview and method name that come back. The
// others call degree_label, stabilize_bass and detail::merge_segments directly on small lists
// whose outcome can be worked out by hand. input_of wraps a mono signal for the first group, while
// seg and frames build the per-frame segment lists that the bass and merging tests start from.
harmony::TonalSpectralInput input_of(std::vector<float> mono, std::uint32_t rate) {
    harmony::TonalSpectralInput in;
    in.duration = static_cast<float>(mono.size()) / static_cast<float>(rate);
    // The duration above needs the sample count, so the vector may be moved out only after it has
    // been read.
    in.mono = std::move(mono);
    in.sample_rate = rate;
    return in;
}

TEST(Analyze, SilenceIsOneNoChordSegment) {
    auto result = analyze(input_of(std::vector<float>(44100 * 2, 0.0f), 44100), ChordAnalysisSettings{}, {}, {});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->segments.size(), 1u);
    const auto& s = result->segments[0];
    EXPECT_EQ(s.quality, ChordQuality::NoChord);
    // The segment covers the full recording from 0 to 2 s, although the first frame centre lies
    // later than 0.
    EXPECT_EQ(s.start, 0.0f);
    EXPECT_EQ(s.end, 2.0f);
    // Pitch classes run from 0 to 11, so 12 is the value that means no bass.
    EXPECT_EQ(s.bass, 12);
    EXPECT_TRUE(s.alternatives.empty());
    EXPECT_EQ(s.method, "chord-nnls-hmm-v3");
    // Weak frames have one candidate each: one preview entry per frame.
    EXPECT_EQ(result->preview.size(), 12u);
}

TEST(Analyze, CMajorTriadRecordingGivesCFirst) {
    std::vector<float> mono;
    // The notes are MIDI numbers, and number modulo 12 gives the pitch class: 48 and 60 are C, 64
    // is E, 67 is G. The second chord has G, 43, as its lowest note.
    chord_test::add_chord(mono, 44100, 0.0, 2.0, {48, 60, 64, 67});
    chord_test::add_chord(mono, 44100, 2.0, 2.0, {43, 55, 59, 62});
    const std::vector<key::KeyRegion> keys{{"", 0.0f, 4.0f, 0.8f, key::KeyMode::Major, 0}};
    auto result = analyze(input_of(mono, 44100), ChordAnalysisSettings{}, keys, {});
    ASSERT_TRUE(result);
    ASSERT_GE(result->segments.size(), 2u);
    const auto& first = result->segments[0];
    EXPECT_EQ(first.root, 0);
    EXPECT_EQ(first.quality, ChordQuality::Major);
    EXPECT_EQ(first.bass, 0);
    EXPECT_EQ(first.degree, "1");
    ASSERT_FALSE(first.alternatives.empty());
    EXPECT_LE(first.alternatives.size(), 8u);
    EXPECT_EQ(first.alternatives[0].root, 0);
    bool g_found = false;
    // The G chord starts at 2.0 s, but a frame at 44100 Hz spans 16384 samples, about 0.37 s, so
    // frames before the change already hear it. The 1.5 s limit leaves room for that, and
    // searching the whole list allows extra segments around the change.
    for (const auto& s : result->segments) g_found |= s.root == 7 && s.quality == ChordQuality::Major && s.start >= 1.5f;
    EXPECT_TRUE(g_found);
}

TEST(Analyze, NoAlternativesAskedStillKeepsOne) {
    std::vector<float> mono;
    chord_test::add_chord(mono, 22050, 0.0, 1.5, {48, 60, 64, 67});
    ChordAnalysisSettings settings;
    // Zero is treated as one: the segment keeps its own chord as its single alternative, and the
    // preview also holds one entry.
    settings.max_alternatives = 0;
    auto result = analyze(input_of(mono, 22050), settings, {}, {});
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->segments.empty());
    EXPECT_EQ(result->segments[0].alternatives.size(), 1u);
    EXPECT_EQ(result->preview.size(), 1u);
}

TEST(Analyze, PosteriorsNameTheHybridMethodEvenPastTheirEnd) {
    std::vector<float> mono;
    chord_test::add_chord(mono, 22050, 0.0, 1.5, {48, 60, 64, 67});
    PosteriorFrame frame;
    for (std::size_t k = 0; k < 170; ++k) frame.values[k] = 1.0f / 170.0f;
    frame.values[170] = 0.0f;
    frame.values[171] = 0.1f;
    // One posterior frame is far fewer than the frames of a 1.5 s recording. Segments beyond it
    // must still carry the hybrid method name, since the name depends on posteriors being given
    // and not on each frame having one.
    const std::vector<PosteriorFrame> posteriors{frame};
    auto result = analyze(input_of(mono, 22050), ChordAnalysisSettings{}, {}, posteriors);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->segments.empty());
    for (const auto& s : result->segments) EXPECT_EQ(s.method, "chord-btc-170-hybrid-v1");
}

TEST(DegreeLabel, DegreesAndSuffixes) {
    const key::KeyRegion c_major{"", 0, 1, 1, key::KeyMode::Major, 0};
    const key::KeyRegion a_minor{"", 0, 1, 1, key::KeyMode::Minor, 9};
    const key::KeyRegion none{"", 0, 1, 1, key::KeyMode::None, 0};
    // A label is the scale degree of the root counted from the tonic, followed by a quality
    // suffix. Root 7 in C is degree 5, and the dominant seventh adds another 7, hence 57. A minor
    // seventh is shortened to m.
    EXPECT_EQ(degree_label(7, ChordQuality::DominantSeventh, c_major), "57");
    EXPECT_EQ(degree_label(2, ChordQuality::MinorSeventh, c_major), "2m");
    EXPECT_EQ(degree_label(11, ChordQuality::HalfDiminished, c_major), "7m7b5");
    EXPECT_EQ(degree_label(5, ChordQuality::Major, c_major), "4");
    // The distance wraps around the octave: 4 - 9 + 12 = 7 semitones above A, which is the fifth
    // degree.
    EXPECT_EQ(degree_label(4, ChordQuality::Major, a_minor), "5");
    // Three separate reasons for no label follow: a root outside the scale, a key without a mode,
    // and no chord to name.
    EXPECT_EQ(degree_label(6, ChordQuality::Major, c_major), std::nullopt);
    EXPECT_EQ(degree_label(0, ChordQuality::Major, none), std::nullopt);
    EXPECT_EQ(degree_label(0, ChordQuality::NoChord, c_major), std::nullopt);
}

// Only real chords get an alternative, so a test can tell that a chord turned into no chord has
// also lost its list.
ChordSegment seg(float start, float end, std::uint8_t root, ChordQuality q, std::uint8_t bass, float conf = 0.5f) {
    ChordSegment s;
    s.start = start;
    s.end = end;
    s.root = root;
    s.quality = q;
    s.bass = bass;
    s.confidence = conf;
    if (q != ChordQuality::NoChord) s.alternatives.push_back({1.0f, conf, q, root});
    return s;
}

// One segment per 0.1 s frame from `from` to `to` with the given bass.
void frames(std::vector<ChordSegment>& out, float from, float to, std::uint8_t root, std::uint8_t bass) {
    // Rounding keeps a bound such as 1.3 at frame 13 even when the float product falls slightly
    // below it. The end of one frame and the start of the next come from the same division, so
    // neighbours meet without a gap.
    for (int i = static_cast<int>(std::lround(from * 10)); i < static_cast<int>(std::lround(to * 10)); ++i) {
        out.push_back(seg(static_cast<float>(i) / 10.0f, static_cast<float>(i + 1) / 10.0f, root, ChordQuality::Major, bass));
    }
}

TEST(StabilizeBass, PassingBassNotesTakeTheSteadyBass) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, std::uint8_t>> pieces;  // piece end and bass, from 0
        std::uint8_t expected;
    };
    // With a limit of 0.45 s, the 0.3 s run in the first case takes the bass around it. In the
    // second there is no earlier bass, so the run takes the later one. In the third all runs last
    // 0.3 s, which leaves nothing steady to copy and gives 12.
    const std::vector<Case> cases{
        {"middle", {{0.8f, 0}, {1.1f, 4}, {2.0f, 0}}, 0},
        {"first", {{0.3f, 4}, {2.0f, 0}}, 0},
        {"none steady", {{0.3f, 4}, {0.6f, 0}, {0.9f, 7}}, 12},
    };
    for (const auto& c : cases) {
        std::vector<ChordSegment> list;
        float from = 0.0f;
        for (const auto& [to, bass] : c.pieces) {
            frames(list, from, to, 0, bass);
            from = to;
        }
        stabilize_bass(list, 0.45f);
        for (const auto& s : list) EXPECT_EQ(s.bass, c.expected) << c.name << " at " << s.start;
    }
}

TEST(MergeSegments, JoinsAndDropsShortChords) {
    std::vector<ChordSegment> list;
    frames(list, 0.0f, 1.0f, 0, 0);
    frames(list, 1.0f, 1.3f, 7, 7);
    frames(list, 1.3f, 2.3f, 0, 0);
    // The 23 frames become three segments. G lasts only 0.3 s and turns into no chord, losing its
    // alternatives and bass, and the two C segments on either side of it stay separate.
    auto merged = detail::merge_segments(list, 2.3f, 0.45f);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].root, 0);
    EXPECT_FLOAT_EQ(merged[0].end, 1.0f);
    EXPECT_EQ(merged[1].quality, ChordQuality::NoChord);
    EXPECT_TRUE(merged[1].alternatives.empty());
    EXPECT_EQ(merged[1].bass, 12);
    EXPECT_EQ(merged[2].root, 0);

    // A short first chord stays; C and C/E do not join; a gap above 0.15 s separates.
    std::vector<ChordSegment> other{seg(0.0f, 0.3f, 7, ChordQuality::Major, 7),
                                    seg(0.3f, 1.0f, 0, ChordQuality::Major, 0, 0.4f),
                                    seg(1.0f, 2.0f, 0, ChordQuality::Major, 0, 0.9f),
                                    seg(2.0f, 3.0f, 0, ChordQuality::Major, 4),
                                    seg(3.2f, 4.0f, 0, ChordQuality::Major, 4)};
    // Five pieces give four: only the two C pieces with bass 0 join, and the result reports 0.9,
    // the higher confidence. The last two share chord and bass but lie 0.2 s apart. The duration
    // cuts the final piece to 3.2–3.5 s, so its length has to be tested after clamping for it to
    // count as short.
    merged = detail::merge_segments(other, 3.5f, 0.45f);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].root, 7);
    EXPECT_EQ(merged[1].confidence, 0.9f);
    EXPECT_EQ(merged[1].end, 2.0f);
    EXPECT_EQ(merged[2].bass, 4);
    EXPECT_EQ(merged[3].start, 3.2f);
    EXPECT_EQ(merged[3].end, 3.5f);
    EXPECT_EQ(merged[3].quality, ChordQuality::NoChord);  // 0.3 s after clamping
}

}  // namespace
}  // namespace velmora::chord
