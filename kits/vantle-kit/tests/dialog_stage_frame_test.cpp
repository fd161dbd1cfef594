// Scripted frames over the start-up and about stage: the frame header with its version
// pill, the description line, the start-up footer, the about card, its footer in both
// layouts, the copied info and the strong texts that keep their face.
// Kept as restatements: the stage's sizes and gaps are its given layout, written out here apart
// from the code; the texts' own fit is read from the laid-out labels beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::AboutDialog;
using kit::DialogFrame;
using kit::StartupDialog;
using kit_test::text_in;
using kit_test::use_exact_text;
using kit_test::use_exact_text_with_wide_emphasis;
namespace th = vantle::theme;

// The fixed-advance face: a character is half its size wide, a line 1.2 × its size high.
float width_of(std::string_view text, float size) {
    std::size_t scalars = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
    return static_cast<float>(scalars) * 0.5f * size;
}
float line_of(float size) { return 1.2f * size; }

gui::Rect view(float w, float h) { return gui::Rect::from_min_size({0, 0}, {w, h}); }

const kit::dialogs::DialogTexts& english() { return kit::dialogs::texts_for(kit::i18n::Language::English); }

const gui::AccessNode* node(const Harness& h, gui::AccessRole role, std::string_view label) {
    return h.tree().find(role, label);
}

struct FrameScene {
    DialogFrame frame;
    void operator()(gui::Context& ctx) {
        gui::Ui root(ctx, gui::WidgetId::from_key("root"), view(800, 600));
        gui::Ui region = root.child_in_rect("frame", gui::Rect::from_min_size({10, 10}, {500, 500}), gui::Layout::top_down());
        frame.show(region, th::current_for_ctx(ctx), {115, 1});
    }
};

TEST(DialogFrameHeader, TitleAt19_5WithTheVersionPillSubtitleAt12_5AndTheDescriptionAt12) {
    Harness h;
    use_exact_text_with_wide_emphasis(h.ctx());
    FrameScene s;
    s.frame.id = gui::WidgetId::from_key("frame");
    s.frame.title = "Velmora";
    s.frame.version = "0.1.0";
    s.frame.subtitle = "Play and write";
    s.frame.description = "Drop a file anywhere";
    h.frames(2, std::ref(s));
    const vantle::Theme t = th::current_for_ctx(h.ctx());

    const gui::AccessNode* title = node(h, gui::AccessRole::Label, "Velmora");
    const gui::AccessNode* pill = node(h, gui::AccessRole::Label, "v0.1.0");
    const gui::AccessNode* subtitle = node(h, gui::AccessRole::Label, "Play and write");
    const gui::AccessNode* description = node(h, gui::AccessRole::Label, "Drop a file anywhere");
    ASSERT_TRUE(title && pill && subtitle && description);
    // The column starts after the 50-point tile and 14 of spacing; the title is 19.5 points
    // in the regular face.
    EXPECT_FLOAT_EQ(title->rect.min.x, 10.0f + 50.0f + 14.0f);
    EXPECT_FLOAT_EQ(title->rect.width(), width_of("Velmora", 19.5f));
    EXPECT_FLOAT_EQ(title->rect.height(), line_of(19.5f));
    // The pill: 11-point text + 16, 22 high, 8 after the title on the title's row.
    EXPECT_FLOAT_EQ(pill->rect.width(), width_of("v0.1.0", 11.0f) + 16.0f);
    EXPECT_FLOAT_EQ(pill->rect.height(), 22.0f);
    EXPECT_FLOAT_EQ(pill->rect.min.x, title->rect.max.x + 8.0f);
    EXPECT_FLOAT_EQ(pill->rect.min.y, title->rect.min.y);
    // The subtitle 4 below the title row, at 12.5.
    EXPECT_FLOAT_EQ(subtitle->rect.height(), line_of(12.5f));
    EXPECT_FLOAT_EQ(subtitle->rect.min.x, title->rect.min.x);
    EXPECT_FLOAT_EQ(subtitle->rect.min.y, title->rect.max.y + 4.0f);
    // The description: a 12-point label under the header, not a heading.
    EXPECT_FLOAT_EQ(description->rect.height(), line_of(12.0f));
    EXPECT_FLOAT_EQ(description->rect.width(), width_of("Drop a file anywhere", 12.0f));
    EXPECT_FLOAT_EQ(description->rect.min.x, 10.0f);
    EXPECT_GE(description->rect.min.y, 10.0f + 50.0f + 10.0f);

    const auto colour = [&](const gui::AccessNode* n) {
        const auto painted = text_in(h, gui::layer_order::kMiddle, n->rect);
        EXPECT_TRUE(painted) << n->label;
        return painted ? painted->colour : gui::Color32{};
    };
    EXPECT_EQ(colour(title), t.text);
    EXPECT_EQ(colour(subtitle), t.muted_text);
    EXPECT_EQ(colour(description), t.muted_text);
}

