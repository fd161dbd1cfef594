// Icons 50-73 rendered at 20 px and compared, pixel by pixel, with figures built from the
// design tables of the set: every point well inside a stroke, a line, a filled rectangle or a
// dot must be inked, and every point well away from all of them must stay blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/vantle/icons.hpp"

namespace {

using namespace velmora;
using gui::Vec2;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfLine = 0.71f;  // half of the set's 1.42-unit lines

// Closed and open paths with their corner radius, lines, filled rounded rectangles and dots,
// all in units of the 20-unit grid.
struct Path {
    // The points are the sharp corners, before any rounding. A closed path doesn't repeat its
    // first point; path_distance adds the last edge. The radius isn't used to bend the path, only
    // to tell near_rounded_corner how far the drawing may leave the table there.
    std::vector<Vec2> points;
    bool closed = false;
    float radius = 0.0f;
};
// Like a path, this is a centre line: the ink reaches kHalfLine to both sides of it.
struct Segment {
    Vec2 a, b;
};
// The sides are the outer edges of the filled area, so no half line is added to them.
struct Box {
    float left, top, right, bottom, radius;
};
struct Dot {
    Vec2 centre;
    float radius;
};
// What one icon should look like. The shapes may overlap: a point inked by one of them is expected
// to be inked, whatever the others say.
struct Figure {
    std::vector<Path> paths;
    std::vector<Segment> lines;
    std::vector<Box> boxes;
    std::vector<Dot> dots;
};

// The point tables.
const std::vector<Vec2> kPageA{{13.4f, 14.4f}, {13.4f, 17.2f}, {3.6f, 17.2f}, {3.6f, 2.8f}, {10.0f, 2.8f}, {13.4f, 6.2f}, {13.4f, 7.0f}};
const std::vector<Vec2> kFoldA{{9.9f, 3.0f}, {9.9f, 6.3f}, {13.2f, 6.3f}};
const std::vector<Vec2> kArrowRightA{{14.8f, 8.0f}, {17.6f, 10.7f}, {14.8f, 13.4f}};
// The closed page shared by icons 53 to 60, with kFold as its turned corner.
const std::vector<Vec2> kPage{{4.5f, 2.8f}, {11.8f, 2.8f}, {15.5f, 6.5f}, {15.5f, 17.2f}, {4.5f, 17.2f}};
const std::vector<Vec2> kFold{{11.6f, 3.0f}, {11.6f, 6.7f}, {15.3f, 6.7f}};
// Left open on its left side between y 6.6 and 14.4, where the arrow of icon 63 runs in at y 10.5.
// kPageA has its gap on the right, for the arrow of icon 64 that leaves at y 10.7.
const std::vector<Vec2> kPageB{{6.6f, 6.6f}, {6.6f, 2.8f}, {12.6f, 2.8f}, {16.4f, 6.6f}, {16.4f, 17.2f}, {6.6f, 17.2f}, {6.6f, 14.4f}};
const std::vector<Vec2> kFoldB{{12.5f, 3.0f}, {12.5f, 6.7f}, {16.2f, 6.7f}};
const std::vector<Vec2> kArrowRightB{{9.2f, 7.8f}, {12.0f, 10.5f}, {9.2f, 13.2f}};
const std::vector<Vec2> kFloppy{{3.2f, 3.2f}, {14.0f, 3.2f}, {16.8f, 6.0f}, {16.8f, 16.8f}, {3.2f, 16.8f}};
const std::vector<Vec2> kFolder{{2.8f, 4.2f}, {8.0f, 4.2f}, {9.8f, 6.2f}, {17.2f, 6.2f}, {17.2f, 16.2f}, {2.8f, 16.2f}};
const std::vector<Vec2> kOpenFolderBack{{2.6f, 15.8f}, {2.6f, 4.4f}, {7.6f, 4.4f}, {9.4f, 6.2f}, {15.8f, 6.2f}, {15.8f, 8.6f}};
const std::vector<Vec2> kOpenFolderFront{{2.6f, 15.8f}, {5.0f, 8.8f}, {17.6f, 8.8f}, {15.2f, 15.8f}};
const std::vector<Vec2> kAngleLeft{{8.8f, 9.6f}, {6.8f, 11.8f}, {8.8f, 14.0f}};
const std::vector<Vec2> kAngleRight{{11.2f, 9.6f}, {13.2f, 11.8f}, {11.2f, 14.0f}};
const std::vector<Vec2> kNoteStem{{9.8f, 14.0f}, {9.8f, 9.0f}, {12.5f, 9.9f}};
const std::vector<Vec2> kHills{{6.4f, 14.8f}, {9.4f, 11.6f}, {11.4f, 13.6f}, {12.6f, 12.4f}, {14.0f, 14.8f}};
const std::vector<Vec2> kCheck{{7.2f, 11.8f}, {9.2f, 13.8f}, {13.0f, 9.8f}};
const std::vector<Vec2> kArrowDown{{6.0f, 9.2f}, {10.0f, 13.2f}, {14.0f, 9.2f}};
// Shared by icons 61 and 62, which differ in the arrow above it.
const std::vector<Vec2> kTray{{3.2f, 13.2f}, {3.2f, 16.8f}, {16.8f, 16.8f}, {16.8f, 13.2f}};
const std::vector<Vec2> kArrowUp{{6.0f, 7.0f}, {10.0f, 3.0f}, {14.0f, 7.0f}};
// Open at the top: the filled lid of icon 66 ends at y 7.2, just where these sides begin.
const std::vector<Vec2> kBox{{3.8f, 7.2f}, {3.8f, 16.6f}, {16.2f, 16.6f}, {16.2f, 7.2f}};
const std::vector<Vec2> kInbox{{4.8f, 3.6f}, {15.2f, 3.6f}, {17.2f, 11.2f}, {17.2f, 16.4f}, {2.8f, 16.4f}, {2.8f, 11.2f}};
const std::vector<Vec2> kInboxTray{{2.8f, 11.4f}, {7.0f, 11.4f}, {8.2f, 13.4f}, {11.8f, 13.4f}, {13.0f, 11.4f}, {17.2f, 11.4f}};
// The top edge stops at x 7.2 and goes on at 12.8, which are the sides of the filled clip that
// closes the gap.
const std::vector<Vec2> kClipboard{{7.2f, 4.2f}, {4.4f, 4.2f}, {4.4f, 17.0f}, {15.6f, 17.0f}, {15.6f, 4.2f}, {12.8f, 4.2f}};
const std::vector<Vec2> kCheckSmall{{7.2f, 11.2f}, {9.2f, 13.2f}, {13.2f, 9.0f}};
const std::vector<Vec2> kBookmark{{5.2f, 3.2f}, {14.8f, 3.2f}, {14.8f, 16.8f}, {10.0f, 13.2f}, {5.2f, 16.8f}};

Path closed(const std::vector<Vec2>& p, float r) { return {p, true, r}; }
Path open(const std::vector<Vec2>& p, float r) { return {p, false, r}; }

// An arc of a circle in degrees, finely sampled: the true circle the segments approximate.
Path arc(Vec2 c, float r, float from_deg, float to_deg) {
    Path out;
    for (int i = 0; i <= 64; ++i) {
        const float a = (from_deg + (to_deg - from_deg) * static_cast<float>(i) / 64.0f) * kPi / 180.0f;
        out.points.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

// Appends to the paths, so a case has to call it first and then add paths with push_back;
// assigning f.paths afterwards would throw the page away.
void page_with_fold(Figure& f) {
    f.paths.push_back(closed(kPage, 1.3f));
    f.paths.push_back(open(kFold, 0.8f));
}

// Builds the expected shapes of one icon. An id outside 50 to 73 gives an empty figure, which the
// count of inked pixels in the first test would catch.
Figure figure(int id) {
    Figure f;
    switch (id) {
        case 50: f.paths = {closed(kFolder, 1.4f)}; break;
        case 51: f.paths = {open(kOpenFolderBack, 1.3f), closed(kOpenFolderFront, 1.2f)}; break;
        case 52:
            f.paths = {closed(kFolder, 1.4f)};
            // The two lines cross in their middles at (10, 11.2) and form a plus.
            f.lines = {{{10, 8.8f}, {10, 13.6f}}, {{7.6f, 11.2f}, {12.4f, 11.2f}}};
            break;
        case 53: page_with_fold(f); break;
        case 54:
            page_with_fold(f);
            f.lines = {{{7.2f, 9.4f}, {12.8f, 9.4f}}, {{7.2f, 12.0f}, {12.8f, 12.0f}}, {{7.2f, 14.6f}, {10.8f, 14.6f}}};
            break;
        case 55:
            page_with_fold(f);
            f.lines = {{{10, 9.2f}, {10, 14.4f}}, {{7.4f, 11.8f}, {12.6f, 11.8f}}};
            break;
        case 56:
            page_with_fold(f);
            f.paths.push_back(open(kAngleLeft, 0.38f));
            f.paths.push_back(open(kAngleRight, 0.38f));
            break;
        case 57:
            page_with_fold(f);
            f.paths.push_back(open(kNoteStem, 0.38f));
            f.dots = {{{8.5f, 14.1f}, 1.35f}};
            break;
        case 58:
            page_with_fold(f);
            f.dots = {{{8.0f, 9.2f}, 1.0f}};
            f.paths.push_back(open(kHills, 0.38f));
            break;
        case 59:
            page_with_fold(f);
            f.lines = {{{7.3f, 5.8f}, {8.8f, 5.8f}},
                       {{8.2f, 7.8f}, {9.7f, 7.8f}},
                       {{7.3f, 9.8f}, {8.8f, 9.8f}},
                       {{8.2f, 11.8f}, {9.7f, 11.8f}}};
            f.boxes = {{7.3f, 13.5f, 9.7f, 15.4f, 0.5f}};
            break;
        case 60:
            page_with_fold(f);
            f.paths.push_back(open(kCheck, 0.38f));
            break;
        case 61:
            f.lines = {{{10, 3}, {10, 13}}};
            f.paths = {open(kArrowDown, 0.38f), open(kTray, 0.38f)};
            break;
        case 62:
            f.lines = {{{10, 13.2f}, {10, 3.2f}}};
            f.paths = {open(kArrowUp, 0.38f), open(kTray, 0.38f)};
            break;
        case 63:
            f.paths = {open(kPageB, 1.3f), open(kFoldB, 0.8f), open(kArrowRightB, 0.38f)};
            f.lines = {{{2.4f, 10.5f}, {12, 10.5f}}};
            break;
        case 64:
            f.paths = {open(kPageA, 1.3f), open(kFoldA, 0.8f), open(kArrowRightA, 0.38f)};
            f.lines = {{{8, 10.7f}, {17.6f, 10.7f}}};
            break;
        case 65:
            // The radius of 0.45 is below the limit of near_rounded_corner, so this outline is
            // checked right up to its corners.
            f.paths = {closed(kFloppy, 0.45f)};
            f.boxes = {{6.2f, 3.2f, 12.8f, 7.8f, 0.5f}, {5.8f, 11.8f, 14.2f, 16.8f, 0.5f}};
            break;
        case 66:
            f.boxes = {{2.6f, 3.6f, 17.4f, 7.2f, 1.2f}};
            f.paths = {open(kBox, 0.38f)};
            f.lines = {{{8, 10.6f}, {12, 10.6f}}};
            break;
        case 67: f.paths = {closed(kInbox, 0.45f), open(kInboxTray, 0.38f)}; break;
        case 68:
        case 69:
            f.boxes = {{7.2f, 2.8f, 12.8f, 5.4f, 1.0f}};
            f.paths = {open(kClipboard, 0.38f)};
            if (id == 69) f.paths.push_back(open(kCheckSmall, 0.38f));
            break;
        // One open path of 26 points: a start, a half turn of 13 points with radius 2.45, a half
        // turn of 11 points with radius 1.225, and an end. The three straight runs come from
        // joining neighbouring points. They all lie at 45 degrees, which is why the turns start
        // and end at -135, 45 and 225.
        case 70: {
            Path clip;
            clip.radius = 0.2f;
            clip.points.push_back({5.346f, 10.489f});
            for (int k = 0; k <= 12; ++k) {
                const float a = (-135.0f + 15.0f * static_cast<float>(k)) * kPi / 180.0f;
                clip.points.push_back({12.7355f + 2.45f * std::cos(a), 6.5645f + 2.45f * std::sin(a)});
            }
            for (int k = 0; k <= 10; ++k) {
                const float a = (45.0f + 18.0f * static_cast<float>(k)) * kPi / 180.0f;
                clip.points.push_back({6.5307f + 1.225f * std::cos(a), 14.5017f + 1.225f * std::sin(a)});
            }
            clip.points.push_back({12.170f, 7.130f});
            f.paths = {clip};
            break;
        }
        case 71:
            // Angles run from the positive x axis towards positive y, which is down: 90 to 270 is
            // the left half of a circle, -90 to 90 the right half.
            f.paths = {arc({6.6f, 10}, 3.4f, 90, 270), arc({13.4f, 10}, 3.4f, -90, 90)};
            // The bars carry on from the ends of the arcs, at 10 - 3.4 = 6.6 and 10 + 3.4 = 13.4.
            // Top and bottom stay open between x 9.2 and 10.8; the last line is the bar in the
            // middle.
            f.lines = {{{6.6f, 6.6f}, {9.2f, 6.6f}},   {{6.6f, 13.4f}, {9.2f, 13.4f}}, {{10.8f, 6.6f}, {13.4f, 6.6f}},
                       {{10.8f, 13.4f}, {13.4f, 13.4f}}, {{7.4f, 10}, {12.6f, 10}}};
            break;
        case 72:
            f.paths = {arc({6, 10}, 3.2f, 90, 270), arc({14, 10}, 3.2f, -90, 90)};
            // The bars sit at 10 - 3.2 = 6.8 and 10 + 3.2 = 13.2 and are shorter than in icon 71;
            // the last line is the slash across.
            f.lines = {{{6, 6.8f}, {7.6f, 6.8f}},     {{6, 13.2f}, {7.6f, 13.2f}}, {{12.4f, 6.8f}, {14, 6.8f}},
                       {{12.4f, 13.2f}, {14, 13.2f}}, {{4.2f, 4.2f}, {15.8f, 15.8f}}};
            break;
        case 73: f.paths = {closed(kBookmark, 1.0f)}; break;
        default: break;
    }
    return f;
}

// Projects p onto the line through a and b and clamps the result to the segment. For a = (10, 3),
// b = (10, 13) and p = (12, 15), t would be 1.2 and becomes 1, so the distance is taken to b:
// about 2.83. With a equal to b, t is set to 0, which avoids dividing by zero.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab{b.x - a.x, b.y - a.y};
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    const float t = len2 > 0.0f ? std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(p.x - (a.x + t * ab.x), p.y - (a.y + t * ab.y));
}

float path_distance(Vec2 p, const Path& path) {
    // A path with fewer than two points has no edge and stays infinitely far away, so it never
    // asks for ink.
    float d = INFINITY;
    const std::size_t n = path.points.size();
    // Written as i + 1 < n because n - 1 would wrap around for an empty path.
    for (std::size_t i = 0; i + 1 < n; ++i) d = std::min(d, segment_distance(p, path.points[i], path.points[i + 1]));
    if (path.closed && n > 2) d = std::min(d, segment_distance(p, path.points[n - 1], path.points[0]));
    return d;
}

// How far p lies inside a box (negative outside).
float box_depth(Vec2 p, const Box& b) {
    // The distance to the nearest side; a negative one means that p is beyond that side. The
    // middle of icon 59's box, 2.4 by 1.9 units, is 0.95 deep.
    const float inside = std::min({p.x - b.left, b.right - p.x, p.y - b.top, b.bottom - p.y});
    if (inside >= 0.0f) return inside;
    // Outside, only the sides that p has passed count, so next to a side this is the straight
    // distance and off a corner the diagonal one.
    const float dx = std::max({b.left - p.x, 0.0f, p.x - b.right});
    const float dy = std::max({b.top - p.y, 0.0f, p.y - b.bottom});
    return -std::hypot(dx, dy);
}

// A point near a rounded corner, where the drawn outline leaves the table's straight corner.
bool near_rounded_corner(Vec2 p, const Figure& f) {
    for (const Path& path : f.paths) {
        // Smaller radii, such as the 0.38 of the arrows, hardly move the outline, so these corners
        // are checked in full.
        if (path.radius < 0.5f) continue;
        // Every point counts, the ends of open paths included. For the page with radius 1.3 this
        // excuses all that lies within 2.3 units of a corner.
        for (const Vec2 v : path.points)
            if (std::hypot(p.x - v.x, p.y - v.y) < path.radius + 1.0f) return true;
    }
    // A rounded box corner takes away only what lies beyond its arc inside the corner's
    // square (half a pixel more for the rounding of the radius and the edge's smoothing).
    for (const Box& b : f.boxes) {
        // Takes the corner nearest to p and puts the centre of its arc r inwards from both sides.
        // For the lid of icon 66, r is 1.2 + 0.5 = 1.7 and the top left centre is (4.3, 5.3). The
        // pixel at (3.5, 4.5) is 1.13 away from it, more than 1.7 - 0.75 = 0.95, and is excused;
        // one closer to the centre still has to be solid.
        const float r = b.radius + 0.5f;
        const bool left = p.x < (b.left + b.right) / 2;
        const bool top = p.y < (b.top + b.bottom) / 2;
        const float cx = left ? b.left + r : b.right - r;
        const float cy = top ? b.top + r : b.bottom - r;
        const bool in_x = left ? p.x >= b.left - 0.5f && p.x < cx : p.x <= b.right + 0.5f && p.x > cx;
        const bool in_y = top ? p.y >= b.top - 0.5f && p.y < cy : p.y <= b.bottom + 0.5f && p.y > cy;
        if (in_x && in_y && std::hypot(p.x - cx, p.y - cy) > r - 0.75f) return true;
    }
    return false;
}

// solid: inside a filled shape, fully covered; ink: on a stroke's core, at least half covered.
enum class Expect { solid, ink, blank, either };

// Sorts a point by the strongest demand on it: solid first, then ink, then blank. Whatever lies
// between these, at an edge or near a rounded corner, is either and is not judged.
Expect expected_at(Vec2 p, const Figure& f) {
    bool ink = false;
    bool solid = false;
    float nearest = INFINITY;  // distance to the figure's outside edge
    for (const Path& path : f.paths) {
        const float d = path_distance(p, path);
        // At 0.3 from the centre line the stroke still reaches 0.71 - 0.3 = 0.41 beyond the
        // pixel's centre, so more than half the pixel is covered.
        ink = ink || d <= 0.3f;
        nearest = std::min(nearest, d - kHalfLine);
    }
    for (const Segment& s : f.lines) {
        const float d = segment_distance(p, s.a, s.b);
        ink = ink || d <= 0.3f;
        nearest = std::min(nearest, d - kHalfLine);
    }
    for (const Box& b : f.boxes) {
        const float depth = box_depth(p, b);
        // Half a unit inside all four sides means that the whole pixel is inside the box, since a
        // unit is a pixel at this size.
        solid = solid || depth >= 0.5f;
        nearest = std::min(nearest, -depth);
    }
    for (const Dot& dot : f.dots) {
        const float d = std::hypot(p.x - dot.centre.x, p.y - dot.centre.y);
        // The same least radius of 0.75 that the canvas gives its dots. The dot of icon 57, radius
        // 1.35, is solid up to 0.85 from its centre.
        solid = solid || d <= std::max(dot.radius, 0.75f) - 0.5f;
        nearest = std::min(nearest, d - std::max(dot.radius, 0.75f));
    }
    // An excused point falls through to the blank test and can't pass it: it lies inside a shape,
    // so nearest is negative, and it ends as either.
    if (solid && !near_rounded_corner(p, f)) return Expect::solid;
    if (ink && !near_rounded_corner(p, f)) return Expect::ink;
    // The rounded corners excuse nothing here: ink more than 1.3 units beyond every edge is stray
    // wherever it is. The 1.3 leaves room for smoothed edges.
    if (nearest > 1.3f) return Expect::blank;
    return Expect::either;
}

constexpr int kCell = 32;     // px per icon cell
// 6 + 20 + 6 = 32, the cell's width. The margin is compared as well, so ink that leaves the icon's
// square is noticed.
constexpr float kInset = 6;   // the icon's 20 px square inside its cell
constexpr int kColumns = 8;

TEST(IconFigures50To73, RenderedAt20PxTheyCoverTheirTablesFilledAndStroked) {
    auto made = gui::OffscreenCanvas::create(kColumns * kCell, 3 * kCell);
    // The canvas is dereferenced below, so nothing after this line may run without one.
    if (!made) VELMORA_SKIP_UNLESS_CI("no offscreen GL canvas: " << message(made.error()));
    gui::ShapeList list;
    gui::Painter painter(list, gui::Rect::from_min_size({0, 0}, {kColumns * kCell, 3 * kCell}));
    for (int id = 50; id <= 73; ++id) {
        const int i = id - 50;
        // All 24 icons go into one picture of 8 columns and 3 rows. Icon 61 is number 11: column
        // 3, row 1, with its square at (102, 38). At 20 px for 20 units a grid unit is exactly one
        // pixel, which lets the tables be compared without scaling.
        const Vec2 origin{static_cast<float>(i % kColumns * kCell) + kInset, static_cast<float>(i / kColumns * kCell) + kInset};
        vantle::icons::paint(static_cast<vantle::Icon>(id), painter, gui::Rect::from_min_size(origin, {20, 20}),
                             gui::Color32::black());
    }
    const gui::ShapeList* lists[] = {&list};
    const gui::RgbaImage img = (*made)->render(lists, 1.0f, gui::Color32::white());

    for (int id = 50; id <= 73; ++id) {
        const int i = id - 50;
        const int x0 = i % kColumns * kCell;
        const int y0 = i / kColumns * kCell;
        const Figure f = figure(id);
        int inked = 0, missing = 0, stray = 0;
        std::string where;
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                // The pixel's centre in grid units.
                const Vec2 p{static_cast<float>(x) + 0.5f - kInset, static_cast<float>(y) + 0.5f - kInset};
                // Black on white: the red channel falls from 255 on bare paper to 0 under full
                // ink, so a value of 51 is a coverage of 0.8.
                const float coverage = 1.0f - static_cast<float>(img.at(x0 + x, y0 + y)[0]) / 255.0f;
                const auto note = [&](int& count, const char* what) {
                    ++count;
                    where += std::string(" ") + what + " at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
                };
                const Expect e = expected_at(p, f);
                if (e == Expect::solid || e == Expect::ink) ++inked;
                // The limits leave a margin for smoothing: full cover may drop to 0.85, a stroke's
                // core to 0.5, and paper may darken to 0.15.
                if (e == Expect::solid && coverage < 0.85f) note(missing, "not solid");
                if (e == Expect::ink && coverage < 0.5f) note(missing, "blank");
                if (e == Expect::blank && coverage > 0.15f) note(stray, "ink");
            }
        }
        // Without this, an icon with an empty table would pass the missing check with nothing
        // compared.
        EXPECT_GT(inked, 5) << "icon " << id;
        EXPECT_EQ(missing, 0) << "icon " << id << where;
        EXPECT_EQ(stray, 0) << "icon " << id << where;
    }
}

