#pragma once

// The live keyboard strip under the score: the 88 piano keys lit by the notes that sound at
// the playhead and by the selection; a click auditions a key.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/geometry.hpp"

namespace velmora::gui {
class Ui;
}

namespace velmora::app::score_keyboard {

inline constexpr float kStripHeight = 44.0f;
inline constexpr std::uint8_t kPreviewVelocity = 92;

struct KeyRect {
    gui::Rect rect;
    std::uint8_t pitch = 0;
};

// The key rectangles over a key area: 52 white keys of equal width side by side, and the 36
// black keys 0.62 of a white key wide (at least 2.5 px) over the boundaries, 0.6 of the
// height tall.
struct KeyLayout {
    std::array<KeyRect, 52> white{};
    std::array<KeyRect, 36> black{};
    float white_width = 0.0f;
};
KeyLayout layout_keys(gui::Rect key_area);

// The pitch under a point: every black key before any white key, edges included.
std::optional<std::uint8_t> key_at(gui::Vec2 point, std::span<const KeyRect> black, std::span<const KeyRect> white);

// The split marker's x: the left edge of the split key; none for a pitch off the piano.
std::optional<float> split_x(const KeyLayout& keys, std::uint8_t split);

// Per pitch: lit by a left-hand note, by a right-hand note, selected.
namespace key_flag {
inline constexpr std::uint8_t left = 1;
inline constexpr std::uint8_t right = 2;
inline constexpr std::uint8_t selected = 4;
}  // namespace key_flag
using KeyStates = std::array<std::uint8_t, 128>;
// Selected notes light their keys wherever the playhead is; the others while they sound at
// `playhead_tick`.
KeyStates key_states(const project::Project& project, const Selection& selection, std::uint64_t playhead_tick);

// The strip's hover text: the hint naming the split pitch, after the hovered key's name.
std::string hint_text(kit::i18n::Language language, std::uint8_t split, std::optional<std::uint8_t> hovered);

// The strip in the full available width; returns the hovered key.
std::optional<std::uint8_t> show(gui::Ui& ui, const ViewContext& vc, ViewState& view,
                                 std::vector<WorkspaceCommand>& commands);

}  // namespace velmora::app::score_keyboard
