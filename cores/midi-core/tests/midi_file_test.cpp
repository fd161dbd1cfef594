/*
 * Tests midi::export_project and midi::import_file through real files in a temporary directory. A
 * project is exported and read back, exported files are checked with the Python library mido, and
 * files written by mido are imported, so the reader and writer are not judged only against each
 * other. The remaining tests cover the size limit, paths that are not regular files, damaged data
 * and the chord callback.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "smf_bytes.hpp"
#include "velmora/midi/midi_service.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;
namespace fx = velmora::smf_fixture;

class MidiFileTest : public velmora::testing::TempDirTest {
protected:
    // The stream is closed when it goes out of scope on return, so the bytes are on file before
    // the caller opens the path. Binary mode keeps byte values such as 0x0A from being translated
    // on some platforms.
    std::filesystem::path write(std::string_view name, const std::vector<std::uint8_t>& bytes) {
        const auto path = temp.file(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// Copies the written staves into the exporter's track type and numbers their channels from 0 in
// staff order.
std::vector<smf::SmfNoteTrack> staff_tracks(const project::Project& p) {
    std::vector<smf::SmfNoteTrack> out;
    std::uint8_t channel = 0;
    for (const auto& t : written::staff_tracks(p, 0)) {
        smf::SmfNoteTrack track{t.name, {}, t.program, channel++};
        for (const auto& n : t.notes) track.notes.push_back({n.start, n.end, n.pitch, n.velocity});
        out.push_back(std::move(track));
    }
    return out;
}

// Three measures: 4/4 at 120, 3/4 at 90 from tick 3840; hands that cross the split, and two
// overlapping notes of one pitch in the right hand.
project::Project study() {
    auto p = project::Project::create("Study");
    const project::Tempo tempos[] = {{0, 500'000}, {3840, 666'667}};
    const project::Meter meters[] = {{0, 4, 4}, {3840, 3, 4}};
    p.clock = project::ClockData::create(960, tempos, meters).value();
    // 3840 plus three beats of 960 ticks is 6720, so the piece ends on a bar line.
    p.end_tick = 6720;
    p.add_note_at(0, 960, 72, project::Hand::Right, 90);
    p.add_note_at(480, 1440, 72, project::Hand::Right, 80);  // overlaps the one before
    p.add_note_at(0, 1920, 55, project::Hand::Right, 70);    // below the split, still right
    p.add_note_at(0, 3840, 40, project::Hand::Left, 60);
    p.add_note_at(3840, 6720, 64, project::Hand::Left, 100);  // above the split, still left
    // The notes above were not added in start order, and the round trip compares notes by index,
    // so the order this leaves them in matters.
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

TEST_F(MidiFileTest, RoundTripKeepsNotesHandsTempoAndMeter) {
    const auto p = study();
    const auto bytes = midi::export_project(p, staff_tracks(p));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto back = midi::import_file(write("Study.mid", *bytes), nullptr);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The exported tracks are called Tempo, Upper staff and Lower staff, so the title expected
    // here matches the file name and not a track name.
    EXPECT_EQ(back->title, "Study");
    EXPECT_EQ(back->clock, p.clock);
    EXPECT_EQ(back->end_tick, p.end_tick);
    ASSERT_EQ(back->notes.size(), p.notes.size());
    for (std::size_t i = 0; i < p.notes.size(); ++i) {
        const auto& a = p.notes[i];
        const auto& b = back->notes[i];
        // Both notes of pitch 72 share one channel and key, so the first, 0 to 960, can last only
        // until the second starts at 480. The second keeps its full span of 480 to 1440.
        const std::uint64_t end = (a.pitch == 72 && a.start == 0) ? 480 : a.end;  // cut at the next start
        EXPECT_EQ(b.start, a.start) << i;
        EXPECT_EQ(b.end, end) << i;
        EXPECT_EQ(b.pitch, a.pitch) << i;
        EXPECT_EQ(b.velocity, a.velocity) << i;
        EXPECT_EQ(b.hand, a.hand) << i;
    }
}

TEST_F(MidiFileTest, MidoReadsOurFile) {
    const auto p = study();
    const auto bytes = midi::export_project(p, staff_tracks(p));
    ASSERT_TRUE(bytes.has_value());
    const auto path = write("study.mid", *bytes);
    // The script prints the format, resolution and track count, then each track's name, number of
    // sounding Note Ons and summed delta times. That sum is the tick of the track's end.
    const auto r = velmora::testing::run_python(R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
print(m.type, m.ticks_per_beat, len(m.tracks))
for t in m.tracks:
    notes = sum(1 for e in t if e.type == 'note_on' and e.velocity > 0)
    print(t.name, notes, sum(e.time for e in t))
for e in m.tracks[0]:
    if e.type == 'set_tempo': print('tempo', e.tempo)
    if e.type == 'time_signature': print('meter', e.numerator, e.denominator)
)",
                                                {path.string()});
    // Only a missing Python module leads to the skip macro; any other script failure is caught by
    // the assertion below.
    if (r.exit_code != 0 && r.output.find("No module named") != std::string::npos) VELMORA_SKIP_UNLESS_CI("python3-mido");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // All three tracks must end at 6720, including the one without notes. The right hand has three
    // notes and the left two, even where they cross the split.
    EXPECT_EQ(r.output,
              "1 960 3\n"
              "Tempo 0 6720\n"
              "Upper staff 3 6720\n"
              "Lower staff 2 6720\n"
              "tempo 500000\nmeter 4 4\ntempo 666667\nmeter 3 4\n");
}

TEST_F(MidiFileTest, MidoWrittenFilesImportInBothFormats) {
    const auto f0 = temp.file("format0.mid");
    const auto f1 = temp.file("format1.mid");
    // Times in mido are deltas from the previous event. In the format 0 file the release of 72
    // comes at 480 and that of 48 another 480 later, at 960, written as a Note On with velocity 0.
    // The format 1 file gives each hand a named track whose pitch lies on the other hand's side.
    const auto r = velmora::testing::run_python(R"(
import sys, mido
m = mido.MidiFile(type=0, ticks_per_beat=480)
t = mido.MidiTrack(); m.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=400000, time=0))
t.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))
t.append(mido.Message('note_on', channel=0, note=72, velocity=90, time=0))
t.append(mido.Message('note_on', channel=1, note=48, velocity=70, time=0))
t.append(mido.Message('note_off', channel=0, note=72, velocity=0, time=480))
t.append(mido.Message('note_on', channel=1, note=48, velocity=0, time=480))
m.save(sys.argv[1])
m = mido.MidiFile(type=1, ticks_per_beat=96)
c = mido.MidiTrack(); m.tracks.append(c)
c.append(mido.MetaMessage('set_tempo', tempo=600000, time=0))
for name, ch, note in (('RH', 0, 50), ('LH', 1, 70)):
    t = mido.MidiTrack(); m.tracks.append(t)
    t.append(mido.MetaMessage('track_name', name=name, time=0))
    t.append(mido.Message('program_change', channel=ch, program=0, time=0))
    t.append(mido.Message('note_on', channel=ch, note=note, velocity=64, time=96))
    t.append(mido.Message('note_off', channel=ch, note=note, velocity=64, time=96))
m.save(sys.argv[2])
)",
                                                {f0.string(), f1.string()});
    if (r.exit_code != 0 && r.output.find("No module named") != std::string::npos) VELMORA_SKIP_UNLESS_CI("python3-mido");
    ASSERT_EQ(r.exit_code, 0) << r.output;

    const auto p0 = midi::import_file(f0, nullptr);
    ASSERT_TRUE(p0.has_value()) << p0.error();
    EXPECT_EQ(p0->clock.ppq(), 480);
    EXPECT_EQ(p0->clock.tempos()[0].micros, 400'000u);
    EXPECT_EQ(p0->clock.meter_entries()[0].beats, 3);
    ASSERT_EQ(p0->notes.size(), 2u);
    // Both notes start at tick 0, so the lower pitch comes first although 72 was written first.
    // This file has no track names, so the hands expected here cannot come from them.
    EXPECT_EQ(p0->notes[0].pitch, 48);
    EXPECT_EQ(p0->notes[0].end, 960u);
    EXPECT_EQ(p0->notes[0].hand, project::Hand::Left);
    EXPECT_EQ(p0->notes[1].pitch, 72);
    EXPECT_EQ(p0->notes[1].end, 480u);
    EXPECT_EQ(p0->notes[1].hand, project::Hand::Right);

    const auto p1 = midi::import_file(f1, nullptr);
    ASSERT_TRUE(p1.has_value()) << p1.error();
    EXPECT_EQ(p1->clock.tempos()[0].micros, 600'000u);
    ASSERT_EQ(p1->notes.size(), 2u);
    EXPECT_EQ(p1->notes[0].pitch, 50);  // named RH: right even below the split
    EXPECT_EQ(p1->notes[0].hand, project::Hand::Right);
    EXPECT_EQ(p1->notes[1].pitch, 70);
    EXPECT_EQ(p1->notes[1].hand, project::Hand::Left);
    // A delta of 96 before the Note On and another 96 before the release give 96 to 192.
    EXPECT_EQ(p1->notes[0].start, 96u);
    EXPECT_EQ(p1->notes[0].end, 192u);
}

TEST_F(MidiFileTest, SizeLimitIsCheckedBeforeReading) {
    // The body is key 60 at velocity 64, released after 0x60 = 96 ticks.
    auto bytes = fx::file(1, 96, {fx::body({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00})});
    const auto path = write("big.mid", bytes);
    // Growing a file with resize_file fills it with zero bytes, so this also requires the importer
    // to ignore what follows the last declared track.
    std::filesystem::resize_file(path, midi::max_import_bytes);  // padding after the last track
    const auto exact = midi::import_file(path, nullptr);
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->notes.size(), 1u);
    // One byte more turns the accepted file into a refused one. The MIDI content has not changed,
    // so the size alone decides.
    std::filesystem::resize_file(path, midi::max_import_bytes + 1);
    EXPECT_EQ(midi::import_file(path, nullptr).error(), "The MIDI file is larger than 32 MiB.");
}

TEST_F(MidiFileTest, OnlyRegularFilesAreRead) {
    const auto fifo = temp.file("pipe.mid");
    // An ordinary open of a FIFO for reading waits for a writer, and there is none here, so an
    // importer that opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(midi::import_file(fifo, nullptr).error(), "The MIDI file is not a regular file.");
    EXPECT_EQ(midi::import_file(temp.path(), nullptr).error(), "The MIDI file is not a regular file.");
    EXPECT_EQ(midi::import_file("/dev/zero", nullptr).error(), "The MIDI file is not a regular file.");
    EXPECT_EQ(midi::import_file(temp.file("missing.mid"), nullptr).error(), "No such file or directory");
    // These four bytes name the header chunk but stop before its length, so the header counts as
    // missing. The text also pins the prefix that validate_import puts before reader errors.
    const auto damaged = write("damaged.mid", {'M', 'T', 'h', 'd'});
    EXPECT_EQ(midi::import_file(damaged, nullptr).error(), "midi parse failed: invalid SMF data: missing MThd header chunk");
}

// Adds one chord over the whole piece, with a label the test can recognise.
void fake_chords(project::Project& p) { p.chords.push_back({0, p.end_tick, "C", 0.5f}); }

TEST_F(MidiFileTest, ChordsComeFromTheCallback) {
    // The bytes 0xFF and 0xFE are never valid in UTF-8, so the file name cannot serve as a title
    // and the fallback is expected.
    const auto path = write("\xFF\xFE.mid", fx::file(1, 96, {fx::body({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00})}));
    const auto p = midi::import_file(path, fake_chords);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->title, "Untitled");
    ASSERT_EQ(p->chords.size(), 1u);
    EXPECT_EQ(p->chords[0].label, "C");
}

}  // namespace
