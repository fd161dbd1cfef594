#pragma once

#include "roll_fixture.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/vantle/theme.hpp"

#include <memory>
#include <string>
#include <vector>

namespace roll_test {

namespace gui = velmora::gui;
using velmora::vantle::Theme;

// A shape list, a painter over the whole roll and fonts with the fixed-advance test face
// (a glyph 0.5 × size wide), so labels measure exactly.
struct PaintBench {
    gui::ShapeList list;
    gui::Painter painter{list, gui::Rect{{-10000.0f, -10000.0f}, {10000.0f, 10000.0f}}};
    std::unique_ptr<gui::Fonts> fonts;
    float pixels_per_point = 1.0f;

    PaintBench() {
        gui::FontDefinitions d;
        d.font_data["fixed"] = gui::FontData::fixed_advance();
        d.families[std::string(gui::kProportional)] = {"fixed"};
        d.families[std::string(gui::kMonospace)] = {"fixed"};
        fonts = std::make_unique<gui::Fonts>(std::move(d));
    }

    RollCanvas canvas() { return RollCanvas{painter, fonts.get(), pixels_per_point}; }

    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const gui::ClippedShape& s : list.shapes()) {
            if (const T* v = std::get_if<T>(&s.shape)) {
                out.push_back(v);
            }
        }
        return out;
    }
};

}  // namespace roll_test
