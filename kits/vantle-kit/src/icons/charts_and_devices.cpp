// Charts and money, devices and weather, people and messages: ids 177-229.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

// Builds the cloud from three circular arcs, running from the bottom of the left bump over the top
// to the bottom of the right one. y is the centre height of the left circle and grows downward, so
// the flat base lies at y + 3.2. With open_gap the path gains a short piece of base at each end,
// reaching x = 6.6 and x = 13.4, and the space between is left free.
std::vector<V> cloud_points(float y, bool open_gap) {
    std::vector<V> p;
    p.reserve(39);
    if (open_gap) p.push_back({6.6f, y + 3.2f});
    // The arcs are tuned to meet: this one ends near (6.04, y - 3.19), where the middle circle's
    // arc begins, and that one ends near (14.6, y - 2.6), where the right one begins. The later
    // loops start at 1 to skip the shared point. Changing a radius, centre or angle means working
    // out its neighbours' angles again.
    for (int j = 0; j <= 11; ++j) p.push_back(polar(kPi / 2 + 3.2170033f * static_cast<float>(j) / 11.0f, 3.2f, 5.8f, y));
    for (int k = 1; k <= 14; ++k) p.push_back(polar(3.2795f + 3.0036855f * static_cast<float>(k) / 14.0f, 4.3f, 10.3f, y - 2.6f));
    for (int l = 1; l <= 11; ++l) p.push_back(polar(-1.5363f + 3.1070962f * static_cast<float>(l) / 11.0f, 2.9f, 14.5f, y + 0.3f));
    if (open_gap) p.push_back({13.4f, y + 3.2f});
    return p;
}

void cloud_outline(float y, bool open_gap, IconCanvas& c) {
    const std::vector<V> p = cloud_points(y, open_gap);
    // The gap needs an open stroke, because closing the path would draw the base straight across
    // it.
    if (open_gap) c.stroke_points(p, 0.35f);
    else c.stroke_closed(p, 0.35f);
}

namespace {

// Draws a full ellipse for the top coin and two side walls, then the near half of an ellipse for
// each band. The bands are spaced evenly and the last one lands on bottom, closing the stack: top
// 9.2, bottom 15.6 and two bands give y = 12.4 and 15.6. With no bands the loop is skipped and the
// base stays open.
void coin_stack(IconCanvas& c, float cx, float top, float bottom, int bands) {
    c.ellipse(cx, top, 3.5f, 1.4f, 18);
    ln(c, cx - 3.5f, top, cx - 3.5f, bottom);
    ln(c, cx + 3.5f, top, cx + 3.5f, bottom);
    for (int i = 1; i <= bands; ++i) {
        const float y = top + (bottom - top) * static_cast<float>(i) / static_cast<float>(bands);
        c.ellipse_arc(cx, y, 3.5f, 1.4f, 0, kPi, 10);
    }
}

// The dome runs from pi to 2 pi, which passes over the top because y grows downward. Its ends at x
// = 5.2 and 14.8 line up with the body points at y = 12.2, so the sides drop straight before they
// flare out. The separate half circle below is the clapper.
void bell(IconCanvas& c) {
    std::vector<V> body{{3.4f, 14.4f}, {5.2f, 12.2f}};
    arc_units(body, 10, 8.8f, 4.8f, kPi, 2 * kPi, 12);
    body.push_back({14.8f, 12.2f});
    body.push_back({16.6f, 14.4f});
    c.stroke_closed(body, kR);
    c.arc(10, 15, 2, 0, kPi, 8);
    ln(c, 10, 2.8f, 10, 3.9f);
}

// The shoulders are the upper half of a circle whose flat side, left open, lies on shoulders_y.
// Their top is shoulders_y - shoulders_r, which has to stay below the head: for kPerson that is 11
// against a head ending at 10.2.
void person(IconCanvas& c, float cx, float head_y, float head_r, float shoulders_y, float shoulders_r) {
    c.ring(cx, head_y, head_r);
    c.arc(cx, shoulders_y, shoulders_r, kPi, 2 * kPi, 16);
}

}  // namespace

