/*
 * Drives the settings dialog through the GUI test harness and checks the view state it writes and
 * the commands it emits. A test opens the dialog with SettingsPage, changes the view or sends a
 * key or click, and lets a frame run before it reads the result. The widths of the slider are
 * tested without the dialog, by calling settings::slider in a bare harness. The later tests look
 * at layers and at scroll memory, because the order of the language list and the position of the
 * body cannot be read from the view state.
 */
#include "velmora/app/views/workspace/settings_dialog.hpp"

#include "dialogs_fixture.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::app::workspace::test {
namespace {

// The flag is set before settle(), so a test begins with the dialog already open and its nodes in
// the access tree.
struct SettingsPage : DialogPage {
    SettingsPage() {
        view.settings_open = true;
        settle();
    }
    // Searches the current tree at each call, so state and rect are those of the latest frame; the
    // result is null when no node carries the id.
    const gui::AccessNode* slider() const { return h.tree().find(gui::WidgetId::from_key("velm-sensitivity")); }
};

// A page starts at 0.5, so the expected values give the step sizes: 0.01 for an arrow, 0.002 with
// Shift, 0.05 for a page key, and the ends of the range for Home and End. In the last two rows the
// modifier keeps the arrow from moving the value.
TEST(SettingsSlider, KeyboardSteps) {
    using gui::Key;
    using gui::Modifiers;
    struct Case {
        Key key;
        Modifiers modifiers;
        float expected;
    };
    const Case cases[] = {
        {Key::ArrowRight, {}, 0.51f},
        {Key::ArrowUp, {}, 0.51f},
        {Key::ArrowLeft, {}, 0.49f},
        {Key::ArrowRight, Modifiers::with_shift(), 0.502f},
        {Key::ArrowDown, Modifiers::with_shift(), 0.498f},
        {Key::PageUp, {}, 0.55f},
        {Key::PageDown, {}, 0.45f},
        {Key::Home, {}, 0.0f},
        {Key::End, {}, 1.0f},
        {Key::ArrowRight, Modifiers{false, true, false, false}, 0.5f},
        {Key::ArrowRight, Modifiers::with_alt(), 0.5f},
    };
    for (const Case& c : cases) {
        // A new page for each case, so that the steps do not add up from row to row.
        SettingsPage page;
        page.focus("velm-sensitivity");
        ASSERT_NE(page.slider(), nullptr);
        // Without focus the key would not reach the slider, and the rows that expect an unchanged
        // 0.5 would pass for the wrong reason.
        ASSERT_NE(page.slider()->state & gui::access_state::kFocused, 0u);
        page.h.key(c.key, c.modifiers);
        page.frame();
        EXPECT_NEAR(page.view.analysis.sensitivity, c.expected, 1e-6f) << gui::key_name(c.key);
    }
}

TEST(SettingsSlider, DoubleClickReturnsToTheDefault) {
    SettingsPage page;
    // Starts away from the default, so the return to 0.5 at the end is a real change.
    page.view.analysis.sensitivity = 0.8f;
    page.frame();
    // The rect is copied before the first click, so both clicks land on exactly the same point.
    const Rect r = page.slider()->rect;
    const Vec2 at{r.min.x + 0.9f * r.width(), r.center().y};
    page.h.click(at);
    page.frame();
    EXPECT_GT(page.view.analysis.sensitivity, 0.8f);  // a press sets the value at the pointer
    // The second click follows at the same place with one frame between them and counts as a
    // double click. It puts back 0.5 instead of setting the value at the pointer again.
    page.h.click(at);
    page.frame();
    EXPECT_FLOAT_EQ(page.view.analysis.sensitivity, 0.5f);
}

// The width is the fixed width, or the region's when none is given, cut to the region and then
// raised to at least 96. So 500 in a region of 300 gives 300, while 30 in a region of 50 gives 96,
// which is wider than the region.
TEST(SettingsSlider, WidthAndHeight) {
    struct Case {
        float region;
        std::optional<float> fixed;
        float width;
    };
    for (const Case c : {Case{400.0f, std::nullopt, 400.0f}, Case{400.0f, 200.0f, 200.0f},
                         Case{300.0f, 500.0f, 300.0f}, Case{50.0f, std::nullopt, 96.0f}, Case{50.0f, 30.0f, 96.0f}}) {
        gui::testing::Harness h;
        // The record holds a pointer to this float, so it lives outside the frame callback.
        float value = 0.5f;
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect::from_min_size({10.0f, 10.0f}, {c.region, 200.0f}));
            settings::SliderRecord s;
            s.default_value = 0.5f;
            s.fixed_width = c.fixed;
            s.id = gui::WidgetId::from_key("s");
            s.value = &value;
            s.label = "Sensitivity";
            settings::slider(s, ui);
        });
        const gui::AccessNode* n = h.tree().find(gui::WidgetId::from_key("s"));
        ASSERT_NE(n, nullptr);
        EXPECT_FLOAT_EQ(n->rect.width(), c.width) << c.region;
        EXPECT_FLOAT_EQ(n->rect.height(), 38.0f);
    }
}