TEST(DialogFrameHeader, WithoutAVersionThereIsNoPill) {
    Harness h;
    use_exact_text(h.ctx());
    FrameScene s;
    s.frame.id = gui::WidgetId::from_key("frame");
    s.frame.title = "Velmora";
    h.frames(2, std::ref(s));
    for (const gui::AccessNode& n : h.tree().nodes()) EXPECT_FALSE(n.label.starts_with("v")) << n.label;
}

struct StartupScene {
    StartupDialog dialog = [] {
        StartupDialog d;
        d.id = gui::WidgetId::from_key("velm-start");
        d.title = "Velmora";
        d.subtitle = "Play, record and write";
        d.version_text = "0.1.0";
        d.hint_text = "Drop a file anywhere";
        d.actions = {{std::nullopt, "song", "Open Song", 57, true}, {std::nullopt, "project", "Open Project", 51, false}};
        d.demo = kit::StartupDemo{};
        return d;
    }();
    void operator()(gui::Context& ctx) { dialog.ui(ctx); }
};

TEST(StartupFooter, StartIsAMediumGhostAtTheRightEdgeAndTheDemoAMediumSecondaryWithIcon104) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = view(900, 700)});
    StartupScene s;
    h.frames(3, std::ref(s));
    const gui::AccessNode* start = node(h, gui::AccessRole::Button, "Start Blank");
    const gui::AccessNode* demo = node(h, gui::AccessRole::Button, "Try Demo");
    ASSERT_TRUE(start && demo);
    // Size 2: 28 high, padding 12, label 13; the demo's leading icon takes 16 + 6.5 and
    // its left padding becomes 10.
    EXPECT_FLOAT_EQ(start->rect.height(), 28.0f);
    EXPECT_FLOAT_EQ(start->rect.width(), 12.0f + width_of("Start Blank", 13.0f) + 12.0f);
    EXPECT_FLOAT_EQ(demo->rect.height(), 28.0f);
    EXPECT_FLOAT_EQ(demo->rect.width(), 10.0f + 16.0f + 6.5f + width_of("Try Demo", 13.0f) + 12.0f);
    // The start button at the right end of the footer (sheet 588 wide centred in 900, band
    // margin 22), the demo 8 to its left.
    EXPECT_FLOAT_EQ(start->rect.max.x, (900.0f + 588.0f) / 2.0f - 22.0f);
    EXPECT_FLOAT_EQ(demo->rect.max.x + 8.0f, start->rect.min.x);

    const vantle::Theme t = th::current_for_ctx(h.ctx());
    bool start_filled = false, demo_filled = false;
    for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kModal, gui::ShapeKind::rect)) {
        const auto& r = std::get<gui::RectShape>(c->shape);
        if (r.fill.a == 0) continue;
        if (r.rect == start->rect) start_filled = true;
        if (r.rect == demo->rect) demo_filled = demo_filled || r.fill == th::mix(t.panel_surface, t.subtle_fill, 0.35f);
    }
    EXPECT_FALSE(start_filled);  // a ghost is transparent until hovered
    EXPECT_TRUE(demo_filled);
    // The version shows in the header's pill, once.
    EXPECT_NE(node(h, gui::AccessRole::Label, "v0.1.0"), nullptr);
    EXPECT_EQ(node(h, gui::AccessRole::Label, "0.1.0"), nullptr);
}

struct AboutScene {
    AboutDialog dialog = [] {
        AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "Practice companion");
        d = AboutDialog::set_text(d, "Made for practice");
        d.show_notices = d.show_shortcuts = true;
        return d;
    }();
    void operator()(gui::Context& ctx) { dialog.ui(ctx); }
};

struct AboutHarness {
    Harness h;
    AboutScene s;
    explicit AboutHarness(float width, bool wide_emphasis = false) {
        if (wide_emphasis) {
            use_exact_text_with_wide_emphasis(h.ctx());
        } else {
            use_exact_text(h.ctx());
        }
        h.viewport({.content_rect = view(900, 700)});
        s.dialog = AboutDialog::width(s.dialog, width);
        h.frames(3, std::ref(s));
    }
    const gui::AccessNode* find(gui::AccessRole role, std::string_view label) const { return node(h, role, label); }
};

