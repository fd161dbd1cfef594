// MuseScore 3 reads our MusicXML of a two-voice piece back to the project's notes: every note
// once (a tied chain counts as one) with its pitch and its start.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engraving_fixture.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::written {
namespace {

// Prints "<start in quarters> <MIDI pitch>" for the first piece of every tied chain of a
// MusicXML file, the start counted from the first measure.
constexpr const char* note_starts = R"PY(
import sys, xml.etree.ElementTree as ET
from fractions import Fraction
steps = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}
divisions, measure_start = 1, Fraction(0)
for measure in ET.parse(sys.argv[1]).getroot().iter('measure'):
    at = last = longest = Fraction(0)
    for e in measure:
        if e.tag == 'attributes' and e.find('divisions') is not None:
            divisions = int(e.findtext('divisions'))
        length = Fraction(int(e.findtext('duration') or 0), divisions)
        if e.tag == 'backup':
            at -= length
        elif e.tag == 'forward':
            at += length
        elif e.tag == 'note':
            start = last if e.find('chord') is not None else at
            if e.find('chord') is None:
                last, at = at, at + length
            longest = max(longest, at)
            pitch = e.find('pitch')
            if pitch is None or any(t.get('type') == 'stop' for t in e.findall('tie')):
                continue
            key = 12 * (int(pitch.findtext('octave')) + 1) + steps[pitch.findtext('step')] + int(float(pitch.findtext('alter') or 0))
            print(float(measure_start + start), key)
    measure_start += longest
)PY";

using Starts = std::vector<std::pair<double, int>>;

// Reads the script's output as pairs and stops at the first text that is not a number. Sorting by
// start and then pitch removes the order in which voices are written, while repeated pairs stay,
// so a doubled note still shows.
Starts read_starts(const std::string& text) {
    Starts starts;
    std::istringstream in(text);
    double at = 0;
    int pitch = 0;
    while (in >> at >> pitch) starts.emplace_back(at, pitch);
    std::sort(starts.begin(), starts.end());
    return starts;
}

TEST(MuseScoreImport, TwoVoicePieceKeepsEveryNoteAndPitch) {
    if (!velmora::testing::tool_available("mscore3")) VELMORA_SKIP_UNLESS_CI("musescore3");
    const project::Project project = test::nine_hundred_note_piece();
    // Pins the size of the piece, so a changed fixture fails here and not in the long comparison
    // below.
    ASSERT_EQ(project.notes.size(), 900u);
    velmora::testing::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the converter opens it.
    std::ofstream(dir.file("ours.musicxml")) << export_musicxml(project, 0, true);

    // Lets the Qt program run without a display. It must be set before the tool starts, because a
    // child process takes its environment from this one.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto converted = velmora::testing::run_tool(
        {"mscore3", "-o", dir.file("imported.musicxml").string(), dir.file("ours.musicxml").string()});
    ASSERT_EQ(converted.exit_code, 0) << converted.output;
    // The same script reads both files. If ours already differs from the project, the export is at
    // fault; if only the imported one differs, the notes changed on the way through MuseScore.
    const auto ours = velmora::testing::run_python(note_starts, {dir.file("ours.musicxml").string()});
    const auto imported = velmora::testing::run_python(note_starts, {dir.file("imported.musicxml").string()});
    ASSERT_EQ(ours.exit_code, 0) << ours.output;
    ASSERT_EQ(imported.exit_code, 0) << imported.output;

    Starts expected;
    const double ppq = project.clock.ppq();
    // Ticks divided by ticks per quarter give quarters: at 480 per quarter, a start of 720 is 1.5.
    // Exact comparison works because Python prints a float with enough digits to read back the
    // same double.
    for (const project::Note& n : project.notes) expected.emplace_back(static_cast<double>(n.start) / ppq, n.pitch);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read_starts(ours.output), expected);
    const Starts back = read_starts(imported.output);
    // Compared first on its own, so a lost or added note is reported as a plain count.
    EXPECT_EQ(back.size(), expected.size());
    EXPECT_EQ(back, expected);
}

}  // namespace
}  // namespace velmora::written
