#pragma once

// Shorthands the figure tables share: point lists written inline, polar points, and curves
// sampled in icon units so they can join a polyline.
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <span>
#include <vector>

#include "velmora/vantle/icon_canvas.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::vantle::icons::figure {

using V = gui::Vec2;
using Pts = std::initializer_list<V>;
inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kW = 1.42f;   // line width of the set
inline constexpr float kR = 0.38f;   // default corner radius

inline std::span<const V> sp(Pts p) { return {p.begin(), p.size()}; }
inline void open(IconCanvas& c, Pts p, float r = kR) { c.stroke_points(sp(p), r); }
inline void closed(IconCanvas& c, Pts p, float r = kR) { c.stroke_closed(sp(p), r); }
inline void filled(IconCanvas& c, Pts p, float r = kR) { c.fill_closed(sp(p), r); }
inline void ln(IconCanvas& c, float x1, float y1, float x2, float y2, float w = kW) { c.line(x1, y1, x2, y2, w); }

// A point at angle a and radius r around (cx, cy), angles clockwise on screen.
inline V polar(float a, float r, float cx = 10.0f, float cy = 10.0f) {
    return {cx + std::cos(a) * r, cy + std::sin(a) * r};
}

// n + 1 points of a circular arc in icon units, appended.
inline void arc_units(std::vector<V>& out, float cx, float cy, float r, float start, float end, int n) {
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        out.push_back(polar(t * end + (1.0f - t) * start, r, cx, cy));
    }
}

// A line ring at the enclosing radius of the figures drawn in a circle.
inline void enclosing_ring(IconCanvas& c) { c.ring(10.0f, 10.0f, 7.2f); }

}  // namespace velmora::vantle::icons::figure