// Draws the icon and returns true if it belongs to this family. Otherwise it returns false without
// having drawn, and paint goes on to the next family, so a new case must end in break to reach the
// final return.
bool paint_ids_177_194(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kPulse: open(c, {{2.6f, 10}, {6, 10}, {8, 5}, {11, 15}, {13, 10}, {17.4f, 10}}); break;
    case kTrendUp:
        open(c, {{2.8f, 14.6f}, {7.6f, 9.8f}, {10.6f, 12.6f}, {16.6f, 6.6f}});
        open(c, {{12.4f, 6.6f}, {16.6f, 6.6f}, {16.6f, 10.8f}});
        break;
    case kTrendDown:
        open(c, {{2.8f, 5.4f}, {7.6f, 10.2f}, {10.6f, 7.4f}, {16.6f, 13.4f}});
        open(c, {{12.4f, 13.4f}, {16.6f, 13.4f}, {16.6f, 9.2f}});
        break;
    case kBarChart:
        // The bars share the base line y = 16.4 and differ in their tops.
        ln(c, 5.4f, 16.4f, 5.4f, 10.6f, 1.95f);
        ln(c, 10, 16.4f, 10, 3.8f, 1.95f);
        ln(c, 14.6f, 16.4f, 14.6f, 7.6f, 1.95f);
        break;
    case kLineChart:
        open(c, {{3, 3}, {3, 17}, {17, 17}});
        open(c, {{6.2f, 13}, {9.6f, 8.6f}, {12.6f, 11.2f}, {16.6f, 5}});
        break;
    case kPieChart: {
        // The path starts at the centre, so closing it adds the two straight cuts. The arc covers
        // three quarters of a turn and leaves out the upper right one.
        std::vector<V> main{{9.2f, 10.8f}};
        arc_units(main, 9.2f, 10.8f, 6.2f, 0, 1.5f * kPi, 16);
        c.stroke_closed(main, 0.35f);
        // The missing quarter, with its centre shifted by 2 right and 2 up so that a gap separates
        // it from the rest.
        std::vector<V> wedge{{11.2f, 8.8f}};
        arc_units(wedge, 11.2f, 8.8f, 6.2f, -kPi / 2, 0, 6);
        c.stroke_closed(wedge, 0.35f);
        break;
    }
    case kGauge:
        c.arc(10, 13, 7, kPi, 2 * kPi, 18);
        // Three scale marks at the upper left, top and upper right, lying inside the dial arc of
        // radius 7.
        for (const float a : {1.25f * kPi, 1.5f * kPi, 1.75f * kPi}) {
            const V p = polar(a, 4.4f, 10, 13), q = polar(a, 5.2f, 10, 13);
            ln(c, p.x, p.y, q.x, q.y);
        }
        ln(c, 10, 13, 13.4f, 9);
        c.dot(10, 13, 1.3f);
        break;
    case kPercent:
        ln(c, 15, 4.4f, 5, 15.6f);
        c.ring(6.2f, 6.2f, 2);
        c.ring(13.8f, 13.8f, 2);
        break;
    case kDollar:
        // Each curve starts where the one before ended, at (6.2, 7.6) and (13.8, 12.6), so the
        // three read as one S.
        c.bezier({14.2f, 6.4f}, {13.4f, 4.4f}, {6.2f, 4}, {6.2f, 7.6f}, 10);
        c.bezier({6.2f, 7.6f}, {6.2f, 10.2f}, {13.8f, 9.6f}, {13.8f, 12.6f}, 10);
        c.bezier({13.8f, 12.6f}, {13.8f, 16.2f}, {6.6f, 15.8f}, {5.8f, 13.6f}, 10);
        ln(c, 10, 2.8f, 10, 17.2f);
        break;
    case kCoins:
        coin_stack(c, 6, 9.2f, 15.6f, 2);
        coin_stack(c, 14, 4.6f, 15.6f, 3);
        break;
    case kCreditCard:
        c.stroke_rect_inside(2.5f, 4.5f, 17.5f, 15.5f, 2);
        ln(c, 3.2f, 8.2f, 16.8f, 8.2f);
        ln(c, 5.6f, 12.4f, 8.6f, 12.4f);
        break;
    case kReceipt:
        // The lower edge alternates between y = 17.2 and 15.8 to give the torn zigzag.
        closed(c, {{4.6f, 2.8f}, {15.4f, 2.8f}, {15.4f, 17.2f}, {13.6f, 15.8f}, {11.8f, 17.2f}, {10, 15.8f}, {8.2f, 17.2f},
                   {6.4f, 15.8f}, {4.6f, 17.2f}},
               0.45f);
        ln(c, 7.2f, 6.6f, 12.8f, 6.6f);
        ln(c, 7.2f, 9.6f, 12.8f, 9.6f);
        ln(c, 7.2f, 12.6f, 10.8f, 12.6f);
        break;
    case kWallet:
        c.stroke_rect_inside(2.5f, 5, 17.5f, 16.5f, 2);
        open(c, {{4.4f, 5.4f}, {13.4f, 2.8f}, {14.2f, 5.2f}});
        c.stroke_rect(12.4f, 8.6f, 17.2f, 12.6f, 1.2f);
        c.dot(14.6f, 10.6f, 0.9f);
        break;
    case kCalculator:
        c.stroke_rect_inside(4, 2.5f, 16, 17.5f, 2);
        c.stroke_rect(6.8f, 5.2f, 13.2f, 8, 0.6f);
        for (const float y : {11.2f, 14.4f})
            for (const float x : {7.2f, 10.0f, 12.8f}) c.dot(x, y, 0.9f);
        break;
    case kBalanceScale:
        c.dot(10, 3.4f, 1);
        ln(c, 10, 4, 10, 16.6f);
        ln(c, 6.6f, 16.8f, 13.4f, 16.8f);
        ln(c, 4.8f, 5.6f, 15.2f, 5.6f);
        // The cords hang from the beam's ends, and their lower ends are the top corners of the
        // pans drawn below; the three have to be moved together.
        open(c, {{2.6f, 11}, {4.8f, 5.6f}, {7, 11}});
        open(c, {{13, 11}, {15.2f, 5.6f}, {17.4f, 11}});
        closed(c, {{2.6f, 11}, {7, 11}, {6, 13}, {3.6f, 13}}, 0.45f);
        closed(c, {{13, 11}, {17.4f, 11}, {16.4f, 13}, {14, 13}}, 0.45f);
        break;
    case kBriefcase:
        c.stroke_rect_inside(2.5f, 6, 17.5f, 16.6f, 2);
        open(c, {{7.6f, 6}, {7.6f, 3.6f}, {12.4f, 3.6f}, {12.4f, 6}});
        ln(c, 3.2f, 10.6f, 16.8f, 10.6f);
        break;
    case kParcel:
        closed(c, {{10, 2.8f}, {16.8f, 6.2f}, {16.8f, 13.8f}, {10, 17.2f}, {3.2f, 13.8f}, {3.2f, 6.2f}}, 0.45f);
        open(c, {{3.2f, 6.2f}, {10, 9.6f}, {16.8f, 6.2f}}, 0.45f);
        ln(c, 10, 9.6f, 10, 17.2f);
        // The tape joins the midpoints of two parallel edges of the lid, from (6.6, 4.5) to (13.4,
        // 7.9).
        ln(c, 6.6f, 4.5f, 13.4f, 7.9f);
        break;
    case kShoppingBag:
        closed(c, {{4, 7}, {16, 7}, {16.8f, 17}, {3.2f, 17}}, 0.45f);
        c.arc(10, 7, 3, kPi, 2 * kPi, 10);
        break;
    default: return false;
    }
    return true;
}

