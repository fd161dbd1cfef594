/*
 * Draws the scrolling staff and reports clicks and drags on it. staff_area is the entry for each
 * frame: it paints the pane, gets measures and chords from a cached feed, works out which tick to
 * show and hands both to staff_view. There the staff widget runs inside a scroll area, and
 * interaction_of translates its event into the interaction left in the model. The feed and the
 * follow state are kept in the context's memory between frames.
 */
#include "velmora/app/views/score/staff_area.hpp"

#include <algorithm>

#include "velmora/app/state/transport.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/staff/staff_view.hpp"
#include "velmora/vantle/theme.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::app::score_panel {
namespace {

const gui::WidgetId kScoreId = gui::WidgetId::from_key("velm-score");
const gui::WidgetId kViewId = kScoreId.with("staff");
const gui::WidgetId kFeedId = kScoreId.with("feed");
const gui::WidgetId kFollowId = kScoreId.with("follow");

constexpr float kInset = 4.0f;
constexpr float kScrollBar = 12.0f;  // the bar and a gap before it

// The feed with what it was built from; the weak owner keeps a later project from passing
// for this one.
struct CachedFeed {
    std::weak_ptr<const project::Project> project;
    bool chords = false;
    std::shared_ptr<const StaffFeed> feed;
};

// Two pointers share an owner when neither orders before the other. This compares control blocks,
// so it needs no lock and still works when the weak pointer has expired.
bool same_owner(const std::weak_ptr<const project::Project>& a, const std::shared_ptr<const project::Project>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// Hands back the cached feed while the project's owner and the chord flag are both unchanged. Any
// further input to the feed has to join that comparison, or an outdated feed would go on being
// drawn.
std::shared_ptr<const StaffFeed> staff_feed(gui::Context& ctx, const engine::Session& session, bool chords_shown) {
    // Held as a shared pointer so that the project lives through the build and its owner can be
    // remembered below.
    const std::shared_ptr<const project::Project> project = session.project_arc();
    if (const std::optional<CachedFeed> cached = ctx.memory().get<CachedFeed>(kFeedId))
        if (cached->feed && cached->chords == chords_shown && same_owner(cached->project, project))
            return cached->feed;
    auto feed = std::make_shared<StaffFeed>();
    feed->measures = score::timeline_measures(session.score(), project->clock.ppq());
    if (chords_shown) feed->chords = written::chord_placements(*project, session.score());
    std::shared_ptr<const StaffFeed> shared = std::move(feed);
    // The cache holds the project only weakly and so doesn't keep a closed one alive, while
    // callers share ownership of the feed and may hold it after the entry is replaced.
    ctx.memory().insert(kFeedId, CachedFeed{project, chords_shown, shared});
    return shared;
}

// The ranges are half open: with measures from 0 to 1920 and 1920 to 3840, tick 1920 gives index
// 1. A tick outside them, such as 3840, gives nothing, as does an empty list.
std::optional<std::uint64_t> measure_at(std::span<const score::TimelineMeasure> measures, std::uint64_t tick) {
    const auto it = std::find_if(measures.begin(), measures.end(), [tick](const score::TimelineMeasure& m) {
        return m.start_tick <= tick && tick < m.end_tick;
    });
    if (it == measures.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - measures.begin());
}

// With a selected note at tick 960 and the playhead at 3840, now is 960 while stopped and 3840
// during playback.
StaffFocus staff_focus(bool follow_flag, const project::Note* selected, bool playing, std::uint64_t playhead_tick,
                       std::span<const score::TimelineMeasure> measures) {
    StaffFocus focus;
    focus.follow = staff_follows(follow_flag, selected != nullptr, playing);
    // A selected note is kept in view while nothing plays; playback moves the cursor on.
    focus.now = selected != nullptr && !playing ? selected->start : playhead_tick;
    // Looked up from now rather than from the playhead, so the cursor's measure and the tick in
    // view agree. It is empty when now lies in no measure.
    focus.measure = measure_at(measures, focus.now);
    return focus;
}

// The index in the event depends on its kind: for note events it names a score entry, for item
// events a measure.
ScoreInteraction interaction_of(const staff::StaffViewEvent& event, std::span<const score::TimelineMeasure> measures) {
    using K = staff::StaffViewEventKind;
    const auto start_of = [&](std::uint64_t measure) -> std::optional<std::uint64_t> {
        // An index past the end gives no tick, and the click then ends as an empty interaction
        // instead of reading outside the span.
        if (measure >= measures.size()) return std::nullopt;
        return measures[measure].start_tick;
    };
    switch (event.kind) {
        case K::NoteClicked: return interaction::NoteClicked{event.index};
        case K::PitchDragged:
            // A drag of zero steps would be an edit that changes nothing, so it is dropped.
            if (event.steps != 0) return interaction::StepInKey{event.index, event.steps};
            break;
        case K::ItemClicked:
            if (const std::optional<std::uint64_t> tick = start_of(event.index)) return interaction::SeekToTick{*tick};
            break;
        case K::ItemDoubleClicked:
            if (const std::optional<std::uint64_t> tick = start_of(event.index)) return interaction::PlayFromTick{*tick};
            break;
        case K::Nothing: break;
    }
    return std::monostate{};
}

gui::WidgetId staff_view_id() { return kViewId; }

// Insets the pane by 4 on each side: a pane from (0, 0) to (100, 50) gives (4, 4) to (96, 46). A
// pane only 6 wide gives zero width, not a negative one, since the maximum is held at the minimum.
gui::Rect staff_rect(gui::Rect pane) {
    const gui::Vec2 min = pane.min + gui::Vec2{kInset, kInset};
    return {min, {std::max(pane.max.x - kInset, min.x), std::max(pane.max.y - kInset, min.y)}};
}

void staff_view(gui::Ui& pane, ScoreViewModel& model, gui::Rect rect, const StaffFeed& feed, const StaffFocus& focus) {
    gui::Context& ctx = pane.ctx();
    staff::StaffViewInput input;
    input.source.score = &model.session.score();
    input.source.measures = feed.measures;
    input.source.chords = feed.chords;
    input.source.ticks_per_quarter = model.project.clock.ppq();
    input.zoom_set = 1;
    // The stored zoom counts thousandths, so 1000 draws at 1.0. Values are held between 0.55 and
    // 2.4 for drawing only; a stored 300 draws at 0.55 and stays 300 in the view.
    input.zoom = static_cast<float>(std::clamp<std::uint16_t>(model.view.score_zoom, 550, 2400)) / 1000.0f;
    input.cursor_item = focus.measure;
    input.now = focus.now;
    input.follow = focus.follow ? 1 : 0;
    // The staff takes no edits while the context carries a job.
    const bool editable = !model.vc.job.has_value();

    // The widget works on this local copy through the pointer below. The copy must outlive the
    // show call and be written back after it, or the next frame would start from the old state.
    kit::FollowState follow = ctx.memory().get_or_default<kit::FollowState>(kFollowId);
    input.follow_state = &follow;
    staff::StaffViewEvent event;
    gui::ScrollArea::both(kScoreId)
        .max_height(rect.height())
        .shrink_to_content(false, false)
        .show(pane, [&](gui::Ui& inner) {
            // Clear of the vertical scroll bar along the right edge.
            const gui::Vec2 size{std::max(rect.width() - kScrollBar, 1.0f), rect.height()};
            // A rect 300 wide offers the staff 288, and the width never falls below 1.
            const gui::Rect offered{inner.cursor(), inner.cursor() + size};
            event = staff::StaffView::show(inner, kViewId, input, offered, editable);
        });
    ctx.memory().insert(kFollowId, follow);
    model.interaction = interaction_of(event, feed.measures);
}

void staff_area(gui::Ui& pane, ScoreViewModel& model) {
    const gui::Rect area = pane.max_rect();
    pane.painter().rect(area, gui::CornerRadii::same(6), model.panel_surface, {1.0f, vantle::theme::current(pane).border});
    // Called ahead of staff_view, which reads the zoom from the same view state, so a change made
    // here counts in this frame.
    take_staff_zoom(pane, area, model.view);
    const std::shared_ptr<const StaffFeed> feed = staff_feed(pane.ctx(), model.session, model.view.score_chords_shown);
    const ViewContext& vc = model.vc;
    // An id that no longer names a note in the project counts as no selection.
    const project::Note* selected = vc.selected_note ? model.project.note_by_id(*vc.selected_note) : nullptr;
    const bool playing = vc.transport != nullptr && vc.transport->playing();
    const std::uint64_t playhead = model.project.clock.tick_at_seconds(std::max(vc.playhead, 0.0));
    const StaffFocus focus = staff_focus(model.follow_playback, selected, playing, playhead, feed->measures);
    const gui::Rect rect = staff_rect(area);
    gui::Ui inner = pane.child_in_rect("velm-staff", rect, gui::Layout::top_down());
    inner.set_clip_rect(rect.intersect(pane.clip_rect()));
    staff_view(inner, model, rect, *feed, focus);
}

}  // namespace velmora::app::score_panel
