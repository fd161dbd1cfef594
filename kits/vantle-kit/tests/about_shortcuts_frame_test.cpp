// Scripted frames over the about dialog and the keyboard-shortcuts dialog.
#include <gtest/gtest.h>

#include "velmora/gui/scroll_area.hpp"

#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::AboutDialog;
using kit::ShortcutsDialog;
using kit_test::use_exact_text;

const kit::dialogs::DialogTexts& english() { return kit::dialogs::texts_for(kit::i18n::Language::English); }

// The rectangle starts at (0, 0), so positions read from nodes can be handed to click and move_to
// as they are.
gui::Rect view(float w, float h) { return gui::Rect::from_min_size({0, 0}, {w, h}); }

// The presented nodes of `role` with `label`, top to bottom.
std::vector<const gui::AccessNode*> nodes(const Harness& h, gui::AccessRole role, std::string_view label) {
    // The pointers refer to nodes in the harness's tree, so callers take what they need, such as a
    // rect's centre, before they run another frame.
    std::vector<const gui::AccessNode*> out;
    for (const gui::AccessNode& n : h.tree().nodes())
        if (n.role == role && n.label == label) out.push_back(&n);
    return out;
}

// The dialog and the recorded decisions live here, outside the frame, so a test can change the
// dialog between frames. The call operator runs once per pass, not once per frame, so a decision
// given in both a discarded pass and the shown one would be recorded twice.
struct AboutScene {
    AboutDialog dialog = [] {
        AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "Practice companion");
        // One value is short and one is too long for its row; the tooltip test depends on this
        // difference.
        d.facts = {{"Engine", "48 kHz", false},
                   {"Device", "A very long output device name (USB audio interface, second of two, 24-bit, 48 kHz) that cannot fit in one row", false}};
        d.path_entry = kit::AboutPath{"Data", "/home/user/Music"};
        d.show_notices = d.show_shortcuts = true;
        return d;
    }();
    bool discard_first = false;
    std::vector<int> decisions;
    void operator()(gui::Context& ctx) {
        // Asking in pass 0 makes the frame run a second pass over the same input, which is how the
        // tests check that a decision survives a discarded pass without being doubled.
        if (discard_first && ctx.pass_index() == 0) ctx.request_discard("measure");
        const kit::AboutDecision d = dialog.ui(ctx);
        // Zero means that nothing was decided in this pass.
        if (d != 0) decisions.push_back(d);
    }
};

// Text metrics and viewport are set before the first frame, because the positions the tests click
// come from that layout. The three frames present the dialog before any input is sent.
struct AboutHarness {
    Harness h;
    AboutScene s;
    explicit AboutHarness(float width = 600.0f) {
        use_exact_text(h.ctx());
        h.viewport({.content_rect = view(900, 700)});
        s.dialog = AboutDialog::width(s.dialog, width);
        h.frames(3, std::ref(s));
    }
    gui::Vec2 centre(gui::AccessRole role, std::string_view label) {
        const gui::AccessNode* n = h.find(role, label);
        // A function that returns a value cannot use ASSERT_NE, so a missing node is reported here
        // and a default position is returned instead of dereferencing null.
        EXPECT_NE(n, nullptr) << label;
        return n ? n->rect.center() : gui::Vec2{};
    }
};