TEST(AboutCard, NameVersionRowSubtitleAndNote) {
    AboutHarness a(600, true);
    const vantle::Theme t = th::current_for_ctx(a.h.ctx());
    const std::string line = std::string(english().build_description) + " · " + std::string(kit::dialogs::platform_text());
    const gui::AccessNode* name = a.find(gui::AccessRole::Label, "Velmora");
    const gui::AccessNode* pill = a.find(gui::AccessRole::Label, "v0.1.0");
    const gui::AccessNode* build = a.find(gui::AccessRole::Label, line);
    const gui::AccessNode* subtitle = a.find(gui::AccessRole::Label, "Practice companion");
    const gui::AccessNode* note = a.find(gui::AccessRole::Label, "Made for practice");
    ASSERT_TRUE(name && pill && build && subtitle && note);

    // The name: 22 points in the regular face.
    EXPECT_FLOAT_EQ(name->rect.width(), width_of("Velmora", 22.0f));
    EXPECT_FLOAT_EQ(name->rect.height(), line_of(22.0f));
    // The version row: pill max(a + 16, 28), 8, the build line at 11.5; centred in the
    // body (600 − 44 wide from 150 + 22) by a gap rounded to 1/32 point.
    const float pill_w = std::max(width_of("v0.1.0", 11.0f) + 16.0f, 28.0f);
    const float b = width_of(line, 11.5f);
    EXPECT_FLOAT_EQ(pill->rect.width(), pill_w);
    EXPECT_NEAR(build->rect.height(), line_of(11.5f), 1e-3f);
    EXPECT_FLOAT_EQ(build->rect.min.x, pill->rect.max.x + 8.0f);
    const float lead = std::round(std::max(0.0f, (556.0f - (pill_w + 8.0f + b)) * 0.5f) * 32.0f) / 32.0f;
    EXPECT_FLOAT_EQ(pill->rect.min.x, 172.0f + lead);
    EXPECT_FLOAT_EQ(AboutDialog::version_row_lead(556.0f, pill_w, b), lead);
    EXPECT_EQ(AboutDialog::version_row_lead(100.0f, 28.0f, 200.0f), 0.0f);
    EXPECT_EQ(AboutDialog::version_row_lead(101.0f, 28.0f, 20.0f), 22.5f);
    EXPECT_EQ(AboutDialog::version_row_lead(100.1f, 28.0f, 20.0f), 22.0625f);  // 22.05 to 1/32
    // Subtitle at 12.5 in the secondary colour; the note at 12, the primary colour moved
    // 22 % toward the secondary.
    EXPECT_NEAR(subtitle->rect.height(), line_of(12.5f), 1e-3f);
    EXPECT_NEAR(note->rect.height(), line_of(12.0f), 1e-3f);
    const auto colour = [&](const gui::AccessNode* n) {
        const auto painted = text_in(a.h, gui::layer_order::kModal, n->rect);
        EXPECT_TRUE(painted) << n->label;
        return painted ? painted->colour : gui::Color32{};
    };
    EXPECT_EQ(colour(name), t.text);
    EXPECT_EQ(colour(build), t.muted_text);
    EXPECT_EQ(colour(subtitle), t.muted_text);
    EXPECT_EQ(AboutDialog::note_colour(t), th::mix(t.text, t.muted_text, 0.22f));
    EXPECT_EQ(colour(note), th::mix(t.text, t.muted_text, 0.22f));
}

TEST(AboutFooter, BothLayoutsShowShortcutsLeftOfNoticesAndTheStackPutsThemAboveTheLinks) {
    for (const float width : {320.0f, 700.0f}) {
        AboutHarness a(width);
        const gui::AccessNode* privacy = a.find(gui::AccessRole::Link, "Privacy Policy");
        const gui::AccessNode* notices = a.find(gui::AccessRole::Button, "Notices");
        const gui::AccessNode* shortcuts = a.find(gui::AccessRole::Button, "Shortcuts");
        ASSERT_TRUE(privacy && notices && shortcuts) << width;
        const bool stacked = a.s.dialog.footer_is_column(gui::fonts(a.h.ctx()), english(), width - 44.0f);
        EXPECT_EQ(stacked, width < 400.0f) << width;
        EXPECT_FLOAT_EQ(notices->rect.min.x - shortcuts->rect.max.x, 6.0f) << width;
        EXPECT_FLOAT_EQ(notices->rect.min.y, shortcuts->rect.min.y) << width;
        if (stacked) {
            // Buttons first, from the left; the links 6 below them.
            EXPECT_FLOAT_EQ(shortcuts->rect.min.x, (900.0f - width) / 2.0f + 22.0f);
            EXPECT_GE(privacy->rect.min.y, shortcuts->rect.max.y + 6.0f) << width;
        } else {
            EXPECT_FLOAT_EQ(notices->rect.max.x, (900.0f + width) / 2.0f - 22.0f);
            // One row, the links centred on it like the buttons.
            EXPECT_NEAR(privacy->rect.center().y, notices->rect.center().y, 0.5f) << width;
        }
    }
}

