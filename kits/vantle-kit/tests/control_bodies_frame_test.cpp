// Scripted frames over the kit's small control bodies: the search field's edit body, the
// greyed wrapper, segment hit areas and the settings row's label column.
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/settings_row.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit_test::screen;
using kit_test::use_exact_text;

// The two colours differ so that a test can tell from a painted glyph whether it belongs to the
// typed text or to the hint.
constexpr gui::Color32 kText = gui::Color32::from_rgb(20, 20, 20);
constexpr gui::Color32 kPlaceholder = gui::Color32::from_rgb(140, 140, 150);

// Passed to the harness through std::ref, so the text edited and the response stored in one frame
// are still there for the next frame and for the assertions.
struct SearchScene {
    std::string text;
    bool enabled = true;
    gui::Response response;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), screen());
        // Must come before the editor call: text_editor takes no enabled flag, so the state of the
        // region is all it has to go by.
        if (!enabled) ui.disable();
        const kit::SearchField::EditorLook look{12.0f, kText, "Search shortcuts", kPlaceholder};
        response = kit::SearchField::text_editor(ui, gui::Rect{{10.0f, 10.0f}, {160.0f, 30.0f}}, text,
                                                 gui::WidgetId::from_key("search-input"), look);
    }
};

// The colours of the text painted in the presented pass, one per text shape.
std::vector<gui::Color32> text_colours(Harness& h) {
    std::vector<gui::Color32> out;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text)) {
        const auto& glyphs = std::get<gui::TextShape>(s->shape).glyphs;
        // A shape may have no glyphs, and front() on an empty vector is undefined, so both are
        // tested first. The first glyph stands for the whole shape.
        if (glyphs && !glyphs->quads.empty()) out.push_back(glyphs->quads.front().colour);
    }
    return out;
}

TEST(SearchFieldEditor, TakesInputOnlyWhileTheRegionIsEnabled) {
    for (const bool enabled : {true, false}) {
        Harness h;
        use_exact_text(h.ctx());
        SearchScene scene;
        scene.enabled = enabled;
        // A frame without input lays the field out, so the click at (20, 20) lands inside its
        // rectangle, which runs from (10, 10) to (160, 30).
        h.frame(std::ref(scene));
        h.click({20.0f, 20.0f}).frame(std::ref(scene));
        // The typed text goes to whatever the click focused; in the disabled pass nothing took the
        // focus, so the string has to stay empty.
        h.type("ab").frame(std::ref(scene));
        EXPECT_EQ(scene.text, enabled ? "ab" : "") << "enabled " << enabled;
        EXPECT_EQ(scene.response.has_focus, enabled);
        // The hint is the field's accessible name, so the lookup works even when the text is "ab",
        // and a disabled field must still be in the tree.
        const gui::AccessNode* node = h.find(gui::AccessRole::TextInput, "Search shortcuts");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->has(gui::access_state::kDisabled), !enabled);
        // As wide as the text rectangle, frameless: no outline rectangle is painted.
        EXPECT_FLOAT_EQ(scene.response.rect.width(), 150.0f);
        EXPECT_TRUE(h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect).empty());
    }
}

TEST(SearchFieldEditor, HintOnlyWhileEmpty) {
    Harness h;
    use_exact_text(h.ctx());
    SearchScene scene;
    h.frame(std::ref(scene));
    // Comparing the whole vector also checks the count: exactly one text shape is painted, so hint
    // and text cannot appear together.
    EXPECT_EQ(text_colours(h), std::vector<gui::Color32>{kPlaceholder});
    scene.text = "tempo";
    h.frame(std::ref(scene));
    EXPECT_EQ(text_colours(h), std::vector<gui::Color32>{kText});
    // The string belongs to the scene, so clearing it here, without any key press, must bring the
    // hint back in the next frame.
    scene.text.clear();
    h.frame(std::ref(scene));
    EXPECT_EQ(text_colours(h), std::vector<gui::Color32>{kPlaceholder});
}