// Escape alone gives 1. When a button is clicked in the same frame, the button's own decision (2
// to 5) wins and the 1 from Escape is not delivered as well.
TEST(AboutFrames, DecisionPriorityInOneFrameIsDeliveredOnce) {
    struct Case {
        const char* clicked;  // a button clicked together with Escape, or none
        bool discard_first;
        int want;
    };
    for (const Case c : {Case{nullptr, false, 1}, Case{"Notices", false, 2}, Case{"Shortcuts", false, 3},
                         Case{"Open Folder", false, 4}, Case{"Copy Info", false, 5}, Case{nullptr, true, 1},
                         Case{"Notices", true, 2}, Case{"Copy Info", true, 5}}) {
        AboutHarness a;
        a.s.discard_first = c.discard_first;
        // The click is queued without running a frame, so it reaches the dialog together with the
        // Escape queued on the next line.
        if (c.clicked) a.h.click(a.centre(gui::AccessRole::Button, c.clicked));
        a.h.key(gui::Key::Escape).frame(std::ref(a.s));
        // Two more frames without input would expose a decision that is delivered again later.
        a.h.frames(2, std::ref(a.s));
        // Comparing with a one-element list checks the value and the count together: {2, 1} or {2,
        // 2} would fail for Notices.
        EXPECT_EQ(a.s.decisions, std::vector<int>{c.want}) << (c.clicked ? c.clicked : "Escape") << c.discard_first;
    }
}

// The success-coloured outline around the copy button, when one is painted.
std::optional<gui::RectShape> copy_ring(Harness& h) {
    const gui::Color32 success = vantle::theme::current_for_ctx(h.ctx()).success;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kModal)) {
        const auto* r = std::get_if<gui::RectShape>(&s->shape);
        // The ring is recognised by having no fill, a 1.5 stroke and the success colour. Its alpha
        // changes while it fades, so the success colour is rebuilt with the candidate's own alpha
        // before comparing. A stroke with alpha 0 counts as no ring.
        if (r && r->fill.a == 0 && r->stroke.width == 1.5f && r->stroke.colour.a != 0 &&
            r->stroke.colour == vantle::theme::with_alpha(success, r->stroke.colour.a)) {
            return *r;
        }
    }
    return std::nullopt;
}

TEST(AboutFrames, CopyShowsCopiedFor1_8SecondsWithAFadingRingAndWritesTheClipboardOnce) {
    AboutHarness a;
    // The rect is copied before the click, since the button is no longer found under this label
    // once it reads "Copied".
    const gui::Rect idle = a.h.find(gui::AccessRole::Button, "Copy Info")->rect;
    a.h.click(idle.center()).frame(std::ref(a.s));
    EXPECT_EQ(a.s.decisions, std::vector<int>{5});
    EXPECT_EQ(a.h.sinks().clipboard_writes,
              std::vector<std::string>{kit::dialogs::copy_info_text(a.s.dialog, english())});
    struct Step {
        double at;
        bool copied;
        bool ring;
    };
    // The times in the table count from the click, so each round steps by the difference: 0.1,
    // then 0.3, 0.1, 1.25 and 0.1 seconds.
    double elapsed = 0.0;
    // The steps lie on both sides of the two limits: 0.4 and 0.5 around the ring's end at 0.46,
    // and 1.75 and 1.85 around the label's return at 1.8.
    for (const Step st : {Step{0.1, true, true}, Step{0.4, true, true}, Step{0.5, true, false},
                          Step{1.75, true, false}, Step{1.85, false, false}}) {
        a.h.step(st.at - elapsed).frame(std::ref(a.s));
        elapsed = st.at;
        const gui::AccessNode* copied = a.h.find(gui::AccessRole::Button, "Copied");
        EXPECT_EQ(copied != nullptr, st.copied) << st.at;
        if (copied) {
            EXPECT_TRUE(copied->has(gui::access_state::kSelected));
        }
        const std::optional<gui::RectShape> ring = copy_ring(a.h);
        EXPECT_EQ(ring.has_value(), st.ring) << st.at;
        if (ring && copied) {
            // Grows by 10 m and fades from alpha 140, m = 1 − (1 − t / 0.46)².
            const double m = 1.0 - (1.0 - st.at / 0.46) * (1.0 - st.at / 0.46);
            // At 0.1 s, m is 1 − 0.783² = 0.388, so the ring stands 3.88 points outside the button
            // and its alpha is about 86. At 0.4 s, m is 0.983, which gives 9.83 points and an
            // alpha near 2.
            EXPECT_NEAR(copied->rect.min.x - ring->rect.min.x, 10.0 * m, 1e-3) << st.at;
            // Alpha is stored as a whole number, so rounding alone can put it half a step away
            // from the formula.
            EXPECT_NEAR(ring->stroke.colour.a, (1.0 - m) * 140.0, 0.51) << st.at;
        }
    }
    EXPECT_NE(a.h.find(gui::AccessRole::Button, "Copy Info"), nullptr);
    EXPECT_EQ(a.h.sinks().clipboard_writes.size(), 1u);
    EXPECT_EQ(a.s.decisions.size(), 1u);
}

