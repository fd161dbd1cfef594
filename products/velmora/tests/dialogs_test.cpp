/*
 * Drives the workspace dialogs through simulated clicks, keys and typing, and checks what they
 * draw, which commands they push and how they change the view state. A test sets the state that
 * opens a dialog, runs frames until its entrance is over, sends input, then runs at least one more
 * frame so that the dialog can act on it. Commands gather in the page, so most tests build a fresh
 * page and can then check that nothing else was sent. The symbol check and the clock command are
 * also called directly, without a page.
 */
#include <cmath>
#include <limits>

#include "dialogs_fixture.hpp"

namespace velmora::app::workspace::test {
namespace {

using engine::edit::SetChordLabel;
using engine::edit::SetTempoMeter;

// The same dialog asks two questions: quit, new and open ask about unsaved work and offer to
// discard it, while a held analysis asks about a retry and offers to continue. Save and cancel are
// there in both.
TEST(UnsavedDialog, TitleAndMiddleButtonFollowTheHeldAction) {
    struct Case {
        Action held;
        const char* title;
        const char* hint;
        const char* middle;
    };
    const Case cases[] = {
        {action::Quit{}, "file.unsaved", "file.unsaved_hint", "file.discard"},
        {action::New{}, "file.unsaved", "file.unsaved_hint", "file.discard"},
        {action::Open{"/tmp/take.wav", RecordingMode::Song}, "file.unsaved", "file.unsaved_hint", "file.discard"},
        {action::Analyse{}, "analysis.retry_title", "analysis.retry_hint", "action.continue"},
    };
    for (const Case& c : cases) {
        DialogPage page;
        // The view context is given a pointer, so the held action has to outlive the frames drawn
        // with it.
        page.vc.pending = &c.held;
        page.settle();
        EXPECT_NE(page.h.find(DialogPage::text(c.title)), nullptr) << c.title;
        EXPECT_NE(page.h.find(DialogPage::text(c.hint)), nullptr) << c.hint;
        EXPECT_NE(page.h.find(gui::AccessRole::Button, DialogPage::text(c.middle)), nullptr) << c.middle;
        EXPECT_NE(page.h.find(gui::AccessRole::Button, DialogPage::text("file.save")), nullptr);
        EXPECT_NE(page.h.find(gui::AccessRole::Button, DialogPage::text("action.cancel")), nullptr);
    }
}

// Escape must act just like the cancel button, so the row without a button expects one
// CancelPending.
TEST(UnsavedDialog, ButtonsAndEscapeGiveTheirCommands) {
    struct Case {
        const char* button;  // none: Escape
        std::size_t save, go_on, cancel;
    };
    for (const Case c : {Case{"file.save", 1, 0, 0}, Case{"action.continue", 0, 1, 0},
                         Case{"action.cancel", 0, 0, 1}, Case{nullptr, 0, 0, 1}}) {
        DialogPage page;
        const Action retry = action::Analyse{};
        page.vc.pending = &retry;
        page.settle();
        if (c.button != nullptr) {
            page.click_node(DialogPage::text(c.button));
        } else {
            page.h.key(gui::Key::Escape);
            page.frame();
        }
        const char* name = c.button != nullptr ? c.button : "Escape";
        EXPECT_EQ(page.pushed<cmd::SaveBeforePending>().size(), c.save) << name;
        EXPECT_EQ(page.pushed<cmd::ContinuePending>().size(), c.go_on) << name;
        EXPECT_EQ(page.pushed<cmd::CancelPending>().size(), c.cancel) << name;
        // The three counts above cover only their own command types; the total shows that no other
        // command came along.
        EXPECT_EQ(page.commands.size(), 1u) << name;
    }
}

// The held action stays set throughout: the running job alone hides the question, and Escape must
// not cancel the action behind it. With the job gone the question appears without being requested
// again.
TEST(UnsavedDialog, HiddenWhileAJobRuns) {
    DialogPage page;
    const Action quit = action::Quit{};
    page.vc.pending = &quit;
    page.vc.job = JobView{2, 0.4f, true};
    page.settle();
    EXPECT_EQ(page.h.find(DialogPage::text("file.unsaved")), nullptr);
    page.h.key(gui::Key::Escape);
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::CancelPending>().empty());
    // Once the job is done the question is asked.
    page.vc.job.reset();
    page.settle();
    EXPECT_NE(page.h.find(DialogPage::text("file.unsaved")), nullptr);
}

// Closing this dialog only changes view state, so no command is expected. The flag must also drop
// by itself once the status is no longer an error, or the dialog would open unasked with the next
// one.
TEST(ErrorDetails, ShowsTheDetailAndClosesByButtonOrWhenTheErrorIsGone) {
    DialogPage page;
    const StatusLine error = StatusLine::error("error.open", "The file ends inside a chunk header.");
    page.vc.status = &error;
    page.view.error_details_open = true;
    page.settle();
    EXPECT_NE(page.h.find("The file ends inside a chunk header."), nullptr);
    // The body's own close button is the last button named so.
    const gui::AccessNode* close = nullptr;
    // The loop has no break, so a later match replaces an earlier one and the last is kept.
    for (const gui::AccessNode& n : page.h.tree().nodes())
        if (n.role == gui::AccessRole::Button && n.label == DialogPage::text("action.close")) close = &n;
    ASSERT_NE(close, nullptr);
    page.h.click(close->rect.center());
    page.frame();
    EXPECT_FALSE(page.view.error_details_open);
    EXPECT_TRUE(page.commands.empty());

    // Cleared by other means: the flag goes in the next frame and nothing is drawn.
    const StatusLine info = StatusLine::info("status.saved");
    page.vc.status = &info;
    page.view.error_details_open = true;
    page.frame();
    EXPECT_FALSE(page.view.error_details_open);
    EXPECT_EQ(page.h.find(DialogPage::text("action.details")), nullptr);
}

// A page with the chord dialog already open on a request at 3840; the edits sent later must carry
// that same position.
struct ChordPage : DialogPage {
    explicit ChordPage(std::string label = "Am") {
        view.chord_edit = ChordEditRequest{3840, std::move(label)};
        settle();
    }
    const gui::AccessNode* field() const { return h.tree().find(gui::WidgetId::from_key("velm-chord-symbol")); }
    // The keys go to whatever has the focus, so the symbol field must hold it first. With an empty
    // text nothing is typed after the delete, which leaves the field empty.
    void replace_text(std::string_view text) {
        h.key(gui::Key::A, gui::Modifiers::with_ctrl());
        h.key(gui::Key::Delete);
        if (!text.empty()) h.type(text);
        frame();
    }
};

TEST(ChordDialog, OpensWithTheFieldFocusedAndEnterApplies) {
    ChordPage page;
    ASSERT_NE(page.field(), nullptr);
    EXPECT_NE(page.field()->state & gui::access_state::kFocused, 0u);
    page.replace_text("G/B");
    // Typing alone must send nothing; the edit comes with Enter.
    EXPECT_TRUE(page.pushed<cmd::Edit>().empty());
    page.h.key(gui::Key::Enter);
    page.frame();
    EXPECT_EQ(page.edits<SetChordLabel>(), (std::vector{SetChordLabel{3840, "G/B"}}));
    EXPECT_FALSE(page.view.chord_edit);
}

// An empty label is a valid edit, not a refusal: it is sent with its position and the dialog
// closes as for any other symbol.
TEST(ChordDialog, ApplyButtonSendsAnEmptyLabelToRemoveTheChord) {
    ChordPage page;
    page.replace_text("");
    page.click_node(DialogPage::text("action.apply"));
    EXPECT_EQ(page.edits<SetChordLabel>(), (std::vector{SetChordLabel{3840, ""}}));
    EXPECT_FALSE(page.view.chord_edit);
}

// Clicking the hint text moves the focus out of the field. The request must keep "Dm7" so that the
// typed text is not lost, yet no edit may be sent, since leaving the field is not the same as
// applying.
TEST(ChordDialog, LosingFocusWithoutEnterKeepsTheTextUnapplied) {
    ChordPage page;
    page.replace_text("Dm7");
    page.click_node(DialogPage::text("harmony.entry_hint"));
    page.frame();
    ASSERT_NE(page.field(), nullptr);
    EXPECT_EQ(page.field()->state & gui::access_state::kFocused, 0u);
    EXPECT_TRUE(page.pushed<cmd::Edit>().empty());
    ASSERT_TRUE(page.view.chord_edit);
    EXPECT_EQ(page.view.chord_edit->label, "Dm7");
}

// A refused symbol keeps the dialog open with its reason shown. The expected reason comes from
// symbol_error itself, so the test holds whatever the wording is.
TEST(ChordDialog, AnUnreadableSymbolShowsWhyAndAppliesNothing) {
    ChordPage page;
    page.replace_text("Hq9");
    page.h.key(gui::Key::Enter);
    page.frame();
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::Edit>().empty());
    ASSERT_TRUE(page.view.chord_edit);
    const std::optional<std::string> why = chord_dialog::symbol_error("Hq9");
    ASSERT_TRUE(why);
    EXPECT_NE(page.h.find(*why), nullptr);
    // Typing again takes the line away.
    page.focus("velm-chord-symbol");
    page.replace_text("Am7");
    EXPECT_EQ(page.h.find(*why), nullptr);
}

