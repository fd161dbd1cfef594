#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/pdf/page_canvas.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/note_menu.hpp"

namespace velmora::staff {
namespace {

// The list is kept by hand and not taken from the drawing code, so a symbol newly drawn on the
// staff has to be added here to be covered.
TEST(MusicFont, HoldsEveryGlyphTheStaffDraws) {
    const auto font = pdf::MusicFont::embedded();
    ASSERT_NE(font, nullptr);
    std::vector<char32_t> wanted = {
        0xE050, 0xE051, 0xE052, 0xE053, 0xE054, 0xE05C, 0xE05D, 0xE062, 0xE063, 0xE064, 0xE065, 0xE066,
        0xE069, 0xE06D,                                                  // clefs
        0xE0A2, 0xE0A3, 0xE0A4,                                          // heads
        0xE1E7,                                                          // augmentation dot
        0xE240, 0xE241, 0xE242, 0xE243, 0xE244, 0xE245, 0xE246, 0xE247,  // flags
        0xE260, 0xE261, 0xE262, 0xE263, 0xE264,                          // accidentals
        0xE4E3, 0xE4E4, 0xE4E5, 0xE4E6, 0xE4E7, 0xE4E8, 0xE4E9,          // rests
    };
    for (char32_t c = 0xE080; c <= 0xE089; ++c) wanted.push_back(c);  // time-signature digits
    for (char32_t c = 0xECA0; c <= 0xECB5; ++c) wanted.push_back(c);  // metronome marks
    // EXPECT and not ASSERT, so one run names every missing glyph. The conversion to an integer is
    // needed because a char32_t cannot be streamed to a narrow stream.
    for (const char32_t c : wanted) EXPECT_TRUE(font->glyph_for(c).has_value()) << std::hex << "U+" << std::uint32_t{c};
}

TEST(MusicGlyph, AnchorsAndBaseline) {
    gui::testing::Harness h;
    // The family name is held in two places, one used for drawing and one for installing; if they
    // differed, the glyphs would be looked up under a name nobody installed.
    EXPECT_EQ(kit::fonts::kMusicFamily, std::string_view(music_font_family)) << "the glyphs draw in the installed family";
    kit::fonts::install_music_font(h.ctx());
    gui::ShapeList list;
    // The unlimited clip rectangle keeps clipping out of the shape count checked at the end.
    gui::Painter painter(list, gui::Rect::everything());
    const std::string clef = "\uE050";
    const gui::Color32 ink = gui::Color32::white();
    gui::Rect left, centre, right, nothing;
    h.frame([&](gui::Context& ctx) {
        left = draw_music_glyph(ctx, painter, clef, 100.0f, 50.0f, 8.5f, GlyphAlign::left, ink);
        centre = draw_music_glyph(ctx, painter, clef, 100.0f, 50.0f, 8.5f, GlyphAlign::centre, ink);
        right = draw_music_glyph(ctx, painter, clef, 100.0f, 50.0f, 8.5f, GlyphAlign::right, ink);
        nothing = draw_music_glyph(ctx, painter, "", 100.0f, 50.0f, 8.5f, GlyphAlign::left, ink);
    });
    // The same x of 100 is in turn the left edge, the midpoint and the right edge of the returned
    // rectangle.
    EXPECT_FLOAT_EQ(left.min.x, 100.0f);
    EXPECT_FLOAT_EQ((centre.min.x + centre.max.x) / 2.0f, 100.0f);
    EXPECT_FLOAT_EQ(right.max.x, 100.0f);
    EXPECT_GT(left.width(), 8.5f) << "a G clef is about 2.7 staff spaces wide at 34 px";
    EXPECT_LT(left.min.y, 50.0f);
    EXPECT_GT(left.max.y, 50.0f) << "the baseline runs through the row";
    EXPECT_EQ(nothing, gui::Rect::nothing());
    EXPECT_EQ(list.size(), 3u) << "nothing painted for empty text";
}

// One note head at (100, 50) of a layout drawn from (10, 20) on screen: the head is at
// (110, 70).
std::shared_ptr<const StaffLayout> one_note_layout(std::uint64_t id) {
    // Each call makes a new object with equal contents, so the menu test can swap in a layout that
    // differs only in identity.
    auto layout = std::make_shared<StaffLayout>();
    PlacedNote n;
    n.note_id = id;
    n.view_measure = 0;
    n.head_x = 100.0f;
    n.head_y = 50.0f;
    layout->placements.notes.push_back(n);
    return layout;
}

struct StaffArea {
    std::shared_ptr<const StaffLayout> layout = one_note_layout(7);
    std::vector<score::TimelineMeasure> measures{score::TimelineMeasure{}};
    StaffInput input;
    std::optional<NoteMenuTarget> answer;
    int body_runs = 0;
    bool with_body = true;

    void operator()(gui::Context& ctx) {
        input.measures = measures;
        gui::Ui ui(ctx, gui::WidgetId::from_key("staff"), gui::Rect{{0, 0}, {800, 400}});
        // Comes before note_menu, which needs this frame's response to learn of a click on the
        // area.
        const gui::Response r = ui.allocate_rect(gui::Rect{{0, 0}, {800, 400}}, gui::Sense::clicks(), ui.make_id("area"));
        NoteMenuBody body;
        if (with_body) {
            body = [this](gui::Context&, const gui::Response& response, const NoteMenuTarget&) {
                // Counts the frames in which the menu calls its body, which shows whether it is
                // still open and when it stopped.
                ++body_runs;
                gui::popup_below(response, gui::popup_id_for(response.id), [](gui::Ui&) {});
            };
        }
        // The origin (10, 20) turns a screen position into a layout position by subtraction: a
        // click at (112, 72) becomes (102, 52), 2 px from the head on each axis.
        answer = note_menu(ctx, r, layout, NoteHitContext{{10.0f, 20.0f}, &input, 3, false, 0}, body);
    }
};

TEST(NoteMenu, OpensOverAHeadAndClosesOnEscapeOrReEngraving) {
    gui::testing::Harness h;
    StaffArea area;
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);

