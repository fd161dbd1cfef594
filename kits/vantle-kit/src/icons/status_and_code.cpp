// Status marks and security, then code, hardware and connectivity: ids 131-176.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

namespace {

// Samples a cubic curve into n + 1 points, both ends included, so the result can be joined to
// other points before stroking. The four weights add up to 1; at t = 0 only p0 counts and at t = 1
// only p3. n must be at least 1, because 0 would divide zero by zero.
std::vector<V> bezier_units(V p0, V p1, V p2, V p3, int n) {
    std::vector<V> out;
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float u = 1 - t;
        const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        out.push_back({b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
    }
    return out;
}

void eye(IconCanvas& c) {
    std::vector<V> almond = bezier_units({2.6f, 10}, {5.4f, 4.6f}, {14.6f, 4.6f}, {17.4f, 10}, 10);
    // Runs right to left, starting where the upper lid ended, so the two lists follow each other
    // round the shape. At t = 0.5 the upper lid is at y 5.95 and this one at 14.05.
    const std::vector<V> lower = bezier_units({17.4f, 10}, {14.6f, 15.4f}, {5.4f, 15.4f}, {2.6f, 10}, 10);
    // The first and last points of the lower lid are already in the upper one. Leaving them out
    // gives 11 + 9 = 20 points; keeping them would put edges of zero length at both corners of the
    // eye.
    almond.insert(almond.end(), lower.begin() + 1, lower.end() - 1);
    c.stroke_closed(almond, 0.45f);
    c.ring(10, 10, 2.6f);
}

void padlock(IconCanvas& c, bool closed_shackle) {
    c.stroke_rect_inside(4, 9, 16, 17.4f, 2);
    c.dot(10, 13.2f, 1);
    if (closed_shackle) {
        // The half circle ends at x 6.8 and 13.2 on y 6.2, where the legs take over. They run to
        // 9.4, past the body's top edge at 9, so no gap shows.
        c.arc(10, 6.2f, 3.2f, kPi, 2 * kPi, 12);
        ln(c, 6.8f, 6.2f, 6.8f, 9.4f);
        ln(c, 13.2f, 6.2f, 13.2f, 9.4f);
    } else {
        // Open state: the arc is raised by 0.6 and only the right leg is drawn, leaving the left
        // end hanging at (6.8, 5.6) above the body.
        c.arc(10, 5.6f, 3.2f, kPi, 2 * kPi, 12);
        ln(c, 13.2f, 5.6f, 13.2f, 9.4f);
    }
}

void shield(IconCanvas& c) {
    // The marks that go inside are added by the callers after this outline, which is symmetric
    // about x = 10.
    closed(c, {{10, 2.6f}, {16.2f, 4.8f}, {16.2f, 9.6f}, {13.9f, 14.3f}, {10, 17.4f}, {6.1f, 14.3f}, {3.8f, 9.6f}, {3.8f, 4.8f}},
           1.2f);
}

void wireless(IconCanvas& c) {
    c.dot(10, 15.6f, 1.2f);
    // Three quarter circles centred on the dot and facing up, from -135 to -45 degrees. The radius
    // grows by 3.4 each time and the last argument grows with it. The largest arc reaches from
    // about x 2.5 to 17.5 and up to y 5, so there is no room for a fourth.
    c.arc(10, 15.6f, 3.8f, -0.75f * kPi, -0.25f * kPi, 8);
    c.arc(10, 15.6f, 7.2f, -0.75f * kPi, -0.25f * kPi, 12);
    c.arc(10, 15.6f, 10.6f, -0.75f * kPi, -0.25f * kPi, 16);
}

void brace(IconCanvas& c, bool right) {
    // Reflection about x = 10, as in the undo icon: the middle point at 3.4 becomes 16.6 for the
    // right brace.
    const auto x = [right](float v) { return right ? 20.0f - v : v; };
    open(c, {{x(7.6f), 3}, {x(6), 3}, {x(5.2f), 3.8f}, {x(5.2f), 8.6f}, {x(3.4f), 10}, {x(5.2f), 11.4f}, {x(5.2f), 16.2f},
             {x(6), 17}, {x(7.6f), 17}});
}

}  // namespace

// The first of this file's two painters. It returns true after drawing, or false with nothing
// drawn when the icon is in neither a case here nor, for that reason, its concern;
// paint_ids_153_176 takes the others.
bool paint_ids_131_152(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kCheck: open(c, {{4, 10.2f}, {8, 14.2f}, {16, 6}}); break;
    case kInformation:
        enclosing_ring(c);
        c.dot(10, 6.6f, 0.9f);
        ln(c, 10, 9.4f, 10, 14);
        break;
    case kWarning:
        // The corner radius of 1.45 is far above the default 0.38, so the triangle's tips are
        // clearly rounded inside the coordinates given.
        closed(c, {{10, 2.9f}, {17.5f, 16.3f}, {2.5f, 16.3f}}, 1.45f);
        ln(c, 10, 8.2f, 10, 12.1f);
        c.dot(10, 14.3f, 0.85f);
        break;
    case kAlert:
        enclosing_ring(c);
        ln(c, 10, 5.8f, 10, 10.6f);
        c.dot(10, 13.6f, 0.9f);
        break;
    case kEye: eye(c); break;
    case kEyeOff:
        eye(c);
        ln(c, 3.4f, 3.4f, 16.6f, 16.6f);
        break;
    case kPadlock: padlock(c, true); break;
    case kPadlockOpen: padlock(c, false); break;
    case kCheckCircle:
        enclosing_ring(c);
        open(c, {{6.8f, 10.2f}, {9, 12.4f}, {13.4f, 7.8f}});
        break;
    case kCrossCircle:
        enclosing_ring(c);
        ln(c, 7.4f, 7.4f, 12.6f, 12.6f);
        ln(c, 12.6f, 7.4f, 7.4f, 12.6f);
        break;
    case kQuestionCircle: {
        enclosing_ring(c);
        std::vector<V> hook;
        // Goes from the left over the top and on to the lower right, ending near (11.5, 9.8). The
        // end is written as 2 pi + 0.9 because arc_units moves straight from start to end; plain
        // 0.9 would count down and pass through the bottom instead.
        arc_units(hook, 10, 7.9f, 2.4f, kPi, 2 * kPi + 0.9f, 10);
        // Continues the curve to the foot of the stem, so hook and stem are one stroke above the
        // dot.
        hook.push_back({10, 11.2f});
        c.stroke_points(hook, 0.15f);
        c.dot(10, 14, 0.9f);
        break;
    }
    case kMinusCircle:
        enclosing_ring(c);
        ln(c, 6.4f, 10, 13.6f, 10);
        break;
    case kPlusCircle:
        enclosing_ring(c);
        ln(c, 6.4f, 10, 13.6f, 10);
        ln(c, 10, 6.4f, 10, 13.6f);
        break;
    case kProhibited:
        enclosing_ring(c);
        // The ends are 5.1 from the centre on both axes, about 7.21 along the diagonal, so they
        // land on the enclosing ring of radius 7.2.
        ln(c, 4.9f, 4.9f, 15.1f, 15.1f);
        break;
    case kShield: shield(c); break;
    case kShieldCheck:
        shield(c);
        open(c, {{7, 10}, {9.2f, 12.2f}, {13.2f, 8}});
        break;
    case kShieldAlert:
        shield(c);
        ln(c, 10, 6.4f, 10, 10.6f);
        c.dot(10, 13.4f, 0.9f);
        break;
    case kKey:
        c.ring(6.6f, 13.4f, 3.4f);
        // Starts on the edge of the ring: (9, 11) is about 3.39 from its centre, against a radius
        // of 3.4. The points of this shaft satisfy x + y = 20, and both teeth begin on it at right
        // angles.
        ln(c, 9, 11, 16.6f, 3.4f);
        ln(c, 13.6f, 6.4f, 15.6f, 8.4f);
        ln(c, 15.6f, 4.4f, 17.2f, 6);
        break;
    case kFingerprint: {
        for (const float r : {6.6f, 4.4f}) {
            std::vector<V> band;
            // Slightly less than the upper half circle, so these ridges stop just above the centre
            // line at y = 11. The separate short strokes below carry on the sides of the pattern.
            arc_units(band, 10, 11, r, 1.05f * kPi, 1.95f * kPi, 14);
            c.stroke_points(band, 0.15f);
        }
        std::vector<V> inner;
        arc_units(inner, 10, 11, 2.2f, 1.0f * kPi, 2.0f * kPi, 10);
        // The inner ridge ends at (12.2, 11), directly above this point, so the extra point makes
        // a straight leg down.
        inner.push_back({12.2f, 14.4f});
        c.stroke_points(inner, 0.15f);
        open(c, {{10, 10.6f}, {10, 15.4f}, {9, 17.2f}}, 0.15f);
        open(c, {{5.4f, 12.6f}, {5.6f, 15.4f}}, 0.15f);
        open(c, {{14.6f, 12.4f}, {14.6f, 16}}, 0.15f);
        break;
    }
    case kVerifiedSeal: {
        std::vector<V> seal;
        // Sixteen points, 22.5 degrees apart, alternate between radii 7.4 and 6, giving eight
        // bumps. The count must stay even: the last point, k = 15, is an inner one and joins the
        // outer point at k = 0.
        for (int k = 0; k < 16; ++k) seal.push_back(polar(kPi * static_cast<float>(k) / 8.0f, k % 2 == 0 ? 7.4f : 6.0f));
        c.stroke_closed(seal, 0.45f);
        open(c, {{7, 10.2f}, {9.1f, 12.3f}, {13.2f, 8}});
        break;
    }
    case kSpinner:
        for (int k = 0; k < 8; ++k) {
            const float a = kPi / 4 * static_cast<float>(k);
            // Two points at the same angle give a spoke from radius 4 to 7.2; with eight steps of
            // 45 degrees the figure is evenly spaced.
            const V p = polar(a, 4), q = polar(a, 7.2f);
            ln(c, p.x, p.y, q.x, q.y);
        }
        break;
    case kHourglass:
        ln(c, 4.6f, 3, 15.4f, 3);
        ln(c, 4.6f, 17, 15.4f, 17);
        // One outline holds both bulbs. It narrows to a neck from x 9.2 to 10.8 at y = 10, left
        // open so the halves connect.
        closed(c, {{6, 3.2f}, {14, 3.2f}, {14, 5.6f}, {10.8f, 10}, {14, 14.4f}, {14, 16.8f}, {6, 16.8f}, {6, 14.4f},
                   {9.2f, 10}, {6, 5.6f}});
        break;
    default: return false;
    }
    return true;
}

