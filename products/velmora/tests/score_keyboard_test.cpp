#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/score/keyboard.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using gui::Vec2;
namespace kb = score_keyboard;

// 52 white keys of 10 px: A0 spans 0..10, C4 230..240, C8 510..520; black keys 24 px tall.
const Rect kArea = Rect::from_min_size({}, {520.0f, 40.0f});

TEST(KeyboardKeys, PointToKey) {
    const kb::KeyLayout keys = kb::layout_keys(kArea);
    struct Case {
        Vec2 at;
        std::optional<std::uint8_t> pitch;
    };
    const std::vector<Case> cases = {
        {{0.0f, 39.0f}, 21},     // left end, on the edge
        {{519.9f, 39.0f}, 108},  // right end
        {{520.0f, 40.0f}, 108},  // the far corner is still the key
        {{10.0f, 10.0f}, 22},    // black key over the A0/B0 boundary
        {{7.0f, 20.0f}, 22},     // black key over A0
        {{7.0f, 30.0f}, 21},     // A0 below the black key
        {{13.0f, 5.0f}, 22},     // black key over B0
        {{13.5f, 5.0f}, 23},     // B0 beside it
        {{235.0f, 30.0f}, 60},   // C4
        {{240.0f, 23.9f}, 61},   // C♯4
        {{240.0f, 24.1f}, 60},   // below C♯4: the boundary belongs to C4 first
        {{-0.1f, 20.0f}, std::nullopt},
        {{520.1f, 20.0f}, std::nullopt},
        {{300.0f, 40.1f}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kb::key_at(c.at, keys.black, keys.white), c.pitch) << c.at.x << ", " << c.at.y;
    }
}

TEST(KeyboardKeys, LayoutAndSplitMarker) {
    const kb::KeyLayout keys = kb::layout_keys(kArea);
    EXPECT_EQ(keys.white.front().pitch, 21);
    EXPECT_EQ(keys.white.back().pitch, 108);
    EXPECT_FLOAT_EQ(keys.black.front().rect.width(), 6.2f);
    EXPECT_FLOAT_EQ(keys.black.front().rect.height(), 24.0f);
    struct Case {
        std::uint8_t split;
        std::optional<float> x;
    };
    for (const Case& c : std::vector<Case>{{21, 0.0f}, {108, 510.0f}, {60, 230.0f}, {61, 236.9f}, {20, std::nullopt},
                                           {109, std::nullopt}, {0, std::nullopt}}) {
        const std::optional<float> x = kb::split_x(keys, c.split);
        ASSERT_EQ(x.has_value(), c.x.has_value()) << int{c.split};
        if (x) {
            EXPECT_NEAR(*x, *c.x, 1e-4f) << int{c.split};
        }
    }
    // A narrow strip keeps black keys at least 2.5 px wide.
    EXPECT_FLOAT_EQ(kb::layout_keys(Rect::from_min_size({}, {52.0f, 40.0f})).black[3].rect.width(), 2.5f);
}

TEST(KeyboardKeys, SelectedNotesStayLitAwayFromThePlayhead) {
    project::Project p = project::Project::create("Keys");
    p.add_note_at(0, 960, 48, project::Hand::Left, 90);       // id 1: sounds at 0..959
    p.add_note_at(960, 1920, 64, project::Hand::Right, 90);   // id 2
    p.add_note_at(5000, 6000, 72, project::Hand::Right, 90);  // id 3, selected
    p.normalize_notes();
    const Selection selected{3};
    const kb::KeyStates at0 = kb::key_states(p, selected, 0);
    EXPECT_EQ(at0[48], kb::key_flag::left);
    EXPECT_EQ(at0[64], 0);
    EXPECT_EQ(at0[72], kb::key_flag::right | kb::key_flag::selected);
    const kb::KeyStates at960 = kb::key_states(p, selected, 960);
    EXPECT_EQ(at960[48], 0);  // the end is not part of the note
    EXPECT_EQ(at960[64], kb::key_flag::right);
}

TEST(KeyboardKeys, HintNamesTheHoveredKeyFirst) {
    const std::string hint(product_text(kit::i18n::Language::English, "keyboard.hint"));
    EXPECT_EQ(kb::hint_text(kit::i18n::Language::English, 60, 61).rfind("C♯4 · ", 0), 0u);
    EXPECT_EQ(kb::hint_text(kit::i18n::Language::English, 60, std::nullopt).find(" · "),
              hint.find(" · "));
}

struct StripRig {
    StripRig() : session(project::Project::create("Strip"), {}) {
        test::use_fixed_fonts(h.ctx());
        vc.session = &session;
    }
    void frame() {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            // The strip is inset by 3 px: its keys span 3..523.
            gui::Ui ui(ctx, gui::WidgetId::from_key("area"), Rect::from_min_size({}, {526.0f, 100.0f}));
            commands.clear();
            hovered = kb::show(ui, vc, view, commands);
        });
    }
    gui::testing::Harness h;
    engine::Session session;
    ViewContext vc;
    ViewState view = ViewState::create(Appearance::Light, kit::i18n::Language::English);
    std::vector<WorkspaceCommand> commands;
    std::optional<std::uint8_t> hovered;
};

TEST(KeyboardStrip, ClickAuditionsTheKeyUnderThePointer) {
    StripRig rig;
    rig.h.move_to({243.0f, 10.0f});
    rig.frame();
    rig.frame();  // hover is known from the frame after the strip was laid out
    EXPECT_EQ(rig.hovered, 61);
    rig.h.click({238.0f, 40.0f});
    rig.frame();
    EXPECT_EQ(rig.commands, (std::vector<WorkspaceCommand>{cmd::PreviewNote{60, 92}}));
    rig.h.click({3.5f, 40.0f});
    rig.frame();
    EXPECT_EQ(rig.commands, (std::vector<WorkspaceCommand>{cmd::PreviewNote{21, 92}}));
}

}  // namespace
}  // namespace velmora::app
