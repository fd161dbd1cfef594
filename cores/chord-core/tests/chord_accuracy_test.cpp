// Chord recall on piano audio rendered at test time: progressions written as MIDI, rendered
// with FluidSynth, recognised, and scored against the written chords with mir_eval (majmin).

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/chord/analysis.hpp"
#include "velmora/harmony/chord_quality.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/tonality/harmony_spans.hpp"

namespace velmora::chord {
namespace {

namespace fs = std::filesystem;
// Measures how much of a rendered piano recording is recognised correctly. One Python script
// writes the MIDI file and the matching reference labels, FluidSynth turns the MIDI into raw
// samples, and analyze receives them as mono without keys or posteriors. harte converts the
// resulting segments into label text, and a second script compares both label files and prints one
// number. The steps exchange data through files in a temporary directory, so each has to finish
// before the next starts.
constexpr const char* soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// I–vi–IV–V in C as block triads; ii7–V7–Imaj7 in B♭; i–iv–V7–i in D minor over a walking
// bass. 2 s per chord (four beats at 120 per minute).
constexpr const char* write_progressions = R"(
import sys, mido
out_mid, out_lab = sys.argv[1], sys.argv[2]
chords = [
    ("C:maj", [48], [60, 64, 67]), ("A:min", [45], [57, 60, 64]),
    ("F:maj", [41], [53, 57, 60]), ("G:maj", [43], [55, 59, 62]),
    ("C:min7", [48], [60, 63, 67, 70]), ("F:7", [41], [57, 60, 63, 65]),
    ("Bb:maj7", [46], [58, 62, 65, 69]),
    ("D:min", [38, 40, 41, 45], [62, 65, 69]), ("G:min", [43, 45, 46, 45], [55, 58, 62]),
    ("A:7", [45, 49, 52, 43], [57, 61, 64, 67]), ("D:min", [38, 41, 45, 38], [62, 65, 69]),
]
beat = 480
events = []
for i, (label, bass, upper) in enumerate(chords):
    start = i * 4 * beat
    for n in upper:
        events.append((start, 1, n, 84))
        events.append((start + 4 * beat - 10, 0, n, 0))
    step = 4 * beat // len(bass)
    for k, n in enumerate(bass):
        events.append((start + k * step, 1, n, 78))
        events.append((start + (k + 1) * step - 10, 0, n, 0))
events.sort(key=lambda e: (e[0], e[1]))
track = mido.MidiTrack()
track.append(mido.Message("program_change", program=0, time=0))
now = 0
for tick, on, note, vel in events:
    track.append(mido.Message("note_on" if on else "note_off", note=note, velocity=vel, time=tick - now))
    now = tick
mid = mido.MidiFile(ticks_per_beat=beat)
mid.tracks.append(track)
mid.save(out_mid)
with open(out_lab, "w") as f:
    for i, (label, _, _) in enumerate(chords):
        f.write("%.3f %.3f %s\n" % (2.0 * i, 2.0 * i + 2.0, label))
)";

// Takes the reference first and the estimate second. The estimate is cut or padded with no chord
// to the reference's time range, then both are split at every boundary so that each piece has one
// label from either side. Pieces count by their length. majmin compares triads only, so C:min in
// place of C:min7 is still correct.
constexpr const char* score_recall = R"(
import sys, mir_eval
ri, rl = mir_eval.io.load_labeled_intervals(sys.argv[1])
ei, el = mir_eval.io.load_labeled_intervals(sys.argv[2])
ei, el = mir_eval.util.adjust_intervals(ei, el, ri.min(), ri.max(), mir_eval.chord.NO_CHORD, mir_eval.chord.NO_CHORD)
intervals, r, e = mir_eval.util.merge_labeled_intervals(ri, rl, ei, el)
durations = mir_eval.util.intervals_to_durations(intervals)
print("%.4f" % mir_eval.chord.weighted_accuracy(mir_eval.chord.majmin(r, e), durations))
)";