// Puts a wrapped "Export" button before a plain "Save" button in the same region. The state read
// between them shows whether the wrapper leaves the region as it found it.
struct GreyedScene {
    bool body_enabled = false;
    bool region_enabled = true;
    bool first_clicked = false;
    bool second_clicked = false;
    bool enabled_after = false;
    float opacity_after = 0.0f;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), screen());
        if (!region_enabled) ui.disable();
        const gui::Response r = kit::enabled_or_greyed(
            ui, body_enabled, [&](gui::Ui& inner) { return gui::button(inner, "Export", inner.make_id("export")); });
        // Read after the wrapper returns and before "Save" is drawn, so a disabled state or fade
        // that leaked out of the wrapper would show here.
        enabled_after = ui.enabled();
        opacity_after = ui.painter().opacity();
        // Clicks are latched, since a response describes one frame only. A flag never goes back to
        // false, so each EXPECT_FALSE has to come before the click that is meant to set it.
        first_clicked = first_clicked || r.clicked;
        second_clicked = second_clicked || gui::button(ui, "Save", ui.make_id("save")).clicked;
    }
};

// Takes the position from the access tree, so the tests hold no button coordinates. A missing
// button gives a point at negative coordinates instead of a null dereference.
gui::Vec2 centre_of(Harness& h, std::string_view label) {
    const gui::AccessNode* n = h.find(gui::AccessRole::Button, label);
    return n == nullptr ? gui::Vec2{-100.0f, -100.0f} : n->rect.center();
}

TEST(GreyedWrapper, SwallowsClicksOnADisabledBodyOnly) {
    Harness h;
    use_exact_text(h.ctx());
    GreyedScene scene;
    h.frame(std::ref(scene));
    const gui::AccessNode* greyed = h.find(gui::AccessRole::Button, "Export");
    ASSERT_NE(greyed, nullptr);
    EXPECT_TRUE(greyed->has(gui::access_state::kDisabled));
    // The body is greyed, yet the region around it is still enabled and fully opaque once the
    // wrapper has returned.
    EXPECT_TRUE(scene.enabled_after);
    EXPECT_FLOAT_EQ(scene.opacity_after, 1.0f);

    h.click(centre_of(h, "Export")).frame(std::ref(scene));
    EXPECT_FALSE(scene.first_clicked);
    h.click(centre_of(h, "Save")).frame(std::ref(scene));
    EXPECT_TRUE(scene.second_clicked);
    EXPECT_FALSE(h.find(gui::AccessRole::Button, "Save")->has(gui::access_state::kDisabled));

    // Enabled, the body takes the click.
    scene.body_enabled = true;
    // One frame runs with the body enabled before the click, so the click meets a button that has
    // already been shown as enabled.
    h.frame(std::ref(scene));
    h.click(centre_of(h, "Export")).frame(std::ref(scene));
    EXPECT_TRUE(scene.first_clicked);
}

TEST(GreyedWrapper, RunsAsItIsInADisabledRegion) {
    Harness h;
    use_exact_text(h.ctx());
    GreyedScene scene;
    // body_enabled keeps its default of false, so here the region and the body are both disabled,
    // the case where fading could happen twice.
    scene.region_enabled = false;
    h.frame(std::ref(scene));
    // Faded once by the region, not again by the wrapper.
    EXPECT_FALSE(scene.enabled_after);
    EXPECT_FLOAT_EQ(scene.opacity_after, gui::Style::light()->visuals.disabled_opacity);
    h.click(centre_of(h, "Export")).frame(std::ref(scene));
    EXPECT_FALSE(scene.first_clicked);
}

struct SegmentScene {
    bool enabled = true;
    std::vector<gui::Response> responses;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), screen());
        gui::Ui row = ui.child_in_rect("segments", gui::Rect{{0.0f, 0.0f}, {240.0f, 24.0f}}, gui::Layout::left_to_right());
        // Without this the list would grow by three each frame, and indices 0 to 2 would keep
        // pointing at the first frame's responses.
        responses.clear();
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Segment i covers 80i to 80(i + 1), giving 0–80, 80–160 and 160–240, so the three
            // fill the 240-wide row without gaps.
            const gui::Rect r{{80.0f * static_cast<float>(i), 0.0f}, {80.0f * static_cast<float>(i + 1), 24.0f}};
            responses.push_back(
                kit::SegmentedControl::segment(row, gui::WidgetId::from_key("appearance"), i, r, enabled));
        }
    }
};