    h.click({400, 300}, gui::PointerButton::Secondary);  // no head there
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);
    EXPECT_EQ(area.body_runs, 0);

    h.click({112, 72}, gui::PointerButton::Secondary);
    h.frame(std::ref(area));
    ASSERT_TRUE(area.answer);
    // The 3 comes back from the hit context and the 7 is the id of the note that was hit.
    EXPECT_EQ(*area.answer, (NoteMenuTarget{1, 0, 3, 7}));
    h.frame(std::ref(area));
    EXPECT_TRUE(area.answer) << "stays open between frames";
    // Once in the frame that opened the menu and once in the next.
    EXPECT_EQ(area.body_runs, 2);

    h.key(gui::Key::Escape);
    h.frame(std::ref(area));
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);
    // Read only after the menu has closed, so the count does not depend on whether the body still
    // ran in the frame that handled Escape.
    const int after_escape = area.body_runs;

    // Open again, then engrave anew: the old layout is gone and the menu closes unused.
    h.click({112, 72}, gui::PointerButton::Secondary);
    h.frame(std::ref(area));
    ASSERT_TRUE(area.answer);
    // The same id at the same place but another object: the menu is tied to the layout it was
    // opened on, not to an equal one.
    area.layout = one_note_layout(7);
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);
    // Only the opening frame ran the body; the frame with the new layout did not.
    EXPECT_EQ(area.body_runs, after_escape + 1);
    EXPECT_FALSE(gui::popups(h.ctx()).any_open());

    // A secondary click on empty staff closes an open menu.
    h.click({112, 72}, gui::PointerButton::Secondary);
    h.frame(std::ref(area));
    ASSERT_TRUE(area.answer);
    h.click({400, 300}, gui::PointerButton::Secondary);
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);
    EXPECT_FALSE(gui::popups(h.ctx()).any_open());

    // Without a body there is no menu to show.
    area.with_body = false;
    h.click({112, 72}, gui::PointerButton::Secondary);
    h.frame(std::ref(area));
    EXPECT_FALSE(area.answer);
    EXPECT_FALSE(gui::popups(h.ctx()).any_open());
}

TEST(NoteMenu, HeadHitBoxesAndOccurrences) {
    std::vector<PlacedNote> notes(3);
    notes[0].head_x = 100.0f;
    notes[1].head_x = 104.0f;
    notes[2].head_x = 200.0f;
    notes[2].head_style = {1, 0, 0, 0};  // a whole note's wider head
    const float s = 8.5f;
    // The heads at 100 and 104 both lie within reach of 101, and the nearer wins. At 102 both are
    // 2 px away, and the lower index is taken.
    EXPECT_EQ(StaffLayout::note_at(notes, 101.0f, 0.0f, s), std::optional<std::size_t>{0});
    EXPECT_EQ(StaffLayout::note_at(notes, 102.0f, 0.0f, s), std::optional<std::size_t>{0}) << "the earlier on a tie";
    // 9.2 px is more than one staff space of 8.5 from the centre, yet still inside the wider head.
    EXPECT_EQ(StaffLayout::note_at(notes, 200.0f + 9.2f, 0.0f, s), std::optional<std::size_t>{2});
    // The vertical reach is smaller: 0.56 of a space, about 4.8 px, already misses.
    EXPECT_EQ(StaffLayout::note_at(notes, 100.0f, 0.56f * s, s), std::nullopt);
    EXPECT_EQ(StaffLayout::note_at(notes, 150.0f, 0.0f, s), std::nullopt);

    std::vector<score::TimelineMeasure> view(2), played(4);
    // View measure 1 shows score measure 5, which is played at positions 2, 6 and 9; the entry at
    // 3 holds another measure.
    view[1].measure_index = 5;
    const std::uint64_t positions[] = {2, 6, 9, 3};
    const std::uint64_t held[] = {5, 5, 5, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        played[i].position = positions[i];
        played[i].measure_index = held[i];
    }
    StaffInput input;
    input.measures = view;
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 1, true, 8), std::optional<std::uint64_t>{1}) << "no occurrences";
    input.occurrences = std::span<const score::TimelineMeasure>(played);
    // From 8 the distances to 2, 6 and 9 are 6, 2 and 1, so 9 is nearest. From 4, both 2 and 6 are
    // 2 away and the later one is taken.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 1, true, 8), std::optional<std::uint64_t>{9});
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 1, true, 4), std::optional<std::uint64_t>{6}) << "at or after wins";
    // With false the position given plays no part: the first occurrence, 2, is returned although 9
    // is nearer to 99.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 1, false, 99), std::optional<std::uint64_t>{2});
    // No played entry holds the score measure of view measure 0, and the view has no measure 7;
    // both give no answer.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 0, true, 4), std::nullopt);
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 7, true, 4), std::nullopt);
}

}  // namespace
}  // namespace velmora::staff
