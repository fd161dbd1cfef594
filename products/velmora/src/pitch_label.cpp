/*
 * Names a pitch number with its octave: NaN counts as 0, the rest is clamped to 0 to 255 before
 * the cast, so 61.9 becomes 61, index 1, octave 4.
 */
#include <array>
#include <cmath>
#include <string_view>

#include "velmora/app/command_line.hpp"

namespace velmora::app {

std::string pitch_label(double value) {
    static constexpr std::array<std::string_view, 12> names{
        "C", "C\u266F", "D", "E\u266D", "E", "F", "F\u266F", "G", "A\u266D", "A", "B\u266D", "B"};
    double clamped = std::isnan(value) ? 0.0 : value;
    clamped = clamped < 0.0 ? 0.0 : (clamped > 255.0 ? 255.0 : clamped);
    const int p = static_cast<int>(clamped);
    std::string label(names[static_cast<std::size_t>(p % 12)]);
    label += std::to_string(p / 12 - 1);
    return label;
}

}  // namespace velmora::app
