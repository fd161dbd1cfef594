// Navigation, arrows and window layouts: ids 0-49.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

// The first of two painters for this file's icons. A false result means only that the icon is not
// in this switch; the rest are handled by paint_ids_30_49, so a caller has to ask both before
// giving up.
bool paint_ids_0_29(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kHouse:
        open(c, {{3, 9.2f}, {10, 3}, {17, 9.2f}});
        // Walls and doorway are a single path, with the door 2.8 wide at its foot. It begins at y
        // 8, just under the roof line, which passes x = 5 at about 7.4.
        open(c, {{5, 8}, {5, 16.8f}, {8.6f, 16.8f}, {8.6f, 12}, {11.4f, 12}, {11.4f, 16.8f}, {15, 16.8f}, {15, 8}});
        break;
    case kMagnifier:
        c.ring(8.6f, 8.6f, 5.1f);
        // The handle starts where the ring's diagonal leaves it: 8.6 + 5.1 * 0.707 is about 12.2.
        ln(c, 12.3f, 12.3f, 17, 17);
        break;
    // The tip lies 5 from the arm ends in both directions, giving 45 degree strokes. The right
    // chevron is the reflection about x = 10, and the up and down ones swap the axes.
    case kChevronLeft: open(c, {{12.2f, 5}, {7.2f, 10}, {12.2f, 15}}); break;
    case kChevronRight: open(c, {{7.8f, 5}, {12.8f, 10}, {7.8f, 15}}); break;
    case kChevronUp: open(c, {{5, 12.2f}, {10, 7.2f}, {15, 12.2f}}); break;
    case kChevronDown: open(c, {{5, 7.8f}, {10, 12.8f}, {15, 7.8f}}); break;
    case kDoubleChevronLeft:
        open(c, {{10.6f, 5.2f}, {5.8f, 10}, {10.6f, 14.8f}});
        open(c, {{14.8f, 5.2f}, {10, 10}, {14.8f, 14.8f}});
        break;
    case kDoubleChevronRight:
        open(c, {{9.4f, 5.2f}, {14.2f, 10}, {9.4f, 14.8f}});
        open(c, {{5.2f, 5.2f}, {10, 10}, {5.2f, 14.8f}});
        break;
    case kUpDownChevrons:
        open(c, {{6.4f, 8}, {10, 4.4f}, {13.6f, 8}});
        open(c, {{6.4f, 12}, {10, 15.6f}, {13.6f, 12}});
        break;
    case kArrowLeft:
        // Shaft and head are separate strokes because a polyline cannot branch. They share the tip
        // at 3.8, so both have to change if it moves.
        ln(c, 16.5f, 10, 3.8f, 10);
        open(c, {{8.6f, 5.2f}, {3.8f, 10}, {8.6f, 14.8f}});
        break;
    case kArrowRight:
        ln(c, 3.5f, 10, 16.2f, 10);
        open(c, {{11.4f, 5.2f}, {16.2f, 10}, {11.4f, 14.8f}});
        break;
    case kArrowUp:
        ln(c, 10, 16.5f, 10, 3.8f);
        open(c, {{5.2f, 8.6f}, {10, 3.8f}, {14.8f, 8.6f}});
        break;
    case kArrowDown:
        ln(c, 10, 3.5f, 10, 16.2f);
        open(c, {{5.2f, 11.4f}, {10, 16.2f}, {14.8f, 11.4f}});
        break;
    case kArrowUpRight:
        ln(c, 5, 15, 15, 5);
        // The corner of this right angle is the arrow tip, with arms 7.4 long lying along the axes
        // on either side of the diagonal shaft.
        open(c, {{7.6f, 5}, {15, 5}, {15, 12.4f}});
        break;
    case kArrowDownLeft:
        ln(c, 15, 5, 5, 15);
        open(c, {{5, 7.6f}, {5, 15}, {12.4f, 15}});
        break;
    case kBentArrowDownRight:
        open(c, {{5, 3.4f}, {5, 12}, {15.6f, 12}});
        open(c, {{11.6f, 8}, {15.6f, 12}, {11.6f, 16}});
        break;
    case kBentArrowUpLeft:
        // The down-right arrow turned half way round: each coordinate v becomes 20 - v, so (5,
        // 3.4) gives (15, 16.6).
        open(c, {{15, 16.6f}, {15, 8}, {4.4f, 8}});
        open(c, {{8.4f, 4}, {4.4f, 8}, {8.4f, 12}});
        break;
    case kExternalLink:
        // The frame is left open at the upper right, from (8.6, 4) round to (16, 11.4), so that
        // the arrow can leave through the gap.
        open(c, {{8.6f, 4}, {4, 4}, {4, 16}, {16, 16}, {16, 11.4f}}, 1.6f);
        ln(c, 10, 10, 16.4f, 3.6f);
        open(c, {{11.6f, 3.6f}, {16.4f, 3.6f}, {16.4f, 8.4f}});
        break;
    case kDotsRow:
        // The values must all be written as floats. A braced list in a range-for needs one common
        // type, so mixing 10 with 5.0f does not compile.
        for (const float x : {5.0f, 10.0f, 15.0f}) c.dot(x, 10, 1.25f);
        break;
    case kDotsColumn:
        for (const float y : {5.0f, 10.0f, 15.0f}) c.dot(10, y, 1.25f);
        break;
    case kMove:
        ln(c, 10, 2.8f, 10, 17.2f);
        ln(c, 2.8f, 10, 17.2f, 10);
        open(c, {{7.8f, 5}, {10, 2.8f}, {12.2f, 5}});
        open(c, {{7.8f, 15}, {10, 17.2f}, {12.2f, 15}});
        open(c, {{5, 7.8f}, {2.8f, 10}, {5, 12.2f}});
        open(c, {{15, 7.8f}, {17.2f, 10}, {15, 12.2f}});
        break;
    case kGripColumns:
        for (const float y : {5.0f, 10.0f, 15.0f}) {
            c.dot(7.5f, y, 1.25f);
            c.dot(12.5f, y, 1.25f);
        }
        break;
    case kGripRows:
        // The column grip with x and y exchanged: two rows of three instead of two columns of
        // three.
        for (const float x : {5.0f, 10.0f, 15.0f}) {
            c.dot(x, 7.5f, 1.25f);
            c.dot(x, 12.5f, 1.25f);
        }
        break;
    case kExpand:
        ln(c, 11.6f, 8.4f, 16.6f, 3.4f);
        open(c, {{12, 3.4f}, {16.6f, 3.4f}, {16.6f, 8}});
        ln(c, 8.4f, 11.6f, 3.4f, 16.6f);
        open(c, {{3.4f, 12}, {3.4f, 16.6f}, {8, 16.6f}});
        break;
    case kCollapse:
        // Uses the same two diagonals as the expand icon. What differs is the heads, which sit at
        // the inner ends here and at the outer ends there.
        ln(c, 16.6f, 3.4f, 11.6f, 8.4f);
        open(c, {{11.6f, 4}, {11.6f, 8.4f}, {16, 8.4f}});
        ln(c, 3.4f, 16.6f, 8.4f, 11.6f);
        open(c, {{4, 11.6f}, {8.4f, 11.6f}, {8.4f, 16}});
        break;
    case kFullScreen:
        // Four corner marks with arms of 4, placed on a square from 3.2 to 16.8 and drawn
        // clockwise from the upper left.
        open(c, {{3.2f, 7.2f}, {3.2f, 3.2f}, {7.2f, 3.2f}});
        open(c, {{12.8f, 3.2f}, {16.8f, 3.2f}, {16.8f, 7.2f}});
        open(c, {{16.8f, 12.8f}, {16.8f, 16.8f}, {12.8f, 16.8f}});
        open(c, {{7.2f, 16.8f}, {3.2f, 16.8f}, {3.2f, 12.8f}});
        break;
    case kCopy:
        c.stroke_rect_inside(3, 7, 13, 17, 2);
        // Shows only the part of the back sheet that the front one leaves visible. The ends stop
        // 0.8 from the front box, at y 6.2 above its top of 7 and at x 13.8 beside its edge of 13.
        open(c, {{7.4f, 6.2f}, {7.4f, 3.4f}, {16.6f, 3.4f}, {16.6f, 12.6f}, {13.8f, 12.6f}}, 1.6f);
        break;
    case kSignIn:
        // Both sign icons have an arrow pointing right. Here the bracket is on the right and the
        // tip stops inside it at 12; in the sign-out case the bracket is on the left and the arrow
        // leads away from it.
        open(c, {{11.6f, 3.4f}, {16.2f, 3.4f}, {16.2f, 16.6f}, {11.6f, 16.6f}}, 1.2f);
        ln(c, 3.4f, 10, 12, 10);
        open(c, {{8.6f, 6.6f}, {12, 10}, {8.6f, 13.4f}});
        break;
    case kSignOut:
        open(c, {{8.4f, 3.4f}, {3.8f, 3.4f}, {3.8f, 16.6f}, {8.4f, 16.6f}}, 1.2f);
        ln(c, 8, 10, 16.6f, 10);
        open(c, {{13.2f, 6.6f}, {16.6f, 10}, {13.2f, 13.4f}});
        break;
    case kCompass:
        enclosing_ring(c);
        // The needle is unchanged by a half turn about (10, 10), the centre of the ring, so each
        // point needs its opposite: (13, 7) pairs with (7, 13).
        closed(c, {{13, 7}, {11.1f, 11.1f}, {7, 13}, {8.9f, 8.9f}}, 0.45f);
        break;
    default: return false;
    }
    return true;
}

