// A settings row's label sits on the centre line of its control, whatever the control's
// kind and height, and the row is tall enough for the control so the next row starts
// below it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/components/settings_row.hpp"

namespace {

using namespace velmora;
using gui::Rect;

// Lays the control out in the region and returns the rectangle it covers.
using RowControl = std::function<Rect(gui::Ui&)>;

// The options live in a static array, so one array serves every call. The index is a fresh local
// that starts at 0 each time, so a choice would not last to the next frame. That is enough here,
// because only the rectangle is used.
Rect centring_select(gui::Ui& ui, std::uint8_t size_class) {
    static const std::array<kit::SelectOption, 2> options{{{std::nullopt, "English"}, {std::nullopt, "Deutsch"}}};
    kit::Select select = kit::Select::create("centring-select");
    select.size_class = size_class;
    select.width(200.0f);
    std::size_t index = 0;
    return select.show_index(ui, index, options).rect;
}

Rect centring_segments(gui::Ui& ui) {
    static const kit::Segment segments[3] = {{"System"}, {"Light"}, {"Dark"}};
    std::size_t selected = 1;
    return kit::SegmentedControl::create("centring-segments").show(ui, selected, segments).rect;
}

Rect centring_box(gui::Ui& ui, float height) { return ui.allocate_exact_space({44.0f, height}); }

// Two pieces side by side in their own region (a value field and its unit, say): such a
// region places its items at its top.
Rect centring_pair(gui::Ui& ui) {
    // The rectangle returned is the region's, not that of either piece, so the label is later
    // compared with the centre of the whole pair and not with the 22-point or the 14-point piece
    // alone.
    return ui
        .horizontal([](gui::Ui& pair) {
            pair.allocate_exact_space({40.0f, 22.0f});
            pair.allocate_exact_space({30.0f, 14.0f});
        })
        .rect;
}

struct CentringCase {
    const char* name;
    RowControl control;
};

const CentringCase kCentringCases[] = {
    {"select, size class 1", [](gui::Ui& ui) { return centring_select(ui, 1); }},
    {"select, size class 2", [](gui::Ui& ui) { return centring_select(ui, 2); }},
    {"select, size class 3", [](gui::Ui& ui) { return centring_select(ui, 3); }},
    {"segmented control", centring_segments},
    {"16-point switch", [](gui::Ui& ui) { return centring_box(ui, 16.0f); }},
    {"48-point box", [](gui::Ui& ui) { return centring_box(ui, 48.0f); }},
    {"pair in a row region", centring_pair},
};

// Holds one row, its control and the rectangles of the latest frame. Set row and control before
// run(), which calls control without checking that it holds a function.
struct CentringRig {
    gui::testing::Harness h;
    kit::SettingsRow row;
    RowControl control;
    Rect control_rect, row_rect, next_rect;

    CentringRig() { kit_test::use_exact_text(h.ctx()); }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect::from_min_size({0, 0}, {600, 400}));
            // A 10-point item stands above the row and another follows it, so the row is laid out
            // in mid-column and the second item shows where the row let the layout continue.
            ui.allocate_exact_space({600.0f, 10.0f});
            // The control's rectangle is known only inside the callback, once the row has chosen
            // the region for it, so it is stored there. The row's own rectangle comes from the
            // response afterwards.
            row_rect = row.show_control(ui, [this](gui::Ui& r) { control_rect = control(r); }).rect;
            next_rect = ui.allocate_exact_space({600.0f, 10.0f});
        });
    }
};

TEST(SettingsRowCentring, LabelCentresOnEveryControlKind) {
    struct Label {
        const char* name;
        vantle::Icon icon;
        const char* description;
    };
    const Label labels[] = {{"plain", vantle::icons::kNone, nullptr},
                            {"with icon", vantle::Icon{196}, nullptr},
                            {"described", vantle::icons::kNone, "Shown in menus and dialogs"}};
    for (const Label& l : labels) {
        for (const CentringCase& c : kCentringCases) {
            const std::string what = std::string(l.name) + ", " + c.name;
            CentringRig rig;
            rig.row.title = "Language";
            rig.row.icon = l.icon;
            if (l.description) rig.row.description = l.description;
            rig.control = c.control;
            // The row runs twice and only the second frame is checked, so a size kept from the
            // first frame has already been taken in. The test below covers the first frame.
            rig.run();
            rig.run();
            const gui::AccessNode* title = rig.h.find(gui::AccessRole::Label, "Language");
            ASSERT_NE(title, nullptr) << what;
            float label_top = title->rect.min.y;
            float label_bottom = title->rect.max.y;
            // With a description the label is a block of two lines, from the title's top to the
            // description's bottom. The title alone then sits above the control's centre.
            if (l.description) {
                const gui::AccessNode* description = rig.h.find(gui::AccessRole::Label, l.description);
                ASSERT_NE(description, nullptr) << what;
                label_bottom = description->rect.max.y;
            }
            EXPECT_NEAR((label_top + label_bottom) * 0.5f, rig.control_rect.center().y, 0.5f)
                << what << ": label " << label_top << ".." << label_bottom << ", control " << rig.control_rect.min.y
                << ".." << rig.control_rect.max.y;
            // The 0.01 slack is for rounding in float sums. The check on the next item has no
            // slack: it may touch the control but not overlap it.
            EXPECT_GE(rig.control_rect.min.y, rig.row_rect.min.y - 0.01f) << what;
            EXPECT_LE(rig.control_rect.max.y, rig.row_rect.max.y + 0.01f) << what;
            EXPECT_GE(rig.next_rect.min.y, rig.control_rect.max.y) << what << ": the next item overlaps the control";
        }
    }
}

TEST(SettingsRowCentring, RowFollowsItsControlWithinTheFrame) {
    // Growing or shrinking the control moves the row on the same frame: the first frame
    // already shows the new height.
    CentringRig rig;
    rig.row.title = "Language";
    float height = 48.0f;
    // The lambda holds height by reference, so assigning to height in the loop resizes the control
    // without replacing the callback.
    rig.control = [&](gui::Ui& ui) { return centring_box(ui, height); };
    // Each height gets a single frame. A row that used the height of the frame before would still
    // be 48 high when the control is 20, and would fail.
    for (const float h : {48.0f, 20.0f, 60.0f, 28.0f}) {
        height = h;
        rig.run();
        const gui::AccessNode* title = rig.h.find(gui::AccessRole::Label, "Language");
        ASSERT_NE(title, nullptr);
        EXPECT_NEAR(title->rect.center().y, rig.control_rect.center().y, 0.5f) << h;
        // The row is never lower than 28 here: a control of 20 gives a row of 28, while 60 gives
        // 60.
        EXPECT_FLOAT_EQ(rig.row_rect.height(), std::max(h, 28.0f)) << h;
        // For a control of 20 in a row of 28 the top is 10 above the row's centre, which leaves 4
        // above and 4 below.
        EXPECT_FLOAT_EQ(rig.control_rect.min.y, rig.row_rect.center().y - h * 0.5f) << h;
    }
}

}  // namespace
