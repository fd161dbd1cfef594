/*
 * Checks the Standard MIDI File importer against byte sequences assembled by hand, from raw chunk
 * damage up to the finished project. Whole files go through validate_import, lone tracks through
 * extract_track, and the last group carries the parsed file on into project_from_import, where
 * instrument choice, hand assignment and limits come into play. Small helpers reduce a result to a
 * string, a track list or a project, so that a case can compare exact error texts or exact notes.
 * Event bytes are written as delta time followed by event, and the second argument of body gives
 * the delta bytes before End of Track.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smf_bytes.hpp"
#include "velmora/midi/midi_service.hpp"
#include "velmora/midi/smf_import.hpp"

namespace {

using namespace velmora;
using smf_fixture::body;
using smf_fixture::Bytes;
namespace fx = velmora::smf_fixture;

// A file that is accepted yields the word "imported", so a case that should have failed shows up
// as a readable text mismatch and error() is not called on a result that holds a value.
std::string import_error(const Bytes& bytes) {
    const auto r = smf::validate_import(bytes);
    return r ? std::string("imported") : project::message(r.error());
}

// Each row damages one thing, and the whole message is compared, so rewording a reader error means
// updating this table. Rows that need a track without End of Track or with a cut event pass raw
// Bytes instead of body.
TEST(SmfImportRejects, DamagedFilesWithTheReadersReason) {
    const std::string prefix = "midi parse failed: invalid SMF data: ";
    Bytes cut_chunk = fx::file(1, 960, {body({0x00, 0x90, 0x3C, 0x40})});
    // Dropping the last two bytes leaves the length in the track's chunk header unchanged, so it
    // now asks for more bytes than the file still holds.
    cut_chunk.resize(cut_chunk.size() - 2);
    Bytes short_header = fx::header(1, 1, 960);
    // Bytes 4 to 7 hold the big-endian header length, so changing byte 7 turns the length 6 into 5
    // while the data stays in place.
    short_header[7] = 5;
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "missing MThd header chunk"},
        {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, "missing MThd header chunk"},
        {"short header", short_header, "header chunk length 5 is below 6"},
        {"format 3", fx::file(3, 960, {body({})}), "unknown file format 3"},
        {"format 0 with two tracks", fx::file(0, 960, {body({}), body({})}), "format 0 file declares 2 tracks"},
        {"missing track", fx::header(1, 2, 960), "file declares 2 tracks but holds 0"},
        {"chunk past end", cut_chunk, "chunk length runs past the end of the file"},
        {"five-byte delta", fx::file(1, 960, {body({0x81, 0x81, 0x81, 0x81, 0x01, 0xFF, 0x01, 0x00})}),
         "variable-length quantity longer than 4 bytes"},
        {"running status first", fx::file(1, 960, {body({0x00, 0x3C, 0x40})}), "data byte without a running status"},
        {"running status after sysex only", fx::file(1, 960, {body({0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00})}),
         "data byte without a running status"},
        {"data byte above 127", fx::file(1, 960, {body({0x00, 0x90, 0x3C, 0x80})}), "channel message data byte above 127"},
        {"cut channel message", fx::file(1, 960, {Bytes{0x00, 0x90, 0x3C}}), "track ends inside a channel message"},
        {"no end of track", fx::file(1, 960, {Bytes{0x00, 0x90, 0x3C, 0x40}}), "track ends without End of Track"},
        {"meta past end", fx::file(1, 960, {Bytes{0x00, 0xFF, 0x03, 0x10, 'a'}}),
         "meta event data runs past the end of the track"},
        {"tempo of two bytes", fx::file(1, 960, {body({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}),
         "set tempo event does not hold 3 bytes"},
        {"system common byte", fx::file(1, 960, {body({0x00, 0xF2, 0x00, 0x00})}),
         "status byte 0xF2 is not allowed in a file"},
        {"sysex past end", fx::file(1, 960, {Bytes{0x00, 0xF0, 0x05, 0x01}}),
         "system-exclusive data runs past the end of the track"},
        {"timecode rate 23", fx::file(1, 0xE900, {body({})}), "unknown timecode frame rate 23"},
    };
    for (const auto& c : cases) EXPECT_EQ(import_error(c.bytes), prefix + c.reason) << c.name;
}

// These headers are readable but describe timing or layouts the importer refuses, so their
// messages lack the "invalid SMF data" part used for damaged files.
TEST(SmfImportRejects, UnsupportedHeaders) {
    EXPECT_EQ(import_error(fx::file(2, 960, {body({})})),
              "midi parse failed: SMF format 2 (sequential independent tracks) is not supported; re-export as "
              "format 0 or 1");
    // With the top bit set the division is SMPTE: the high byte is a negative frame rate and the
    // low byte the subframes. 0xE7 is -25 and 0x28 is 40.
    EXPECT_EQ(import_error(fx::file(1, 0xE728, {body({})})),
              "midi parse failed: SMPTE timecode division (Fps25, 40 subframes) is not supported; only metrical "
              "ticks-per-beat files can be imported");
    // 0xE3 is -29 and 0x50 is 80, which gives the Fps29 and 80 subframes in the text.
    EXPECT_EQ(import_error(fx::file(1, 0xE350, {body({})})),
              "midi parse failed: SMPTE timecode division (Fps29, 80 subframes) is not supported; only metrical "
              "ticks-per-beat files can be imported");
    // Zero has the top bit clear, so it counts as a metrical division and is refused for its value
    // rather than for being SMPTE.
    EXPECT_EQ(import_error(fx::file(1, 0, {body({})})),
              "midi parse failed: metrical division declares zero ticks per beat");
}

// The note's end relies on the status byte 0x90 from before an empty text event. After delta 0x60,
// which is 96 ticks, the bytes 3C 00 must still read as a Note On with velocity 0 and close the
// note at 96.
TEST(SmfImport, RunningStatusSurvivesMetaEventsWhenAWriterReliesOnIt) {
    const auto r = smf::validate_import(fx::file(1, 96, {body({0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00})}));
    ASSERT_TRUE(r.has_value()) << project::message(r.error());
    // The fields of ImportedNote are start, end, pitch and velocity: 0x3C is pitch 60 and 0x40 is
    // velocity 64.
    EXPECT_EQ(r->tracks[0].notes, (std::vector<smf::ImportedNote>{{0, 96, 60, 64}}));
}

TEST(SmfImport, ReadsPastOtherChunksSysExAndPadding) {
    Bytes bytes = fx::header(1, 1, 480);
    // A chunk of another type ahead of the track must be stepped over by its length and not
    // counted as the one track the header declares.
    fx::append(bytes, fx::chunk("XFIH", Bytes{1, 2, 3}));
    // SysEx and a controller change come before the note, which has no Note Off. The End of Track
    // delta 83 60 is 3 * 128 + 96 = 480, so the note and the file both end at 480.
    Bytes track = body({0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x40}, {0x83, 0x60});
    fx::append(track, {0x00, 0x00});  // padding after End of Track
    fx::append(bytes, fx::chunk("MTrk", track));
    fx::append(bytes, {0x00, 0x00, 0x00});  // trailing bytes after the last track
    const auto r = smf::validate_import(bytes);
    ASSERT_TRUE(r.has_value()) << project::message(r.error());
    ASSERT_EQ(r->tracks.size(), 1u);
    EXPECT_EQ(r->tracks[0].notes, (std::vector<smf::ImportedNote>{{0, 480, 60, 64}}));
    EXPECT_EQ(r->length, 480u);
}

// Runs one track body through the extractor without file or header around it; `end` holds the
// delta bytes before End of Track. A failure is recorded here and gives an empty list, so the
// callers' size assertion stops them before they index into it.
std::vector<smf::ImportedTrack> extract(std::initializer_list<int> events, std::initializer_list<int> end = {0}) {
    auto r = smf::extract_track(body(events, end));
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::vector<smf::ImportedTrack>{});
}

TEST(SmfExtract, NoteEdges) {
    // A repeated Note On ends the sounding note; velocity 0 ends like a Note Off; an unmatched
    // Note Off does nothing; a note still sounding ends with the track.
    const auto tracks = extract({0x00, 0x90, 0x3C, 0x50,           // 0: C on
                                 0x83, 0x60, 0x3C, 0x60,           // 480: C on again
                                 0x00, 0x80, 0x40, 0x00,           // 480: E off, not sounding
                                 0x83, 0x60, 0x90, 0x3C, 0x00,     // 960: C off by velocity 0
                                 0x00, 0x43, 0x70},                // 960: G on, never released
                                {0x87, 0x40});                     // end at 1920
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].channel, 0);
    // The second C takes its velocity from 0x60, which is 96. The G starts at 960 and has no
    // release, so it runs to the track end at 960 + 960 = 1920, since 87 40 is 7 * 128 + 64.
    const std::vector<smf::ImportedNote> expected{{0, 480, 60, 80}, {480, 960, 60, 96}, {960, 1920, 67, 112}};
    EXPECT_EQ(tracks[0].notes, expected);
}

// One track chunk that uses several channels comes back as one ImportedTrack per channel with
// notes. Their order follows the first Note On, so the early program change on 0xC1 does not by
// itself decide the place.
TEST(SmfExtract, ChannelsInOrderOfTheirFirstNote) {
    const auto tracks = extract({0x00, 0xFF, 0x03, 0x04, 'K', 'e', 'y', 's',
                                 0x00, 0xC1, 0x05,                  // program of channel 2 before notes
                                 0x00, 0x91, 0x30, 0x40,            // channel 2
                                 0x00, 0x99, 0x24, 0x40,            // channel 10 (drums)
                                 0x00, 0x90, 0x3C, 0x40,            // channel 1
                                 0x00, 0xC1, 0x06, 0x00, 0xC0, 0x07,  // later changes: first one wins per channel
                                 0x00, 0xFF, 0x03, 0x01, 'X'},      // a second name is ignored
                                {0x10});
    ASSERT_EQ(tracks.size(), 3u);
    // Channels are 0-based here: the low four bits of 0x91 give 1, which the event comments count
    // as channel 2.
    EXPECT_EQ(tracks[0].channel, 1);
    EXPECT_EQ(tracks[0].program, 5);
    EXPECT_EQ(tracks[1].channel, 9);
    EXPECT_TRUE(tracks[1].is_drum);
    EXPECT_EQ(tracks[2].channel, 0);
    // The program change of this channel comes after its note and still counts, because it is the
    // first one on that channel. Program 6 on 0xC1 came second there and is ignored.
    EXPECT_EQ(tracks[2].program, 7);
    for (const auto& t : tracks) EXPECT_EQ(t.name, "Keys");
}

// A track without notes still gives one entry, with no channel, so its name is kept. In the name,
// the stray 0xFF becomes one U+FFFD, and the cut sequence E2 82 becomes a single one for both
// bytes.
TEST(SmfExtract, TrackWithoutNotesAndInvalidUtf8Name) {
    const auto tracks = extract({0x00, 0xFF, 0x03, 0x05, 'a', 0xFF, 'b', 0xE2, 0x82});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_FALSE(tracks[0].channel.has_value());
    EXPECT_TRUE(tracks[0].notes.empty());
    // The literal is split before the b because a hex escape takes in as many hex digits as
    // follow, and b is one of them.
    EXPECT_EQ(tracks[0].name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// The G, 0x43, is struck before the C, 0x3C, at the same tick, yet pitch 60 must come out ahead of
// 67. Both end at tick 0x10, which is 16.
TEST(SmfExtract, NotesSortByStartThenPitch) {
    const auto tracks = extract({0x00, 0x90, 0x43, 0x40, 0x00, 0x3C, 0x40, 0x10, 0x43, 0x00, 0x00, 0x3C, 0x00});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].notes, (std::vector<smf::ImportedNote>{{0, 16, 60, 64}, {0, 16, 67, 64}}));
}

// The meter event stores its unit as a power of two, so exponent 3 means 8. A numerator of 0
// leaves 4/4 in force, and exponent 9, which would mean 512, comes out as the cap 128.
TEST(SmfImport, ClockFromTempoAndMeterEvents) {
    const struct {
        const char* name;
        std::initializer_list<int> events;
        std::vector<project::Meter> meters;
    } cases[] = {
        {"6/8", {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}, {{0, 6, 8}}},
        {"numerator 0", {0x00, 0xFF, 0x58, 0x04, 0x00, 0x03, 0x18, 0x08}, {{0, 4, 4}}},
        {"exponent 9", {0x00, 0xFF, 0x58, 0x04, 0x03, 0x09, 0x18, 0x08}, {{0, 3, 128}}},
    };
    for (const auto& c : cases) {
        const auto r = smf::validate_import(fx::file(1, 960, {body(c.events)}));
        ASSERT_TRUE(r.has_value()) << c.name;
        const auto entries = r->clock.meter_entries();
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].beats, c.meters[0].beats) << c.name;
        EXPECT_EQ(entries[0].unit, c.meters[0].unit) << c.name;
    }
    // A tempo first set at 960 keeps 120 BPM before it; a zero tempo is ignored; points from a
    // later track are merged in tick order.
    const auto r = smf::validate_import(fx::file(1, 480, {body({0x87, 0x40, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
                                                                 0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}),
                                                           body({0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                                                                {0x8F, 0x00})}));
    ASSERT_TRUE(r.has_value());
    const auto segments = r->clock.segments();
    // The first segment is the default from tick 0, the second comes from the later track at 480
    // and the third from the first track at 960. The zero tempo, also at 960, neither adds a
    // segment nor replaces the one there.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].tick, 0u);
    // Tempo is held in microseconds per quarter note, so 500,000 is 120 BPM. The bytes 0F 42 40
    // give 1,000,000 and 09 27 C0 give 600,000.
    EXPECT_EQ(segments[0].micros, 500'000u);
    EXPECT_EQ(segments[1].tick, 480u);
    EXPECT_EQ(segments[1].micros, 1'000'000u);
    EXPECT_EQ(segments[2].tick, 960u);
    EXPECT_EQ(segments[2].micros, 600'000u);
    EXPECT_EQ(r->clock.ppq(), 480u);
    // The length comes from the track that ends last: the second one, at 480 plus the 1920 of its
    // End of Track delta 8F 00, and not the first, which ends at 960.
    EXPECT_EQ(r->length, 480u + 1920u);
}

// Runs both stages and turns a parse error into text, so a caller sees one error type whether the
// file could not be read or the project could not be built from it.
std::expected<project::Project, std::string> import_bytes(const Bytes& bytes) {
    auto file = smf::validate_import(bytes);
    if (!file) return std::unexpected(project::message(file.error()));
    return midi::project_from_import("Piece", *file, nullptr);
}

// Puts a track name event at tick 0 in front of the body's events. The name length is written as
// one byte, so the name must stay below 128 bytes; a longer one would need a multi-byte
// variable-length quantity.
Bytes named_track(std::string_view name, std::initializer_list<int> events) {
    Bytes out;
    out.reserve(64);
    fx::append(out, {0x00, 0xFF, 0x03, static_cast<int>(name.size())});
    fx::append(out, name);
    fx::append(out, body(events));
    return out;
}

// Once a keyboard instrument is present, the other instruments are left out. Without one, the
// remaining melodic tracks are used, and a file with nothing but drums is an error.
TEST(MidiImport, KeyboardFilterSkipsOtherInstrumentsAndDrums) {
    const Bytes piano = named_track("Piano", {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00});
    const Bytes violin = named_track("Violin", {0x00, 0xC1, 40, 0x00, 0x91, 0x48, 0x40, 0x60, 0x81, 0x48, 0x00});
    // The channel nibble 9 is what marks these notes as drums. Their pitch, 0x30 or 48, lies on
    // the keyboard, so range alone would not exclude them.
    const Bytes drums = named_track("Drums", {0x00, 0x99, 0x30, 0x40, 0x60, 0x89, 0x30, 0x00});
    const auto both = import_bytes(fx::file(1, 96, {piano, violin, drums}));
    ASSERT_TRUE(both.has_value()) << both.error();
    ASSERT_EQ(both->notes.size(), 1u);
    EXPECT_EQ(both->notes[0].pitch, 60);
    const auto alone = import_bytes(fx::file(1, 96, {violin, drums}));
    ASSERT_TRUE(alone.has_value()) << alone.error();
    ASSERT_EQ(alone->notes.size(), 1u);
    // Pitch 72 is the violin's 0x48, kept this time because no piano track competes with it.
    EXPECT_EQ(alone->notes[0].pitch, 72);
    EXPECT_EQ(import_bytes(fx::file(1, 96, {drums})).error(), "The MIDI file has no playable keyboard notes.");
}

// The named track holds pitch 96, far above the split, to show that a hand name outranks the
// split. Its name is padded with a space, a tab and the ideographic space U+3000, which must not
// hide the hint. The unnamed track has notes on both sides of the split.
TEST(MidiImport, HandsFromNamesOrTheSplit) {
    const Bytes left = named_track(" \tLeft Hand \xE3\x80\x80", {0x00, 0x90, 0x60, 0x40, 0x60, 0x80, 0x60, 0x00});
    const Bytes unnamed = body({0x00, 0x91, 0x3B, 0x40, 0x00, 0x3C, 0x40, 0x60, 0x81, 0x3B, 0x00, 0x00, 0x3C, 0x00});
    const auto p = import_bytes(fx::file(1, 96, {left, unnamed}));
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_EQ(p->notes.size(), 3u);
    EXPECT_EQ(p->notes[0].pitch, 59);
    EXPECT_EQ(p->notes[0].hand, project::Hand::Left);
    EXPECT_EQ(p->notes[1].pitch, 60);
    // The split pitch itself belongs to the right hand: 59 goes left and 60 goes right.
    EXPECT_EQ(p->notes[1].hand, project::Hand::Right);
    EXPECT_EQ(p->notes[2].pitch, 96);
    EXPECT_EQ(p->notes[2].hand, project::Hand::Left);
    EXPECT_EQ(p->title, "Piece");
    EXPECT_EQ(p->split, 60);
    EXPECT_TRUE(p->chords.empty());
}

// Hints are found regardless of letter case, in English and Japanese, and also after another word,
// as in "Keys Right". The doubled space in "right  hand" gives no hint, and neither does a missing
// name.
TEST(MidiImport, HandHintTable) {
    const struct {
        std::optional<std::string> name;
        std::optional<project::Hand> hand;
    } cases[] = {
        {"RH", project::Hand::Right},         {"Treble", project::Hand::Right},
        {"右手", project::Hand::Right},        {"Keys Right", project::Hand::Right},
        {"UPPER STAFF", project::Hand::Right}, {"lh", project::Hand::Left},
        {"左手", project::Hand::Left},         {"Bass Clef", project::Hand::Left},
        {"\xE2\x84\xAA" "eys left", project::Hand::Left},  // Kelvin sign lower-cases to k
        {"Lower staff", project::Hand::Left},  {"right  hand", std::nullopt},
        {"Piano", std::nullopt},              {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(midi::hand_hint(c.name), c.hand) << c.name.value_or("(none)");
}

// Pitches 20 and 109 lie one step outside the 88 keys, 21 to 108, and sound for 96 ticks, so range
// is what drops them. The C in between is within range but ends on the tick it starts.
TEST(MidiImport, OutOfRangeAndEmptyNotesAreDropped) {
    const Bytes track = body({0x00, 0x90, 20, 0x40, 0x00, 109, 0x40, 0x00, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x00,
                              0x60, 0x80, 20, 0x00, 0x00, 109, 0x00});
    EXPECT_EQ(import_bytes(fx::file(1, 96, {track})).error(), "The MIDI file has no playable keyboard notes.");
    const Bytes meta_only = body({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    EXPECT_EQ(import_bytes(fx::file(1, 96, {meta_only})).error(), "The MIDI file has no playable keyboard notes.");
}

TEST(MidiImport, EndTickFromTheLongestTrackOrTheNotes) {
    // The conductor track runs to 3840 while the notes end at 96.
    const Bytes conductor = body({}, {0x9E, 0x00});
    const Bytes notes = body({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00});
    const auto p = import_bytes(fx::file(1, 960, {conductor, notes}));
    ASSERT_TRUE(p.has_value()) << p.error();
    // The bytes 9E 00 are 30 * 128 = 3840 ticks. The conductor track has no notes, yet its length
    // still sets the end of the project.
    EXPECT_EQ(p->end_tick, 3840u);
    // A file of zero ticks whose note ends at its start is dropped; a zero-length file with a
    // sounding note still fails cleanly.
    const auto zero = import_bytes(fx::file(1, 960, {body({0x00, 0x90, 0x3C, 0x40})}));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), "The MIDI file has no playable keyboard notes.");
}

TEST(MidiImport, ProjectValidationTextIsReturned) {
    // One note lasting 40 minutes at 120 BPM: past the duration limit.
    const Bytes track = body({0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00});
    // The delta FF FF FF 7F is the largest that four bytes can hold, 268,435,455 ticks. The
    // importer accepts it, so the text expected here comes from the step that builds the project.
    EXPECT_EQ(import_bytes(fx::file(1, 96, {track})).error(), "The score exceeds the supported project limits.");
}

// Tests both sides of the limit with the same data: 120,001 notes are refused and 120,000 pass. A
// note takes eight bytes, an On at delta 0 and an Off one tick later, so none is dropped for being
// empty.
TEST(MidiImport, NoteLimit) {
    Bytes events;
    events.reserve(8 * 120'002);
    for (int i = 0; i < 120'001; ++i) {
        fx::append(events, {0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00});
    }
    fx::append(events, {0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(import_bytes(fx::file(1, 960, {events})).error(), "The MIDI file exceeds the project note limit.");
    // Twelve bytes are the four of End of Track plus the eight of the last note. End of Track is
    // then appended again, because a track without it would be refused by the reader first.
    events.resize(events.size() - 12);
    fx::append(events, {0x00, 0xFF, 0x2F, 0x00});
    const auto p = import_bytes(fx::file(1, 960, {events}));
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->notes.size(), 120'000u);
}

}  // namespace
