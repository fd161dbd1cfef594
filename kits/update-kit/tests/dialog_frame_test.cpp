// The dialog's frame per state, its texts and the size lines, through scripted frames.
#include <clocale>
#include <locale>

#include "dialog_fakes.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/update/update_texts.hpp"

namespace velmora::update {
namespace {

namespace us = update_state;
namespace da = dialog_action;

// Drives UpdateDialog::frame directly, without services, jobs or a registered dialog, so a test
// sees just what one state draws and which actions it reports.
class DialogFrameTest : public ::testing::Test {
protected:
    // With fixed-advance fonts the layout does not depend on the fonts installed on the machine.
    void SetUp() override { use_fixed_fonts(h.ctx()); }
    // Each call replaces `out`, so it holds the actions of the latest frame alone. A test that
    // clicks has to call show once more before it reads the answer.
    void show(const UpdateState& state, bool automatic = true) {
        h.frame([&](gui::Context& c) {
            out = UpdateDialog::frame(c, gui::WidgetId::from_key("corvel.website.update"), "0.1.0", automatic, state,
                                      update_texts_for(0));
        });
    }
    bool has_button(std::string_view label) { return h.find(gui::AccessRole::Button, label) != nullptr; }
    // Compares whole labels and values, not parts of them, so an expected text must be complete,
    // with its unit or its "v".
    bool has_text(std::string_view text) {
        for (const gui::AccessNode& n : h.tree().nodes()) {
            if (n.label == text || n.value == text) return true;
        }
        return false;
    }

