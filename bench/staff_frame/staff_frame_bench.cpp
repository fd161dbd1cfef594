// One frame of the staff view widget over a 300-measure two-staff score in a scroll area,
// scrolled to the score's start and to its middle (target: the middle within 10 % of the
// start: only the visible systems and measures are walked). The engravings counter must stay
// 0 over the timed frames: an idle frame reuses the stored layout.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/score/written_score.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/staff_view.hpp"

namespace {

using namespace velmora;

// Times whole frames of the staff view in a scroll area, over a score assembled note by note. Two
// untimed frames run first: one lays the view out and yields the content height, the next scrolls
// to a position worked out from it. The timed frames pass no offset and rely on the state kept
// from those two, so one gui::Context and one FollowState serve a whole call of frame.
constexpr std::size_t measure_count = 300;
constexpr std::uint32_t ppq = 960;

struct Score300 {
    score::WrittenScore written;
    std::vector<score::TimelineMeasure> measures;

    Score300() {
        using L = score::StaffLetter;
        score::ScorePart part;
        part.id = "P1";
        for (std::size_t i = 0; i < measure_count; ++i) {
            score::ScoreMeasure m;
            m.number = std::to_string(i + 1);
            // Two units meet here: notes count 480 to a quarter, so the fourth ends at 3 * 480 +
            // 480 = 1920, the length of the bass note, while the timeline below counts 960 and a
            // measure spans 3840 ticks.
            m.attributes.divisions = 480;
            m.attributes.clefs = {{score::ClefSign::G, 2, 0}, {score::ClefSign::F, 4, 0}};
            const L melody[] = {L::C, L::E, L::G, L::B};
            for (std::uint32_t k = 0; k < 4; ++k) {
                score::ScoreNote n;
                n.id = k + 1;
                n.start = k * 480;
                n.duration = 480;
                // The first letter moves on by one per measure: i = 1 gives E, G, B, C.
                n.pitch = {melody[(k + i) % 4], 0, 5};
                m.items.emplace_back(n);
            }
            score::ScoreNote bass;
            bass.id = 5;
            bass.duration = 1920;
            bass.staff = 2;
            bass.voice = 5;
            bass.pitch = {L::C, 0, 3};
            m.items.emplace_back(bass);
            part.measures.push_back(std::move(m));
            score::TimelineMeasure t;
            t.number = i + 1;
            t.label = std::to_string(i + 1);
            t.position = i;
            t.measure_index = i;
            // The ranges abut: index 150 runs from 576000 to 579840, where index 151 begins.
            t.start_tick = i * 4 * ppq;
            t.end_tick = (i + 1) * 4 * ppq;
            t.length_numerator = 4;
            measures.push_back(t);
        }
        written.score.parts.push_back(std::move(part));
    }
};

void frame(benchmark::State& state, bool middle) {
    // Built once for both benchmarks and their repeated calls; the input keeps the address of its
    // written score.
    static const Score300 s;
    gui::Context ctx;
    gui::install_default_fonts(ctx, velmora::fonts::default_gui_fonts());
    kit::fonts::install_music_font(ctx);
    kit::FollowState follow;
    staff::StaffViewInput input;
    input.source.score = &s.written;
    input.source.measures = s.measures;
    input.source.ticks_per_quarter = ppq;
    input.zoom_set = 1;
    input.follow_state = &follow;
    const gui::WidgetId area = gui::WidgetId::from_key("staff-scroll");
    float content_height = 0.0f;
    std::size_t shapes = 0;
    // An empty offset leaves the area at the position it has kept from earlier frames.
    const auto run = [&](std::optional<gui::Vec2> offset) {
        gui::RawInput raw;
        raw.viewport.content_rect = gui::Rect{{0, 0}, {1200, 800}};
        ctx.run_frame(raw, [&](gui::Context& c) {
            gui::Ui ui(c, gui::WidgetId::from_key("root"), {{0, 0}, {1200, 800}});
            gui::ScrollArea scroll = gui::ScrollArea::vertical_only(area).max_height(800.0f);
            if (offset) scroll.scroll_offset(*offset);
            const auto out = scroll.show(ui, [&](gui::Ui& inner) {
                const gui::Rect offered{inner.cursor(), inner.cursor() + gui::Vec2{1180.0f, 780.0f}};
                benchmark::DoNotOptimize(staff::StaffView::show(inner, inner.make_id("velm-score"), input, offered, false));
            });
            content_height = out.content_rect.height();
            shapes = ui.painter().list().size();
        });
    };
    run(std::nullopt);
    // Needs the content height that the first frame stored: a height of 20000 scrolls the middle
    // case to 10000.
    run(gui::Vec2{0.0f, middle ? content_height * 0.5f : 0.0f});
    input.cursor_item = middle ? measure_count / 2 : 0;
    // Reads the cursor item set just above: item 150 starts at 576000, so now is 576960, one
    // quarter into the measure.
    input.now = s.measures[*input.cursor_item].start_tick + ppq;
    // Taken after the untimed frames to leave their engravings out. The cursor is new to the first
    // timed frame, so an engraving it caused would be counted.
    const std::uint64_t before = ctx.extension<staff::EngravingCount>().engravings;
    for (auto _ : state) run(std::nullopt);
    state.counters["engravings"] = static_cast<double>(ctx.extension<staff::EngravingCount>().engravings - before);
    state.counters["content_px"] = content_height;
    state.counters["shapes"] = static_cast<double>(shapes);
}

void BM_StaffFrameAtStart(benchmark::State& state) { frame(state, false); }
BENCHMARK(BM_StaffFrameAtStart)->Unit(benchmark::kMicrosecond);

void BM_StaffFrameAtMiddle(benchmark::State& state) { frame(state, true); }
BENCHMARK(BM_StaffFrameAtMiddle)->Unit(benchmark::kMicrosecond);

}  // namespace
