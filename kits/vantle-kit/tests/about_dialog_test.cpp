// The about dialog's record, copy-info text, decision priority and latch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/texts.hpp"

namespace {

using namespace velmora;
using kit::AboutDialog;
using gui::testing::Harness;

// Expects one "name: value" line per entry in a fixed order: build, platform, facts, then the
// path. The two facts carry different flags yet print alike. The expected platform text ties this
// test to a Linux x86_64 build.
TEST(AboutDialog, CopyInfoTextNamesTheBuildTargetAndKeepsTheFullPath) {
    AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "Practice companion");
    const auto& en = kit::dialogs::texts_for(kit::i18n::Language::English);
    const std::string base = "Velmora v0.1.0\nBuild: " + std::string(en.build_description) + "\nPlatform: Linux · x86_64";
    EXPECT_EQ(kit::dialogs::copy_info_text(d, en), base);
    d.facts = {{"Engine", "48 kHz", false}, {"Commit", "abc123", true}};
    d.path_entry = kit::AboutPath{"Data", "/home/user/Music"};
    EXPECT_EQ(kit::dialogs::copy_info_text(d, en), base + "\nEngine: 48 kHz\nCommit: abc123\nData: /home/user/Music");
    EXPECT_EQ(kit::dialogs::platform_text(), "Linux · x86_64");
}

// The setters return a changed copy, which is why each result is assigned back or read directly.
TEST(AboutDialog, SettersAndWidths) {
    AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "");
    EXPECT_EQ(d.tile_icon, 132);
    EXPECT_EQ(d.width_points, 424.0f);
    EXPECT_EQ(d.id, gui::WidgetId::from_key("vantle-kit-dialogs-about").with("velmora"));
    // Empty strings clear the optional fields, so the dialog does not hold a tag or description
    // that is present but blank.
    d = AboutDialog::set_text(AboutDialog::set_tag(d, ""), "");
    EXPECT_FALSE(d.tag);
    EXPECT_FALSE(d.description);
    d = AboutDialog::set_text(AboutDialog::set_tag(d, "Beta"), "Text");
    EXPECT_EQ(d.tag, "Beta");
    EXPECT_EQ(d.description, "Text");
    // A width of 200 is raised to the minimum of 320 and 610 passes through. Infinity and NaN give
    // the default of 424, since neither can be used for layout.
    EXPECT_EQ(AboutDialog::width(d, 200.0f).width_points, 320.0f);
    EXPECT_EQ(AboutDialog::width(d, 610.0f).width_points, 610.0f);
    EXPECT_EQ(AboutDialog::width(d, std::numeric_limits<float>::infinity()).width_points, 424.0f);
    EXPECT_EQ(AboutDialog::width(d, std::nanf("")).width_points, 424.0f);
    // The sheet has its own numbers: a floor of 240, and 520 when the input is not a number.
    EXPECT_EQ(AboutDialog::sheet_width(100.0f), 240.0f);
    EXPECT_EQ(AboutDialog::sheet_width(std::nanf("")), 520.0f);
}

// Each row switches on an input together with those ranked below it, so a wrong order shows up as
// a different number. Copy gives 5, folder 4, a footer value is returned as it is, close gives 1,
// and no input gives 0.
TEST(AboutDialog, DecisionPriorityCopyThenFolderThenFooterThenClose) {
    struct Case {
        bool copied, folder;
        std::uint8_t footer;
        bool close;
        kit::AboutDecision want;
    };
    for (const Case& c : std::vector<Case>{{true, true, 3, true, 5},
                                           {false, true, 3, true, 4},
                                           {false, false, 2, true, 2},
                                           {false, false, 3, false, 3},
                                           {false, false, 0, true, 1},
                                           {false, false, 0, false, 0}}) {
        EXPECT_EQ(AboutDialog::decide(c.copied, c.folder, c.footer, c.close), c.want);
    }
}

// A discarded pass is run again within the same frame, so a click seen in the first pass would be
// lost without the latch.
TEST(DecisionLatch, AChangeInADiscardedPassIsDeliveredOnceInTheShownPass) {
    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("about").with("decision");
    std::vector<int> got;
    h.frame([&](gui::Context& ctx) {
        // Forces a second pass, so the body runs twice in this one frame and adds two results.
        if (ctx.pass_index() == 0) ctx.request_discard("measure");
        const std::uint8_t now = ctx.pass_index() == 0 ? 1 : 0;
        got.push_back(kit::decision_latch(ctx, id, std::uint8_t{0}, now));
    });
    // The first pass returns the idle value and parks the 1; the second, which had no input of its
    // own, delivers it.
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    h.frame([&](gui::Context& ctx) { got.push_back(kit::decision_latch(ctx, id, std::uint8_t{0}, std::uint8_t{0})); });
    // The parked value was used up, so a following frame is idle again.
    EXPECT_EQ(got.back(), 0);
    // A value of the shown pass wins over a parked one.
    h.frame([&](gui::Context& ctx) {
        if (ctx.pass_index() == 0) ctx.request_discard("measure");
        const std::uint8_t now = ctx.pass_index() == 0 ? 2 : 5;
        got.push_back(kit::decision_latch(ctx, id, std::uint8_t{0}, now));
    });
    // Pass 0 parked 2, but the shown pass brought its own 5.
    EXPECT_EQ(got.back(), 5);
    std::vector<bool> closed;
    h.frame([&](gui::Context& ctx) {
        if (ctx.pass_index() == 0) ctx.request_discard("measure");
        // The same behaviour with a bool, where false is the idle value. The child id keeps its
        // slot apart from the number's.
        closed.push_back(kit::decision_latch(ctx, id.with("close"), false, ctx.pass_index() == 0));
    });
    EXPECT_EQ(closed, (std::vector<bool>{false, true}));
}

}  // namespace