// Focus is tied to the widget's id, so this holds as long as the id does not depend on the label.
// If it did, the swap to "Copied" would leave the focus on a widget that no longer exists.
TEST(AboutFrames, KeyboardFocusStaysOnTheCopyButtonAsItsLabelChanges) {
    AboutHarness a;
    gui::interaction(a.h.ctx()).request_focus(a.h.find(gui::AccessRole::Button, "Copy Info")->id);
    a.h.frame(std::ref(a.s));
    a.h.key(gui::Key::Enter).frame(std::ref(a.s));
    EXPECT_EQ(a.s.decisions, std::vector<int>{5});
    a.h.frames(2, std::ref(a.s));
    ASSERT_NE(a.h.find(gui::AccessRole::Button, "Copied"), nullptr);
    EXPECT_TRUE(a.h.find(gui::AccessRole::Button, "Copied")->has(gui::access_state::kFocused));
    // 1.9 seconds goes past the 1.8 for which "Copied" is shown, so the first label is back.
    a.h.step(1.9).frames(2, std::ref(a.s));
    ASSERT_NE(a.h.find(gui::AccessRole::Button, "Copy Info"), nullptr);
    EXPECT_TRUE(a.h.find(gui::AccessRole::Button, "Copy Info")->has(gui::access_state::kFocused));
    EXPECT_EQ(a.s.decisions.size(), 1u);
}

TEST(AboutFrames, ReducedMotionKeepsTheLabelButDropsTheRing) {
    AboutHarness a;
    vantle::Theme calm = vantle::Theme::light_palette();
    calm.reduce_motion = true;
    // The theme is applied in a frame of its own that does not draw the dialog. Two dialog frames
    // follow, so the button's position is read from a layout made under the new theme.
    a.h.frame([&](gui::Context& ctx) { vantle::theme::apply(calm, ctx); });
    a.h.frames(2, std::ref(a.s));
    a.h.click(a.centre(gui::AccessRole::Button, "Copy Info")).frame(std::ref(a.s));
    a.h.step(0.1).frame(std::ref(a.s));
    EXPECT_NE(a.h.find(gui::AccessRole::Button, "Copied"), nullptr);
    EXPECT_FALSE(copy_ring(a.h));
}

TEST(AboutFrames, AShortenedFactShowsItsWholeValueAsATooltip) {
    AboutHarness a;
    for (const kit::AboutFact& f : a.s.dialog.facts) {
        const std::vector<const gui::AccessNode*> row = nodes(a.h, gui::AccessRole::Label, f.label);
        // Asserted rather than expected, because row[0] is read next.
        ASSERT_EQ(row.size(), 1u);
        a.h.move_to(row[0]->rect.center()).frame(std::ref(a.s));
        // The pointer rests on the row for a further 0.6 seconds before the tooltip is looked for.
        a.h.step(0.6).frame(std::ref(a.s));
        const bool shortened = f.label == std::string_view("Device");
        // The comparison works both ways: the long "Device" value must have a tooltip and the
        // short "Engine" value must not.
        EXPECT_EQ(a.h.find(gui::AccessRole::Tooltip, f.value) != nullptr, shortened) << f.label;
    }
}

