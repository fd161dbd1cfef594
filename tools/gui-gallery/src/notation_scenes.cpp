/*
 * Shows the staff view on a fixed demo study as one gallery scene. The study and all that is
 * derived from it are worked out once and then only read, while the follow state and the text of
 * the last event live in static variables between frames. Each frame fills a fresh input from
 * these, shows the view inside a scroll area and turns the event it returns into the line below.
 */
#include "notation_scenes.hpp"

#include <cstdio>
#include <string>

#include "velmora/engine/demo_study.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/staff/staff_view.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::gallery {
namespace {

// The demo study as the score panel hands it to the staff view.
struct StaffFixture {
    // Members are initialized in the order they are declared, and each later one reads those above
    // it: the score needs the project, the chords and measures need both. Reordering them would
    // read a member that is not built yet.
    project::Project project = smoke::demo_study();
    score::WrittenScore written = written::build_score(project);
    std::vector<score::ChordPlacement> chords = written::chord_placements(project, written);
    std::vector<score::TimelineMeasure> measures = score::timeline_measures(written, project.clock.ppq());
};

const StaffFixture& staff_fixture() {
    // Built on the first call and kept until the program ends, so the score pointer in the view's
    // input stays valid across frames.
    static const StaffFixture f;
    return f;
}

// Gives an empty string for Nothing. Measures are counted from one and notes are not: index 2
// reads "measure 3 clicked" but "note 2 clicked".
std::string describe(const staff::StaffViewEvent& e) {
    using K = staff::StaffViewEventKind;
    char text[96];
    switch (e.kind) {
        case K::NoteClicked: std::snprintf(text, sizeof text, "note %llu clicked", static_cast<unsigned long long>(e.index)); break;
        case K::PitchDragged:
            std::snprintf(text, sizeof text, "note %llu moved %d steps", static_cast<unsigned long long>(e.index), e.steps);
            break;
        case K::ItemClicked: std::snprintf(text, sizeof text, "measure %llu clicked", static_cast<unsigned long long>(e.index + 1)); break;
        case K::ItemDoubleClicked:
            std::snprintf(text, sizeof text, "measure %llu double-clicked", static_cast<unsigned long long>(e.index + 1));
            break;
        case K::Nothing: return {};
    }
    return text;
}

// The staff view in a scroll area, its cursor 40 % into the third measure; the last event
// below it.
void staff_view_scene(gui::Ui& ui) {
    const StaffFixture& f = staff_fixture();
    static kit::FollowState follow;
    static std::string last_event = "click, double-click or drag a note";
    gui::label(ui, "Staff view: the demo study with the playback cursor");
    staff::StaffViewInput input;
    input.source.score = &f.written;
    input.source.measures = f.measures;
    input.source.chords = f.chords;
    input.source.ticks_per_quarter = f.project.clock.ppq();
    input.follow = 1;
    input.follow_state = &follow;
    input.cursor_item = 2;
    // With fewer than three measures the cursor's time keeps its default instead of reading past
    // the end.
    if (f.measures.size() > 2) {
        const auto& m = f.measures[2];
        // Multiplying before dividing keeps the fraction in whole ticks: a measure from 3840 to
        // 5760 gives 3840 + 1920 * 2 / 5 = 4608.
        input.now = m.start_tick + (m.end_tick - m.start_tick) * 2 / 5;
    }
    // Measured outside the scroll area, because the area scrolls sideways too and its inner width
    // need not be the visible one.
    const float width = ui.available_size().x;
    gui::ScrollArea::both(ui.make_id("staff-scroll")).max_height(460.0f).shrink_to_content(false, true).show(ui, [&](gui::Ui& inner) {
        // With 700 points available the view is offered 684 by 360, which stays under the area's
        // height limit of 460.
        const gui::Rect offered{inner.cursor(), inner.cursor() + gui::Vec2{width - 16.0f, 360.0f}};
        const staff::StaffViewEvent e =
            staff::StaffView::show(inner, inner.make_id("velm-score"), input, offered, true, {});
        // A frame without an event leaves the earlier text standing. The label comes after the
        // scroll area, so a new event shows in the same frame.
        if (const std::string text = describe(e); !text.empty()) last_event = text;
    });
    gui::label(ui, last_event);
}

}  // namespace

std::vector<Scene> notation_scenes() { return {{"notation-staff-view", staff_view_scene}}; }

}  // namespace velmora::gallery
