/*
 * Draws a note's pitch bend as a single open line across the visible part of its bar. Both
 * paint_contour overloads pass a point accessor to the shared contour template, which finds the
 * visible points by binary search, thins them to at most four per pixel column and hands the path
 * to the painter. Point times count from note_start and must be in ascending order, because the
 * searches rely on it. The result is false when there is nothing worth drawing.
 */
#include "velmora/piano_roll/pitch_bend.hpp"

#include "velmora/kit/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::piano_roll {

namespace {

// Index of the first point whose time is above (strict) or at least (not strict) t.
template <class At>
std::size_t first_after(std::size_t count, const At& at, double t, bool strict) {
    // Binary search over [lo, hi). With times 0, 1, 1, 2 and t = 1, strict gives index 3 and not
    // strict gives index 1.
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const double m = at(mid).time;
        if (strict ? !(m > t) : m < t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The interpolated value at t; on equal times the later point's, outside the points the
// nearest end's.
template <class At>
float value_at(std::size_t count, const At& at, double t) {
    // Needs count above zero, since both end cases read a point. With a (1.0, 0) and b (3.0, 2), t
    // = 1.5 gives f = 0.25 and the value 0.5.
    const std::size_t j = first_after(count, at, t, true);
    if (j == 0) {
        return at(0).value;
    }
    if (j == count) {
        return at(count - 1).value;
    }
    const BendPoint a = at(j - 1);
    const BendPoint b = at(j);
    if (!(b.time > a.time)) {
        return b.value;
    }
    const double f = std::clamp((t - a.time) / (b.time - a.time), 0.0, 1.0);
    return static_cast<float>(static_cast<double>(a.value) + (static_cast<double>(b.value) - a.value) * f);
}

template <class At>
bool contour(const RollCanvas& canvas, const RollGeometry& g, const Rect& bar, std::size_t count, const At& at,
             double note_start, bool hold, gui::Color32 colour) {
    if (count == 0) {
        return false;
    }
    const gui::Rect clip = canvas.painter.clip();
    // A NaN bar edge falls back to the clip edge, so the later maths has a number to work with.
    const float left = std::isnan(bar.min.x) ? clip.min.x : std::max(bar.min.x, clip.min.x);
    const float right = std::isnan(bar.max.x) ? clip.max.x : std::min(bar.max.x, clip.max.x);
    const double content_left = g.content.min.x;
    const double content_width = static_cast<double>(g.content.max.x) - content_left;
    // Maps x to seconds after the note's start. With content from 100 to 500, view_start 10, span
    // 8 and note_start 11, x = 200 gives 10 + 2 - 11 = 1.
    const auto time_of = [&](float x) {
        const double f = std::clamp((static_cast<double>(x) - content_left) / content_width, 0.0, 1.0);
        return g.view_start + f * g.span - note_start;
    };
    const double tl = time_of(left);
    const double tr = time_of(right);
    const std::size_t first = first_after(count, at, tl, true);
    const std::size_t last = first_after(count, at, tr, false);
    // The range [first, end) leaves out points exactly on either edge, whose values come from the
    // edge samples. The max keeps the range empty instead of reversed when both edges fall on the
    // same point.
    const std::size_t end = std::max(first, last);

    float left_value = 0.0f;
    float right_value = 0.0f;
    if (hold) {
        // A held bend is zero until its first point, then keeps the last point's value.
        left_value = first > 0 ? at(first - 1).value : 0.0f;
        right_value = end > 0 ? at(end - 1).value : 0.0f;
    } else {
        left_value = value_at(count, at, tl);
        right_value = value_at(count, at, tr);
    }
    // Values are in rows, so 0.01 is a hundredth of a row height. The negated tests make NaN count
    // as flat.
    bool flat = !(std::abs(left_value) > 0.01f) && !(std::abs(right_value) > 0.01f);
    for (std::size_t i = first; flat && i < end; ++i) {
        flat = !(std::abs(at(i).value) > 0.01f);
    }
    if (flat) {
        return false;
    }

    const float ppp = canvas.pixels_per_point;
    const float centre = (bar.min.y + bar.max.y) * 0.5f;
    const auto x_of = [&](double t) {
        return static_cast<float>(content_left + (t + note_start - g.view_start) / g.span * content_width);
    };
    const auto y_of = [&](float v) {
        return std::clamp(centre - v * g.row_height, g.content.min.y + 2.0f, g.content.max.y - 2.0f);
    };
    const auto columns = kit::saturating_cast<std::size_t>(std::ceil((right - left) * ppp));
    std::vector<gui::Vec2> points;
    // Room for four picks per column plus the two ends. Corners added in hold mode can still make
    // the vector grow.
    points.reserve(std::min(std::max<std::size_t>(columns, 1) * 4, count) + 2);
    const auto emit = [&](gui::Vec2 q) {
        // Holding turns a change of height into a step: going from (10, 50) to (20, 30) first adds
        // the corner (20, 50).
        if (hold && !points.empty() && points.back().y != q.y) {
            points.push_back({q.x, points.back().y});
        }
        points.push_back(q);
    };
    emit({left, y_of(left_value)});

    std::size_t i = first;
    while (i < end) {
        const BendPoint head = at(i);
        // Points that share a physical pixel column are handled as one run, so a dense curve costs
        // no more than its width needs.
        const float column = std::floor(x_of(head.time) * ppp);
        std::size_t j = i + 1;
        std::size_t lowest = i;
        std::size_t highest = i;
        float low_value = head.value;
        float high_value = head.value;
        while (j < end) {
            const BendPoint q = at(j);
            if (std::floor(x_of(q.time) * ppp) != column) {
                break;
            }
            if (q.value < low_value) {
                low_value = q.value;
                lowest = j;
            }
            if (q.value > high_value) {
                high_value = q.value;
                highest = j;
            }
            ++j;
        }
        // First, lowest, highest and last keep the joins to the neighbouring columns and the
        // peaks. Values 0, 3, -2, 1 at indices 5 to 8 give the picks 5, 6, 7, 8. The picks ascend,
        // so comparing with the previous one is enough to drop repeats.
        const std::size_t picks[4] = {i, std::min(lowest, highest), std::max(lowest, highest), j - 1};
        std::size_t previous = std::numeric_limits<std::size_t>::max();
        for (const std::size_t k : picks) {
            if (k == previous) {
                continue;
            }
            previous = k;
            const BendPoint q = at(k);
            emit({x_of(q.time), y_of(q.value)});
        }
        i = j;
    }
    emit({right, y_of(right_value)});
    canvas.painter.path(points, false, gui::Color32::transparent(), gui::Stroke{1.25f, colour});
    return true;
}

}  // namespace

bool PitchBend::paint_contour(const RollCanvas& canvas, const RollGeometry& g, const Rect& bar,
                              std::span<const BendPoint> points, double note_start, bool hold, gui::Color32 colour) {
    const auto at = [points](std::size_t i) { return points[i]; };
    return contour(canvas, g, bar, points.size(), at, note_start, hold, colour);
}

// point_at is called with indices below count, possibly several times for the same point, so it
// should be cheap and give stable answers during the call.
bool PitchBend::paint_contour(const RollCanvas& canvas, const RollGeometry& g, const Rect& bar, std::size_t count,
                              const std::function<BendPoint(std::size_t)>& point_at, double note_start, bool hold,
                              gui::Color32 colour) {
    return contour(canvas, g, bar, count, point_at, note_start, hold, colour);
}

}  // namespace velmora::piano_roll
