// The whole icon set painted at 16 and 24 points: recording alone, recording with the
// painter's tessellation, and beside it Dear ImGui's draw list fed the same recorded point
// lists (AddPolyline and AddConvexPolyFilled; circles and rectangles through their own
// ImGui calls).

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "velmora/gui/tessellator.hpp"
#include "velmora/vantle/icons.hpp"

namespace {

using namespace velmora;

// The painter's clip, the size given to the tessellator and ImGui's clip rectangle all use 1920 by
// 1080. Keep them equal, or the two sides would clip different amounts of work.
constexpr gui::Rect kScreen{{0, 0}, {1920, 1080}};

// Every id in a grid of cells of the given side.
void paint_set(gui::Painter& p, float side) {
    for (int id = 0; id < vantle::icons::kCount; ++id) {
        // Forty cells per row with a 4-point gap: at side 16 the step is 20, so id 41 lands in
        // column 1, row 1, at (20, 20). At side 24 a row is 40 * 28 = 1120 points wide, which
        // stays inside the screen.
        const gui::Vec2 at{static_cast<float>(id % 40) * (side + 4), static_cast<float>(id / 40) * (side + 4)};
        vantle::icons::paint(static_cast<vantle::Icon>(id), p, gui::Rect::from_min_size(at, {side, side}),
                             gui::Color32::from_rgb(40, 40, 48));
    }
}

// Reads a finished recording, so it runs after the timed loop and costs the measurement nothing.
// Shapes that are not paths show up in the "shapes" counter alone.
void report_points(benchmark::State& state, const gui::ShapeList& list) {
    std::size_t points = 0, paths = 0, capsules = 0;
    for (const auto& s : list.shapes()) {
        if (const auto* path = std::get_if<gui::PathShape>(&s.shape)) {
            points += path->points.size();
            ++paths;
            // The test is purely geometric: closed, no stroke and exactly 14 points. An unrelated
            // outline that happens to meet it is counted as well.
            if (path->closed && path->stroke.width == 0.0f && path->points.size() == 14) ++capsules;
        }
    }
    state.counters["shapes"] = static_cast<double>(list.size());
    state.counters["path_points"] = static_cast<double>(points);
    state.counters["paths"] = static_cast<double>(paths);
    state.counters["14pt_fills"] = static_cast<double>(capsules);
}

void BM_IconSetPaint(benchmark::State& state) {
    const auto side = static_cast<float>(state.range(0));
    gui::ShapeList list;
    for (auto _ : state) {
        // Clearing at the start of a round, not at its end, keeps the last recording in the list
        // for report_points.
        list.clear();
        gui::Painter p(list, kScreen);
        paint_set(p, side);
        benchmark::DoNotOptimize(list.shapes().data());
    }
    report_points(state, list);
}

void BM_IconSetPaintAndTessellate(benchmark::State& state) {
    const auto side = static_cast<float>(state.range(0));
    gui::ShapeList list;
    // One tessellator serves every round, as it would across frames, so its construction is not
    // timed.
    gui::Tessellator tess;
    for (auto _ : state) {
        list.clear();
        gui::Painter p(list, kScreen);
        paint_set(p, side);
        // Taking the address of the result makes the compiler treat the output as used, so the
        // tessellation cannot be dropped.
        benchmark::DoNotOptimize(&tess.tessellate(list, {1920, 1080}, 1.0f));
    }
    state.counters["vertices"] = static_cast<double>(tess.stats().vertices);
}

ImVec2 v(gui::Vec2 p) { return {p.x, p.y}; }
ImU32 col(gui::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// ImGui given the recorded set, shape by shape, as ImGui's own frame sets its list up.
void BM_ImGuiSameIconPoints(benchmark::State& state) {
    const auto side = static_cast<float>(state.range(0));
    gui::ShapeList list;
    gui::Painter p(list, kScreen);
    // Recorded once, before the loop, so recording is not part of ImGui's time. The fair
    // comparison is therefore BM_IconSetPaintAndTessellate minus BM_IconSetPaint, not the former
    // alone.
    paint_set(p, side);
    ImDrawListSharedData shared;
    shared.SetCircleTessellationMaxError(0.30f);
    shared.CurveTessellationTol = 1.25f;
    // _ResetForNewFrame copies these flags into the list, so they must be set before the loop.
    // With 16-bit indices, the vertex offset flag lets the list grow past 65,536 vertices.
    shared.InitialFlags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
    ImDrawList dl{&shared};
    std::vector<ImVec2> scratch;
    for (auto _ : state) {
        // Empties the buffers but keeps their capacity, so later rounds reuse the memory and the
        // vertex count read at the end is that of one round.
        dl._ResetForNewFrame();
        dl.PushClipRect({0, 0}, {1920, 1080});
        dl.PushTextureID(nullptr);
        for (const auto& s : list.shapes()) {
            if (const auto* path = std::get_if<gui::PathShape>(&s.shape)) {
                scratch.clear();
                // This conversion to ImVec2 is inside the timed loop, so it counts towards ImGui's
                // time.
                for (const gui::Vec2 q : path->points) scratch.push_back(v(q));
                const int n = static_cast<int>(scratch.size());
                // Fill goes before stroke so that the outline lies on top; the circle and
                // rectangle branches keep the same order.
                if (path->fill.a != 0) dl.AddConvexPolyFilled(scratch.data(), n, col(path->fill));
                if (path->stroke.width > 0)
                    dl.AddPolyline(scratch.data(), n, col(path->stroke.colour), path->closed ? ImDrawFlags_Closed : 0,
                                   path->stroke.width);
            } else if (const auto* c = std::get_if<gui::CircleShape>(&s.shape)) {
                if (c->fill.a != 0) dl.AddCircleFilled(v(c->centre), c->radius, col(c->fill));
                // Zero segments lets ImGui choose the count from the radius and the circle error
                // set above.
                if (c->stroke.width > 0) dl.AddCircle(v(c->centre), c->radius, col(c->stroke.colour), 0, c->stroke.width);
            } else if (const auto* r = std::get_if<gui::RectShape>(&s.shape)) {
                // ImGui takes one radius for all corners, so the top left one stands for the four.
                if (r->fill.a != 0) dl.AddRectFilled(v(r->rect.min), v(r->rect.max), col(r->fill), r->corners.top_left);
                if (r->stroke.width > 0)
                    dl.AddRect(v(r->rect.min), v(r->rect.max), col(r->stroke.colour), r->corners.top_left, 0,
                               r->stroke.width);
            }
        }
        benchmark::DoNotOptimize(dl.VtxBuffer.Data);
    }
    state.counters["vertices"] = static_cast<double>(dl.VtxBuffer.Size);
}

BENCHMARK(BM_IconSetPaint)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconSetPaintAndTessellate)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImGuiSameIconPoints)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