namespace {

TEST(AboutCopyFeedback, CopiedFor1_8SecondsRingFor0_46AndOneClipboardWrite) {
    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("about").with("copy-info");
    h.frame([&](gui::Context& ctx) {
        // Nothing has been copied yet, so both states must be absent before the first write.
        EXPECT_FALSE(kit::motion::copy_recent(ctx, id));
        EXPECT_FALSE(kit::motion::copy_feedback(ctx, id));
        kit::dialogs::copy_with_feedback(ctx, id, "Velmora v0.1.0");
    });
    EXPECT_EQ(h.sinks().clipboard_writes, (std::vector<std::string>{"Velmora v0.1.0"}));
    struct Step {
        double at;
        bool copied;
        bool ring;
    };
    double elapsed = 0.0;
    for (const Step s : {Step{0.23, true, true}, Step{0.45, true, true}, Step{0.47, true, false},
                         Step{1.79, true, false}, Step{1.81, false, false}}) {
        // The table holds times since the copy while step takes a difference, so going from 0.23
        // to 0.45 advances the clock by 0.22.
        h.step(s.at - elapsed);
        elapsed = s.at;
        h.frame([&](gui::Context& ctx) {
            EXPECT_EQ(kit::motion::copy_recent(ctx, id), s.copied) << s.at;
            const std::optional<float> p = kit::motion::copy_feedback(ctx, id);
            EXPECT_EQ(p.has_value(), s.ring) << s.at;
            if (p) {
                // The ring's progress is linear over its duration: at 0.23 seconds it is 0.5, and
                // at 0.45 about 0.978.
                EXPECT_NEAR(*p, s.at / 0.46, 1e-3);
            }
        });
    }
    // Asking for the feedback in later frames must not write to the clipboard again.
    EXPECT_EQ(h.sinks().clipboard_writes.size(), 1u);
}

}  // namespace

namespace {

TEST(AboutFooter, StacksOnlyWhenTooWideAndAButtonIsOn) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    h.frame([](gui::Context&) {});
    gui::Fonts& fonts = gui::fonts(h.ctx());
    const auto& en = kit::dialogs::texts_for(kit::i18n::Language::English);
    AboutDialog d = AboutDialog::create("velmora", "Velmora", "0.1.0", "");
    // Expected width at size 11, counting half the size for each character. Bytes of the form
    // 10xxxxxx continue a UTF-8 character and are skipped, so an accented letter counts once.
    const auto w11 = [](std::string_view t) {
        float chars = 0.0f;
        for (const char c : t) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return 5.5f * chars;
    };
    const float links = w11(en.footer_notice) + w11(en.privacy_policy) + w11(en.website) + 36.0f;
    EXPECT_FALSE(d.footer_is_column(fonts, en, 10.0f));  // links only: always one row
    d.show_notices = d.show_shortcuts = true;
    // At size 12 a character is 6 wide, so the labels take 54 and 42. With 40 added for each
    // button, and 6 and 16 for the rest, the row needs 198 more than the links.
    const float row = links + 6.0f * 9 + 40.0f + 6.0f * 7 + 40.0f + 6.0f + 16.0f;  // "Shortcuts", "Notices" at 12
    // One point to either side of the computed width pins the switch without depending on exact
    // float equality.
    EXPECT_FALSE(d.footer_is_column(fonts, en, row + 1.0f));
    EXPECT_TRUE(d.footer_is_column(fonts, en, row - 1.0f));
}

}  // namespace

namespace {

// The rejected inputs cover other schemes, a missing host, an empty host before a path, a space in
// the host and an empty string.
TEST(AboutLinks, OnlyHttpsAddressesWithAHostAreOpened) {
    Harness h;
    h.frame([](gui::Context& ctx) {
        for (std::string_view bad : {"http://velmora.org", "file:///etc/passwd", "https://", "https:///x",
                                     "https://a b", "javascript:alert(1)", ""}) {
            EXPECT_FALSE(kit::dialogs::open_link(ctx, bad)) << bad;
        }
        EXPECT_TRUE(kit::dialogs::open_link(ctx, "https://velmora.org/privacy"));
    });
    // The return value alone would not show what was opened, so the sink must hold just the
    // accepted address.
    EXPECT_EQ(h.sinks().opened_urls, (std::vector<std::string>{"https://velmora.org/privacy"}));
}

}  // namespace
