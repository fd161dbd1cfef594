// Scripted frames over the select field and its popup list.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/vantle/text.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Select;
using kit::SelectOption;
using kit::SelectPopup;
using kit::SelectRow;
using kit::SelectState;
using kit_test::use_exact_text;
using vantle::Theme;
namespace th = vantle::theme;

// Fed to the width setters, which must not take it as a width.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Scene = kit_test::CompactScene;

// The tests refer to these options by index. Only index 1 is disabled, so a step down from 0 lands
// on 2, and only index 2 has a description for the search to find.
const std::array<SelectOption, 4> kOptions{{
    {std::nullopt, "Grand", 230, true},
    {std::nullopt, "Upright", 230, false},
    {"Warm and soft", "Rhodes", 230, true},
    {std::nullopt, "Organ", 230, true},
}};

TEST(Select, FieldAndPopupWidths) {
    struct Case {
        float available;
        std::optional<float> width;
        float shown;
    };
    // A given width below 72 is raised to 72, and 250 is kept. With no width the field takes the
    // room available up to 180, but still at least 72: 300 gives 180, 120 gives 120, and 50 gives
    // 72, wider than its room.
    const Case cases[] = {{300, 40, 72}, {300, std::nullopt, 180}, {120, std::nullopt, 120}, {50, std::nullopt, 72},
                          {300, 250, 250}};
    for (const Case& k : cases) {
        Harness h;
        use_exact_text(h.ctx());
        gui::Response r;
        SelectState state;
        Scene scene{k.available};
        scene.body = [&](gui::Ui& ui) {
            Select s = Select::create("voice");
            // Set only when the case has a width, so the other cases exercise the default.
            if (k.width) s.width(*k.width);
            r = s.show(ui, state, kOptions);
        };
        h.frame(std::ref(scene));
        EXPECT_FLOAT_EQ(r.rect.width(), k.shown) << k.available;
        EXPECT_FLOAT_EQ(r.rect.height(), 24.0f);
    }
    Select s = Select::create("voice");
    // The popup is at least 220 wide, or as wide as a wider field. The second argument limits it
    // to 24 less than itself, with a floor of 140: 200 gives 176, while 150 would give 126 and so
    // gives 140.
    EXPECT_FLOAT_EQ(s.popup_width_for(180, 1024), 220);
    EXPECT_FLOAT_EQ(s.popup_width_for(180, 200), 176);
    EXPECT_FLOAT_EQ(s.popup_width_for(180, 150), 140);
    EXPECT_FLOAT_EQ(s.popup_width_for(300, 1024), 300);
    // The requested 100 is raised to 140, and the NaN leaves the field width unset. The explicit
    // popup width then wins even over a field of 180.
    s.popup_width(100).width(kNaN);
    EXPECT_FALSE(s.width_points);
    EXPECT_FLOAT_EQ(s.popup_width_for(180, 1024), 140);
    // NaN keeps the earlier 140 instead of clearing it.
    s.popup_width(kNaN);
    EXPECT_FLOAT_EQ(*s.popup_width_points, 140);
}

TEST(SelectPopup, ArrowsWrapOverEnabledMatchingRows) {
    // Each row pairs an option's index with the option. The state holds that index, not the row's
    // position, so in `filtered` the state 3 means the second row.
    const std::vector<SelectRow> all{{0, &kOptions[0]}, {1, &kOptions[1]}, {2, &kOptions[2]}, {3, &kOptions[3]}};
    const std::vector<SelectRow> filtered{{2, &kOptions[2]}, {3, &kOptions[3]}};
    const std::vector<SelectRow> disabled_only{{1, &kOptions[1]}};
    struct Case {
        const std::vector<SelectRow>* rows;
        SelectState before;
        gui::Key key;
        SelectState after;
        bool changed;
    };
    // A choice that is absent from the rows, whether filtered out or out of range like 7, acts as
    // no choice: down takes the first enabled row and up the last. With no enabled row the state
    // stays as it was.
    const Case cases[] = {
        {&all, std::nullopt, gui::Key::ArrowDown, 0, true},
        {&all, std::nullopt, gui::Key::ArrowUp, 3, true},
        {&all, 3, gui::Key::ArrowDown, 0, true},
        {&all, 0, gui::Key::ArrowDown, 2, true},  // steps over the disabled option
        {&all, 2, gui::Key::ArrowUp, 0, true},
        {&filtered, 0, gui::Key::ArrowUp, 3, true},  // a filtered-out choice starts from the end
        {&filtered, 0, gui::Key::ArrowDown, 2, true},
        {&filtered, 3, gui::Key::Enter, 3, false},
        {&disabled_only, std::nullopt, gui::Key::ArrowDown, std::nullopt, false},
        {&all, 7, gui::Key::ArrowDown, 0, true},
    };
    for (const Case& k : cases) {
        Harness h;
        SelectState state = k.before;
        bool changed = false;
        Scene scene;
        scene.body = [&](gui::Ui& ui) { changed = SelectPopup::step_with_arrows(ui, *k.rows, state); };
        // The key is queued before the frame so that the body finds it in that frame's input.
        h.key(k.key).frame(std::ref(scene));
        EXPECT_EQ(state, k.after) << k.rows->size() << " rows from " << k.before.value_or(99);
        EXPECT_EQ(changed, k.changed);
    }
    // Modified arrows are not steps.
    Harness h;
    // Starts non-empty, so an empty result proves that the call ran and found no step.
    std::optional<int> step = 5;
    h.key(gui::Key::ArrowDown, gui::Modifiers::with_ctrl()).frame([&](gui::Context& ctx) {
        step = SelectPopup::read_arrow_step(ctx);
    });
    EXPECT_FALSE(step);
}