// Blank text passes because an empty label removes the chord, and spaces around a symbol are
// allowed. A slash needs a valid bass note after it: "G/B" passes, "Am7/" and "C/X" do not.
TEST(ChordDialog, SymbolCheckAcceptsChordsAndTheEmptyText) {
    for (const char* ok : {"", "   ", "C", "Am7", "G/B", " F#m7b5 ", "Bbmaj7"}) EXPECT_FALSE(chord_dialog::symbol_error(ok)) << ok;
    for (const char* bad : {"H", "Am7/", "7", "C/X"}) EXPECT_TRUE(chord_dialog::symbol_error(bad)) << bad;
}

TEST(ChordDialog, EscapeDropsTheRequestWithoutACommand) {
    ChordPage page;
    page.replace_text("E7");
    page.h.key(gui::Key::Escape);
    page.frame();
    page.frame();
    EXPECT_FALSE(page.view.chord_edit);
    EXPECT_TRUE(page.pushed<cmd::Edit>().empty());
}

// Tempo is clamped to 24 to 300 and beats to 1 to 16, so 23.5 with 0 beats becomes 24 with 1. The
// unit is never rounded to a near one: anything but 2, 4, 8 or 16 gives no command. NaN gives none
// either, as it has no nearest value in the range.
TEST(ClockDialog, CommandKeepsTempoAndBeatsInRangeAndRefusesOtherUnits) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float bpm;
        std::uint8_t beats, unit;
        std::optional<SetTempoMeter> expected;
    };
    const Case cases[] = {
        {120.0f, 4, 4, SetTempoMeter{4, 4, 120.0f}},
        {24.0f, 1, 2, SetTempoMeter{1, 2, 24.0f}},
        {300.0f, 16, 16, SetTempoMeter{16, 16, 300.0f}},
        {23.5f, 0, 8, SetTempoMeter{1, 8, 24.0f}},
        {300.5f, 17, 8, SetTempoMeter{16, 8, 300.0f}},
        {1e9f, 255, 4, SetTempoMeter{16, 4, 300.0f}},
        {120.0f, 4, 1, std::nullopt},
        {120.0f, 4, 3, std::nullopt},
        {120.0f, 4, 32, std::nullopt},
        {120.0f, 4, 0, std::nullopt},
        {nan, 4, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        const ClockDialog d{true, c.bpm, c.beats, c.unit};
        EXPECT_EQ(clock_dialog::command(d), c.expected) << c.bpm << " " << int(c.beats) << "/" << int(c.unit);
    }
}

