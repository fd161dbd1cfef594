/*
 * Checks how a tempo direction becomes a tempo in quarters per minute and a place in ticks. The
 * metronome mark is parsed from text and scaled by its beat unit and dots; an explicit sound tempo
 * takes precedence over it. The drawn place and the sounding place are worked out separately, and
 * both are kept within the unsigned 32-bit range.
 */
#include <limits>

#include <gtest/gtest.h>

#include "velmora/score/position.hpp"
#include "velmora/score/tempo_direction.hpp"

namespace velmora::score {
namespace {

TempoDirection mark(std::optional<std::string> unit, std::string per_minute, std::uint8_t dots = 0) {
    TempoDirection d;
    d.beat_unit = std::move(unit);
    d.per_minute = std::move(per_minute);
    d.beat_unit_dots = dots;
    return d;
}

TEST(MetronomeQuarterBpm, TableOfMarks) {
    struct Case {
        std::optional<std::string> unit;
        std::string per_minute;
        std::uint8_t dots;
        std::optional<float> expected;
    };
    // The tempo is the number times the unit's length in quarters times the dot factor: 60 with
    // two dots is 60 * 1.75 = 105. The limits of 1 and 1000 are inclusive and apply to the result,
    // so 1024 of a 1024th passes as 4. The whole text must be a finite number without spaces, and
    // unit names are case-sensitive. With 255 dots the factor rounds to 2.
    const std::vector<Case> cases = {
        {"eighth", "120", 0, 60.0f},
        {"quarter", "60", 1, 90.0f},
        {"quarter", "60", 2, 105.0f},
        {"quarter", "1001", 0, std::nullopt},
        {"quarter", "1000", 0, 1000.0f},
        {"quarter", "1", 0, 1.0f},
        {"quarter", "0.99", 0, std::nullopt},
        {"Quarter", "120", 0, std::nullopt},
        {"crotchet", "120", 0, std::nullopt},
        {std::nullopt, "120", 0, std::nullopt},
        {"half", "72.5", 0, 145.0f},
        {"maxima", "10", 0, 320.0f},
        {"1024th", "1024", 0, 4.0f},
        {"quarter", " 120", 0, std::nullopt},
        {"quarter", "120 ", 0, std::nullopt},
        {"quarter", "", 0, std::nullopt},
        {"quarter", "12o", 0, std::nullopt},
        {"quarter", "+120", 0, 120.0f},
        {"quarter", "-120", 0, std::nullopt},
        {"quarter", "inf", 0, std::nullopt},
        {"quarter", "nan", 0, std::nullopt},
        {"quarter", "1e2", 0, 100.0f},
        {"quarter", "100", 255, 200.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metronome::quarter_bpm(mark(c.unit, c.per_minute, c.dots)), c.expected)
            << c.unit.value_or("-") << " " << c.per_minute << " " << int(c.dots);
    }
}

TEST(TempoDirectionSounding, ExplicitValuesWin) {
    TempoDirection d = mark("quarter", "100");
    d.position = 480;
    d.offset = 120;
    // The offset of 120 moves the drawn place but leaves the sound at 480 until
    // offset_affects_sound is set.
    EXPECT_EQ(d.sounding_tempo(), (TempoDirection::Sounding{480, 100.0f}));
    d.offset_affects_sound = true;
    EXPECT_EQ(d.sounding_tempo(), (TempoDirection::Sounding{600, 100.0f}));
    d.sound_offset = -1000;
    EXPECT_EQ(d.sounding_tempo(), (TempoDirection::Sounding{0, 100.0f}));
    d.sound_tempo = 2000.0f;  // no range check on the explicit tempo
    EXPECT_EQ(d.sounding_tempo(), (TempoDirection::Sounding{0, 2000.0f}));
    // The sound offset has no effect on the drawn place, 480 + 120.
    EXPECT_EQ(d.placed_position(), 600u);

    EXPECT_EQ(mark(std::nullopt, "").sounding_tempo(), std::nullopt);
    // A mark outside the limits yields no tempo at all; it is not clamped to 1000.
    EXPECT_EQ(mark("quarter", "5000").sounding_tempo(), std::nullopt);
    TempoDirection sound_only = mark(std::nullopt, "");
    sound_only.sound_tempo = 72.0f;
    EXPECT_EQ(sound_only.sounding_tempo(), (TempoDirection::Sounding{0, 72.0f}));
}

TEST(TempoDirectionPlaced, Saturates) {
    TempoDirection d;
    d.position = 5;
    d.offset = -10;
    EXPECT_EQ(d.placed_position(), 0u);
    d.position = 4294967290u;
    d.offset = 10;
    EXPECT_EQ(d.placed_position(), 4294967295u);
    d.offset = std::numeric_limits<std::int32_t>::min();
    // The lowest int32_t cannot be negated in 32 bits, so the sum needs a wider type; the result
    // is 2147483642.
    EXPECT_EQ(d.placed_position(), 4294967290u - 2147483648u);
}

TEST(EndPosition, Saturates) {
    EXPECT_EQ(end_position(4294967290u, 10), 4294967295u);
    EXPECT_EQ(end_position(10, 20), 30u);
    EXPECT_EQ(end_position(4294967295u, 4294967295u), 4294967295u);
}

}  // namespace
}  // namespace velmora::score
