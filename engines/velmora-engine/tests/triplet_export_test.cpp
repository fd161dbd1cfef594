// Triplets through the program's own paths: a 3/4 MIDI file with eighth-note triplets opened
// by the open job, and the same piece on the 1/16T grid through the session's SetGrid edit,
// exported by the export job as MusicXML. The file names the triplets (<time-modification>
// and <tuplet> marks), validates against the MusicXML 3.1 schema, and MuseScore 3 reads it as
// triplets: its MIDI of our MusicXML starts every note within one tick of the piece.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::engine {
namespace {

// 3/4 at 90 BPM, 480 ticks per quarter, four bars: right-hand eighth triplets on every beat of
// bars 1 and 2 and on beat 3 of bars 3 and 4 (a quarter and two eighths before them), left-hand
// quarters on their own track.
constexpr const char* triplet_midi = R"PY(
import sys, mido
tpq = 480
f = mido.MidiFile(ticks_per_beat=tpq)
right, left = mido.MidiTrack(), mido.MidiTrack()
f.tracks += [right, left]
right.append(mido.MetaMessage('set_tempo', tempo=round(60_000_000 / 90), time=0))
right.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))
right.append(mido.MetaMessage('track_name', name='Right hand', time=0))
left.append(mido.MetaMessage('track_name', name='Left hand', time=0))
melody = [72, 74, 76, 77, 76, 74, 72, 71, 72, 74, 76, 79, 77, 76, 74, 72, 71, 69]
rh, lh = [], []
for k in range(18):
    rh.append((k * tpq // 3, tpq // 3, melody[k]))
for bar in (2, 3):
    b = bar * 3 * tpq
    rh += [(b, tpq, 79), (b + tpq, tpq // 2, 77), (b + tpq + tpq // 2, tpq // 2, 76)]
    rh += [(b + 2 * tpq + k * tpq // 3, tpq // 3, p) for k, p in enumerate((74, 72, 71))]
for beat in range(12):
    lh.append((beat * tpq, tpq, (48, 55, 52)[beat % 3]))
for track, notes in ((right, rh), (left, lh)):
    events = sorted([(s, 1, p) for s, d, p in notes] + [(s + d, 0, p) for s, d, p in notes])
    last = 0
    for t, on, p in events:
        track.append(mido.Message('note_on', note=p, velocity=80 if on else 0, time=t - last))
        last = t
f.save(sys.argv[1])
)PY";

// "tick pitch" of every note-on of a MIDI file, in the file's ticks per quarter, then that
// resolution on the first line.
constexpr const char* midi_onsets = R"PY(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.ticks_per_beat)
for track in f.tracks:
    t = 0
    for m in track:
        t += m.time
        if m.type == 'note_on' and m.velocity > 0:
            print(t, m.note)
)PY";

using Onsets = std::vector<std::pair<std::int64_t, int>>;

class TripletExport : public velmora::testing::TempDirTest {
protected:
    void SetUp() override {
        if (!velmora::testing::tool_available(velmora::testing::debian_python3))
            VELMORA_SKIP_UNLESS_CI("python3 with mido");
    }

    project::Project opened_piece() {
        const auto midi = temp.file("triplets.mid");
        const auto made = velmora::testing::run_python(triplet_midi, {midi.string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        auto loaded = jobs::open_file(midi, "mid");
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().detail);
        return loaded ? std::move(loaded->project) : project::Project::create("none");
    }

    std::string exported(const project::Project& project, const std::string& name) {
        const auto shared = std::make_shared<const project::Project>(project);
        const auto written = jobs::export_score(temp.file(name), shared, project::Patch::Acoustic, ExportKind::MusicXml, true);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().detail);
        if (!written) return {};
        std::ifstream in(*written, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    void expect_schema_valid(const std::filesystem::path& path) {
        const auto dir = velmora::testing::musicxml_schema_dir();
        if (!std::filesystem::exists(dir / "musicxml.xsd")) VELMORA_SKIP_UNLESS_CI("MusicXML 3.1 schemas at " << dir);
        if (!velmora::testing::tool_available("xmllint")) VELMORA_SKIP_UNLESS_CI("xmllint (libxml2-utils)");
        const std::string catalog = "XML_CATALOG_FILES=" + (dir / "catalog.xml").string();
        const auto r = velmora::testing::run_tool({"/usr/bin/env", catalog, "xmllint", "--noout", "--nonet", "--schema",
                                                   (dir / "musicxml.xsd").string(), path.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }

    // MuseScore's MIDI of our MusicXML, its onsets rescaled to the project's ticks.
    Onsets musescore_onsets(const std::filesystem::path& musicxml, std::uint16_t ppq) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto midi = temp.file(musicxml.stem().string() + "-musescore.mid");
        const auto converted = velmora::testing::run_tool({"mscore3", "-o", midi.string(), musicxml.string()});
        EXPECT_EQ(converted.exit_code, 0) << converted.output;
        const auto read = velmora::testing::run_python(midi_onsets, {midi.string()});
        EXPECT_EQ(read.exit_code, 0) << read.output;
        std::istringstream in(read.output);
        std::int64_t resolution = 0, tick = 0;
        int pitch = 0;
        in >> resolution;
        Onsets out;
        while (in >> tick >> pitch) out.emplace_back(resolution > 0 ? tick * ppq / resolution : tick, pitch);
        std::sort(out.begin(), out.end());
        return out;
    }

    void expect_musescore_keeps_onsets(const project::Project& project, const std::string& name) {
        const std::string text = exported(project, name);
        EXPECT_NE(text.find("<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>"),
                  std::string::npos);
        EXPECT_NE(text.find("<tuplet type=\"start\" number=\"1\" bracket=\"yes\" placement=\"above\" show-number=\"actual\">"
                            "<tuplet-actual><tuplet-number>3</tuplet-number></tuplet-actual>"),
                  std::string::npos);
        EXPECT_NE(text.find("<tuplet type=\"stop\""), std::string::npos);
        expect_schema_valid(temp.file(name));
        if (HasFatalFailure() || IsSkipped()) return;

        if (!velmora::testing::tool_available("mscore3")) VELMORA_SKIP_UNLESS_CI("musescore3");
        Onsets expected;
        for (const project::Note& n : project.notes) expected.emplace_back(static_cast<std::int64_t>(n.start), n.pitch);
        std::sort(expected.begin(), expected.end());
        const Onsets back = musescore_onsets(temp.file(name), project.clock.ppq());
        ASSERT_EQ(back.size(), expected.size());
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].second, expected[i].second) << "note " << i;
            worst = std::max(worst, std::abs(back[i].first - expected[i].first));
        }
        std::printf("%s: %zu onsets, largest distance %lld ticks\n", name.c_str(), back.size(),
                    static_cast<long long>(worst));
        EXPECT_LE(worst, 1);
    }
};

TEST_F(TripletExport, ThreeFourMidiWithEighthTripletsRoundTripsThroughMuseScore) {
    const project::Project piece = opened_piece();
    ASSERT_EQ(piece.notes.size(), 18u + 12u + 12u);
    EXPECT_EQ(piece.grid, project::Grid::Sixteenth);
    expect_musescore_keeps_onsets(piece, "triplets.musicxml");
}

TEST_F(TripletExport, TheSixteenthTripletGridRoundTripsThroughMuseScore) {
    Session session(opened_piece(), {});
    ASSERT_TRUE(session.apply_edit(edit::SetGrid{project::Grid::Triplet}).has_value());
    ASSERT_EQ(session.project().grid, project::Grid::Triplet);
    // Six sixteenth triplets drawn over the two eighths of bar 4, beat 2: a second voice.
    const std::uint64_t beat = 10 * 480;
    const std::uint8_t pitches[] = {84, 86, 88, 86, 84, 83};
    for (std::uint64_t k = 0; k < 6; ++k) {
        ASSERT_TRUE(session.apply_edit(edit::AddNote{pitches[k], beat + k * 80, beat + (k + 1) * 80}).has_value());
    }
    expect_musescore_keeps_onsets(session.project(), "triplet-grid.musicxml");
}

}  // namespace
}  // namespace velmora::engine