namespace {

// A window frame with its outline inside the box.
void frame(IconCanvas& c, float top = 3.5f, float bottom = 16.5f) { c.stroke_rect_inside(2.5f, top, 17.5f, bottom, 2); }

void magnifier(IconCanvas& c, bool plus) {
    c.ring(8.6f, 8.6f, 5.3f);
    ln(c, 12.5f, 12.5f, 17, 17);
    ln(c, 6.3f, 8.6f, 10.9f, 8.6f);
    if (plus) ln(c, 8.6f, 6.3f, 8.6f, 10.9f);
}

void push_pin(IconCanvas& c) {
    // The outline is symmetric about x = 10, and its flat base at y 11.4 is where the needle
    // begins.
    closed(c, {{6.8f, 3}, {13.2f, 3}, {12, 4.6f}, {12.4f, 8.8f}, {15, 11.4f}, {5, 11.4f}, {7.6f, 8.8f}, {8, 4.6f}},
           0.45f);
    ln(c, 10, 11.4f, 10, 17);
}

}  // namespace

// Completes the range begun by paint_ids_0_29 and reports in the same way. The two switches are
// independent, so a new icon belongs in just one of them.
bool paint_ids_30_49(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kGrid:
        c.stroke_rect_inside(3, 3, 9, 9, 1.2f);
        c.stroke_rect_inside(11, 3, 17, 9, 1.2f);
        c.stroke_rect_inside(3, 11, 9, 17, 1.2f);
        c.stroke_rect_inside(11, 11, 17, 17, 1.2f);
        break;
    case kLeftSidebar:
        frame(c);
        // Dividers stop 0.7 inside the frame's box at each end (4.2 and 15.8 against 3.5 and
        // 16.5), about half the line width of 1.42, so they meet the outline without sticking out.
        // Horizontal dividers follow the same rule with 3.2 and 16.8.
        ln(c, 7.6f, 4.2f, 7.6f, 15.8f);
        ln(c, 4.6f, 7, 5.6f, 7);
        ln(c, 4.6f, 9.6f, 5.6f, 9.6f);
        break;
    case kRightSidebar:
        frame(c);
        // Divider and marks are the left sidebar's reflected about x = 10: 7.6 becomes 12.4, and
        // 4.6 to 5.6 becomes 14.4 to 15.4.
        ln(c, 12.4f, 4.2f, 12.4f, 15.8f);
        ln(c, 14.4f, 7, 15.4f, 7);
        ln(c, 14.4f, 9.6f, 15.4f, 9.6f);
        break;
    case kTopBar:
        frame(c);
        ln(c, 3.2f, 7.6f, 16.8f, 7.6f);
        break;
    case kBottomBar:
        frame(c);
        ln(c, 3.2f, 12.4f, 16.8f, 12.4f);
        break;
    case kSplitColumns:
        frame(c);
        ln(c, 10, 4.2f, 10, 15.8f);
        open(c, {{7.4f, 8}, {5.4f, 10}, {7.4f, 12}});
        open(c, {{12.6f, 8}, {14.6f, 10}, {12.6f, 12}});
        break;
    case kSplitRows:
        // Does not use frame(), whose box is wider than tall. This one is 14 by 15, giving the two
        // stacked halves and their arrows more height, and the divider is inset to 3.7 and 16.3
        // accordingly.
        c.stroke_rect_inside(3, 2.5f, 17, 17.5f, 2);
        ln(c, 3.7f, 10, 16.3f, 10);
        open(c, {{8, 7.4f}, {10, 5.4f}, {12, 7.4f}});
        open(c, {{8, 12.6f}, {10, 14.6f}, {12, 12.6f}});
        break;
    case kThreeColumns:
        frame(c);
        // Lines at 7.5 and 12.5 cut the box width of 15 into three equal parts. The rows icon uses
        // a square box so that the same numbers work vertically.
        ln(c, 7.5f, 4.2f, 7.5f, 15.8f);
        ln(c, 12.5f, 4.2f, 12.5f, 15.8f);
        break;
    case kThreeRows:
        c.stroke_rect_inside(2.5f, 2.5f, 17.5f, 17.5f, 2);
        ln(c, 3.2f, 7.5f, 16.8f, 7.5f);
        ln(c, 3.2f, 12.5f, 16.8f, 12.5f);
        break;
    case kBulletedList:
        for (const float y : {5.4f, 10.0f, 14.6f}) {
            c.dot(4.6f, y, 1.05f);
            ln(c, 8, y, 16.2f, y);
        }
        break;
    case kTreeList:
        ln(c, 3.6f, 4.4f, 12.4f, 4.4f);
        // The trunk hangs from the parent line and turns into the last child's connector. The
        // middle child needs only a short stub from the trunk at y = 10.
        open(c, {{6, 4.4f}, {6, 14.6f}, {9.4f, 14.6f}});
        ln(c, 6, 10, 9.4f, 10);
        ln(c, 12, 10, 16.4f, 10);
        ln(c, 12, 14.6f, 16.4f, 14.6f);
        break;
    case kBoard:
        c.stroke_rect_inside(2.5f, 3, 17.5f, 17, 2);
        // Bars rather than rules: a width of 1.95 against the default 1.42. They share a top at
        // 4.8 and differ in length, 8.2, 4.6 and 6.8.
        ln(c, 6.4f, 4.8f, 6.4f, 13, 1.95f);
        ln(c, 10, 4.8f, 10, 9.4f, 1.95f);
        ln(c, 13.6f, 4.8f, 13.6f, 11.6f, 1.95f);
        break;
    case kTable:
        frame(c);
        ln(c, 3.2f, 7.8f, 16.8f, 7.8f);
        ln(c, 3.2f, 12.2f, 16.8f, 12.2f);
        ln(c, 8, 4.2f, 8, 15.8f);
        break;
    case kLayers:
        closed(c, {{10, 2.6f}, {17, 6.4f}, {10, 10.2f}, {3, 6.4f}}, 0.45f);
        // Only the front edges of the lower sheets are drawn, as open paths, since the sheet above
        // covers the rest. Each is the lower half of the diamond moved down by another 3.6.
        open(c, {{3, 10}, {10, 13.8f}, {17, 10}}, 0.45f);
        open(c, {{3, 13.6f}, {10, 17.4f}, {17, 13.6f}}, 0.45f);
        break;
    case kZoomIn: magnifier(c, true); break;
    case kZoomOut: magnifier(c, false); break;
    case kCrosshair:
        c.ring(10, 10, 5.4f);
        // Each tick runs from outside the ring to inside it, crossing the outline at 4.6 here, and
        // leaves the centre empty.
        ln(c, 10, 2.6f, 10, 6.4f);
        ln(c, 10, 13.6f, 10, 17.4f);
        ln(c, 2.6f, 10, 6.4f, 10);
        ln(c, 13.6f, 10, 17.4f, 10);
        break;
    case kPushPin: push_pin(c); break;
    case kPushPinOff:
        push_pin(c);
        // Drawn after the pin, corner to corner. The other struck-out icons that use a diagonal
        // from 3.4 to 16.6 share these end points, so they look alike.
        ln(c, 3.4f, 3.4f, 16.6f, 16.6f);
        break;
    case kBrowserWindow:
        c.stroke_rect_inside(2.5f, 2.8f, 17.5f, 17.2f, 2);
        ln(c, 3.2f, 8, 16.8f, 8);
        for (const float x : {5.2f, 7.4f, 9.6f}) c.dot(x, 5.6f, 0.75f);
        break;
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