// The unit button changes only the dialog's own state; the edit goes out with apply. Starting from
// 3/4 at 96 and pressing 8, the command holds 3/8 with the tempo untouched.
TEST(ClockDialog, UnitButtonsAndApply) {
    DialogPage page;
    page.view.clock_dialog = ClockDialog{true, 96.0f, 3, 4};
    page.settle();
    for (const char* unit : {"2", "4", "8", "16"})
        EXPECT_NE(page.h.find(gui::AccessRole::Button, unit), nullptr) << unit;
    EXPECT_EQ(page.h.find(gui::AccessRole::Button, "32"), nullptr);
    page.click_node("8");
    EXPECT_EQ(page.view.clock_dialog.unit, 8);
    page.click_node(DialogPage::text("action.apply"));
    EXPECT_EQ(page.edits<SetTempoMeter>(), (std::vector{SetTempoMeter{3, 8, 96.0f}}));
    EXPECT_FALSE(page.view.clock_dialog.open);
}

// Each row checks both values, so typing into one field must leave the other at its start of 120
// or 4. Typing 400 as the tempo ends at 300, and 0 beats ends at 1.
TEST(ClockDialog, TypedValuesStayInRange) {
    struct Case {
        const char* field;
        const char* typed;
        float bpm;
        std::uint8_t beats;
    };
    for (const Case c : {Case{"velm-clock-bpm", "400", 300.0f, 4}, Case{"velm-clock-bpm", "10", 24.0f, 4},
                         Case{"velm-clock-bpm", "132.5", 132.5f, 4}, Case{"velm-clock-beats", "40", 120.0f, 16},
                         Case{"velm-clock-beats", "0", 120.0f, 1}, Case{"velm-clock-beats", "7", 120.0f, 7}}) {
        DialogPage page;
        page.view.clock_dialog = ClockDialog{true, 120.0f, 4, 4};
        page.settle();
        page.focus(c.field);
        page.h.key(gui::Key::Enter);  // starts typing into the focused field
        page.frame();
        page.h.key(gui::Key::A, gui::Modifiers::with_ctrl());
        page.h.key(gui::Key::Delete);
        page.h.type(c.typed);
        page.frame();
        // This second Enter finishes the typing; the values are read after the frame that follows.
        page.h.key(gui::Key::Enter);
        page.frame();
        EXPECT_FLOAT_EQ(page.view.clock_dialog.bpm, c.bpm) << c.field << " " << c.typed;
        EXPECT_EQ(page.view.clock_dialog.beats, c.beats) << c.field << " " << c.typed;
    }
}

