#include <gtest/gtest.h>

#include <functional>

#include "staff_fixture.hpp"
#include "velmora/staff/spacing.hpp"

namespace velmora::staff {
namespace {

using L = score::StaffLetter;
constexpr float s = 8.5f;

OnsetColumns columns_of(const score::ScoreMeasure& m) { return measure_onsets(m, measure_accidentals(m), s); }

TEST(MeasureOnsets, ColumnsFromHeadsAccidentalsDotsAndRests) {
    score::ScoreMeasure empty = test::part_of(1, 1).measures[0];
    const OnsetColumns none = columns_of(empty);
    EXPECT_EQ(none.points, (std::vector<std::pair<std::uint32_t, float>>{{0, 0.0f}}));
    EXPECT_EQ(none.leading, 0.0f);
    EXPECT_FLOAT_EQ(none.width, 1.15f * s);
    const MeasureSpacing fitted = MeasureSpacing::fit(none, 44.0f, 200.0f, 20.0f, 1920.0f);
    EXPECT_EQ(fitted.points, (std::vector<std::pair<float, float>>{{0.0f, 64.0f}, {1.0f, 200.0f}}));

    // A whole note needs no leading room; a quarter with a sharp does.
    score::ScoreMeasure whole = empty;
    test::add_note(whole, 0, 1920, L::C, 0, 5);
    EXPECT_EQ(columns_of(whole).leading, 0.0f);
    score::ScoreMeasure sharp = empty;
    test::add_note(sharp, 0, 480, L::F, 1, 4);
    EXPECT_FLOAT_EQ(columns_of(sharp).leading, (0.59f + 0.996f + 0.23f - 0.844f) * s);

    // Three accidentals of a chord widen only their own column, by 1.85 sp a column.
    score::ScoreMeasure chord = empty;
    test::add_note(chord, 0, 480, L::C, 1, 4);
    test::add_note(chord, 0, 480, L::E, 1, 4);
    test::add_note(chord, 0, 480, L::G, 1, 4);
    test::add_note(chord, 480, 480, L::G, 1, 4);
    const OnsetColumns c = columns_of(chord);
    EXPECT_FLOAT_EQ(c.leading, (0.59f + 0.996f + 0.23f + 2 * 1.85f - 0.844f) * s);
    EXPECT_FLOAT_EQ(c.points[1].second, 2 * 0.59f * s + 0.34f * s) << "the second G shows no sharp";

    // Close onsets stay 1.5 sp apart; a dotted half and a rest widen their columns.
    score::ScoreMeasure close = empty;
    test::add_note(close, 0, 30, L::C, 0, 5);
    test::add_note(close, 30, 1440, L::C, 0, 5);
    test::add_rest(close, 1470, 490);
    const OnsetColumns tight = columns_of(close);
    ASSERT_EQ(tight.points.size(), 3u);
    EXPECT_FLOAT_EQ(tight.points[1].second, 1.52f * s);
    EXPECT_FLOAT_EQ(tight.points[2].second - tight.points[1].second, (0.59f + 0.68f + 0.8f + 0.34f) * s);
    EXPECT_FLOAT_EQ(tight.width - tight.points[2].second, 1.15f * s) << "no value fits the rest: no dots";
}

// Beyond the plain head, a measure's first and last columns make room for a head the
// placement draws off the column: a displaced head of a second 1.18 sp to the stem side, a
// voice of a shared staff 0.45 sp aside. Without it the head lies on the barline. Ledger
// lines, 1 sp to either side of the head, get no more than the heads' room: they come closer
// to the barline than a whole note's head but do not meet it.
TEST(MeasureOnsets, EdgeColumnsMakeRoomForHeadsOffTheirColumn) {
    const score::ScoreMeasure empty = test::part_of(1, 1).measures[0];
    const auto with = [&](const std::function<void(score::ScoreMeasure&)>& fill) {
        score::ScoreMeasure m = empty;
        fill(m);
        return columns_of(m);
    };
    // E5–F5 stem down at the start: E5 moves 1.18 sp left.
    const OnsetColumns second_down = with([](score::ScoreMeasure& m) {
        test::add_note(m, 0, 480, L::E, 0, 5);
        test::add_note(m, 0, 480, L::F, 0, 5);
    });
    EXPECT_FLOAT_EQ(second_down.leading, (0.59f + 1.18f - 0.844f) * s);
    // C6 at the start draws ledger lines from head x − 1 sp: its head's room, none before a
    // whole note's.
    const OnsetColumns ledger = with([](score::ScoreMeasure& m) { test::add_note(m, 0, 480, L::C, 0, 6); });
    EXPECT_FLOAT_EQ(ledger.leading, 0.0f);
    // The lower of two voices on a staff stands 0.45 sp left of its column.
    const OnsetColumns lower_voice = with([](score::ScoreMeasure& m) {
        test::add_note(m, 0, 1920, L::C, 0, 5, 1);
        test::add_note(m, 0, 480, L::G, 0, 4, 2);
    });
    EXPECT_FLOAT_EQ(lower_voice.leading, (0.59f + 0.45f - 0.844f) * s);
    // F4–G4 stem up at the end: F4 moves 1.18 sp right, so the last column's tail starts
    // there; a note with ledger lines below the staff keeps the plain last column.
    const OnsetColumns second_up = with([](score::ScoreMeasure& m) {
        test::add_note(m, 0, 1440, L::B, 0, 4);
        test::add_note(m, 1440, 480, L::F, 0, 4);
        test::add_note(m, 1440, 480, L::G, 0, 4);
    });
    ASSERT_EQ(second_up.points.size(), 2u);
    EXPECT_FLOAT_EQ(second_up.width - second_up.points[1].second, (0.59f + 1.18f + 0.31f) * s);
    const OnsetColumns low = with([](score::ScoreMeasure& m) {
        test::add_note(m, 0, 1440, L::B, 0, 4);
        test::add_note(m, 1440, 480, L::A, 0, 3);
    });
    EXPECT_FLOAT_EQ(low.width - low.points[1].second, 1.15f * s);  // max(0.59 + 0.31, 1.15)
    // Inside the measure ledger lines of neighbours may come close: C6 between two B4s
    // keeps the plain 1.5 sp steps.
    const OnsetColumns inner = with([](score::ScoreMeasure& m) {
        test::add_note(m, 0, 480, L::B, 0, 4);
        test::add_note(m, 480, 480, L::C, 0, 6);
        test::add_note(m, 960, 960, L::B, 0, 4);
    });
    ASSERT_EQ(inner.points.size(), 3u);
    EXPECT_FLOAT_EQ(inner.points[1].second, 1.52f * s);
    EXPECT_FLOAT_EQ(inner.points[2].second - inner.points[1].second, 1.52f * s);
}

TEST(MeasureSpacing, FitSpreadsOrCompresses) {
    score::ScoreMeasure m = test::part_of(1, 1).measures[0];
    for (std::uint32_t i = 0; i < 4; ++i) test::add_note(m, i * 480, 480, L::B, 0, 4);
    const OnsetColumns c = columns_of(m);
    ASSERT_EQ(c.points.size(), 4u);

    const MeasureSpacing natural = MeasureSpacing::fit(c, 0.0f, c.width, 0.0f, 1920.0f);
    const MeasureSpacing half = MeasureSpacing::fit(c, 0.0f, c.width / 2.0f, 0.0f, 1920.0f);
    const MeasureSpacing twice = MeasureSpacing::fit(c, 0.0f, 2.0f * c.width, 0.0f, 1920.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(natural.points[i].second, c.points[i].second);
        EXPECT_FLOAT_EQ(half.points[i].second, c.points[i].second / 2.0f) << i;
        EXPECT_FLOAT_EQ(twice.points[i].second, c.points[i].second + c.width * 0.25f * static_cast<float>(i)) << i;
    }
    EXPECT_EQ(twice.points.back(), (std::pair{1.0f, 2.0f * c.width}));
    EXPECT_EQ(twice.length, 1920.0f);

    // No room at all: everything lands on the right edge; a zero length counts as 1.
    const MeasureSpacing squeezed = MeasureSpacing::fit(c, 100.0f, 90.0f, 5.0f, 0.0f);
    for (const auto& p : squeezed.points) EXPECT_FLOAT_EQ(p.second, 90.0f);
    EXPECT_EQ(squeezed.length, 1.0f);
    EXPECT_EQ(MeasureSpacing::straight(3.0f, 9.0f), (MeasureSpacing{{{0.0f, 3.0f}, {1.0f, 9.0f}}, 1.0f}));
}

TEST(MeasureSpacing, SampleClampsAndInterpolates) {
    const MeasureSpacing map{{{0.0f, 10.0f}, {0.5f, 30.0f}, {1.0f, 40.0f}}, 1.0f};
    struct Case {
        float fraction, x;
    };
    for (const Case c : {Case{-0.5f, 10.0f}, Case{0.0f, 10.0f}, Case{0.25f, 20.0f}, Case{0.75f, 35.0f},
                         Case{1.0f, 40.0f}, Case{1.5f, 40.0f}}) {
        EXPECT_FLOAT_EQ(LinearCurve::sample(map, c.fraction), c.x) << c.fraction;
    }
    const MeasureSpacing same{{{0.0f, 10.0f}, {0.0f, 30.0f}, {1.0f, 40.0f}}, 1.0f};
    EXPECT_FLOAT_EQ(LinearCurve::sample(same, 0.0f), 10.0f);
    EXPECT_EQ(LinearCurve::sample(MeasureSpacing{{}, 1.0f}, 0.5f), 0.0f);
}

}  // namespace
}  // namespace velmora::staff
