#pragma once

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/note_index.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace roll_test {

using namespace velmora::piano_roll;

struct TestNote {
    NoteId id;
    double start;
    double end;
    std::uint8_t pitch;
    std::uint8_t velocity = 100;
};

// Both font families on the fixed-advance test face (a glyph 0.5 × size wide).
inline void use_fixed_fonts(velmora::gui::Context& ctx) {
    namespace gui = velmora::gui;
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
}

inline RollNoteIndex index_of(const std::vector<TestNote>& notes) {
    RollNoteIndex index;
    for (const TestNote& n : notes) {
        index.extend(NoteBatch{{}, n.id, n.start, n.end, n.pitch, n.velocity});
    }
    return index;
}

inline std::vector<RollNoteView> views_of(const std::vector<TestNote>& notes) {
    std::vector<RollNoteView> out;
    for (const TestNote& n : notes) {
        out.push_back(RollNoteView{{}, n.id, n.start, n.end, n.pitch, n.velocity});
    }
    return out;
}

// 1000 px wide content from x = 100, 10 s in view from 0 s, 16 px rows (content 0..2048).
inline RollGeometry geometry(double start = 0.0, double span = 10.0, float width = 1000.0f, float row = 16.0f) {
    RollGeometry g;
    g.key_column = Rect{{0.0f, 0.0f}, {100.0f, 128.0f * row}};
    g.content = Rect{{100.0f, 0.0f}, {100.0f + width, 128.0f * row}};
    g.view_start = start;
    g.span = span;
    g.length = 600.0;
    g.row_height = row;
    return g;
}

// Screen x of a time and the y of a pitch row's middle.
inline float x_of(const RollGeometry& g, double t) {
    return static_cast<float>(g.content.min.x + (t - g.view_start) / g.span * g.content.width());
}
inline float y_of(const RollGeometry& g, std::uint8_t pitch) {
    return g.content.max.y - (static_cast<float>(pitch) + 0.5f) * g.row_height;
}

}  // namespace roll_test