TEST(AboutFrames, ThePathRowShortensTheHomeFolderAndCopyInfoKeepsItWhole) {
    const char* home = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    // Afterwards the pointer serves just to tell a variable that was unset from one that was
    // empty.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/home/user", 1);
    // Built after HOME is set, since the constructor already runs the frames that shorten the
    // path.
    AboutHarness a;
    const gui::AccessNode* path = a.h.find(gui::AccessRole::Label, "~/Music");
    ASSERT_NE(path, nullptr);
    // The node's label is the shortened form, while its value keeps the full path for assistive
    // tools.
    EXPECT_EQ(path->value, "/home/user/Music");
    a.h.click(a.centre(gui::AccessRole::Button, "Copy Info")).frame(std::ref(a.s));
    ASSERT_EQ(a.h.sinks().clipboard_writes.size(), 1u);
    // The leading line break and ends_with together require the path to be the last line of the
    // copied text, on a line of its own.
    EXPECT_TRUE(a.h.sinks().clipboard_writes[0].ends_with("\nData: /home/user/Music"));
    if (home) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(AboutFrames, LinksOpenTheirAddressesAndFactsSectionOnlyWithFacts) {
    AboutHarness a;
    a.h.click(a.centre(gui::AccessRole::Link, "Privacy Policy")).frame(std::ref(a.s));
    EXPECT_EQ(a.h.sinks().opened_urls, std::vector<std::string>{std::string(kit::dialogs::kPrivacyAddress)});
    // Following a link opens an address but is not a decision, so the caller hears nothing.
    EXPECT_TRUE(a.s.decisions.empty());
    a.s.dialog.facts.clear();
    a.s.dialog.path_entry.reset();
    a.h.frames(2, std::ref(a.s));
    EXPECT_EQ(a.h.find(gui::AccessRole::Button, "Open Folder"), nullptr);
    EXPECT_TRUE(nodes(a.h, gui::AccessRole::Label, "Engine").empty());
}

// The dialog's ui returns true when it wants to close. The scene then stops calling it, as an
// application would, and counts the request; setting open again shows the same dialog object once
// more.
struct ShortcutsScene {
    ShortcutsDialog dialog = [] {
        ShortcutsDialog d;
        d.id = gui::WidgetId::from_key("shortcuts");
        // "Cmd+Z" is stored on purpose in a form that differs from the expected "Ctrl+Z", so the
        // tests can see the keys being normalised.
        d.categories = {{"Transport", 104, {{"Space", "Play or pause"}, {"Ctrl+M", "Metronome"}}},
                        {"Editing", 77, {{"Cmd+Z", "Undo"}, {"Ctrl+Shift+Z / Ctrl+Y", "Redo"}}}};
        return d;
    }();
    bool open = true;
    int closes = 0;
    void operator()(gui::Context& ctx) {
        if (open && dialog.ui(ctx)) {
            open = false;
            ++closes;
        }
    }
};

struct ShortcutsHarness {
    Harness h;
    ShortcutsScene s;
    ShortcutsHarness() {
        use_exact_text(h.ctx());
        h.viewport({.content_rect = view(900, 700)});
        h.frames(3, std::ref(s));
    }
    // Returns the first text input in the tree, or null when there is none.
    const gui::AccessNode* field() const {
        for (const gui::AccessNode& n : h.tree().nodes())
            if (n.role == gui::AccessRole::TextInput) return &n;
        return nullptr;
    }
    // The click has a frame of its own so that the field holds the focus before the text arrives.
    // The last frame lets the list be presented with the new query applied.
    void type_query(std::string_view text) {
        ASSERT_NE(field(), nullptr);
        h.click(field()->rect.center()).frame(std::ref(s));
        h.type(text).frame(std::ref(s));
        h.frame(std::ref(s));
    }
    // The listed rows as label → shown key text.
    std::vector<std::pair<std::string, std::string>> rows() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const gui::AccessNode& n : h.tree().nodes())
            if (n.role == gui::AccessRole::ListItem) out.emplace_back(n.label, n.value);
        return out;
    }
};

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(ShortcutsFrames, TheListShowsNormalisedKeysAndTheSearchNarrowsIt) {
    ShortcutsHarness a;
    EXPECT_EQ(a.rows(), (Rows{{"Play or pause", "Space"},
                              {"Metronome", "Ctrl+M"},
                              {"Undo", "Ctrl+Z"},
                              {"Redo", "Ctrl+Shift+Z / Ctrl+Y"}}));
    // The lower-case query matches "Ctrl" whatever the case, and it matches the shown form: the
    // row stored as "Cmd+Z" stays in the list. "Play or pause" with "Space" drops out.
    a.type_query("ctrl");
    EXPECT_EQ(a.rows(), (Rows{{"Metronome", "Ctrl+M"}, {"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z / Ctrl+Y"}}));
    // The category narrows the list on top of the query, so "Metronome" goes although it still
    // matches "ctrl".
    a.h.click(a.h.find(gui::AccessRole::Button, "Editing")->rect.center()).frame(std::ref(a.s));
    a.h.frame(std::ref(a.s));
    EXPECT_EQ(a.rows(), (Rows{{"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z / Ctrl+Y"}}));
    EXPECT_TRUE(a.h.find(gui::AccessRole::Button, "Editing")->has(gui::access_state::kSelected));
}