// A filled rectangle of the tables is inked right through: the middle of each one is as
// dark as a stroke's core, not the paper an outline would leave there. At 20 px the small
// box of icon 59 is too narrow to tell a fill from an outline, so this draws at 60 px.
TEST(IconFigures50To73, TheTablesFilledRectanglesAreSolid) {
    // A grid unit is 3 pixels here, so the icon is 60 px and its cell 96. The box of icon 59, 1.9
    // units high, grows to 5.7 pixels.
    constexpr float kScale = 3.0f;
    constexpr int kBig = static_cast<int>(kCell * kScale);
    // These are the ids whose figures have boxes. An icon that gains a box has to be added here,
    // and one without boxes would pass with nothing checked.
    const int ids[] = {59, 65, 66, 68, 69};
    auto made = gui::OffscreenCanvas::create(static_cast<int>(std::size(ids)) * kBig, kBig);
    if (!made) VELMORA_SKIP_UNLESS_CI("no offscreen GL canvas: " << message(made.error()));
    gui::ShapeList list;
    gui::Painter painter(list, gui::Rect::from_min_size({0, 0}, {static_cast<float>(std::size(ids)) * kBig, kBig}));
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        vantle::icons::paint(static_cast<vantle::Icon>(ids[i]), painter,
                             gui::Rect::from_min_size({static_cast<float>(i) * kBig + kInset * kScale, kInset * kScale},
                                                      {20 * kScale, 20 * kScale}),
                             gui::Color32::black());
    }
    const gui::ShapeList* lists[] = {&list};
    const gui::RgbaImage img = (*made)->render(lists, 1.0f, gui::Color32::white());
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        const Figure f = figure(ids[i]);  // held by name: a range over a temporary's member dangles
        for (const Box& b : f.boxes) {
            // From grid units to pixels: add the inset, scale, then move to the icon's cell. The
            // box of icon 59 has its middle at (8.5, 14.45), which gives pixel (43, 61) in the
            // first cell.
            const int cx = static_cast<int>(std::floor(((b.left + b.right) / 2 + kInset) * kScale)) + static_cast<int>(i) * kBig;
            const int cy = static_cast<int>(std::floor(((b.top + b.bottom) / 2 + kInset) * kScale));
            // Below 40 of 255 means that more than 84 percent of the pixel is covered.
            EXPECT_LT(img.at(cx, cy)[0], 40) << "icon " << ids[i] << " box at " << b.left << ", " << b.top;
        }
    }
}

}  // namespace
