/*
 * Bounds a function of period 1, stored as equal polynomial cells, over an interval from a to b.
 * periodic splits the interval where it crosses a whole number, within_period finds the cells
 * touched, and cell_range bounds each one so that the parts can be joined. A result of nullopt
 * means no bound is offered, for instance when the interval touches too many cells.
 */
#include "velmora/dsp/cell_hull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::dsp::cell_hull {

namespace {

// fmax ignores a NaN argument, so a NaN x comes out as low.
double clamp_to(double x, double low, double high) { return std::fmin(high, std::fmax(low, x)); }

// Truncation to an unsigned index, saturating (the argument is already clamped to [0, N]).
std::size_t truncate_index(double x) {
    constexpr double limit = 0x1p64;
    if (!(x > 0.0)) {
        return 0;
    }
    // Converting a double of 2^64 or more to an unsigned 64-bit integer is undefined, hence the
    // cap.
    return x >= limit ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(x);
}

void include(std::optional<Enclosure>& hull, Enclosure part) {
    if (!hull) {
        hull = part;
        return;
    }
    hull->lower = std::fmin(hull->lower, part.lower);
    hull->upper = std::fmax(hull->upper, part.upper);
}

}  // namespace

Enclosure cell_range(const AffineMomentCell& cell, double lower_u, double upper_u) {
    const Enclosure u{lower_u, upper_u};
    Enclosure acc = interval::point(cell.c[7]);
    // Horner's rule on intervals: the result contains the true range but may be wider, because u
    // is treated as independent at each step.
    for (int j = 6; j >= 0; --j) {
        acc = interval::add(interval::mul(acc, u), interval::point(cell.c[static_cast<std::size_t>(j)]));
    }
    return acc;
}

std::optional<Enclosure> within_period(std::span<const AffineMomentCell> cells, double a, double b, double c) {
    // [down(a − c), up(b − c)]; a NaN c is the whole line, and so is an inverted interval.
    const Enclosure span_local = interval::sub(Enclosure{a, b}, interval::point(c));
    const double n = static_cast<double>(cells.size());
    const Enclosure scaled_raw = interval::scale(span_local, n);
    const double lower = clamp_to(scaled_raw.lower, 0.0, n);
    const double upper = clamp_to(scaled_raw.upper, 0.0, n);
    // An upper end equal to n truncates to one past the last cell, so both indices are capped
    // here.
    const std::size_t last_cell = cells.empty() ? 0 : cells.size() - 1;
    const std::size_t first = std::min(last_cell, truncate_index(lower));
    const std::size_t last = std::min(last_cell, truncate_index(upper));
    std::optional<Enclosure> hull;
    // At most four cells are joined: first = 2 with last = 5 is accepted, last = 6 is not.
    if (last >= first + 4) {
        return std::nullopt;
    }
    for (std::size_t i = first; i <= last && !cells.empty(); ++i) {
        const double fi = static_cast<double>(i);
        // The interval is cut to cell i. With 8 cells and a local range of 0.2 to 0.3, the scaled
        // range is about 1.6 to 2.4, giving u from 0.6 to 1 in cell 1 and from 0 to 0.4 in cell 2.
        const double lo = std::fmax(lower, fi);
        const double hi = std::fmin(upper, fi + 1.0);
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
            return std::nullopt;
        }
        const Enclosure u = interval::sub(Enclosure{lo, hi}, interval::point(fi));
        include(hull, cell_range(cells[i], clamp_to(u.lower, 0.0, 1.0), clamp_to(u.upper, 0.0, 1.0)));
    }
    // Reaching the end of the period also touches the start of the next one, so the value of cell
    // 0 at u = 0 joins the hull.
    if (upper >= n) {
        if (cells.empty()) {
            detail::stop_broken("periodic hull over an empty cell table");
        }
        include(hull, cell_range(cells[0], 0.0, 0.0));
    }
    return hull;
}

std::optional<Enclosure> periodic(std::span<const AffineMomentCell> cells, double a, double b) {
    const double c = std::floor(a);
    const double d = std::floor(b);
    if (c == d) {
        return within_period(cells, a, b, c);
    }
    // Exactly one whole number may be crossed; NaN ends fail the test. For a = 0.9 and b = 1.1 the
    // parts are [0.9, 1] in period 0 and [1, 1.1] in period 1.
    if (d - c == 1.0 && std::isfinite(a) && a <= d && std::isfinite(d) && std::isfinite(b)) {
        const std::optional<Enclosure> first = within_period(cells, a, d, c);
        if (!first) {
            return std::nullopt;
        }
        const std::optional<Enclosure> second = within_period(cells, d, b, d);
        if (!second) {
            return std::nullopt;
        }
        return Enclosure{std::fmin(first->lower, second->lower), std::fmax(first->upper, second->upper)};
    }
    return std::nullopt;
}

}  // namespace velmora::dsp::cell_hull
