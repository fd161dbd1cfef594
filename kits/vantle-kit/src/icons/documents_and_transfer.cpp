// Folders, documents, transfer arrows, clipboard and links: ids 50-73.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

namespace {

constexpr float kDeg = kPi / 180.0f;

void folder(IconCanvas& c) { closed(c, {{2.8f, 4.2f}, {8, 4.2f}, {9.8f, 6.2f}, {17.2f, 6.2f}, {17.2f, 16.2f}, {2.8f, 16.2f}}, 1.4f); }

// The sheet with its upper right corner cut off, plus the fold drawn slightly inside the cut. The
// document icons add their marks on top, so these have to fit between x = 4.5 and 15.5.
void page(IconCanvas& c) {
    closed(c, {{4.5f, 2.8f}, {11.8f, 2.8f}, {15.5f, 6.5f}, {15.5f, 17.2f}, {4.5f, 17.2f}}, 1.3f);
    open(c, {{11.6f, 3}, {11.6f, 6.7f}, {15.3f, 6.7f}}, 0.8f);
}

// Open at the top, so that the download and upload arrows can stand in it.
void tray(IconCanvas& c) { open(c, {{3.2f, 13.2f}, {3.2f, 16.8f}, {16.8f, 16.8f}, {16.8f, 13.2f}}); }

void clipboard(IconCanvas& c) {
    // The clip is filled, and the board's outline starts and ends at its sides, x = 7.2 and 12.8,
    // so no line crosses it.
    c.fill_rect(7.2f, 2.8f, 12.8f, 5.4f, 1);
    open(c, {{7.2f, 4.2f}, {4.4f, 4.2f}, {4.4f, 17}, {15.6f, 17}, {15.6f, 4.2f}, {12.8f, 4.2f}});
}

// The paper clip: one open path round two circles joined by straight runs.
void paper_clip(IconCanvas& c) {
    std::vector<V> p;
    // One start point, 13 and 11 arc points and one end point make 26.
    p.reserve(26);
    p.push_back({5.346f, 10.489f});
    // The upper bend turns from -135 to 45 degrees and the smaller lower bend from 45 to 225. Both
    // begin and end on a 45 degree diagonal, so the straight runs between them leave the circles
    // without a kink. The fixed start and end points lie on the same diagonals, so moving a circle
    // means moving them too.
    for (int k = 0; k <= 12; ++k) p.push_back(polar((-135.0f + 15.0f * static_cast<float>(k)) * kDeg, 2.45f, 12.7355f, 6.5645f));
    for (int k = 0; k <= 10; ++k) p.push_back(polar((45.0f + 18.0f * static_cast<float>(k)) * kDeg, 1.225f, 6.5307f, 14.5017f));
    p.push_back({12.170f, 7.130f});
    c.stroke_points(p, 0.2f);
}

}  // namespace

