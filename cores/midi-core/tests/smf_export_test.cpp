/*
 * Pins down the MIDI exporter at several levels. Whole projects go through midi::export_project
 * and are compared with byte sequences written out by hand, while smf::encode, smf::push_event,
 * smf::check_bounds and midi::cut_overlapping_notes are called directly for ordering, long gaps,
 * limits and overlaps. The small helpers below build projects, tracks and expected events; the
 * chunk helper adds the id and length around each expected track body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smf_bytes.hpp"
#include "velmora/midi/midi_service.hpp"
#include "velmora/midi/smf_export.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;
using smf_fixture::append;
using smf_fixture::Bytes;
using smf_fixture::chunk;

// The given program is passed on for the staves, and channels are numbered from 0 in staff order.
// That is why the expected bytes use 0xC0 and 0x90 for the upper staff but 0xC1 and 0x91 for the
// lower.
std::vector<smf::SmfNoteTrack> staff_tracks(const project::Project& p, std::uint8_t program) {
    std::vector<smf::SmfNoteTrack> out;
    std::uint8_t channel = 0;
    for (const auto& t : written::staff_tracks(p, program)) {
        smf::SmfNoteTrack track{t.name, {}, t.program, channel++};
        for (const auto& n : t.notes) track.notes.push_back({n.start, n.end, n.pitch, n.velocity});
        out.push_back(std::move(track));
    }
    return out;
}

Bytes export_bytes(const project::Project& p, std::uint8_t program) {
    auto bytes = midi::export_project(p, staff_tracks(p, program));
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    // A failed export has already been recorded above; the empty result lets the caller's
    // comparison fail normally instead of reading a missing value.
    return bytes.value_or(Bytes{});
}

// Builds a track name event at delta 0. The length is written as a single byte, which is a valid
// variable-length number only for names shorter than 128 bytes.
Bytes name_event(std::string_view name) {
    Bytes out;
    out.reserve(4 + name.size());
    append(out, {0x00, 0xFF, 0x03, static_cast<int>(name.size())});
    append(out, name);
    return out;
}

TEST(SmfExport, DefaultProjectIsByteExact) {
    const auto p = project::Project::create("Empty");
    Bytes conductor = name_event("Tempo");
    // Tempo 0x07A120 is 500,000 microseconds per beat, and the meter bytes 04 02 mean 4 over 2 to
    // the power 2. The delta 81 F0 00 is 1 * 16384 + 112 * 128 = 30720 ticks, which is eight 4/4
    // measures at 960 ticks per beat.
    append(conductor, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
                       0x81, 0xF0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes upper = name_event("Upper staff");
    // A staff without notes still gets its program change, and its End of Track falls on the same
    // tick as the conductor's.
    append(upper, {0x00, 0xC0, 0x00, 0x81, 0xF0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes lower = name_event("Lower staff");
    append(lower, {0x00, 0xC1, 0x00, 0x81, 0xF0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes expected;
    expected.reserve(256);
    append(expected, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x03, 0x03, 0xC0});
    append(expected, chunk("MTrk", conductor));
    append(expected, chunk("MTrk", upper));
    append(expected, chunk("MTrk", lower));
    EXPECT_EQ(export_bytes(p, 0), expected);
}

// Two measures of 4/4 at 120, then 3/4 at 100 from tick 3840; a chord and a melody on top and
// a held bass below.
project::Project small_project() {
    auto p = project::Project::create("Small");
    const project::Tempo tempos[] = {{0, 500'000}, {3840, 600'000}};
    const project::Meter meters[] = {{0, 4, 4}, {3840, 3, 4}};
    p.clock = project::ClockData::create(960, tempos, meters).value();
    p.end_tick = 7680;
    p.add_note_at(0, 960, 60, project::Hand::Right, 80);
    p.add_note_at(0, 960, 67, project::Hand::Right, 80);
    p.add_note_at(960, 1920, 64, project::Hand::Right, 90);
    p.add_note_at(0, 1920, 48, project::Hand::Left, 70);
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

TEST(SmfExport, SmallProjectIsByteExactWithRunningStatus) {
    Bytes conductor = name_event("Tempo");
    // The delta 9E 00 is 30 * 128 = 3840. It appears twice: once to reach the change of tempo and
    // meter, and once more to reach the end at 7680.
    append(conductor, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,               // 500,000
                       0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,         // 4/4
                       0x9E, 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,         // 3840: 600,000 first
                       0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,         // then 3/4
                       0x9E, 0x00, 0xFF, 0x2F, 0x00});
    Bytes upper = name_event("Upper staff");
    // 87 40 is 7 * 128 + 64 = 960, the length of the chord and then of the melody note. The status
    // byte is left out only while it repeats, so the change from 0x80 back to 0x90 must be
    // written. AD 00 is 5760, which leads from 1920 to the end at 7680.
    append(upper, {0x00, 0xC0, 0x04,                    // program 4
                   0x00, 0x90, 0x3C, 0x50, 0x00, 0x43, 0x50,  // running status on the second Note On
                   0x87, 0x40, 0x80, 0x3C, 0x00, 0x00, 0x43, 0x00,  // both Note Offs before the next Note On
                   0x00, 0x90, 0x40, 0x5A, 0x87, 0x40, 0x80, 0x40, 0x00,
                   0xAD, 0x00, 0xFF, 0x2F, 0x00});
    Bytes lower = name_event("Lower staff");
    // The bass lasts 8F 00 = 15 * 128 = 1920 ticks, and the same 5760 then lead to the end.
    append(lower, {0x00, 0xC1, 0x04, 0x00, 0x91, 0x30, 0x46, 0x8F, 0x00, 0x81, 0x30, 0x00, 0xAD, 0x00, 0xFF, 0x2F, 0x00});
    Bytes expected;
    expected.reserve(256);
    append(expected, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x03, 0x03, 0xC0});
    append(expected, chunk("MTrk", conductor));
    append(expected, chunk("MTrk", upper));
    append(expected, chunk("MTrk", lower));
    EXPECT_EQ(export_bytes(small_project(), 4), expected);
}

TEST(SmfExport, NoteEndingWhereTheSameKeyStartsReleasesFirst) {
    // The later note is listed first on purpose, so the encoder has to order events by tick and
    // not by their place in the list.
    smf::SmfNoteTrack track{"T", {{960, 1920, 60, 100}, {0, 960, 60, 100}}, std::nullopt, 0};
    const auto bytes = smf::encode({1920, 500'000, 960}, {&track, 1}, {}, std::nullopt, {});
    ASSERT_TRUE(bytes.has_value());
    // Note On at 960 (listed first), Note Off of the first note at 960 written before it.
    const Bytes events{0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x3C, 0x64,
                       0x87, 0x40, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // Without this check, stepping back from the end could go before the start of the buffer. Only
    // the final bytes are compared, so the conductor track and the track name play no part.
    ASSERT_GE(bytes->size(), events.size());
    EXPECT_TRUE(std::equal(events.begin(), events.end(), bytes->end() - static_cast<long>(events.size())));
}

TEST(SmfExport, LongGapGetsAnEmptyTextFiller) {
    smf::SmfNoteTrack track{"T", {}, std::nullopt, 0};
    // A delta holds at most 28 bits, or 268,435,455, so an end at 300,000,000 cannot be reached in
    // one step. An empty text event carries the first part of the gap.
    const auto bytes = smf::encode({300'000'000, 500'000, 960}, {&track, 1}, {}, std::nullopt, {});
    ASSERT_TRUE(bytes.has_value());
    // 268,435,455 then 31,564,545 (0x1E1A301).
    const Bytes tail{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x8F, 0x86, 0xC6, 0x01, 0xFF, 0x2F, 0x00};
    const auto at = std::search(bytes->begin(), bytes->end(), tail.begin(), tail.end());
    EXPECT_NE(at, bytes->end());
    smf::Track pushed;
    // The gap is twice the largest delta plus 5, so two fillers take a full delta each and End of
    // Track keeps the remaining 5.
    smf::push_event(pushed, 10, 10 + 2ull * smf::max_delta + 5, smf::Event::end_of_track());
    ASSERT_EQ(pushed.events.size(), 3u);
    EXPECT_EQ(pushed.events[0].event.kind, smf::EventKind::Text);
    EXPECT_EQ(pushed.events[1].delta, smf::max_delta);
    EXPECT_EQ(pushed.events[2].delta, 5u);
}

// One refusal case: the arguments for smf::encode, the exact message expected, and a name that
// identifies the case when it fails. The table fills the fields by position, so their order
// matters.
struct Refusal {
    const char* name;
    smf::SmfExportSettings settings;
    std::vector<smf::SmfNoteTrack> tracks;
    std::vector<project::Tempo> tempos;
    std::vector<project::Meter> meters;
    const char* text;
};

smf::SmfNoteTrack one_note(smf::SmfNote note) { return {"T", {note}, 0, 0}; }

TEST(SmfExport, RefusalsGiveTheirTexts) {
    const smf::SmfExportSettings ok{7680, 500'000, 960};
    const auto fine = one_note({0, 960, 60, 100});
    const char* order = "invalid SMF export: meter changes must follow the opening in tick order within the file";
    const char* note = "invalid SMF export: invalid note pitch, velocity or tick interval";
    const char* large = "SMF export exceeds its supported size bounds";
    // Each case starts from the valid settings and note and spoils one thing, often by the
    // smallest step: tick 7681 when the end is 7680, or tempo 0x1000000 when 0xffffff is the
    // largest. A resolution of 32768 needs the top bit of the division field, which marks SMPTE
    // timing. Two tempos on the same tick also count as out of order.
    const Refusal cases[] = {
        {"meter at zero", ok, {fine}, {}, {{0, 3, 4}}, order},
        {"meter past end", ok, {fine}, {}, {{7681, 3, 4}}, order},
        {"meters out of order", ok, {fine}, {}, {{3840, 3, 4}, {1920, 2, 4}}, order},
        {"meter unit 6", ok, {fine}, {}, {{3840, 3, 6}}, "invalid SMF export: unrepresentable time signature"},
        {"meter zero beats", ok, {fine}, {}, {{3840, 0, 4}}, "invalid SMF export: unrepresentable time signature"},
        {"ppq 32768", {7680, 500'000, 32768}, {fine}, {}, {}, "invalid SMF export: tempo or PPQ outside SMF bounds"},
        {"ppq 0", {7680, 500'000, 0}, {fine}, {}, {}, "invalid SMF export: tempo or PPQ outside SMF bounds"},
        {"micros 0", {7680, 0, 960}, {fine}, {}, {}, "invalid SMF export: tempo or PPQ outside SMF bounds"},
        {"no tracks", ok, {}, {}, {}, large},
        {"129 tracks", ok, std::vector<smf::SmfNoteTrack>(129, fine), {}, {}, large},
        {"end 2^32", {1ull << 32, 500'000, 960}, {fine}, {}, {}, large},
        {"long name", ok, {{std::string(1025, 'x'), {}, 0, 0}}, {}, {}, large},
        {"channel 16", ok, {{"T", {}, 0, 16}}, {}, {}, "invalid SMF export: channel or program outside MIDI bounds"},
        {"program 128", ok, {{"T", {}, 128, 0}}, {}, {}, "invalid SMF export: channel or program outside MIDI bounds"},
        {"velocity 0", ok, {one_note({0, 960, 60, 0})}, {}, {}, note},
        {"velocity 128", ok, {one_note({0, 960, 60, 128})}, {}, {}, note},
        {"empty note", ok, {one_note({960, 960, 60, 100})}, {}, {}, note},
        {"past end", ok, {one_note({0, 7681, 60, 100})}, {}, {}, note},
        {"pitch 128", ok, {one_note({0, 960, 128, 100})}, {}, {}, note},
        {"tempo 2^24", ok, {fine}, {{0, 0x100'0000}}, {}, "invalid SMF export: tempo outside 1..=0xffffff"},
        {"tempo past end", ok, {fine}, {{0, 500'000}, {7681, 500'000}}, {},
         "invalid SMF export: a tempo change lies past the end of the file"},
        {"tempo order", ok, {fine}, {{0, 500'000}, {0, 400'000}}, {},
         "invalid SMF export: a tempo map is not in tick order"},
        {"tempo opening", ok, {fine}, {{10, 500'000}}, {}, "invalid SMF export: a tempo map opens at the first tick"},
    };
    for (const Refusal& c : cases) {
        // The opening meter is passed separately, which is why a meter change at tick 0 is
        // refused.
        const auto r = smf::encode(c.settings, c.tracks, c.tempos, smf::OpeningMeter{4, 4}, c.meters);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(smf::message(r.error()), c.text) << c.name;
    }
}

TEST(SmfExport, NoteCountBoundCountsOverAllTracks) {
    const smf::SmfExportSettings settings{1ull << 20, 500'000, 960};
    std::vector<smf::SmfNoteTrack> tracks(2);
    // Two tracks of 131,072 notes make 262,144, which is still accepted. One more note in the
    // second track is refused although that track alone holds far fewer, so the sum is what
    // counts. The identical notes also show that this check does not object to overlaps.
    tracks[0].notes.assign(131'072, {0, 10, 60, 100});
    tracks[1].notes.assign(131'072, {0, 10, 62, 100});
    EXPECT_TRUE(smf::check_bounds(settings, tracks).has_value());
    tracks[1].notes.push_back({0, 10, 64, 100});
    const auto r = smf::check_bounds(settings, tracks);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, smf::SmfExportErrorCode::TooLarge);
}

TEST(SmfExport, ProjectRefusalIsTheDisplayText) {
    auto p = project::Project::create("Long");
    // The same end tick is refused by smf::encode in the table above; here the error must already
    // arrive as plain text.
    p.end_tick = 1ull << 32;
    const auto r = midi::export_project(p, staff_tracks(p, 0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "SMF export exceeds its supported size bounds");
}

TEST(SmfExport, OverlappingNotesOfOnePitchAreCut) {
    // The first note of pitch 60 is cut at 480, where the next one starts, while pitch 64 is left
    // alone. The two notes of pitch 62 both start at 2000 and become one, with the later end 2500
    // and velocity 60, which is both the first and the louder of the two.
    std::vector<smf::SmfNote> notes{{0, 960, 60, 90}, {480, 1440, 60, 80}, {480, 600, 64, 70},
                                    {2000, 2100, 62, 60}, {2000, 2500, 62, 50}};
    midi::cut_overlapping_notes(notes);
    const std::vector<smf::SmfNote> expected{{0, 480, 60, 90}, {480, 1440, 60, 80}, {480, 600, 64, 70},
                                             {2000, 2500, 62, 60}};
    EXPECT_EQ(notes, expected);
}

}  // namespace