// Counterpart of paint_ids_131_152 for the remaining icons, with the same result: false only when
// no case matched and nothing was drawn.
bool paint_ids_153_176(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kCommandKey:
        ln(c, 7.6f, 5.5f, 7.6f, 14.5f);
        ln(c, 12.4f, 5.5f, 12.4f, 14.5f);
        ln(c, 5.5f, 7.6f, 14.5f, 7.6f);
        ln(c, 5.5f, 12.4f, 14.5f, 12.4f);
        // Each corner loop is three quarters of a circle and ends on two of the lines. This one
        // starts at (5.5, 7.6), the left end of the upper bar, and finishes at (7.6, 5.5), the top
        // of the left bar. End angles above 2 pi in the next calls keep the sweep increasing by
        // 1.5 pi.
        c.arc(5.5f, 5.5f, 2.1f, kPi / 2, 2 * kPi, 12);
        c.arc(14.5f, 5.5f, 2.1f, kPi, 2.5f * kPi, 12);
        c.arc(14.5f, 14.5f, 2.1f, 1.5f * kPi, 3 * kPi, 12);
        c.arc(5.5f, 14.5f, 2.1f, 0, 1.5f * kPi, 12);
        break;
    case kTerminal:
        c.stroke_rect_inside(2.5f, 3.5f, 17.5f, 16.5f, 2);
        open(c, {{6, 7.4f}, {8.8f, 10}, {6, 12.6f}});
        ln(c, 10.6f, 12.6f, 14, 12.6f);
        break;
    case kCode:
        open(c, {{6.4f, 6}, {2.8f, 10}, {6.4f, 14}});
        open(c, {{13.6f, 6}, {17.2f, 10}, {13.6f, 14}});
        ln(c, 11.4f, 4.2f, 8.6f, 15.8f);
        break;
    case kCurlyBraces:
        brace(c, false);
        brace(c, true);
        break;
    case kSquareBrackets:
        open(c, {{7.2f, 3}, {4.6f, 3}, {4.6f, 17}, {7.2f, 17}});
        open(c, {{12.8f, 3}, {15.4f, 3}, {15.4f, 17}, {12.8f, 17}});
        break;
    case kBeetle:
        c.ellipse(10, 11.6f, 4, 5.4f, 18);
        ln(c, 10, 6.8f, 10, 16.6f);
        c.arc(10, 6.6f, 2.4f, kPi, 2 * kPi, 8);
        // The sign mirrors each offset about x = 10, so the left and right sides come from the
        // same numbers: three legs and, last, a feeler.
        for (const float s : {-1.0f, 1.0f}) {
            ln(c, 10 + s * 4, 9.4f, 10 + s * 6.8f, 8);
            ln(c, 10 + s * 4.1f, 12, 10 + s * 7, 12);
            ln(c, 10 + s * 3.8f, 14.6f, 10 + s * 6.6f, 16.2f);
            ln(c, 10 + s * 1.2f, 4.6f, 10 + s * 3, 2.8f);
        }
        break;
    case kProcessor:
        c.stroke_rect_inside(4.8f, 4.8f, 15.2f, 15.2f, 1.6f);
        c.stroke_rect(8.2f, 8.2f, 11.8f, 11.8f, 0.6f);
        // Each p serves as x for the top and bottom pins and as y for the side pins, giving three
        // per side. They stop 0.4 short of the body, which begins at 4.8.
        for (const float p : {7.4f, 10.0f, 12.6f}) {
            ln(c, p, 2.8f, p, 4.4f);
            ln(c, p, 15.6f, p, 17.2f);
            ln(c, 2.8f, p, 4.4f, p);
            ln(c, 15.6f, p, 17.2f, p);
        }
        break;
    case kMemoryModule:
        c.stroke_rect_inside(2.5f, 5, 17.5f, 13.2f, 1.2f);
        // Two chips, 5.4 to 9 and 11 to 14.6, symmetric about x = 10. The five contacts below
        // start at y 14, under the board's edge at 13.2.
        for (const float x : {5.4f, 11.0f}) c.stroke_rect(x, 7.9f, x + 3.6f, 10.3f, 0.4f);
        for (const float x : {5.0f, 7.5f, 10.0f, 12.5f, 15.0f}) ln(c, x, 14, x, 15.8f);
        break;
    case kDiskDrive:
        closed(c, {{5.6f, 4}, {14.4f, 4}, {17.2f, 10.6f}, {17.2f, 16}, {2.8f, 16}, {2.8f, 10.6f}}, 0.45f);
        ln(c, 3.4f, 10.6f, 16.6f, 10.6f);
        c.dot(12.2f, 13.3f, 0.85f);
        c.dot(14.6f, 13.3f, 0.85f);
        break;
    case kDatabase:
        c.ellipse(10, 5, 6.4f, 2.4f, 18);
        ln(c, 3.6f, 5, 3.6f, 15);
        ln(c, 16.4f, 5, 16.4f, 15);
        // Only the top disc is a full ellipse. From 0 to pi the arc covers the lower, front half,
        // so the hidden back edges are not drawn. The last one, at y 15, joins the bottom ends of
        // the side lines.
        c.ellipse_arc(10, 8.4f, 6.4f, 2.4f, 0, kPi, 10);
        c.ellipse_arc(10, 11.7f, 6.4f, 2.4f, 0, kPi, 10);
        c.ellipse_arc(10, 15, 6.4f, 2.4f, 0, kPi, 12);
        break;
    case kServer:
        // Two equal units of height 6.3, from 3 to 9.3 and from 10.7 to 17, with the lamp and line
        // placed at half height through top + 3.15.
        for (const float top : {3.0f, 10.7f}) {
            c.stroke_rect_inside(3, top, 17, top + 6.3f, 1.6f);
            c.dot(6.2f, top + 3.15f, 0.9f);
            ln(c, 9.6f, top + 3.15f, 14, top + 3.15f);
        }
        break;
    case kUsb:
        ln(c, 10, 4.8f, 10, 14.6f);
        filled(c, {{10, 2.4f}, {12.2f, 5.4f}, {7.8f, 5.4f}}, 0.55f);
        c.dot(10, 15.6f, 1.8f);
        // The side branches leave the trunk at different heights, 12.4 and 10.6, and end under a
        // round and a square mark. Those marks overlap the ends of the branches, so the joints are
        // covered.
        open(c, {{10, 12.4f}, {5.6f, 9.8f}, {5.6f, 7.8f}}, 0.55f);
        c.dot(5.6f, 7, 1.2f);
        open(c, {{10, 10.6f}, {14.4f, 8}, {14.4f, 6.6f}}, 0.55f);
        c.fill_rect(13.2f, 4.4f, 15.6f, 6.8f, 0.3f);
        break;
    case kPowerPlug:
        ln(c, 7.6f, 2.8f, 7.6f, 6.6f);
        ln(c, 12.4f, 2.8f, 12.4f, 6.6f);
        closed(c, {{4.8f, 6.6f}, {15.2f, 6.6f}, {15.2f, 9.6f}, {12.2f, 13.2f}, {7.8f, 13.2f}, {4.8f, 9.6f}}, 0.45f);
        ln(c, 10, 13.2f, 10, 17.2f);
        break;
    case kCable:
        c.stroke_rect(2.8f, 7.4f, 6.4f, 12.6f, 0.8f);
        c.stroke_rect(13.6f, 7.4f, 17.2f, 12.6f, 0.8f);
        // The control points pull up and then down by the same 6.4, which makes an S through (10,
        // 10). The ends sit on the facing edges of the two connectors.
        c.bezier({6.4f, 10}, {10, 3.6f}, {10, 16.4f}, {13.6f, 10}, 12);
        break;
    case kWireless: wireless(c); break;
    case kWirelessOff:
        wireless(c);
        ln(c, 3.4f, 3.4f, 16.6f, 16.6f);
        break;
    case kBroadcast:
        c.dot(10, 10, 1.4f);
        for (const float r : {3.8f, 6.8f}) {
            // Waves to the right are centred on angle 0 and those to the left on pi, each opening
            // 0.75 radians to either side, so the two sets mirror each other.
            c.arc(10, 10, r, -0.75f, 0.75f, 8);
            c.arc(10, 10, r, kPi - 0.75f, kPi + 0.75f, 8);
        }
        break;
    case kHierarchy:
        c.stroke_rect_inside(7.2f, 2.6f, 12.8f, 7, 1);
        c.stroke_rect_inside(2.6f, 13, 8.2f, 17.4f, 1);
        c.stroke_rect_inside(11.8f, 13, 17.4f, 17.4f, 1);
        ln(c, 10, 7, 10, 10);
        // The cross bar and both drops are one path. The drops at x 5.4 and 14.6 meet the lower
        // boxes at the middle of their top edges, and the stem above joins the bar at its centre.
        open(c, {{5.4f, 13}, {5.4f, 10}, {14.6f, 10}, {14.6f, 13}});
        break;
    case kBranch:
        c.ring(6.5f, 4.6f, 1.8f);
        c.ring(6.5f, 15.4f, 1.8f);
        c.ring(13.5f, 6.2f, 1.8f);
        ln(c, 6.5f, 6.4f, 6.5f, 13.6f);
        // Starts at the bottom of the right ring (6.2 + 1.8 = 8) and ends on the trunk. The
        // control points lie straight below the start and straight above the end, so the curve
        // leaves and arrives vertically.
        c.bezier({13.5f, 8}, {13.5f, 11.4f}, {6.5f, 9.6f}, {6.5f, 13.2f}, 12);
        break;
    case kCommit:
        c.ring(10, 10, 3);
        ln(c, 2.6f, 10, 7, 10);
        ln(c, 13, 10, 17.4f, 10);
        break;
    case kBranchMerge:
        c.ring(6.5f, 4.6f, 1.8f);
        c.ring(6.5f, 15.4f, 1.8f);
        c.ring(13.5f, 13.6f, 1.8f);
        ln(c, 6.5f, 6.4f, 6.5f, 13.6f);
        // Leaves the trunk straight down from its top and reaches the left edge of the ring (13.5
        // - 1.8 = 11.7) horizontally, because the last control point has the same height as the
        // end.
        c.bezier({6.5f, 6.4f}, {6.5f, 11}, {8.8f, 13.6f}, {11.7f, 13.6f}, 12);
        break;
    case kBinary:
        c.ellipse(6.2f, 6.2f, 1.9f, 2.7f, 18);
        c.ellipse(13.8f, 13.8f, 1.9f, 2.7f, 18);
        // The ones share the height of the zeros beside them, 3.5 to 8.9 here. The lower one is
        // this shape moved by (-7.6, +7.6), the opposite diagonal to the two zeros.
        open(c, {{12.6f, 4.4f}, {13.8f, 3.5f}, {13.8f, 8.9f}});
        open(c, {{5, 12}, {6.2f, 11.1f}, {6.2f, 16.5f}});
        break;
    case kQrCode:
        // Each entry is the upper left corner of a square of side 5, with its dot at the centre.
        // The fourth corner has no square and is filled by the loose dots that follow.
        for (const V o : {V{3, 3}, V{12, 3}, V{3, 12}}) {
            c.stroke_rect(o.x, o.y, o.x + 5, o.y + 5, 0.8f);
            c.dot(o.x + 2.5f, o.y + 2.5f, 0.9f);
        }
        for (const V d : {V{12.4f, 12.4f}, V{16.2f, 12.4f}, V{14.3f, 14.3f}, V{12.4f, 16.2f}, V{16.2f, 16.2f}})
            c.dot(d.x, d.y, 0.85f);
        break;
    case kWebhook:
        c.ring(10, 5, 2.2f);
        c.ring(5, 14, 2.2f);
        c.ring(15, 14, 2.2f);
        // The links run from ring edge to ring edge: this end is about 2.2 from the centre (10,
        // 5), the ring's own radius, so the rings stay empty.
        open(c, {{8.9f, 6.9f}, {6.1f, 12.1f}}, 0.15f);
        open(c, {{11.1f, 6.9f}, {13.9f, 12.1f}}, 0.15f);
        open(c, {{7.2f, 14}, {12.8f, 14}}, 0.15f);
        break;
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