    gui::testing::Harness h;
    DialogFrame out;
};

// Checks for each state which buttons exist and what a click on them reports. Actions are compared
// by value, so a button must pass on the very download and path of its state, not just the right
// kind of action.
TEST_F(DialogFrameTest, ButtonsAndTheirActionsPerState) {
    const Download d = offered_release();
    const std::filesystem::path path = "/cache/velmora-1.4.0-linux-x64.AppImage";
    // One row per state to test. A row without a primary button leaves both optionals empty;
    // `cancel` defaults to false because only the downloading row sets it.
    struct Case {
        UpdateState state;
        std::optional<std::string_view> primary;
        std::optional<DialogAction> action;
        bool reveal;
        bool cancel = false;
    };
    const Case cases[] = {
        {us::Idle{}, "Check for updates", da::Check{}, false},
        {us::Checking{}, std::nullopt, std::nullopt, false},
        {us::UpToDate{}, "Check for updates", da::Check{}, false},
        {us::Available{d}, "Download update", da::StartDownload{d}, false},
        {us::Downloading{1, 2}, std::nullopt, std::nullopt, false, true},
        {us::Downloaded{d, path, std::nullopt}, "Install update", da::Install{d, path}, true},
        {us::Downloaded{d, path, "no file manager"}, "Install update", da::Install{d, path}, true},
        // A copy that cannot replace itself: the reveal only.
        {us::Downloaded{d, path, std::nullopt, true}, std::nullopt, std::nullopt, true},
        {us::Installing{}, std::nullopt, std::nullopt, false},
        {us::Ready{}, std::nullopt, std::nullopt, false},
        {us::Failed{"no network"}, "Check for updates", da::Check{}, false},
        {us::Incomplete{}, "Check for updates", da::Check{}, false},
    };
    const std::string_view primaries[] = {"Check for updates", "Download update", "Install update"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.index());
        // Past the entrance, with the modal's size and place settled.
        for (int i = 0; i < 30; ++i) show(c.state);
        // An empty optional equals no label, so for a row without a primary button this line
        // expects all three to be absent.
        for (std::string_view p : primaries) EXPECT_EQ(has_button(p), c.primary == p) << p;
        EXPECT_EQ(has_button("Show downloaded installer"), c.reveal);
        EXPECT_EQ(has_button("Cancel download"), c.cancel);
        ASSERT_TRUE(has_button("Close"));
        // Frames without a click must report nothing; otherwise the counts of one below would
        // prove little.
        EXPECT_TRUE(out.actions.empty());
        if (c.cancel) {
            h.click(h.find(gui::AccessRole::Button, "Cancel download")->rect.center());
            // The same state is passed again after each click, since frame only reports actions
            // and nothing here carries them out. That lets one row test its buttons one after
            // another.
            show(c.state);
            ASSERT_EQ(out.actions.size(), 1u);
            EXPECT_EQ(out.actions[0], DialogAction{da::CancelDownload{}});
            EXPECT_FALSE(out.close);
        }
        if (c.primary) {
            h.click(h.find(gui::AccessRole::Button, *c.primary)->rect.center());
            show(c.state);
            ASSERT_EQ(out.actions.size(), 1u);
            EXPECT_EQ(out.actions[0], *c.action);
            // Only the Close button may end the dialog; starting an action leaves it open to show
            // the progress.
            EXPECT_FALSE(out.close);
        }
        if (c.reveal) {
            h.click(h.find(gui::AccessRole::Button, "Show downloaded installer")->rect.center());
            show(c.state);
            ASSERT_EQ(out.actions.size(), 1u);
            EXPECT_EQ(out.actions[0], DialogAction{da::Reveal{path}});
        }
        // Every Close button closes: the header's and the footer's.
        h.click(h.find(gui::AccessRole::Button, "Close")->rect.center());
        show(c.state);
        EXPECT_TRUE(out.close);
        // Closing is reported through the flag alone and adds no action to the list.
        EXPECT_TRUE(out.actions.empty());
    }
}

// Checks the texts and bars that states show besides their buttons, including the error texts that
// several states carry.
TEST_F(DialogFrameTest, StatusContentPerState) {
    const Download d = offered_release();
    // A zero total shows an empty bar (its detail line is progress_text(0, 0), "0.0 / 0.0 MB").
    const auto bar = [&] { return h.find(gui::AccessRole::ProgressBar, "Downloading"); };
    // `bar` searches again at each use, so each check reads the tree of the latest frame instead
    // of a node from an earlier one.
    show(us::Downloading{0, 0});
    show(us::Downloading{0, 0});
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->value, "0%");
    show(us::Downloading{4'000'000, 12'345'678});
    // 4,000,000 of 12,345,678 bytes is a share of 0.324, shown as 32%.
    EXPECT_EQ(bar()->value, "32%");
    // Every bar of the dialog is 6 points thick, the download's too.
    EXPECT_EQ(bar()->rect.height(), 6.0f);
    // These states have no byte counts to show, yet must draw a bar. Counting the bars catches a
    // missing one as well as a doubled one.
    for (const UpdateState& busy : {UpdateState(us::Checking{}), UpdateState(us::Installing{})}) {
        show(busy);
        show(busy);
        int bars = 0;
        for (const gui::AccessNode& n : h.tree().nodes()) {
            if (n.role != gui::AccessRole::ProgressBar) continue;
            ++bars;
            EXPECT_EQ(n.rect.height(), 6.0f) << n.label;
        }
        EXPECT_EQ(bars, 1);
    }
    EXPECT_EQ(progress_text(0, 0), "0.0 / 0.0 MB");
    show(us::Available{d});
    // The size comes from the offered release's 12,345,678 bytes. The next two lines expect both
    // versions, the offered one and the running one that show passes in.
    EXPECT_TRUE(has_text("12.3 MB"));
    EXPECT_TRUE(has_text("v1.4.0"));
    EXPECT_TRUE(has_text("v0.1.0"));
    show(us::Downloaded{d, "/x", "no file manager"});
    // A failed reveal borrows the failure title but the state stays Downloaded, so the install
    // button remains, as the button test checks.
    EXPECT_TRUE(has_text("no file manager"));
    EXPECT_TRUE(has_text("Update did not complete"));
    show(us::Downloaded{d, "/x", std::nullopt});
    // The same state without an error text must drop the title, which shows that the text, not the
    // state, brings it up.
    EXPECT_FALSE(has_text("Update did not complete"));
    // To be installed by hand: the sentence, and where the download lies.
    show(us::Downloaded{d, "/cache/velmora-1.4.0-linux-x64.AppImage", std::nullopt, true});
    EXPECT_TRUE(has_text(update_texts_for(0).install_by_hand));
    EXPECT_TRUE(has_text("/cache/velmora-1.4.0-linux-x64.AppImage"));
    EXPECT_FALSE(has_text("Update did not complete"));
    // An incomplete installation names the launcher's reason when it recorded one.
    show(us::Incomplete{"Permission denied"});
    EXPECT_TRUE(has_text("Update did not complete"));
    EXPECT_TRUE(has_text("Permission denied"));
    show(us::Failed{"The release service did not answer."});
    EXPECT_TRUE(has_text("The release service did not answer."));
    show(us::Ready{});
    EXPECT_TRUE(has_text(update_texts_for(0).ready));
}

// The title and the size are set in different font sizes, so aligning their tops or centres would
// leave the baselines apart.
TEST_F(DialogFrameTest, SizeSitsOnTheTitlesBaseline) {
    const Download d = offered_release();
    gui::Fonts& fonts = gui::fonts(h.ctx());
    // The two font sizes, 13.5 and 11.5, have to match those the dialog draws with; after a change
    // there, these ascents would describe the wrong text.
    const float title_ascent = fonts.row_metrics({13.5f, std::string(gui::kProportional)}).ascent;
    const float size_ascent = fonts.row_metrics({11.5f, std::string(gui::kProportional)}).ascent;
    for (const UpdateState& state : {UpdateState{us::Available{d}}, UpdateState{us::Downloaded{d, "/x", std::nullopt}}}) {
        for (int i = 0; i < 30; ++i) show(state);
        const gui::AccessNode* title = h.find(gui::AccessRole::Label, "New version");
        const gui::AccessNode* size = h.find(gui::AccessRole::Label, "12.3 MB");
        ASSERT_NE(title, nullptr);
        ASSERT_NE(size, nullptr);
        // A label's baseline is its top edge plus its font's ascent. Half a point of difference is
        // allowed.
        EXPECT_NEAR(size->rect.min.y + size_ascent, title->rect.min.y + title_ascent, 0.5f) << state.index();
    }
}