bool paint_ids_195_212(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kGear: {
        std::vector<V> gear;
        gear.reserve(32);
        // Each tooth adds four points in rising angle: root, tip, tip, root. The tips span a
        // smaller angle than the roots, so the teeth taper, and eight teeth fill the 32 reserved
        // places. Out of angular order the outline would cross itself.
        for (int k = 0; k < 8; ++k) {
            const float a = static_cast<float>(k) * kPi / 4;
            gear.push_back(polar(a - 0.215f, 5.45f));
            gear.push_back(polar(a - 0.145f, 7.35f));
            gear.push_back(polar(a + 0.145f, 7.35f));
            gear.push_back(polar(a + 0.215f, 5.45f));
        }
        c.stroke_closed(gear, 0.42f);
        c.ring(10, 10, 2.4f);
        break;
    }
    case kGlobe:
        enclosing_ring(c);
        ln(c, 3.2f, 10, 16.8f, 10);
        c.ellipse(10, 10, 3.2f, 7.2f, 18);
        break;
    case kClock:
        enclosing_ring(c);
        open(c, {{10, 5.8f}, {10, 10.2f}, {13.2f, 12}});
        break;
    case kStopwatch:
        c.ring(10, 11.2f, 6);
        ln(c, 8, 2.8f, 12, 2.8f);
        ln(c, 10, 2.8f, 10, 5.2f);
        ln(c, 14.6f, 5.4f, 15.8f, 6.6f);
        ln(c, 10, 11.2f, 12.4f, 8.6f);
        break;
    case kCalendar:
        c.stroke_rect_inside(2.5f, 4, 17.5f, 17, 2);
        ln(c, 6.6f, 2.6f, 6.6f, 5.6f);
        ln(c, 13.4f, 2.6f, 13.4f, 5.6f);
        ln(c, 3.2f, 8.2f, 16.8f, 8.2f);
        for (const V d : {V{6.4f, 11.2f}, V{10, 11.2f}, V{13.6f, 11.2f}, V{6.4f, 14.2f}, V{10, 14.2f}}) c.dot(d.x, d.y, 0.85f);
        break;
    case kSun:
        c.ring(10, 10, 3.6f);
        for (int k = 0; k < 8; ++k) {
            const float a = kPi / 4 * static_cast<float>(k);
            const V p = polar(a, 5.4f), q = polar(a, 7.4f);
            ln(c, p.x, p.y, q.x, q.y);
        }
        break;
    case kMoon: {
        // The outer arc from the top round the left to the right, back along a smaller
        // circle whose centre lies to the upper right.
        std::vector<V> moon;
        // These points run from the right (16.8, 10) through the bottom and left to the top (10,
        // 3.2), so the inner arc has to lead from the top back to the right.
        arc_units(moon, 10, 10, 6.8f, 0, 1.5f * kPi, 18);
        // The inner circle round (15, 5) passes through both tips, hence its radius of sqrt(5 * 5
        // + 1.8 * 1.8). The added full turn makes the angle fall from about 200 to 70 degrees,
        // along the side facing the moon's body; without it the arc would go round the far side.
        const float start = std::atan2(3.2f - 5.0f, 10.0f - 15.0f) + 2 * kPi;
        const float end = std::atan2(10.0f - 5.0f, 16.8f - 15.0f);
        std::vector<V> inner;
        arc_units(inner, 15, 5, std::sqrt(25.0f + 3.24f), start, end, 12);
        // The inner arc's first and last points coincide with the outer arc's ends. Keeping them
        // would give zero-length edges, and round_one leaves corners beside those sharp.
        moon.insert(moon.end(), inner.begin() + 1, inner.end() - 1);
        c.stroke_closed(moon, kR);
        break;
    }
    case kMonitor:
        c.stroke_rect_inside(2.5f, 3, 17.5f, 13.6f, 2);
        ln(c, 10, 13.6f, 10, 16.6f);
        ln(c, 6.6f, 16.8f, 13.4f, 16.8f);
        break;
    case kLaptop:
        c.stroke_rect_inside(4, 3.5f, 16, 12.6f, 1.6f);
        closed(c, {{2.6f, 14}, {17.4f, 14}, {16.4f, 16.6f}, {3.6f, 16.6f}}, 0.45f);
        break;
    case kPhone:
        c.stroke_rect_inside(5.5f, 2.5f, 14.5f, 17.5f, 2.4f);
        c.dot(10, 14.6f, 0.9f);
        break;
    case kKeyboard:
        c.stroke_rect_inside(2.5f, 5, 17.5f, 15, 2);
        for (const float y : {8.0f, 10.6f})
            for (const float x : {6.0f, 8.7f, 11.3f, 14.0f}) c.dot(x, y, 0.8f);
        ln(c, 7, 13, 13, 13);
        break;
    case kPrinter:
        open(c, {{5.8f, 7}, {5.8f, 2.8f}, {14.2f, 2.8f}, {14.2f, 7}});
        c.stroke_rect_inside(2.5f, 7, 17.5f, 14, 2);
        c.stroke_rect(6, 11.6f, 14, 17, 0.5f);
        c.dot(14.6f, 9.6f, 0.8f);
        break;
    case kCloud: cloud_outline(12, false, c); break;
    case kCloudUpload:
        // With y = 11 the base lies at 14.2, and its gap lets the arrow's shaft at x = 10 pass
        // through.
        cloud_outline(11, true, c);
        ln(c, 10, 17.2f, 10, 10.2f);
        open(c, {{7.5f, 12.6f}, {10, 10}, {12.5f, 12.6f}});
        break;
    case kCloudDownload:
        cloud_outline(11, true, c);
        ln(c, 10, 10, 10, 17);
        open(c, {{7.5f, 14.6f}, {10, 17.2f}, {12.5f, 14.6f}});
        break;
    case kLightning: closed(c, {{11.6f, 2.6f}, {4.8f, 11.2f}, {9.6f, 11.2f}, {8.4f, 17.4f}, {15.2f, 8.6f}, {10.4f, 8.6f}}, 0.65f); break;
    case kPower:
        ln(c, 10, 2.8f, 10, 10.2f);
        // Sweeps about 295 degrees, leaving a gap of some 65 degrees centred on the top for the
        // vertical bar.
        c.arc(10, 10.6f, 6.4f, -1, 4.142f, 16);
        break;
    case kBattery:
        c.stroke_rect_inside(2.5f, 5.5f, 15.5f, 14.5f, 2);
        ln(c, 17, 8.6f, 17, 11.4f, 1.6f);
        c.fill_rect(5, 8, 10.6f, 12, 0.8f);
        break;
    default: return false;
    }
    return true;
}

