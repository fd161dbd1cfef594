#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "demo_study_fixture.hpp"
#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/note_menu.hpp"

// The demo study engraved at zoom 1 and drawn with a plain sketch of every placement (staff
// lines, clefs, keys, meters, heads, stems, flags, beams, accidentals, dots, rests, ties,
// slurs, tuplets) into a PNG beside the test executable, for a person to look at.
namespace velmora::staff {
namespace {

using gui::Color32;
using gui::Vec2;

constexpr Color32 ink = Color32::from_rgb(0x10, 0x12, 0x18);

std::string glyph(char32_t c) {
    std::string out;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

char32_t accidental_glyph(std::int8_t a) {
    return a <= -2 ? U'\uE264' : a == -1 ? U'\uE260' : a == 0 ? U'\uE261' : a == 1 ? U'\uE262' : U'\uE263';
}

void sketch(gui::Context& ctx, gui::Painter& p, const StaffLayout& l) {
    const float s = l.staff_space;
    const float f = s / reference_staff_space;
    const gui::Stroke line{std::max(0.9f * f, 1.0f), ink};
    auto text = [&](char32_t c, float x, float y, GlyphAlign align) {
        draw_music_glyph(ctx, p, glyph(c), x, y, s, align, ink);
    };
    for (const StaffSystem& system : l.systems) {
        for (std::uint8_t k = 0; k < l.staff_count; ++k) {
            const float top = system.top_y + system.first_staff_offset + static_cast<float>(k) * (4.0f * s + system.staff_gap);
            const float right = system.measures.empty() ? 44.0f : system.measures.back().right_x;
            for (int i = 0; i < 5; ++i) p.line({44.0f, top + static_cast<float>(i) * s}, {right, top + static_cast<float>(i) * s}, line);
        }
        const float top = system.top_y + system.first_staff_offset;
        const float bottom = top + 4.0f * s * l.staff_count + system.staff_gap * static_cast<float>(l.staff_count - 1);
        p.line({44.0f, top}, {44.0f, bottom}, line);
        for (const PlacedMeasure& m : system.measures) p.line({m.right_x, top}, {m.right_x, bottom}, line);
    }
    const auto& pl = l.placements;
    auto clefs = [&](const std::vector<ClefPlacement>& list, float scale) {
        for (const ClefPlacement& c : list) {
            const ClefGlyph g = clef_glyph(c.clef);
            if (!g.code_point) continue;
            draw_music_glyph(ctx, p, glyph(*g.code_point), c.x, c.staff_top_y + clef_position(c.clef) * c.line_spacing,
                             s * scale, GlyphAlign::left, ink);
        }
    };
    auto keys = [&](const std::vector<GlyphPlacement>& list) {
        for (const GlyphPlacement& k : list) text(accidental_glyph(k.sign), k.x, k.y, GlyphAlign::left);
    };
    for (const SystemPrefix& x : pl.system_prefixes) {
        clefs(x.clefs, 1.0f);
        keys(x.key_signature);
    }
    for (const MeasureChange& x : pl.measure_changes) {
        clefs(x.clefs, 0.78f);
        keys(x.cancelling_naturals);
        keys(x.key_signature);
    }
    for (const TimeSignaturePlacement& t : pl.time_signatures) {
        const StaffSystem& system = l.systems[t.system];
        for (std::uint8_t k = 0; k < l.staff_count; ++k) {
            const float top = system.top_y + system.first_staff_offset + static_cast<float>(k) * (4.0f * s + system.staff_gap);
            draw_music_glyph(ctx, p, number_text(t.beats), t.centre_x, top + s, s, GlyphAlign::centre, ink);
            draw_music_glyph(ctx, p, number_text(t.beat_type), t.centre_x, top + 3.0f * s, s, GlyphAlign::centre, ink);
        }
    }
    for (const PlacedNote& n : pl.notes) {
        const HeadStyle& h = n.head_style;
        text(h.hollow && !h.stem ? U'\uE0A2' : h.hollow ? U'\uE0A3' : U'\uE0A4', n.head_x, n.head_y, GlyphAlign::centre);
        const float middle = n.head_y + 0.5f * s * static_cast<float>(n.staff_step);
        for (int step = 6; step <= std::abs(n.staff_step); step += 2) {
            const float y = middle - 0.5f * s * static_cast<float>(n.staff_step > 0 ? step : -step);
            p.line({n.head_x - 0.9f * s, y}, {n.head_x + 0.9f * s, y}, line);
        }
        if (h.stem) p.line({n.stem_x, n.head_y}, {n.stem_x, n.stem_end_y}, {0.12f * s, ink});
        if (h.stem && h.flags > 0 && !n.beamed) {
            text(static_cast<char32_t>(0xE240 + 2 * (std::min<int>(h.flags, 4) - 1) + (n.stem_up ? 0 : 1)), n.stem_x,
                 n.stem_end_y, GlyphAlign::left);
        }
        if (n.accidental_shown) {
            text(accidental_glyph(n.accidental), n.head_x - (0.59f + 0.23f + 1.85f * n.accidental_column) * s, n.head_y,
                 GlyphAlign::right);
        }
        for (int d = 0; d < h.dots; ++d) {
            text(U'\uE1E7', n.column_x + (0.9f + 0.55f * static_cast<float>(d)) * s, n.head_y - (n.staff_step % 2 == 0 ? 0.5f * s : 0.0f),
                 GlyphAlign::left);
        }
    }
    for (const BeamPlacement& b : pl.beams) {
        for (int level = 0; level < b.levels; ++level) {
            const float dy = static_cast<float>(level) * 6.0f * f * (b.stem_up ? 1.0f : -1.0f);
            p.line({b.start_x, b.start_y + dy}, {b.end_x, b.end_y + dy}, {4.4f * f, ink});
        }
    }
    for (const PlacedRest& r : pl.rests) {
        text(static_cast<char32_t>(0xE4E3 + r.value), r.x, r.value == 0 ? r.y - s : r.y, GlyphAlign::centre);
    }
    auto arc = [&](const NotePair& pair, float lift) {
        const PlacedNote& a = pl.notes[pair.first];
        const PlacedNote& b = pl.notes[pair.second];
        if (a.system != b.system) return;
        const float dir = a.stem_up ? 1.0f : -1.0f;
        const Vec2 from{a.head_x + 0.6f * s, a.head_y + dir * 0.7f * s};
        const Vec2 to{b.head_x - 0.6f * s, b.head_y + dir * 0.7f * s};
        const Vec2 mid{(from.x + to.x) / 2.0f, (from.y + to.y) / 2.0f + dir * lift * s};
        p.quadratic_bezier({from, mid, to}, false, Color32{}, {0.16f * s, ink});
    };
    for (const NotePair& t : pl.ties) arc(t, 1.0f);
    for (const NotePair& t : pl.slurs) arc(t, 2.0f);
    for (const TupletPlacement& t : pl.tuplets) {
        if (t.bracket) p.line({t.left_x, t.y}, {t.right_x, t.y}, line);
        if (!t.number.empty()) {
            std::string digits;
            for (const char c : t.number) digits += c == ':' ? glyph(U'\uE88A') : glyph(static_cast<char32_t>(0xE880 + (c - '0')));
            draw_music_glyph(ctx, p, digits, (t.left_x + t.right_x) / 2.0f, t.y + 0.5f * s, 0.8f * s, GlyphAlign::centre, ink);
        }
    }
}

constexpr float ppp = 2.0f;

// Engraves `part` at zoom 1 in a width × height area, sketches it at 2 pixels per point into
// `file` beside the test executable and returns the layout and the picture.
std::pair<std::shared_ptr<const StaffLayout>, gui::RgbaImage> picture(const StaffInput& input, const score::ScorePart& part,
                                                                       int width, int height, const char* file) {
    auto canvas = gui::OffscreenCanvas::create(width * static_cast<int>(ppp), height * static_cast<int>(ppp));
    if (!canvas) return {};
    gui::testing::Harness h;
    h.pixels_per_point(ppp);
    gui::Fonts& fonts = gui::fonts(h.ctx());
    fonts.attach_gl();
    kit::fonts::install_music_font(h.ctx());
    gui::ShapeList list;
    gui::Painter painter(list, {{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
    std::shared_ptr<const StaffLayout> layout;
    h.frame([&](gui::Context& ctx) {
        layout = engrave_view(ctx, gui::WidgetId::from_key("staff-view"), input, &part, static_cast<float>(width),
                              static_cast<float>(height), true, 1.0f)
                     .layout;
        sketch(ctx, painter, *layout);
    });
    EXPECT_TRUE(fonts.upload_atlas());
    const gui::ShapeList* lists[] = {&list};
    gui::RgbaImage img = (*canvas)->render(lists, ppp, Color32::white());
    const auto out = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
    EXPECT_TRUE(gui::write_png(img, out));
    fonts.detach_gl();
    return {layout, std::move(img)};
}

// Every filled note head put ink at its centre.
void expect_heads_inked(const StaffLayout& layout, const gui::RgbaImage& img) {
    ASSERT_FALSE(layout.placements.notes.empty());
    for (const PlacedNote& n : layout.placements.notes) {
        const int x = static_cast<int>(std::lround(n.head_x * ppp));
        const int y = static_cast<int>(std::lround(n.head_y * ppp));
        if (n.head_style.hollow || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
        EXPECT_LT(img.at(x, y)[0], 128) << "note " << n.note_id << " at " << x << "," << y;
    }
}

TEST(StaffPicture, DemoStudyAtZoomOne) {
    const test::DemoStudy demo;
    const StaffInput input = demo.input();
    const auto& written = demo.written;
    ASSERT_FALSE(written.score.parts.empty());
    const auto [layout, img] = picture(input, written.score.parts[0], 1000, 560, "demo_study_staff.png");
    if (!layout) GTEST_SKIP() << "no offscreen GL here";
    expect_heads_inked(*layout, img);
}

// Beams, ties, slurs, accidentals, dots, rests, a tuplet, seconds and two voices.
TEST(StaffPicture, NotationSampler) {
    using L = score::StaffLetter;
    auto part = test::part_of(4, 2);
    part.measures[0].attributes.key_fifths = 2;
    auto& a = part.measures[0];
    for (std::uint32_t i = 0; i < 4; ++i) test::add_note(a, i * 240, 240, i % 2 ? L::A : L::F, 0, static_cast<std::int8_t>(4 + i / 2));
    auto& tied = test::add_note(a, 960, 960, L::F, 0, 5);
    tied.tie_start = true;
    test::add_note(a, 0, 1920, L::C, 0, 3, 5, 2);
    test::add_note(a, 0, 1920, L::D, 0, 3, 5, 2);
    auto& b = part.measures[1];
    auto& slur_from = test::add_note(b, 0, 960, L::F, 0, 5);
    slur_from.tie_stop = true;
    slur_from.slurs = {{1, 1}};
    test::add_note(b, 960, 160, L::G, 0, 4);
    test::add_note(b, 1120, 160, L::A, 0, 4);
    auto& slur_to = test::add_note(b, 1280, 160, L::B, 0, 4);
    slur_to.slurs = {{0, 1}};
    using score::TupletMark, score::TupletType;
    b.notation[2] = {160, "eighth", 0, 3, 2, {TupletMark{3, 2, TupletType::Start, true}}, false};
    b.notation[4] = {160, "eighth", 0, 3, 2, {TupletMark{{}, {}, TupletType::Stop}}, false};
    test::add_rest(b, 1440, 480);
    test::add_rest(b, 0, 1920, 2);
    auto& c = part.measures[2];
    test::add_note(c, 0, 720, L::F, 1, 4);
    test::add_note(c, 720, 240, L::F, 0, 4);
    test::add_note(c, 960, 120, L::E, -1, 5);
    test::add_note(c, 1080, 120, L::D, 0, 5);
    test::add_note(c, 1200, 240, L::C, 0, 5);
    test::add_note(c, 1440, 480, L::C, 0, 5);
    test::add_note(c, 1440, 480, L::D, 0, 5);
    test::add_note(c, 0, 960, L::G, 0, 2, 1, 2);
    test::add_note(c, 960, 960, L::G, 1, 2, 1, 2);
    auto& d = part.measures[3];
    test::add_note(d, 0, 960, L::A, 0, 5, 1);
    test::add_note(d, 960, 960, L::G, 0, 5, 1);
    test::add_note(d, 0, 1920, L::C, 0, 4, 2);
    test::add_rest(d, 0, 1920, 2);
    const auto measures = test::timeline_of(part);
    StaffInput input = test::input_of(measures);
    const auto [layout, img] = picture(input, part, 900, 240, "notation_sampler_staff.png");
    if (!layout) GTEST_SKIP() << "no offscreen GL here";
    expect_heads_inked(*layout, img);
    EXPECT_FALSE(layout->placements.beams.empty());
    EXPECT_EQ(layout->placements.ties.size(), 1u);
    EXPECT_EQ(layout->placements.slurs.size(), 1u);
    EXPECT_EQ(layout->placements.tuplets.size(), 1u);
}

}  // namespace
}  // namespace velmora::staff
