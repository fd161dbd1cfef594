#pragma once

// The body of the score pane: the two-staff score of the open project in a scroll area, with
// the zoom gesture, the playback cursor and the clicks on it reported to the score panel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/app/views/score/score_panel.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::gui {
class Context;
class Ui;
}  // namespace velmora::gui
namespace velmora::staff {
struct StaffViewEvent;
}

namespace velmora::app::score_panel {

// What the staff view takes of the open project besides its written score.
struct StaffFeed {
    std::vector<score::TimelineMeasure> measures;
    std::vector<score::ChordPlacement> chords;  // empty while the chords are hidden
};
// The feed of the session's current project, kept in the context and rebuilt only when the
// project or the chords flag changed.
std::shared_ptr<const StaffFeed> staff_feed(gui::Context& ctx, const engine::Session& session, bool chords_shown);

// The measure holding a tick; none outside the measures.
std::optional<std::uint64_t> measure_at(std::span<const score::TimelineMeasure> measures, std::uint64_t tick);

// Where the staff view stands this frame: whether it follows, the measure with the cursor and
// the tick within it.
struct StaffFocus {
    bool follow = false;
    std::optional<std::uint64_t> measure;
    std::uint64_t now = 0;
    friend bool operator==(const StaffFocus&, const StaffFocus&) = default;
};
// The selected note (none when no known note is selected) while playback is stopped, else
// the playhead.
StaffFocus staff_focus(bool follow_flag, const project::Note* selected, bool playing, std::uint64_t playhead_tick,
                       std::span<const score::TimelineMeasure> measures);

// What a staff view event asks of the score panel.
ScoreInteraction interaction_of(const staff::StaffViewEvent& event, std::span<const score::TimelineMeasure> measures);

// The staff view's id; its engraving is kept under it.
gui::WidgetId staff_view_id();

// The inner area of a pane the staff view scrolls in.
gui::Rect staff_rect(gui::Rect pane);

// The staff view over the feed in `rect`; its event goes into the model's interaction slot.
void staff_view(gui::Ui& pane, ScoreViewModel& model, gui::Rect rect, const StaffFeed& feed, const StaffFocus& focus);

// The whole staff pane: zoom gesture, focus, then the staff view.
void staff_area(gui::Ui& pane, ScoreViewModel& model);

}  // namespace velmora::app::score_panel
