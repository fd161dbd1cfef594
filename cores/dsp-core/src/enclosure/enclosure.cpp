/*
 * Prints enclosures with the shortest digits that read back to the same doubles, and moves a value
 * b towards a target c without passing it.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

namespace {

void put_shortest(std::ostream& out, double x) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    out.write(text, end - text);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Enclosure& e) {
    out << "Enclosure { lower: ";
    put_shortest(out, e.lower);
    out << ", upper: ";
    put_shortest(out, e.upper);
    return out << " }";
}

double interval::split_at_fraction(double step, std::uint8_t mode, double b, double c, double& compensation) {
    const double gap = c - b;
    // A NaN b has both bounds at c.
    if (gap == 0.0 || b != b) return c;
    const double low = std::min(b, c);
    const double high = std::max(b, c);
    // A non-zero mode takes step as a share of the gap: b = 2, c = 6, step = 0.25 gives 3.
    if (mode != 0) return std::clamp(b + gap * step, low, high);
    if (step == 0.0) return b;
    if (step >= std::fabs(gap)) {
        compensation = 0.0;
        return c;
    }
    // In mode 0 step is a distance; compensation carries the last addition's rounding error into
    // the next call and is cleared on arrival.
    const double signed_step = (gap < 0.0 ? -step : step) - compensation;
    const double g = b + signed_step;
    compensation = (g - b) - signed_step;
    if (g < low || g > high || g == c) {
        compensation = 0.0;
        return std::clamp(g, low, high);
    }
    return g;
}

}  // namespace velmora::dsp