TEST(SegmentHitArea, IdsPerIndexStableAcrossFrames) {
    Harness h;
    use_exact_text(h.ctx());
    SegmentScene scene;
    h.frame(std::ref(scene));
    // A copy, because the next frame clears and refills scene.responses; a reference would compare
    // the new ids with themselves.
    const std::vector<gui::Response> first = scene.responses;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[1].id, first[2].id);
    EXPECT_NE(first[0].id, first[2].id);
    const gui::WidgetId segments = gui::WidgetId::from_key("appearance").with("segments");
    // Segment ids must differ from those of partial keys: "seg" without an index, and the index 1
    // without "seg".
    EXPECT_NE(first[0].id, segments.with("seg"));
    EXPECT_NE(first[1].id, segments.with(std::uint64_t{1}));
    // segment_id must give the same id as the drawn segment, so a caller can name a segment
    // without holding its response.
    EXPECT_EQ(first[2].id, kit::SegmentedControl::segment_id(gui::WidgetId::from_key("appearance"), 2));

    // x = 120 lies in 80–160, so only index 1 may report the click.
    h.click({120.0f, 12.0f}).frame(std::ref(scene));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.responses[i].id, first[i].id);
        EXPECT_EQ(scene.responses[i].clicked, i == 1) << i;
    }
}

TEST(SegmentHitArea, DisabledControlTakesNoClicks) {
    Harness h;
    use_exact_text(h.ctx());
    SegmentScene scene;
    // Disabled through the argument of segment() this time; the row's own region stays enabled.
    scene.enabled = false;
    h.frame(std::ref(scene));
    h.click({40.0f, 12.0f}).frame(std::ref(scene));
    EXPECT_FALSE(scene.responses[0].clicked);
    EXPECT_FALSE(scene.responses[0].enabled);
}

struct LabelColumnScene {
    std::string description;
    gui::Rect used;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), screen());
        gui::Ui column = ui.child_at_cursor("label", gui::Layout::top_down());
        kit::SettingsRow::label_column(column, "Appearance", description, kPlaceholder, 60.0f);
        used = column.min_rect();
        ui.commit_child(column);
    }
};

TEST(SettingsLabelColumn, FixedWidthAndWrappedDescription) {
    Harness h;
    use_exact_text(h.ctx());
    LabelColumnScene scene;
    h.frame(std::ref(scene));
    // The column keeps the full 60 points even with no description to fill it.
    EXPECT_FLOAT_EQ(scene.used.width(), 60.0f);
    EXPECT_EQ(h.tree().size(), 1u);  // the title alone
    // Kept as the base height, so the later check measures only what the description adds.
    const float title_only = scene.used.height();

    // 11-point characters are 5.5 wide: "Follow the system" does not fit in 60 and wraps.
    scene.description = "Follow the system";
    h.frame(std::ref(scene));
    const gui::AccessNode* title = h.find(gui::AccessRole::Label, "Appearance");
    const gui::AccessNode* description = h.find(gui::AccessRole::Label, "Follow the system");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_FLOAT_EQ(description->rect.min.y - title->rect.max.y, 2.0f);
    EXPECT_LE(description->rect.width(), 60.0f);
    // All 17 characters need 93.5 points, but "Follow the" takes 55 and "system" 33, so there are
    // two lines of 13.2, or 26.4 in all.
    EXPECT_FLOAT_EQ(description->rect.height(), 2.0f * 1.2f * 11.0f);
    EXPECT_FLOAT_EQ(scene.used.height(), title_only + 2.0f + 2.0f * 1.2f * 11.0f);
    EXPECT_FLOAT_EQ(scene.used.width(), 60.0f);
}

}  // namespace