bool paint_ids_213_229(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kBell: bell(c); break;
    case kBellOff:
        bell(c);
        ln(c, 3.2f, 3.2f, 16.8f, 16.8f);
        break;
    case kTag:
        closed(c, {{2.8f, 3.6f}, {2.8f, 9.4f}, {10.6f, 17.2f}, {17.2f, 10.6f}, {9.4f, 2.8f}, {3.6f, 2.8f}}, 0.45f);
        c.ring(6.6f, 6.6f, 1.3f);
        break;
    case kHash:
        ln(c, 8, 3, 6.6f, 17);
        ln(c, 13.4f, 3, 12, 17);
        ln(c, 3.6f, 7.4f, 16.6f, 7.4f);
        ln(c, 3.4f, 12.6f, 16.4f, 12.6f);
        break;
    case kSparkle:
        // Four tips lie 6.2 from the centre (8.8, 11.2), with notches 1.4 off in x and y between
        // them.
        closed(c, {{8.8f, 5}, {10.2f, 9.8f}, {15, 11.2f}, {10.2f, 12.6f}, {8.8f, 17.4f}, {7.4f, 12.6f}, {2.6f, 11.2f}, {7.4f, 9.8f}},
               0.45f);
        ln(c, 15, 2.8f, 15, 6.4f);
        ln(c, 13.2f, 4.6f, 16.8f, 4.6f);
        break;
    case kStar:
        closed(c, {{10, 2.7f}, {12.2f, 7.4f}, {17.3f, 8.1f}, {13.6f, 11.6f}, {14.5f, 16.7f}, {10, 14.2f}, {5.5f, 16.7f},
                   {6.4f, 11.6f}, {2.7f, 8.1f}, {7.8f, 7.4f}},
               0.55f);
        break;
    case kHeart:
        // Two curves form the left half from the notch (10, 6.3) to the point (10, 16.3), and the
        // other two mirror them with x replaced by 20 - x. A change to one side needs the same
        // change on the other.
        c.bezier({10, 6.3f}, {7.6f, 2.8f}, {2.4f, 4.4f}, {3.4f, 9.2f}, 14);
        c.bezier({3.4f, 9.2f}, {4.2f, 12.6f}, {8.2f, 14.8f}, {10, 16.3f}, 12);
        c.bezier({10, 6.3f}, {12.4f, 2.8f}, {17.6f, 4.4f}, {16.6f, 9.2f}, 14);
        c.bezier({16.6f, 9.2f}, {15.8f, 12.6f}, {11.8f, 14.8f}, {10, 16.3f}, 12);
        break;
    case kPerson: person(c, 10, 6.6f, 3.6f, 17.2f, 6.2f); break;
    case kPeople:
        c.ring(13.6f, 6, 2.6f);
        // Just the right part of the rear figure's shoulders is drawn, so that it doesn't run
        // through the front figure.
        c.arc(13.6f, 15.2f, 3.8f, -1.25f, 0, 8);
        person(c, 7.4f, 7.2f, 3, 17, 5);
        break;
    case kPersonPlus:
        person(c, 8, 6.6f, 3.4f, 17.2f, 5.6f);
        ln(c, 15, 6.6f, 15, 11.4f);
        ln(c, 12.6f, 9, 17.4f, 9);
        break;
    case kEnvelope:
        c.stroke_rect_inside(2.4f, 4.4f, 17.6f, 15.6f, 1.8f);
        open(c, {{3, 5.2f}, {10, 10.8f}, {17, 5.2f}});
        break;
    case kPaperPlane:
        closed(c, {{17.4f, 2.6f}, {11.4f, 17.4f}, {8.6f, 11.4f}, {2.6f, 8.6f}}, 0.9f);
        ln(c, 8.6f, 11.4f, 17, 3);
        break;
    case kSpeechBubble: closed(c, {{3, 4}, {17, 4}, {17, 13.4f}, {9, 13.4f}, {5.6f, 16.8f}, {5.6f, 13.4f}, {3, 13.4f}}, 1.2f); break;
    case kFlag:
        ln(c, 4.6f, 2.8f, 4.6f, 17.2f);
        closed(c, {{4.6f, 3.6f}, {15.8f, 3.6f}, {13, 7.4f}, {15.8f, 11.2f}, {4.6f, 11.2f}});
        break;
    case kAward:
        c.ring(10, 7.6f, 4.8f);
        // The ribbons mirror each other about x = 10. They start just outside the ring: (7, 11.6)
        // is 5 from its centre, against a radius of 4.8.
        open(c, {{7, 11.6f}, {5.6f, 17.2f}, {8, 15.8f}, {9.4f, 12.4f}}, 0.6f);
        open(c, {{13, 11.6f}, {14.4f, 17.2f}, {12, 15.8f}, {10.6f, 12.4f}}, 0.6f);
        break;
    case kFlame:
        closed(c, {{10, 2.6f}, {13, 5.8f}, {15.2f, 9.4f}, {15.6f, 12.6f}, {14.2f, 15.6f}, {10, 17.4f}, {5.8f, 15.6f},
                   {4.4f, 12.6f}, {5, 9.4f}, {6.4f, 7.4f}, {7.8f, 9.8f}},
               0.45f);
        closed(c, {{10, 10.4f}, {12.2f, 13.2f}, {11.8f, 15.4f}, {10, 16.2f}, {8.2f, 15.4f}, {7.8f, 13.2f}}, 0.75f);
        break;
    case kLightBulb: {
        std::vector<V> bulb;
        // Goes from the lower left over the top to the lower right. The added 2 pi keeps the end
        // angle above the start; without it the arc would cut across the bottom. The two points
        // after it form the neck, and closing the path draws its left side.
        arc_units(bulb, 10, 8.2f, 5.6f, 2.4f, 2 * kPi + 0.7432f, 16);
        bulb.push_back({12.6f, 13.6f});
        bulb.push_back({7.4f, 13.6f});
        c.stroke_closed(bulb, 0.5f);
        ln(c, 7.8f, 15.4f, 12.2f, 15.4f);
        ln(c, 8.6f, 17.2f, 11.4f, 17.2f);
        break;
    }
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
