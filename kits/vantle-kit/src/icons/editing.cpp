// Editing marks and tools: ids 74-99.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

namespace {

// Undo and its mirror: a head to one side, a shaft that hooks back round an arc.
void undo(IconCanvas& c, bool mirrored) {
    // Reflects a coordinate about x = 10, so the head tip at 4 lands on 16 when mirrored. Heights
    // are left as they are, and an x value added to this figure must pass through here too or it
    // stays behind in the mirrored icon.
    const auto x = [mirrored](float v) { return mirrored ? 20.0f - v : v; };
    open(c, {{x(7.6f), 3.8f}, {x(4), 7.4f}, {x(7.6f), 11}});
    ln(c, x(4.4f), 7.4f, x(11.6f), 7.4f);
    // Both sweeps start at the top (y 7.4) and finish at the bottom (y 15.4), where the two
    // straight lines meet the arc. The plain one runs through the right side. The mirrored one
    // ends at -1.5 pi, the same direction as pi / 2, but counts down and so passes through the
    // left side; ending at pi / 2 would bulge the wrong way.
    c.arc(x(11.6f), 11.4f, 4, -kPi / 2, mirrored ? -1.5f * kPi : kPi / 2, 12);
    ln(c, x(11.6f), 15.4f, x(7.4f), 15.4f);
}

// The sign sits in the wide part right of the divider, centred on (12.1, 10). The horizontal bar
// is drawn for both icons, so `plus` false leaves a minus, and the upright has the same length of
// 5.
void section(IconCanvas& c, bool plus) {
    c.stroke_rect_inside(2.5f, 3.5f, 17.5f, 16.5f, 2);
    ln(c, 6.6f, 4.2f, 6.6f, 15.8f);
    ln(c, 9.6f, 10, 14.6f, 10);
    if (plus) ln(c, 12.1f, 7.5f, 12.1f, 12.5f);
}

// Four text lines; `align` 0 left, 1 centre, 2 right.
void text_lines(IconCanvas& c, int align) {
    const float widths[] = {13, 8.6f, 13, 7};
    const float ys[] = {5, 8.4f, 11.6f, 15};
    for (int i = 0; i < 4; ++i) {
        const float w = widths[i];
        const float left = align == 0 ? 3.5f : align == 1 ? 10 - w / 2 : 16.5f - w;
        ln(c, left, ys[i], left + w, ys[i]);
    }
}

}  // namespace

