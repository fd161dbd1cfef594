/*
 * Checks the text pitch_label gives for a number, including fractions, out-of-range values and
 * non-finite ones.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/app/command_line.hpp"

namespace velmora::app {
namespace {

TEST(PitchLabel, NamesAndOctaves) {
    // Fractions are cut, and values are held to 0 through 255: 300 becomes 255 = 21 * 12 + 3, E
    // flat in octave 21 - 1 = 20.
    const struct {
        double value;
        const char* label;
    } cases[] = {
        {60, "C4"}, {61, "C\u266F4"}, {70, "B\u266D4"}, {21, "A0"}, {0, "C-1"}, {127, "G9"},
        {60.9, "C4"}, {-3, "C-1"}, {300, "E\u266D20"}, {108, "C8"}, {255, "E\u266D20"},
        {std::numeric_limits<double>::quiet_NaN(), "C-1"},
        {std::numeric_limits<double>::infinity(), "E\u266D20"},
        {-std::numeric_limits<double>::infinity(), "C-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(pitch_label(c.value), c.label) << c.value;
}

}  // namespace
}  // namespace velmora::app