TEST(ShortcutsFrames, TheHeaderCloseButtonSitsBesideTheTitlesAndCloses) {
    ShortcutsHarness a;
    const gui::AccessNode* close = a.h.find(gui::AccessRole::Button, "Close");
    const gui::AccessNode* title = a.h.find(gui::AccessRole::Label, "Keyboard Shortcuts");
    ASSERT_TRUE(close && title && a.field());
    // The button ends above the search field and starts above the title's lower edge, which places
    // it in the header and not in a row below.
    EXPECT_LT(close->rect.max.y, a.field()->rect.min.y);
    EXPECT_LT(close->rect.min.y, title->rect.max.y);
    a.h.click(close->rect.center()).frame(std::ref(a.s));
    EXPECT_EQ(a.s.closes, 1);
}

// A list longer than its 350-point window pages with Page Down, End and Home while nothing has
// the focus; once the search field has it, the keys are the field's.
TEST(ShortcutsFrames, PagingKeysScrollALongList) {
    ShortcutsHarness a;
    // Static storage keeps the strings alive for longer than the dialog, whichever way its rows
    // hold their text.
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 30; ++i) out.push_back("Row " + std::to_string(i));
        return out;
    }();
    a.s.dialog.categories[0].rows.clear();
    for (const std::string& label : labels) a.s.dialog.categories[0].rows.push_back({"Ctrl+K", label});
    a.h.frames(3, std::ref(a.s));
    // The scroll state is looked up in the context's memory by this derived id, so the key must
    // match the one the dialog uses for its list.
    const gui::WidgetId list = a.s.dialog.id.with("dk-sc-list");
    const auto offset = [&] { return a.h.ctx().memory().get_or_default<gui::ScrollState>(list).offset.y; };
    const gui::ScrollState start = a.h.ctx().memory().get_or_default<gui::ScrollState>(list);
    // The list must overflow by more than 100 points, or the paging keys would have nothing to
    // scroll.
    ASSERT_GT(start.content_size.y, start.viewport_size.y + 100.0f);
    const auto press = [&](gui::Key key) {
        a.h.key(key).frame(std::ref(a.s));
        a.h.frame(std::ref(a.s));
        return offset();
    };
    // Page Down moves by nine tenths of the window, so a 350-point window scrolls by 315 and keeps
    // some rows in sight.
    EXPECT_NEAR(press(gui::Key::PageDown), start.viewport_size.y * 0.9f, 1.0f);
    EXPECT_NEAR(press(gui::Key::End), start.content_size.y - start.viewport_size.y, 1.0f);
    EXPECT_EQ(press(gui::Key::Home), 0.0f);
    a.h.click(a.field()->rect.center()).frame(std::ref(a.s));
    // Home left the offset at 0. With the focus in the search field, End must not move the list,
    // so it stays there.
    EXPECT_EQ(press(gui::Key::End), 0.0f);
}