TEST(SelectPopup, MatchesLowerCasedLabelOrDescription) {
    // The description comes first and the label second, so the two words test one field each.
    const SelectOption anger{"Viel ÄRGER", "Straße", 230, true};
    EXPECT_TRUE(SelectPopup::matches("", anger));
    EXPECT_TRUE(SelectPopup::matches("ärger", anger));
    EXPECT_TRUE(SelectPopup::matches("straße", anger));
    EXPECT_FALSE(SelectPopup::matches("strasse", anger)) << "lower-casing, not folding";
    EXPECT_FALSE(SelectPopup::matches("organ", anger));
    EXPECT_EQ(vantle::text::lower("ÄRGER Σ ẞ"), "ärger σ ß");
    EXPECT_EQ(vantle::text::lower("Plain ASCII"), "plain ascii");
}

// A select 180 wide at the top left, with a search query.
struct SelectRig {
    Harness h;
    Scene scene;
    SelectState state;
    std::string query;
    gui::Response last;
    // Taken from the Ui while a frame runs, so open() depends on the frame the constructor runs.
    gui::WidgetId id;
    // Read again on every frame, so a test can change it after construction.
    bool searchable = true;

    explicit SelectRig(SelectState start) : state(start) {
        use_exact_text(h.ctx());
        // The body keeps a pointer to this rig, so the rig must stay where it was built.
        scene.body = [this](gui::Ui& ui) {
            Select s = Select::create("voice");
            if (searchable) s.search = kit::SelectSearch{&query, "Filter"};
            s.empty_text = "Nothing here";
            id = s.id(ui);
            last = s.show(ui, state, kOptions);
        };
        run();
    }
    void run() { h.frame(std::ref(scene)); }
    bool open() { return gui::is_popup_open(h.ctx(), Select::popup_id(id)); }
    // The click lands on the 24-point-high field, and the later frames let the list appear before
    // a test looks up its rows. Call it only while the popup is closed: a click on the field of an
    // open one closes it.
    void open_popup() {
        h.click({20, 12});
        run();
        run();
        run();
    }
    gui::Vec2 row(std::string_view label) {
        const gui::AccessNode* n = h.find(gui::AccessRole::ListItem, label);
        EXPECT_NE(n, nullptr) << label;
        // A missing row is already recorded as a failure; the zero point only avoids a null
        // dereference.
        return n ? n->rect.center() : gui::Vec2{};
    }
};

TEST(Select, ClickingTheChosenOptionClosesWithoutChange) {
    SelectRig rig(2);
    rig.open_popup();
    ASSERT_TRUE(rig.open());
    rig.h.click(rig.row("Rhodes"));
    rig.run();
    EXPECT_FALSE(rig.open());
    // `last` is the response of the latest frame, so `changed` must be read before another run.
    EXPECT_FALSE(rig.last.changed);
    EXPECT_EQ(rig.state, 2u);

    rig.open_popup();
    rig.h.click(rig.row("Organ"));
    rig.run();
    EXPECT_FALSE(rig.open());
    EXPECT_TRUE(rig.last.changed);
    EXPECT_EQ(rig.state, 3u);
}

TEST(Select, DisabledRowIsInert) {
    SelectRig rig(0);
    rig.open_popup();
    rig.h.click(rig.row("Upright"));
    rig.run();
    EXPECT_TRUE(rig.open());
    EXPECT_FALSE(rig.last.changed);
    EXPECT_EQ(rig.state, 0u);
}