// Returns true once a figure is drawn. An icon not listed here reaches the default and returns
// false with the canvas untouched, so a caller can go on to offer it to the painter of another
// range.
bool paint_ids_74_99(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kPlus:
        ln(c, 10, 4, 10, 16);
        ln(c, 4, 10, 16, 10);
        break;
    case kMinus: ln(c, 4, 10, 16, 10); break;
    case kCross:
        ln(c, 5, 5, 15, 15);
        ln(c, 15, 5, 5, 15);
        break;
    case kUndo: undo(c, false); break;
    case kRedo: undo(c, true); break;
    case kDuplicate:
        c.stroke_rect_inside(2.6f, 2.6f, 12.6f, 12.6f, 2);
        c.stroke_rect_inside(7.4f, 7.4f, 17.4f, 17.4f, 2);
        break;
    case kDuplicatePlus:
        // The back sheet is an open path that stops 0.6 short of the front sheet's box on both
        // sides (x 6.8 and y 6.8 against 7.4), so no line of it runs under the plus. The plus is
        // centred on (12.4, 12.4), the middle of the front sheet.
        open(c, {{6.8f, 12.4f}, {3.3f, 12.4f}, {3.3f, 3.3f}, {12.4f, 3.3f}, {12.4f, 6.8f}}, 1.6f);
        c.stroke_rect_inside(7.4f, 7.4f, 17.4f, 17.4f, 2);
        ln(c, 12.4f, 10.2f, 12.4f, 14.6f);
        ln(c, 10.2f, 12.4f, 14.6f, 12.4f);
        break;
    case kTrash:
        ln(c, 3.4f, 5.4f, 16.6f, 5.4f);
        open(c, {{7.6f, 5.4f}, {7.6f, 3}, {12.4f, 3}, {12.4f, 5.4f}});
        open(c, {{5, 5.4f}, {6, 17}, {14, 17}, {15, 5.4f}});
        ln(c, 8.5f, 8.6f, 8.5f, 14);
        ln(c, 11.5f, 8.6f, 11.5f, 14);
        break;
    case kPencil:
        closed(c, {{13.4f, 3}, {17, 6.6f}, {7.2f, 16.4f}, {3, 17}, {3.6f, 12.8f}}, 0.45f);
        // Runs parallel to the top edge of the outline, moved by (-2, +2), so both ends land
        // exactly on the long sides.
        ln(c, 11.4f, 5, 15, 8.6f);
        break;
    case kScissors:
        c.ring(6, 14.2f, 2.4f);
        c.ring(14, 14.2f, 2.4f);
        ln(c, 7.4f, 12.2f, 14.4f, 3);
        // The same blade reflected about x = 10; the two cross there at a height of about 8.8.
        ln(c, 12.6f, 12.2f, 5.6f, 3);
        break;
    case kEraser:
        closed(c, {{11, 2.6f}, {16.8f, 8.4f}, {10.4f, 14.8f}, {6.8f, 14.8f}, {3, 11}}, 0.45f);
        ln(c, 7, 6.6f, 12.8f, 12.4f);
        ln(c, 11.8f, 17.2f, 17, 17.2f);
        break;
    case kMagicWand:
        ln(c, 3.4f, 16.6f, 12.4f, 7.6f);
        ln(c, 15, 2.8f, 15, 7);
        ln(c, 12.9f, 4.9f, 17.1f, 4.9f);
        ln(c, 7, 3, 7, 6);
        ln(c, 5.5f, 4.5f, 8.5f, 4.5f);
        ln(c, 15.4f, 11, 15.4f, 14);
        ln(c, 13.9f, 12.5f, 16.9f, 12.5f);
        break;
    case kDie:
        c.stroke_rect_inside(3, 3, 17, 17, 3);
        for (const V d : {V{6.8f, 6.8f}, V{13.2f, 6.8f}, V{10, 10}, V{6.8f, 13.2f}, V{13.2f, 13.2f}}) c.dot(d.x, d.y, 1.1f);
        break;
    case kSplit:
        c.stroke_rect_inside(3, 4.4f, 17, 15.6f, 2);
        // Dashes of length 1 at a pitch of 3.5. The first and last lie wholly outside the box,
        // which spans y 4.4 to 15.6, so the cut line reads as passing through it.
        for (const float y : {2.4f, 5.9f, 9.4f, 12.9f, 16.4f}) ln(c, 10, y, 10, y + 1.0f);
        break;
    case kMerge:
        c.stroke_rect_inside(2.5f, 3.5f, 17.5f, 16.5f, 2);
        ln(c, 10, 5.6f, 10, 14.4f);
        open(c, {{5, 7.6f}, {7.4f, 10}, {5, 12.4f}});
        open(c, {{15, 7.6f}, {12.6f, 10}, {15, 12.4f}});
        break;
    case kInsertSection: section(c, true); break;
    case kRemoveSection: section(c, false); break;
    case kFunnel: closed(c, {{3, 3.6f}, {17, 3.6f}, {11.8f, 10}, {11.8f, 16.2f}, {8.2f, 14.2f}, {8.2f, 10}}, 0.45f); break;
    case kSort:
        ln(c, 6.5f, 16, 6.5f, 4);
        open(c, {{3.4f, 7.1f}, {6.5f, 4}, {9.6f, 7.1f}});
        ln(c, 13.5f, 4, 13.5f, 16);
        open(c, {{10.4f, 12.9f}, {13.5f, 16}, {16.6f, 12.9f}});
        break;
    case kRotateClockwise:
        // The sweep is written as end minus 4.7 radians, about 270 degrees, which leaves a gap on
        // the right. Angles grow clockwise, so the stroke finishes near (14.7, 6.2), beside the
        // corner of the arrow head.
        c.arc(10, 10.6f, 6.4f, -0.75f - 4.7f, -0.75f, 18);
        open(c, {{15.4f, 2.8f}, {15.4f, 6.8f}, {11.4f, 6.8f}});
        break;
    case kAlignLeft: text_lines(c, 0); break;
    case kAlignCentre: text_lines(c, 1); break;
    case kAlignRight: text_lines(c, 2); break;
    case kText:
        ln(c, 4.6f, 4, 15.4f, 4);
        ln(c, 4.6f, 4, 4.6f, 6);
        ln(c, 15.4f, 4, 15.4f, 6);
        ln(c, 10, 4, 10, 16);
        ln(c, 7.6f, 16, 12.4f, 16);
        break;
    case kPalette: {
        // A round palette with a notch for the thumb.
        std::vector<V> blob;
        // Stops at 27, because a point for i = 28 would fall on the first one again and the closed
        // stroke already joins the ends.
        for (int i = 0; i < 28; ++i) {
            const float a = 2.0f * kPi * static_cast<float>(i) / 28.0f;
            // Signed angle from the notch centre at 0.75, wrapped to at most pi either way. The
            // notch covers angles from 0.2 to 1.3, so the wrap starts to matter only if it is
            // moved near angle 0.
            const float d = std::remainder(a - 0.75f, 2.0f * kPi);
            // The cosine falls to zero at the notch edges, so the outline has no step there. For i
            // = 3 the angle is about 0.67, the depth about 2.54, and the radius drops from 7.2 to
            // about 4.66.
            const float notch = std::fabs(d) < 0.55f ? 2.6f * std::cos(d / 0.55f * kPi / 2) : 0.0f;
            blob.push_back(polar(a, 7.2f - notch));
        }
        c.stroke_closed(blob, 0.15f);
        for (const V d : {V{6.4f, 7.4f}, V{10, 5.6f}, V{13.6f, 7.4f}, V{6.2f, 11.6f}}) c.dot(d.x, d.y, 1.05f);
        break;
    }
    case kDrop: {
        std::vector<V> drop{{10, 2.8f}};
        // The arc goes from upper right through the bottom to upper left, ending near (14.2, 9.0)
        // and (5.8, 9.0). The tip is already the first point, so closing the path draws the second
        // straight flank back to it; the tip has to be pushed before the arc.
        arc_units(drop, 10, 12, 5.2f, -0.62f, kPi + 0.62f, 14);
        c.stroke_closed(drop, 0.45f);
        break;
    }
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
