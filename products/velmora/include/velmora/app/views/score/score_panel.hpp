#pragma once

// The score pane of the workspace: the note inspector, the header row, the two-staff score
// and the live keyboard strip, top to bottom.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/color.hpp"
#include "velmora/score/timeline.hpp"

namespace velmora::gui {
class Ui;
}
namespace velmora::vantle {
struct Theme;
}

namespace velmora::app::score_panel {

using Commands = std::vector<WorkspaceCommand>;

// A chord of the project placed on the written score's timeline.
struct ChordMark {
    std::string label;
    score::TimelinePlace place;
    friend bool operator==(const ChordMark&, const ChordMark&) = default;
};
// Empty while the chords are hidden; chords off the timeline are left out; in score order.
std::vector<ChordMark> chord_marks(const project::Project& project, const score::Timeline& timeline, bool shown);

// What the staff area reports of a frame (at most one), by written-score entry.
namespace interaction {
struct NoteClicked {
    std::optional<std::uint64_t> entry;
    friend bool operator==(const NoteClicked&, const NoteClicked&) = default;
};
struct StepInKey {
    std::uint64_t entry = 0;
    std::int8_t direction = 0;
    friend bool operator==(const StepInKey&, const StepInKey&) = default;
};
struct SeekTo {
    std::uint64_t entry = 0;
    friend bool operator==(const SeekTo&, const SeekTo&) = default;
};
struct PlayFrom {
    std::uint64_t entry = 0;
    friend bool operator==(const PlayFrom&, const PlayFrom&) = default;
};
// A click on a measure rather than a note: seek to, or play from, a project tick.
struct SeekToTick {
    std::uint64_t tick = 0;
    friend bool operator==(const SeekToTick&, const SeekToTick&) = default;
};
struct PlayFromTick {
    std::uint64_t tick = 0;
    friend bool operator==(const PlayFromTick&, const PlayFromTick&) = default;
};
}  // namespace interaction
using ScoreInteraction = std::variant<std::monostate, interaction::NoteClicked, interaction::StepInKey,
                                      interaction::SeekTo, interaction::PlayFrom, interaction::SeekToTick,
                                      interaction::PlayFromTick>;

// The command a score interaction asks for, or none.
std::optional<WorkspaceCommand> command_for(const ScoreInteraction& interaction, const engine::Session& session);

// Handed every frame to the staff area.
struct ScoreViewModel {
    bool follow_playback = true;
    Commands& commands;
    ViewState& view;
    const project::Project& project;
    const engine::Session& session;
    std::span<const ChordMark> chords;
    const ViewContext& vc;
    gui::Color32 panel_surface;
    bool dark = false;
    std::optional<score::TimelinePlace> playhead;
    // The key hovered on the keyboard strip in the previous frame, if any.
    std::optional<std::uint8_t> marked_pitch;
    ScoreInteraction& interaction;
};

// What the header row gets; `view_strip` draws the three view controls where it is called.
struct HeaderInput {
    const project::Project& project;
    std::uint64_t playhead_tick = 0;
    std::span<const ChordMark> chords;
    ViewState& view;
    const ViewContext& vc;
    const vantle::Theme& theme;
    bool compact = false;
    bool room = false;
    std::function<void(gui::Ui&)> view_strip;
};

// The parts other views draw inside the pane; an empty part leaves a plain placeholder.
struct Parts {
    std::function<void(gui::Ui& row, const HeaderInput& input)> header;
    std::function<void(gui::Ui& pane, ScoreViewModel& model)> staff_area;
};

// Room for the keyboard strip: at least 250 px for the staff area below the header.
bool has_room(float available_height, float item_spacing);
// The header hides its split badge below this width.
inline constexpr float kCompactBelow = 1040.0f;
inline constexpr float kHeaderHeight = 28.0f;

}  // namespace velmora::app::score_panel

namespace velmora::app::view_strip {

// Zoom row, keyboard toggle (only with room) and chords toggle; they change the view state.
void show(gui::Ui& area, ViewState& view, bool room);

}  // namespace velmora::app::view_strip

namespace velmora::app::workspace {

// The whole score pane.
void score_panel(gui::Ui& area, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands,
                 const score_panel::Parts& parts);

}  // namespace velmora::app::workspace
