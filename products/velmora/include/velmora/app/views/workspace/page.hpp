#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/app/views/workspace/roll_view.hpp"
#include "velmora/gui/geometry.hpp"

namespace velmora::gui {
class Ui;
}
namespace velmora::kit {
enum class ResizeDirection : std::uint8_t;
}

namespace velmora::app::workspace {

using Commands = std::vector<WorkspaceCommand>;

// What a pane body may change: the frame's view copy and its command list.
struct Shared {
    ViewState& view;
    Commands& commands;
};

// The views other parts of the shell put on the page, each drawn at its place in the frame.
// An empty slot draws nothing there; the pane slots then show a plain panel.
struct Slots {
    using RegionBody = std::function<void(gui::Ui&, const ViewContext&, Shared)>;
    using WindowBody = std::function<void(gui::Context&, const ViewContext&, Shared)>;

    // The application menus in the title bar, beside the project title.
    RegionBody menus;
    // Laid out as a bottom panel before the central panel, so it keeps the window's bottom edge.
    WindowBody status_strip;
    // Toolbar and transport bar, at the top of the central panel.
    RegionBody toolbar;
    // The panes of the score and mixer splits.
    RegionBody score_panel;
    RegionBody piano_roll;
    RegionBody mixer;
    // Over the page, in this order: the start screen while its flag is set, the keyboard
    // shortcuts, the modal dialogs.
    WindowBody start_screen;
    WindowBody shortcuts;
    WindowBody dialogs;
};

// The product's own views in their slots.
const Slots& standard_slots();

// The whole window for one frame; returns its commands in the order they were made.
Commands root_layout(gui::Context& ctx, const ViewContext& vc, ViewState& view);
Commands root_layout_with(gui::Context& ctx, const ViewContext& vc, ViewState& view, const Slots& slots);

// Window title bar: tile, name, fitted project title, menus and window controls. A click on
// the tile opens the about dialog; the close button asks to quit.
void title_bar(gui::Context& ctx, const ViewContext& vc, Shared shared, const Slots& slots);

// Border zones of an undecorated window: 12 px corners tested before 7 px edges. Codes:
// 0 top, 1 bottom, 2 right, 3 left, 4 top-right, 5 bottom-right, 6 top-left, 7 bottom-left.
std::optional<std::uint8_t> border_zone(gui::Rect window, gui::Vec2 pointer);
kit::ResizeDirection border_direction(std::uint8_t code);
// The resize cursors over the zones and a native resize on a primary press in one; nothing
// while the window is maximized or full screen or the pointer is outside it.
void border_resize(gui::Context& ctx);

// The overlay shown while files are dragged over the window.
void drop_overlay(gui::Context& ctx, const ViewState& view);

// The central panel's content: toolbar, error strip and the wave split.
void error_strip_body(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots);

// The lower splits inside the bottom pane of the wave split.
// `lent`: the height the page took above the splits this frame (the error strip), given back
// by the score panel alone.
void score_split(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots, float lent = 0.0f);
void mixer_split(gui::Ui& ui, const ViewContext& vc, Shared shared, const Slots& slots);

// Split sizes the page hands to its splits and keeps afterwards.
namespace split {
inline constexpr float kDivider = 8.0f;
inline constexpr float kWaveDefault = 116.0f;
inline constexpr float kWaveMin = 94.0f;
inline constexpr float kWaveMax = 204.0f;
inline constexpr float kWaveBottomMin = 338.0f;
inline constexpr float kScoreFractionMin = 0.35f;
inline constexpr float kScoreFractionMax = 0.75f;
inline constexpr float kMixerMin = 354.0f;
// The roll's pane keeps the width of its tool strip; its height is kept by the score split.
inline constexpr float kRollMin = std::max(450.0f, roll_view::kToolsMinWidth);

// The score split for the height of its area: what it shares (b), the pane minimums and the
// score panel's size handed in for the stored fraction.
struct ScoreSizes {
    float b = 0.0f;
    float min_top = 0.0f;
    float min_bottom = 0.0f;
    float default_top = 0.0f;
    float handed_in = 0.0f;
};
ScoreSizes score_sizes(float available_height, float score_fraction);
// The stored values after a frame.
float wave_height_after(float shown);
float score_fraction_after(float top_size, float b);
}  // namespace split

}  // namespace velmora::app::workspace

namespace velmora::app::waveform {

using workspace::Shared;

struct ZoomAndPan {
    float zoom = 1.0f;
    float pan = 0.0f;
};

// Takes this frame's wheel and pinch events out of `input` and turns them into a zoom factor
// and a horizontal pan in points; `panel` sizes page-unit wheel deltas.
ZoomAndPan take_zoom_and_pan(gui::InputState& input, float points_per_line, gui::Rect panel);

// The waveform panel in the top pane of the wave split: shared time window, waveform or
// progress card, zoom bar, time ruler and chord lane.
void page_body(gui::Ui& ui, const ViewContext& vc, Shared shared);

// The stage texts of the progress card: 0..4; none for any other stage (the waveform stays).
std::optional<std::string_view> progress_stage_key(std::uint8_t stage);

}  // namespace velmora::app::waveform