// Follows the family contract: true once the icon is drawn, false with nothing drawn for an id
// from another family.
bool paint_ids_50_73(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kFolder: folder(c); break;
    case kOpenFolder:
        // The back panel stays open and stops just above the front flap, which starts from the
        // same lower left corner.
        open(c, {{2.6f, 15.8f}, {2.6f, 4.4f}, {7.6f, 4.4f}, {9.4f, 6.2f}, {15.8f, 6.2f}, {15.8f, 8.6f}}, 1.3f);
        closed(c, {{2.6f, 15.8f}, {5, 8.8f}, {17.6f, 8.8f}, {15.2f, 15.8f}}, 1.2f);
        break;
    case kFolderPlus:
        folder(c);
        ln(c, 10, 8.8f, 10, 13.6f);
        ln(c, 7.6f, 11.2f, 12.4f, 11.2f);
        break;
    case kDocument: page(c); break;
    case kDocumentText:
        page(c);
        ln(c, 7.2f, 9.4f, 12.8f, 9.4f);
        ln(c, 7.2f, 12, 12.8f, 12);
        ln(c, 7.2f, 14.6f, 10.8f, 14.6f);
        break;
    case kDocumentPlus:
        page(c);
        ln(c, 10, 9.2f, 10, 14.4f);
        ln(c, 7.4f, 11.8f, 12.6f, 11.8f);
        break;
    case kDocumentCode:
        page(c);
        open(c, {{8.8f, 9.6f}, {6.8f, 11.8f}, {8.8f, 14}});
        open(c, {{11.2f, 9.6f}, {13.2f, 11.8f}, {11.2f, 14}});
        break;
    case kDocumentNote:
        page(c);
        open(c, {{9.8f, 14}, {9.8f, 9}, {12.5f, 9.9f}});
        // The note's head reaches x = 9.85 and so touches the stem at 9.8.
        c.dot(8.5f, 14.1f, 1.35f);
        break;
    case kDocumentPicture:
        page(c);
        c.dot(8, 9.2f, 1);
        open(c, {{6.4f, 14.8f}, {9.4f, 11.6f}, {11.4f, 13.6f}, {12.6f, 12.4f}, {14, 14.8f}});
        break;
    case kArchiveDocument:
        page(c);
        // The zip's teeth alternate between two overlapping columns, 2 units apart in y, above the
        // filled slider.
        ln(c, 7.3f, 5.8f, 8.8f, 5.8f);
        ln(c, 8.2f, 7.8f, 9.7f, 7.8f);
        ln(c, 7.3f, 9.8f, 8.8f, 9.8f);
        ln(c, 8.2f, 11.8f, 9.7f, 11.8f);
        c.fill_rect(7.3f, 13.5f, 9.7f, 15.4f, 0.5f);
        break;
    case kDocumentCheck:
        page(c);
        open(c, {{7.2f, 11.8f}, {9.2f, 13.8f}, {13, 9.8f}});
        break;
    case kDownload:
        ln(c, 10, 3, 10, 13);
        open(c, {{6, 9.2f}, {10, 13.2f}, {14, 9.2f}});
        tray(c);
        break;
    case kUpload:
        ln(c, 10, 13.2f, 10, 3.2f);
        open(c, {{6, 7}, {10, 3}, {14, 7}});
        tray(c);
        break;
    case kArrowIntoDocument:
        // The outline is left open on its left side from y = 6.6 to 14.4, where the arrow at 10.5
        // comes in.
        open(c, {{6.6f, 6.6f}, {6.6f, 2.8f}, {12.6f, 2.8f}, {16.4f, 6.6f}, {16.4f, 17.2f}, {6.6f, 17.2f}, {6.6f, 14.4f}}, 1.3f);
        open(c, {{12.5f, 3}, {12.5f, 6.7f}, {16.2f, 6.7f}}, 0.8f);
        ln(c, 2.4f, 10.5f, 12, 10.5f);
        open(c, {{9.2f, 7.8f}, {12, 10.5f}, {9.2f, 13.2f}});
        break;
    case kArrowOutOfDocument:
        // Here the gap is on the right, from y = 7 to 14.4, and the arrow at 10.7 goes out through
        // it.
        open(c, {{13.4f, 14.4f}, {13.4f, 17.2f}, {3.6f, 17.2f}, {3.6f, 2.8f}, {10, 2.8f}, {13.4f, 6.2f}, {13.4f, 7}}, 1.3f);
        open(c, {{9.9f, 3}, {9.9f, 6.3f}, {13.2f, 6.3f}}, 0.8f);
        ln(c, 8, 10.7f, 17.6f, 10.7f);
        open(c, {{14.8f, 8}, {17.6f, 10.7f}, {14.8f, 13.4f}});
        break;
    case kFloppyDisk:
        closed(c, {{3.2f, 3.2f}, {14, 3.2f}, {16.8f, 6}, {16.8f, 16.8f}, {3.2f, 16.8f}}, 0.45f);
        c.fill_rect(6.2f, 3.2f, 12.8f, 7.8f, 0.5f);
        c.fill_rect(5.8f, 11.8f, 14.2f, 16.8f, 0.5f);
        break;
    case kArchiveBox:
        c.fill_rect(2.6f, 3.6f, 17.4f, 7.2f, 1.2f);
        // The box starts at the lid's lower edge and has no top line of its own.
        open(c, {{3.8f, 7.2f}, {3.8f, 16.6f}, {16.2f, 16.6f}, {16.2f, 7.2f}});
        ln(c, 8, 10.6f, 12, 10.6f);
        break;
    case kInbox:
        closed(c, {{4.8f, 3.6f}, {15.2f, 3.6f}, {17.2f, 11.2f}, {17.2f, 16.4f}, {2.8f, 16.4f}, {2.8f, 11.2f}}, 0.45f);
        open(c, {{2.8f, 11.4f}, {7, 11.4f}, {8.2f, 13.4f}, {11.8f, 13.4f}, {13, 11.4f}, {17.2f, 11.4f}});
        break;
    case kClipboard: clipboard(c); break;
    case kClipboardCheck:
        clipboard(c);
        open(c, {{7.2f, 11.2f}, {9.2f, 13.2f}, {13.2f, 9}});
        break;
    case kPaperClip: paper_clip(c); break;
    case kLink:
        // Angles from 90 to 270 degrees give the left half circle, and -90 to 90 the right one.
        // Their ends lie at 10 - 3.4 and 10 + 3.4, which is where the straight pieces at 6.6 and
        // 13.4 join on. The gap between the halves, x = 9.2 to 10.8, is bridged by the middle bar.
        c.arc(6.6f, 10, 3.4f, 90 * kDeg, 270 * kDeg, 10);
        ln(c, 6.6f, 6.6f, 9.2f, 6.6f);
        ln(c, 6.6f, 13.4f, 9.2f, 13.4f);
        c.arc(13.4f, 10, 3.4f, -90 * kDeg, 90 * kDeg, 10);
        ln(c, 10.8f, 6.6f, 13.4f, 6.6f);
        ln(c, 10.8f, 13.4f, 13.4f, 13.4f);
        ln(c, 7.4f, 10, 12.6f, 10);
        break;
    case kBrokenLink:
        // The same build with shorter straight pieces and no middle bar, leaving a gap from x =
        // 7.6 to 12.4 that the slash crosses.
        c.arc(6, 10, 3.2f, 90 * kDeg, 270 * kDeg, 10);
        ln(c, 6, 6.8f, 7.6f, 6.8f);
        ln(c, 6, 13.2f, 7.6f, 13.2f);
        c.arc(14, 10, 3.2f, -90 * kDeg, 90 * kDeg, 10);
        ln(c, 12.4f, 6.8f, 14, 6.8f);
        ln(c, 12.4f, 13.2f, 14, 13.2f);
        ln(c, 4.2f, 4.2f, 15.8f, 15.8f);
        break;
    case kBookmark: closed(c, {{5.2f, 3.2f}, {14.8f, 3.2f}, {14.8f, 16.8f}, {10, 13.2f}, {5.2f, 16.8f}}, 1.0f); break;
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