// The dialog reports the value wanted next and does not flip anything itself: shown with true, a
// click yields SetAutomatic{false}. Both directions are tried, so a constant answer would fail.
TEST_F(DialogFrameTest, ToggleEmitsTheNewValue) {
    for (bool automatic : {true, false}) {
        show(us::Idle{}, automatic);
        show(us::Idle{}, automatic);
        const gui::AccessNode* toggle = h.find(gui::AccessRole::CheckBox, "");
        ASSERT_NE(toggle, nullptr);
        h.click(toggle->rect.center());
        show(us::Idle{}, automatic);
        ASSERT_EQ(out.actions.size(), 1u);
        EXPECT_EQ(out.actions[0], DialogAction{da::SetAutomatic{!automatic}});
    }
}

// Codes 0 to 9 have their own tables; 10, just past the last, and 255, the largest 8-bit value,
// check the fallback to English.
TEST(UpdateTexts, TablePerLanguageCode) {
    const std::pair<std::uint8_t, std::string_view> titles[] = {
        {0, "Software Update"}, {1, "软件更新"},      {2, "軟體更新"},      {3, "ソフトウェア更新"},
        {4, "소프트웨어 업데이트"}, {5, "Softwareupdate"}, {6, "Mises à jour"}, {7, "Actualizaciones"},
        {8, "Atualizações"},    {9, "Обновление программы"}, {10, "Software Update"}, {255, "Software Update"}};
    for (const auto& [code, title] : titles) EXPECT_EQ(update_texts_for(code).title, title) << int(code);
    EXPECT_EQ(update_texts_for(2).up_to_date, update_texts_for(1).up_to_date);
    EXPECT_EQ(update_texts_for(2).failed_title, "更新未完成");
    EXPECT_EQ(update_texts_for(5).check_button, "Nach Updates suchen");
    EXPECT_EQ(update_texts_for(9).failed_title, "Не удалось обновить");
    EXPECT_EQ(update_texts_for(5).cancel_download, "Download abbrechen");
    // Every table has all fifteen texts, the sentence of the hand installation its own one
    // (ending with its full stop).
    for (std::uint8_t code = 0; code < 10; ++code) {
        const UpdateTexts& t = update_texts_for(code);
        // The fields are listed by hand, so a new field of UpdateTexts is checked only once it is
        // added here. An empty text points to a table with too few strings.
        for (std::string_view s : {t.title, t.automatic_label, t.check_button, t.checking, t.up_to_date, t.new_version,
                                   t.download_button, t.downloading, t.show_installer_button, t.install_button,
                                   t.preparing, t.ready, t.failed_title, t.cancel_download, t.install_by_hand}) {
            EXPECT_FALSE(s.empty()) << int(code);
        }
        EXPECT_TRUE(t.install_by_hand.ends_with(".") || t.install_by_hand.ends_with("。")) << int(code);
        // Code 0 is left out because the English text would be compared with itself.
        if (code > 0) {
            EXPECT_NE(t.install_by_hand, update_texts_for(0).install_by_hand) << int(code);
        }
    }
}

// Switches both the C and the C++ locale to German, where a locale-dependent formatter would write
// "12,3 MB", and expects a point all the same.
TEST(UpdateTexts, SizesUseAPointInEveryLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text is copied because the pointer from setlocale may no longer be valid after the next
    // call.
    const std::string saved = previous ? previous : "C";
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    try {
        // Constructing a locale that is not installed throws; the test then goes on with the
        // locale it has.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(size_text(12'345'678), "12.3 MB");
    EXPECT_EQ(size_text(1'000'000), "1.0 MB");
    EXPECT_EQ(size_text(0), "0.0 MB");
    EXPECT_EQ(progress_text(4'000'000, 12'345'678), "4.0 / 12.3 MB");
    EXPECT_EQ(version_text("0.1.0"), "v0.1.0");
    std::locale::global(std::locale::classic());
    // This has to come after the line above, since setting a named global C++ locale also sets the
    // C locale and would overwrite the restored one.
    std::setlocale(LC_ALL, saved.c_str());
    if (!german) std::printf("de_DE.UTF-8 is not installed: checked under the C locale only\n");
}

}  // namespace
}  // namespace velmora::update