TEST(ClockDialog, ClosingSendsNothing) {
    DialogPage page;
    page.view.clock_dialog = ClockDialog{true, 96.0f, 3, 4};
    page.settle();
    page.h.key(gui::Key::Escape);
    page.frame();
    page.frame();
    EXPECT_FALSE(page.view.clock_dialog.open);
    EXPECT_TRUE(page.commands.empty());
}

// Opens five dialogs at once to check their stacking and that the callback given to modals::show
// still runs.
TEST(Dialogs, OpenDialogsAreDrawnInTheirOrderThenTheLastSlot) {
    DialogPage page;
    std::vector<std::string> seen;
    // Replaces the slot the fixture filled, so that the test can pass its own last callback.
    page.slots.dialogs = [&](gui::Context& ctx, const ViewContext& vc, Shared shared) {
        modals::show(ctx, vc, shared, [&](gui::Context&, const ViewContext&, Shared) { seen.emplace_back("last"); });
    };
    const Action quit = action::Quit{};
    const StatusLine error = StatusLine::error("error.write", "disk full");
    page.vc.pending = &quit;
    page.vc.status = &error;
    page.view.error_details_open = true;
    page.view.settings_open = true;
    page.view.chord_edit = ChordEditRequest{0, "C"};
    page.view.clock_dialog.open = true;
    // One frame only, since seen is never cleared and later frames can add further entries.
    page.frame();
    EXPECT_EQ(seen, (std::vector<std::string>{"last"}));
    // The tempo dialog, drawn last, is the topmost: Escape closes it alone.
    page.settle();
    page.h.key(gui::Key::Escape);
    page.frame();
    EXPECT_FALSE(page.view.clock_dialog.open);
    EXPECT_TRUE(page.view.chord_edit);
    EXPECT_TRUE(page.view.settings_open);
    EXPECT_TRUE(page.view.error_details_open);
    // The held action still waits for an answer: one Escape must not reach the dialogs underneath.
    EXPECT_TRUE(page.pushed<cmd::CancelPending>().empty());
}

}  // namespace
}  // namespace velmora::app::workspace::test