TEST(AboutFooter, WithoutAProductPageTheWebsiteLinkOpensTheMakersHomePage) {
    AboutHarness a(600);
    a.s.dialog.website_address = "";
    a.h.frames(2, std::ref(a.s));
    const gui::AccessNode* web = a.find(gui::AccessRole::Link, "Website");
    ASSERT_NE(web, nullptr);
    a.h.click(web->rect.center()).frame(std::ref(a.s));
    EXPECT_EQ(a.h.sinks().opened_urls, std::vector<std::string>{std::string(kit::dialogs::kMakerHomeAddress)});
    // With neither address the link is left out; the notice, one "·" and the privacy link stay.
    a.s.dialog.maker_home_address = "";
    a.h.frames(2, std::ref(a.s));
    EXPECT_EQ(a.find(gui::AccessRole::Link, "Website"), nullptr);
    EXPECT_NE(a.find(gui::AccessRole::Link, "Privacy Policy"), nullptr);
    int dots = 0;
    for (const gui::AccessNode& n : a.h.tree().nodes()) dots += n.label == "·";
    EXPECT_EQ(dots, 1);
}

TEST(AboutCopyInfo, TheEditionLineFollowsTheProductLineOnlyWhenSet) {
    AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "");
    const std::string tail = "Build: " + std::string(english().build_description) + "\nPlatform: " +
                             std::string(kit::dialogs::platform_text());
    EXPECT_EQ(kit::dialogs::copy_info_text(d, english()), "Velmora v0.1.0\n" + tail);
    d = AboutDialog::set_tag(d, "Studio");
    EXPECT_EQ(kit::dialogs::copy_info_text(d, english()), "Velmora v0.1.0\nEdition: Studio\n" + tail);
}

// Strong text picks its colour only: the callout's title, the shortcuts heading and the
// about name are drawn in the regular face (the wide emphasis face would double them).
TEST(StrongText, KeepsTheRegularFaceInTheCalloutTheShortcutsHeadingAndTheAboutName) {
    {
        Harness h;
        use_exact_text_with_wide_emphasis(h.ctx());
        h.frames(2, [](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), view(600, 300));
            kit::Callout c = kit::Callout::create("note", "Saved");
            c.tone = 2;
            c.show(ui);
        });
        const gui::AccessNode* title = node(h, gui::AccessRole::Label, "Saved");
        ASSERT_NE(title, nullptr);
        EXPECT_FLOAT_EQ(title->rect.width(), width_of("Saved", 13.0f));
    }
    {
        Harness h;
        use_exact_text_with_wide_emphasis(h.ctx());
        h.viewport({.content_rect = view(900, 700)});
        kit::ShortcutsDialog d;
        d.id = gui::WidgetId::from_key("shortcuts");
        d.categories = {{"Transport", 104, {{"Space", "Play"}}}, {"Editing", 77, {{"Ctrl+Z", "Undo"}}}};
        h.frames(3, [&](gui::Context& ctx) { d.ui(ctx); });
        // The heading's title is painted, not labelled: find its text by its colour and row.
        const vantle::Theme t = th::current_for_ctx(h.ctx());
        bool found = false;
        for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kModal, gui::ShapeKind::text)) {
            const auto& text = std::get<gui::TextShape>(c->shape);
            if (!text.glyphs || text.glyphs->quads.size() != std::string_view("Transport").size()) continue;
            if (text.glyphs->quads.front().colour != t.muted_text) continue;
            // Nine glyphs, each advancing half of 11.5 points.
            const auto& q = text.glyphs->quads;
            EXPECT_FLOAT_EQ(q.back().rect.min.x - q.front().rect.min.x, 8.0f * 0.5f * 11.5f);
            found = true;
        }
        EXPECT_TRUE(found);
    }
    {
        AboutHarness a(600, true);
        const gui::AccessNode* name = a.find(gui::AccessRole::Label, "Velmora");
        ASSERT_NE(name, nullptr);
        EXPECT_FLOAT_EQ(name->rect.width(), width_of("Velmora", 22.0f));
    }
}

}  // namespace