std::string harte(const ChordSegment& s) {
    // Roots are spelled with sharps while the reference writes Bb. This does no harm, because
    // mir_eval compares pitch classes: A# and Bb are both 10.
    static constexpr const char* roots[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Indexed by the numeric value of ChordQuality, so the 21 entries must stay in the order of
    // the enumeration. A quality inserted there without a matching entry here would shift the
    // labels after it.
    static constexpr const char* qualities[] = {"maj", "min", "dim", "dim7", "hdim7", "aug", "sus2",
                                                "sus4", "sus4(b7)", "7", "maj7", "min7", "minmaj7", "maj(9)",
                                                "maj6", "min6", "9", "maj9", "min9", "11", "13"};
    // No chord has no entry in the table and must leave before the lookup.
    if (s.quality == ChordQuality::NoChord) return "N";
    return std::string(roots[s.root % 12]) + ":" + qualities[static_cast<int>(s.quality)];
}

TEST(ChordAccuracy, RenderedPianoProgressions) {
    if (!velmora::testing::tool_available("fluidsynth") || !fs::exists(soundfont)) {
        VELMORA_SKIP_UNLESS_CI("fluidsynth or its General MIDI sound font");
    }
    velmora::testing::TempDir temp;
    const auto mid = temp.file("progressions.mid");
    const auto ref = temp.file("reference.lab");
    const auto raw = temp.file("render.raw");
    const auto written = velmora::testing::run_python(write_progressions, {mid.string(), ref.string()});
    ASSERT_EQ(written.exit_code, 0) << written.output;
    // Reverb and chorus are switched off, which keeps one chord from ringing into the next. The
    // output is headerless 32-bit float at 22050 Hz, and the reading code below depends on both
    // the format and the rate.
    const auto rendered = velmora::testing::run_tool(
        {"fluidsynth", "-ni", "-q", "-g", "1.0", "-R", "0", "-C", "0", "-r", "22050", "-T", "raw", "-O", "float", "-F", raw.string(),
         soundfont, mid.string()});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.output;

    std::ifstream in(raw, std::ios::binary);
    // Without a header, the file size divided by the size of a float is the number of samples,
    // left and right alternating.
    std::vector<float> stereo(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    harmony::TonalSpectralInput input;
    // Averaging the two channels keeps the level of a signal present in both. The bound i + 1
    // ignores an unpaired last sample and also copes with an empty file.
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) input.mono.push_back(0.5f * (stereo[i] + stereo[i + 1]));
    input.sample_rate = 22050;
    input.duration = static_cast<float>(input.mono.size()) / 22050.0f;
    // Eleven chords of 2 s make 22 s, so a shorter render is caught here instead of showing up as
    // poor recall.
    ASSERT_GT(input.duration, 21.0f);

    auto result = analyze(input, ChordAnalysisSettings{}, {}, {});
    ASSERT_TRUE(result);
    const auto est = temp.file("estimate.lab");
    {
        // The inner block closes the stream, which writes out its buffer before Python opens the
        // file.
        std::ofstream lab(est);
        for (const auto& s : result->segments) lab << s.start << ' ' << s.end << ' ' << harte(s) << '\n';
    }
    const auto scored = velmora::testing::run_python(score_recall, {ref.string(), est.string()});
    ASSERT_EQ(scored.exit_code, 0) << scored.output;
    // stod reads the leading number and throws if the output starts with anything else.
    const double recall = std::stod(scored.output);
    RecordProperty("majmin_recall", scored.output);
    std::printf("weighted majmin recall: %.4f\n", recall);
    // Recall is weighted by time, so 0.8 of 22 s means about 17.6 s with the right root and triad.
    // Inversions caused by the walking bass are not penalised, as majmin ignores the bass.
    EXPECT_GE(recall, 0.8);
}

}  // namespace
}  // namespace velmora::chord