// The kept range is 21 to 108. A stored 0 becomes 21 and a stored 200 becomes 108, and the
// corrected number is written back to the view state during the frame, so the label and the state
// agree.
TEST(SettingsDialog, SplitRowNamesThePitchAndKeepsItInRange) {
    struct Case {
        std::uint8_t stored;
        std::uint8_t kept;
        const char* name;
    };
    for (const Case c : {Case{21, 21, "A0"}, Case{60, 60, "C4"}, Case{108, 108, "C8"}, Case{0, 21, "A0"},
                         Case{200, 108, "C8"}}) {
        SettingsPage page;
        page.view.analysis.split = c.stored;
        page.frame();
        // The cast prints the pitch as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(page.view.analysis.split, c.kept) << int(c.stored);
        EXPECT_NE(page.h.find(gui::AccessRole::Label, c.name), nullptr) << c.name;
    }
}

TEST(SettingsDialog, ApplyToScoreSendsTheSplitAndCloses) {
    SettingsPage page;
    page.view.analysis.split = 48;
    page.frame();
    page.click_node(DialogPage::text("analysis.apply_split"));
    // Stops the test when no edit arrived, because the next line reads element 0.
    ASSERT_EQ(page.edits<engine::edit::SetSplit>().size(), 1u);
    EXPECT_EQ(page.edits<engine::edit::SetSplit>()[0].pitch, 48);
    EXPECT_FALSE(page.view.settings_open);
}

TEST(SettingsDialog, ApplyToScoreIsDisabledWhileAJobRuns) {
    SettingsPage page;
    // The job is the difference from the test before: same split, same button, but now disabled.
    page.vc.job = JobView{1, 0.3f, true};
    page.view.analysis.split = 48;
    page.frame();
    const gui::AccessNode* button = page.h.find(gui::AccessRole::Button, DialogPage::text("analysis.apply_split"));
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->state & gui::access_state::kDisabled, 0u);
    // A disabled button still has a rect, so a real click can be aimed at it. It must send no
    // edit, leave the dialog open and keep the split.
    page.h.click(button->rect.center());
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::Edit>().empty());
    EXPECT_TRUE(page.view.settings_open);
    EXPECT_EQ(page.view.analysis.split, 48);
}

TEST(SettingsDialog, FollowsTheKitLanguageAndClosesOnEscape) {
    SettingsPage page;
    // The language is changed in the kit, not in the view state; the dialog's next frame has to
    // carry it over.
    kit::i18n::select_language(page.h.ctx(), Language::German);
    page.frame();
    EXPECT_EQ(page.view.language, Language::German);
    // The title comes from the kit catalog in the chosen language.
    page.frame();
    EXPECT_NE(page.h.find(kit::i18n::kit_lookup(Language::German, "settings.title")), nullptr);
    page.h.key(gui::Key::Escape);
    page.frame();
    EXPECT_FALSE(page.view.settings_open);
    // Closing with Escape is a change of the view state alone and sends nothing to the workspace.
    EXPECT_TRUE(page.commands.empty());
}

TEST(SettingsDialog, AppearanceSegmentsWriteTheViewState) {
    SettingsPage page;
    // Dark is neither of the two segments clicked below, so both clicks have to change the value.
    page.view.appearance = Appearance::Dark;
    page.frame();
    page.click_node(kit::i18n::kit_lookup(Language::English, "appearance.light"));
    EXPECT_EQ(page.view.appearance, Appearance::Light);
    page.click_node(kit::i18n::kit_lookup(Language::English, "appearance.system"));
    EXPECT_EQ(page.view.appearance, Appearance::System);
}