TEST(ShortcutsFrames, ChipsOnlyWithMoreThanOneCategory) {
    ShortcutsHarness a;
    EXPECT_NE(a.h.find(gui::AccessRole::Button, "Transport"), nullptr);
    // Keeps "Transport" with its two rows; with a single category there is nothing to choose
    // between.
    a.s.dialog.categories.resize(1);
    a.h.frames(2, std::ref(a.s));
    EXPECT_EQ(a.h.find(gui::AccessRole::Button, "Transport"), nullptr);
    EXPECT_EQ(a.rows().size(), 2u);
}

TEST(ShortcutsFrames, NoMatchNamesAQueryHoldingThePlaceholderAndClearBringsTheListBack) {
    ShortcutsHarness a;
    // The typed text contains the message's own placeholder. It must appear as typed, which would
    // fail if the inserted query were searched for the placeholder again.
    a.type_query("x{query}y");
    EXPECT_TRUE(a.rows().empty());
    EXPECT_NE(a.h.find(gui::AccessRole::Label, "No shortcuts match \u201cx{query}y\u201d."), nullptr);
    // The empty state's own "Clear" is the lowest one.
    const std::vector<const gui::AccessNode*> clear = nodes(a.h, gui::AccessRole::Button, "Clear");
    ASSERT_FALSE(clear.empty());
    a.h.click(clear.back()->rect.center()).frame(std::ref(a.s));
    a.h.frame(std::ref(a.s));
    EXPECT_EQ(a.rows().size(), 4u);
    EXPECT_EQ(a.field()->value, "");
}

TEST(ShortcutsFrames, CloseThenReopenStartsWithAnEmptySearchAndNoCategory) {
    ShortcutsHarness a;
    a.type_query("undo");
    a.h.click(a.h.find(gui::AccessRole::Button, "Editing")->rect.center()).frame(std::ref(a.s));
    a.h.frame(std::ref(a.s));
    EXPECT_EQ(a.rows(), (Rows{{"Undo", "Ctrl+Z"}}));
    // A click on the backdrop closes it.
    a.h.click({5.0f, 5.0f}).frame(std::ref(a.s));
    a.h.frames(2, std::ref(a.s));
    EXPECT_EQ(a.s.closes, 1);
    a.s.open = true;
    // The same dialog object is shown again, so an empty field and an unselected chip prove that
    // the query and category did not outlive the closing.
    a.h.frames(3, std::ref(a.s));
    EXPECT_EQ(a.field()->value, "");
    EXPECT_FALSE(a.h.find(gui::AccessRole::Button, "Editing")->has(gui::access_state::kSelected));
    EXPECT_EQ(a.rows().size(), 4u);
}

TEST(ShortcutKeyCaps, PaintedWidthMatchesTheMeasuredWidth) {
    Harness h;
    use_exact_text(h.ctx());
    h.frame([](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("caps"), view(400, 100));
        const vantle::Theme t = vantle::Theme::light_palette();
        // "+" is both the separator and a possible key, so "Ctrl++" and a lone "+" test the
        // splitting; the empty string tests that painting and measuring agree on no keys at all.
        for (const std::string_view keys : {"Ctrl+Shift+Z / Ctrl+Y", "Ctrl++", "+", "", "Space"}) {
            const float painted =
                ShortcutsDialog::paint_key_caps(ui.painter(), gui::fonts(ctx), t, keys, 10.0f, 50.0f, 0.5f);
            EXPECT_FLOAT_EQ(painted, ShortcutsDialog::caps_width(gui::fonts(ctx), keys)) << keys;
        }
    });
}

}  // namespace
