#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/written/build_score.hpp"

// Triplets written as triplets: beats whose onsets keep to thirds of a quarter on a straight
// grid, and the Triplet grid, give 3:2 values with one bracket per voice and beat.
namespace velmora::written {
namespace {

using project::Grid;
using project::Hand;
using project::Project;
using score::ScoreNote;
using score::TupletType;

struct N {
    std::uint64_t start, end;
    std::uint8_t pitch;
    Hand hand = Hand::Right;
};

// 3/4 with `ppq` ticks per quarter, four measures.
Project waltz_of(std::uint16_t ppq, Grid grid, std::initializer_list<N> notes) {
    const project::Tempo tempos[] = {{0, 600'000}};
    const project::Meter meters[] = {{0, 3, 4}};
    Project p = Project::create("Triplets");
    p.clock = project::ClockData::create(ppq, tempos, meters).value();
    p.end_tick = 4 * 3 * std::uint64_t{ppq};
    p.grid = grid;
    for (const auto& n : notes) p.add_note_at(n.start, n.end, n.pitch, n.hand, 90);
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

// What one item of a measure is written as: start, duration, voice, note or rest, type, ratio,
// its tuplet marks (S start, T stop) and its ties.
struct Written {
    std::uint32_t start, duration;
    std::uint16_t voice;
    bool note;
    std::string type;
    bool triplet;
    std::string marks;
    bool tie_start;
    friend bool operator==(const Written&, const Written&) = default;
};

std::ostream& operator<<(std::ostream& os, const Written& w) {
    return os << "{" << w.start << "+" << w.duration << " v" << w.voice << (w.note ? " note " : " rest ") << w.type
              << (w.triplet ? " 3:2 " : " ") << w.marks << (w.tie_start ? " tie" : "") << "}";
}

std::vector<Written> staff_of(const score::WrittenScore& w, std::size_t measure, std::uint8_t staff) {
    const score::ScoreMeasure& m = w.score.parts.at(0).measures.at(measure);
    std::vector<Written> out;
    for (const auto& item : m.items) {
        std::visit(
            [&](const auto& e) {
                if (e.staff != staff) return;
                Written x{e.start, e.duration, e.voice, std::is_same_v<std::decay_t<decltype(e)>, ScoreNote>, "", false, "", false};
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ScoreNote>) x.tie_start = e.tie_start;
                if (const score::NotationEntry* entry = score::notation_entry(m, e.id, e.duration)) {
                    x.type = entry->type.value_or("");
                    x.triplet = entry->actual_notes == 3 && entry->normal_notes == 2;
                    for (const auto& mark : entry->tuplets) x.marks += mark.type == TupletType::Start ? "S" : "T";
                } else if (const auto value = score::note_value(m, e.id, e.duration)) {
                    x.type = std::string(value->type);
                }
                out.push_back(x);
            },
            item);
    }
    std::stable_sort(out.begin(), out.end(), [](const Written& a, const Written& b) {
        return std::tie(a.voice, a.start) < std::tie(b.voice, b.start);
    });
    return out;
}

TEST(TripletValues, ExactTripletsOnTheSixteenthGridKeepTheirThirds) {
    // As a notation program writes them to MIDI: 480 ticks per quarter, eighth triplets on
    // every beat of bar 1 in the right hand, straight eighths in the left.
    const auto p = waltz_of(480, Grid::Sixteenth,
                            {{0, 160, 72},   {160, 320, 74},  {320, 480, 76},  {480, 640, 77},  {640, 800, 76},
                             {800, 960, 74}, {960, 1120, 72}, {1120, 1280, 71}, {1280, 1440, 72},
                             {0, 240, 48, Hand::Left}, {240, 480, 55, Hand::Left}, {480, 1440, 52, Hand::Left}});
    const auto w = build_score(p);
    std::vector<Written> upper;
    for (std::uint32_t k = 0; k < 9; ++k) {
        const std::string marks = k % 3 == 0 ? "S" : k % 3 == 2 ? "T" : "";
        upper.push_back({160 * k, 160, 1, true, "eighth", true, marks, false});
    }
    EXPECT_EQ(staff_of(w, 0, 1), upper);
    EXPECT_EQ(staff_of(w, 0, 2), (std::vector<Written>{{0, 240, 2, true, "eighth", false, "", false},
                                                        {240, 240, 2, true, "eighth", false, "", false},
                                                        {480, 960, 2, true, "half", false, "", false}}))
        << "the other hand keeps the grid";
}

TEST(TripletValues, PlayedTripletsSnapToThirdsAndStraightNotesStay) {
    // 960 per quarter, played a little early and late: beat 1 triplets within 30 ticks, beat 2
    // straight sixteenths within 30 ticks, beat 3 one quarter.
    const auto p = waltz_of(960, Grid::Sixteenth,
                            {{12, 300, 72},    {335, 610, 74},    {630, 950, 76},    {975, 1200, 77},
                             {1190, 1450, 76}, {1430, 1690, 74},  {1695, 1900, 72},  {1920, 2880, 71}});
    const auto w = build_score(p);
    EXPECT_EQ(staff_of(w, 0, 1), (std::vector<Written>{{0, 320, 1, true, "eighth", true, "S", false},
                                                        {320, 320, 1, true, "eighth", true, "", false},
                                                        {640, 320, 1, true, "eighth", true, "T", false},
                                                        {960, 240, 1, true, "16th", false, "", false},
                                                        {1200, 240, 1, true, "16th", false, "", false},
                                                        {1440, 240, 1, true, "16th", false, "", false},
                                                        {1680, 240, 1, true, "16th", false, "", false},
                                                        {1920, 960, 1, true, "quarter", false, "", false}}));
}

TEST(TripletValues, TripletGridMixesValuesAndRestsInsideOneBracket) {
    // 1/16T: beat 1 an eighth triplet and a quarter triplet; beat 2 two plain eighths; beat 3 a
    // plain eighth's length then a sixteenth and an eighth triplet, the first cut 320 + 160.
    const auto p = waltz_of(960, Grid::Triplet,
                            {{0, 320, 72}, {320, 960, 74}, {960, 1440, 76}, {1440, 1920, 77}, {1920, 2400, 79},
                             {2400, 2560, 77}, {2560, 2880, 76},
                             // bar 2: a rest inside the triplet
                             {2880, 3200, 72}, {3520, 3840, 74}});
    const auto w = build_score(p);
    EXPECT_EQ(staff_of(w, 0, 1), (std::vector<Written>{{0, 320, 1, true, "eighth", true, "S", false},
                                                        {320, 640, 1, true, "quarter", true, "T", false},
                                                        {960, 480, 1, true, "eighth", false, "", false},
                                                        {1440, 480, 1, true, "eighth", false, "", false},
                                                        {1920, 320, 1, true, "eighth", true, "S", true},
                                                        {2240, 160, 1, true, "16th", true, "", false},
                                                        {2400, 160, 1, true, "16th", true, "", false},
                                                        {2560, 320, 1, true, "eighth", true, "T", false}}));
    EXPECT_EQ(staff_of(w, 1, 1), (std::vector<Written>{{0, 320, 1, true, "eighth", true, "S", false},
                                                        {320, 320, 1, false, "eighth", true, "", false},
                                                        {640, 320, 1, true, "eighth", true, "T", false},
                                                        {960, 1920, 1, false, "half", false, "", false}}));
}

TEST(TripletValues, ChordsCarryTheMarksOnTheirLowestNoteAndALowerVoiceBracketsBelow) {
    const auto p = waltz_of(960, Grid::Sixteenth,
                            {{0, 320, 64}, {0, 320, 67}, {320, 640, 65}, {320, 640, 69}, {640, 960, 67}, {640, 960, 71},
                             // a held note under them in a second voice, with its own triplet on beat 2
                             {0, 960, 55}, {960, 1280, 53}, {1280, 1600, 52}, {1600, 1920, 50}});
    const auto w = build_score(p);
    const score::ScoreMeasure& m = w.score.parts[0].measures[0];
    std::map<std::uint8_t, std::string> marks_by_pitch;  // MIDI key -> marks
    std::map<std::uint16_t, std::vector<bool>> below_by_voice;
    for (const auto& item : m.items) {
        const auto* n = std::get_if<ScoreNote>(&item);
        if (n == nullptr) continue;
        const score::NotationEntry* entry = score::notation_entry(m, n->id, n->duration);
        if (entry == nullptr) continue;
        const std::uint8_t key = static_cast<std::uint8_t>(n->pitch.midi_key());
        for (const auto& mark : entry->tuplets) {
            marks_by_pitch[key] += mark.type == TupletType::Start ? "S" : "T";
            below_by_voice[n->voice].push_back(mark.placed_below);
        }
    }
    EXPECT_EQ(marks_by_pitch, (std::map<std::uint8_t, std::string>{{64, "S"}, {67, "T"}, {53, "S"}, {50, "T"}}))
        << "one start and one stop per bracket, on the chord's lowest note";
    EXPECT_EQ(below_by_voice.size(), 2u);
    for (const auto& [voice, below] : below_by_voice) {
        for (const bool b : below) EXPECT_EQ(b, voice == 1) << "voice " << voice << ": the held note stands lower";
    }
}

TEST(TripletValues, StraightPiecesAndSixEightHaveNoTriplets) {
    // Swing-free sixteenths, dotted rhythms and 6/8 eighths: nothing moves off the grid.
    const auto straight = waltz_of(960, Grid::Sixteenth, {{0, 720, 72}, {720, 960, 74}, {960, 1200, 76}, {1200, 2880, 77}});
    // The score is held by name: a range over a member of a temporary would outlive it.
    const auto built = build_score(straight);
    for (const auto& item : built.score.parts[0].measures[0].items) {
        std::visit([](const auto& e) { EXPECT_EQ(e.start % 240, 0u) << e.start; }, item);
    }
    EXPECT_TRUE(built.score.parts[0].measures[0].notation.empty());

    const project::Tempo tempos[] = {{0, 500'000}};
    const project::Meter meters[] = {{0, 6, 8}};
    Project p = Project::create("Six-eight");
    p.clock = project::ClockData::create(960, tempos, meters).value();
    p.end_tick = 2880;
    for (std::uint64_t k = 0; k < 6; ++k) p.add_note_at(k * 480, (k + 1) * 480, 72, Hand::Right, 90);
    const auto w = build_score(p);
    EXPECT_TRUE(w.score.parts[0].measures[0].notation.empty());
}

}  // namespace
}  // namespace velmora::written