// Settings ▸ Language: the list opens above the dialog (its layer after the dialog's in the
// paint order, on the dialog's order group) and a click on a language there chooses it.
TEST(SettingsDialog, LanguageListOpensAboveTheDialogAndTakesTheClick) {
    SettingsPage page;
    const gui::AccessNode* field = page.h.find(gui::AccessRole::ComboBox, "English");
    ASSERT_NE(field, nullptr);
    page.h.click(field->rect.center());
    page.settle();
    const gui::AccessNode* german = page.h.find(gui::AccessRole::ListItem, "Deutsch");
    ASSERT_NE(german, nullptr);
    const std::vector<gui::LayerId> order = gui::paint_layers(page.h.ctx()).layers_in_paint_order();
    // Gives a layer's position in the paint order and its order group. An area that is not found
    // gives order.size() and 0, which the two ASSERT_LT checks below catch before the ranks are
    // compared.
    const auto rank = [&](gui::WidgetId area) {
        const auto it = std::find_if(order.begin(), order.end(), [&](const gui::LayerId& l) { return l.area == area; });
        return std::pair{it - order.begin(), it == order.end() ? 0u : it->order};
    };
    const gui::WidgetId dialog = gui::WidgetId::from_key("velm-settings").with("dialog");
    const auto popup = gui::popups(page.h.ctx()).open_popup();
    ASSERT_TRUE(popup.has_value());
    const auto [dialog_rank, dialog_order] = rank(dialog);
    const auto [popup_rank, popup_order] = rank(popup->id);
    ASSERT_LT(dialog_rank, static_cast<std::ptrdiff_t>(order.size()));
    ASSERT_LT(popup_rank, static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_GT(popup_rank, dialog_rank);
    // Both layers are in the modal group, so the group does not decide which is on top; the
    // position inside it does.
    EXPECT_EQ(popup_order, gui::layer_order::kModal);
    EXPECT_EQ(dialog_order, gui::layer_order::kModal);
    // Painting above is not enough: the hit test at the row must also name the popup, or the click
    // would go to the dialog underneath.
    EXPECT_EQ(gui::layer_under_point(page.h.ctx(), german->rect.center())->area, popup->id);
    page.click_node("Deutsch");
    page.settle();
    EXPECT_EQ(page.view.language, Language::German);
    // The choice is stored by language code as well as being set in the view state.
    EXPECT_EQ(kit::i18n::load_selection(page.h.ctx()), std::optional<std::string>("de"));
    EXPECT_TRUE(page.view.settings_open);
}

// In a window too short for the whole dialog the paging keys move its body: Page Down by 90 %
// of the visible height, End to the bottom, Home back to the top; with a control focused they
// stay with the control.
TEST(SettingsDialog, PagingKeysScrollTheBody) {
    SettingsPage page;
    page.resize({1000.0f, 300.0f});
    page.settle();
    const gui::WidgetId body = gui::WidgetId::from_key("velm-settings").with("modal-body");
    // Fetches the scroll state again at each call; `start` below is a copy and keeps the values
    // from before the first key.
    const auto state = [&] { return page.h.ctx().memory().get_or_default<gui::ScrollState>(body); };
    const gui::ScrollState start = state();
    // Makes sure there is something to scroll. With a body that fits, most of the offsets below
    // would be 0 and prove little.
    ASSERT_GT(start.content_size.y, start.viewport_size.y + 20.0f);
    EXPECT_EQ(start.offset.y, 0.0f);
    const float most = start.content_size.y - start.viewport_size.y;
    const auto press = [&](gui::Key key) {
        page.h.key(key);
        page.frame();
        page.frame();
        return state().offset.y;
    };
    // With a view of 200 and a content of 500, `most` is 300: Page Down goes to 180, End to 300,
    // Page Up back to 120 and Home to 0. The min and max cover a body with less left to scroll
    // than one page.
    EXPECT_NEAR(press(gui::Key::PageDown), std::min(start.viewport_size.y * 0.9f, most), 1.0f);
    EXPECT_NEAR(press(gui::Key::End), most, 0.5f);
    EXPECT_NEAR(press(gui::Key::PageUp), std::max(most - start.viewport_size.y * 0.9f, 0.0f), 1.0f);
    EXPECT_EQ(press(gui::Key::Home), 0.0f);
    EXPECT_TRUE(page.view.settings_open);

    page.focus("velm-sensitivity");
    // Home left the offset at 0, so 0 here means that End did not reach the body; the focused
    // slider takes the key.
    EXPECT_EQ(press(gui::Key::End), 0.0f);
}

}  // namespace
}  // namespace velmora::app::workspace::test
