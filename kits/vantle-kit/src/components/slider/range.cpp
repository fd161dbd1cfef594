/*
 * Holds the slider's arithmetic, apart from input and drawing: a checked range that maps values to
 * rail fractions and back, plus the value write and the text format. SliderRange::create is the
 * gate for the other range methods, which count on finite, ordered bounds. Sums run in double,
 * while results at an end return the stored float bound itself.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "velmora/kit/components/slider.hpp"

namespace velmora::kit {

std::optional<SliderRange> SliderRange::create(std::pair<float, float> bounds) {
    const auto [lo, hi] = bounds;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo <= hi)) return std::nullopt;
    // Taken in double because the distance between two large floats, such as the lowest and the
    // highest, overflows float. Equal bounds pass and give a span of zero, which the methods that
    // divide by it test for.
    const double span = static_cast<double>(hi) - static_cast<double>(lo);
    if (!std::isfinite(span)) return std::nullopt;
    return SliderRange{lo, hi, span, lo, hi};
}

double SliderRange::clamp(float v) const {
    // NaN counts as zero, moved to the nearest bound: in a range of 5 to 10 it becomes 5.
    if (std::isnan(v)) return std::clamp(0.0, min, max);
    if (v == INFINITY) return max;
    if (v == -INFINITY) return min;
    return std::clamp(static_cast<double>(v), min, max);
}

float SliderRange::fraction(float v) const {
    if (span == 0.0) return 0.0f;
    return static_cast<float>(std::clamp((clamp(v) - min) / span, 0.0, 1.0));
}

float SliderRange::origin_fraction() const {
    // A range of -10 to 30 has its zero at 0.25. A range without zero strictly inside uses the
    // middle.
    if (min < 0.0 && max > 0.0) return span == 0.0 ? 0.0f : static_cast<float>(std::clamp((0.0 - min) / span, 0.0, 1.0));
    return 0.5f;
}

std::optional<float> SliderRange::value_or_edge(float v) const {
    if (!std::isfinite(v)) return std::nullopt;
    if (v < min) return min_bound;
    if (v > max) return max_bound;
    return v;
}

std::optional<float> SliderRange::step_by_keyboard(float current, double step) const {
    if (step == 0.0 || !std::isfinite(step) || span == 0.0) return std::nullopt;
    // The step is a fraction of the span: from 50 in a range of 0 to 200, 0.01 gives 52.
    const double n = clamp(current) + step * span;
    if (n <= min) return min_bound;
    if (n >= max) return max_bound;
    const auto narrow = static_cast<float>(n);
    if (!std::isfinite(narrow)) return std::nullopt;
    if (narrow < min) return min_bound;
    if (narrow > max) return max_bound;
    return narrow;
}

std::optional<float> SliderRange::value_at(double t) const {
    if (!std::isfinite(t)) return std::nullopt;
    if (t <= 0.0) return min_bound;
    if (t >= 1.0) return max_bound;
    return static_cast<float>(clamp(static_cast<float>(min + t * span)));
}

bool Slider::set_value(float& slot, bool accepted, float candidate) {
    if (!accepted || !std::isfinite(candidate)) return false;
    // Equal values with different signs are zeros of opposite sign: a change.
    const bool same = candidate == slot && std::signbit(candidate) == std::signbit(slot);
    slot = candidate;
    return !same;
}

std::string format_slider_value(double value, std::size_t precision, std::string_view suffix, bool is_signed,
                                const SliderFormatter& formatter) {
    if (formatter) return formatter(value, suffix);
    const int digits = static_cast<int>(std::min<std::size_t>(precision, 65535));
    // No plus sign up to 0.0005. A signed 12.5 at precision 1 with the suffix dB reads "+12.5 dB".
    std::string out = is_signed && value > 0.0005 ? "+" : "";
    const int n = std::snprintf(nullptr, 0, "%.*f", digits, value);
    if (n > 0) {
        const std::size_t at = out.size();
        // The extra character is room for the terminator that snprintf writes; the second resize
        // drops it.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, "%.*f", digits, value);
        out.resize(at + static_cast<std::size_t>(n));
    }
    if (!suffix.empty()) {
        out += ' ';
        out += suffix;
    }
    return out;
}

}  // namespace velmora::kit