TEST(Select, OpeningEmptiesTheQueryAndAnEmptyFilterSaysSo) {
    SelectRig rig(std::nullopt);
    // Old text makes the clearing on open visible.
    rig.query = "old";
    rig.open_popup();
    EXPECT_EQ(rig.query, "");
    rig.h.type("zzz");
    rig.run();
    rig.run();
    EXPECT_EQ(rig.query, "zzz") << "the search field has focus on opening";
    EXPECT_TRUE(rig.h.has_node(gui::AccessRole::Label, "Nothing here"));
    EXPECT_FALSE(rig.h.find(gui::AccessRole::ListItem, "Grand"));
    rig.h.click({20, 12});
    rig.run();
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.query, "zzz") << "closing keeps the query";

    // Opening must clear this too: were "rho" still there, typing "warm" would add to it and the
    // text would no longer match the description.
    rig.query = "rho";
    rig.open_popup();
    rig.h.type("warm");
    rig.run();
    rig.run();
    EXPECT_TRUE(rig.h.find(gui::AccessRole::ListItem, "Rhodes")) << "the description matches";
    EXPECT_FALSE(rig.h.find(gui::AccessRole::ListItem, "Organ"));
}

// No option matches: the no-results line is centred in the popup's list, whose width is
// max(popup width − 14, 80) inside the 5-point menu margin (popup width 220 for a 180 field).
TEST(SelectPopup, TheNoResultsLineIsCentredInTheList) {
    SelectRig rig(std::nullopt);
    rig.open_popup();
    rig.h.type("zzz");
    rig.run();
    rig.run();
    const gui::AccessNode* empty = rig.h.find(gui::AccessRole::Label, "Nothing here");
    ASSERT_NE(empty, nullptr);
    std::optional<gui::Rect> popup;
    for (const gui::ClippedShape* c : rig.h.shapes_on(gui::layer_order::kForeground, gui::ShapeKind::rect)) {
        const auto& r = std::get<gui::RectShape>(c->shape);
        if (!popup && r.fill == rig.scene.theme.raised_surface) popup = r.rect;  // the popup's frame, painted first
    }
    ASSERT_TRUE(popup);
    // The list is 220 − 14 = 206 wide and the two margins add 10, so the frame is 216 wide and the
    // line's centre lies 5 + 103 = 108 from its left edge.
    EXPECT_FLOAT_EQ(popup->width(), (220.0f - 14.0f) + 2.0f * 5.0f);
    EXPECT_FLOAT_EQ(empty->rect.center().x, popup->min.x + 5.0f + (220.0f - 14.0f) / 2.0f);
    EXPECT_FLOAT_EQ(empty->rect.height(), 1.2f * 12.0f);
}

TEST(Select, ArrowsMoveTheChoiceWhileOpen) {
    SelectRig rig(std::nullopt);
    // The constructor's frame ran with search on, so this must come before the popup opens.
    rig.searchable = false;
    rig.open_popup();
    rig.h.key(gui::Key::ArrowDown);
    rig.run();
    EXPECT_EQ(rig.state, 0u);
    EXPECT_TRUE(rig.last.changed);
    rig.h.key(gui::Key::ArrowDown);
    rig.run();
    // The second step passes the disabled index 1, and stepping leaves the popup open.
    EXPECT_EQ(rig.state, 2u);
    EXPECT_TRUE(rig.open());
}

TEST(Select, ShowIndexClampsAndWritesBack) {
    Harness h;
    use_exact_text(h.ctx());
    std::size_t index = 7;
    gui::Response r;
    Scene scene;
    scene.body = [&](gui::Ui& ui) { r = Select::create("voice").show_index(ui, index, kOptions); };
    h.frame(std::ref(scene));
    // Index 7 is past the four options, so it becomes 3, the last one, and the correction counts
    // as a change. The next frame starts in range and reports none.
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(h.has_node(gui::AccessRole::ComboBox, "Organ"));
    h.frame(std::ref(scene));
    EXPECT_FALSE(r.changed);
    // An empty list shows the prompt.
    scene.body = [&](gui::Ui& ui) { r = Select::create("voice").show_index(ui, index, {}); };
    h.frame(std::ref(scene));
    EXPECT_TRUE(h.has_node(gui::AccessRole::ComboBox, "Select…"));
    EXPECT_FALSE(r.changed);
}

}  // namespace
