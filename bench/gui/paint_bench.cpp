// Tessellating 5,000 mixed shapes through the painter, beside Dear ImGui's own ImDrawList
// calls for the same shapes (uniform corner radii, centred strokes, no shadows, which ImGui
// does not have). Shadows and per-corner radii are measured on their own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "velmora/gui/tessellator.hpp"
#include "velmora/testing/peer_timer.hpp"

namespace {
using namespace velmora::gui;

// Fifty rounds of the 100-step pattern in mixed_shapes, so its percentages come out exactly.
constexpr int kShapes = 5000;
constexpr Vec2 kViewport{1920, 1080};
constexpr Rect kScreen{{0, 0}, {1920, 1080}};

// Small repeatable generator: the fixed seed gives each run the same shapes. The state wraps
// modulo 2^32, and the upper 24 bits, which a float holds exactly, become a fraction from 0 to
// just under 1. The first step gives 342300 / 2^24, about 0.0204, so in(0, 1800) returns about
// 36.7.
struct Rng {
    std::uint32_t s = 12345;
    float next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / static_cast<float>(1u << 24);
    }
    float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};

enum class Kind { rect, stroked_rect, line, circle, polyline, bezier, convex };

// One shape for both sides to draw. `a` and `b` are opposite corners or end points, and `a` alone
// places a circle or the points of a path; `c` and `d` are used only by curves, `points` only by
// polylines and convex polygons.
struct Spec {
    Kind kind;
    Vec2 a, b, c, d;
    float radius, width;
    Color32 colour;
    std::vector<Vec2> points;
};

// A fixed mix: 30 % filled rounded rectangles, 15 % stroked ones, 20 % lines, 15 % circles,
// 8 % polylines, 7 % cubic curves, 5 % convex polygons.
std::vector<Spec> mixed_shapes() {
    Rng rng;
    std::vector<Spec> out;
    out.reserve(kShapes);
    for (int i = 0; i < kShapes; ++i) {
        const int pick = i % 100;
        Spec s{};
        // Braced lists are evaluated left to right, so x is drawn before y with every compiler; as
        // plain function arguments the order could differ and change the shapes.
        s.a = {rng.in(0, 1800), rng.in(0, 1000)};
        s.b = s.a + Vec2{rng.in(8, 120), rng.in(8, 60)};
        // Cut to a whole number from 0 to 11, because record() hands corner radii over as 8-bit
        // integers. A draw of 7.9 becomes 7 for both sides, instead of 7 for ours and 7.9 for
        // ImGui.
        s.radius = static_cast<float>(static_cast<int>(rng.in(0, 12)));
        s.width = rng.next() < 0.5f ? 1.0f : 1.5f;
        s.colour = Color32::from_rgb(static_cast<std::uint8_t>(rng.in(0, 255)), 90, 200);
        if (pick < 30) s.kind = Kind::rect;
        else if (pick < 45) s.kind = Kind::stroked_rect;
        else if (pick < 65) s.kind = Kind::line;
        else if (pick < 80) s.kind = Kind::circle;
        else if (pick < 88) {
            s.kind = Kind::polyline;
            for (int k = 0; k < 6; ++k) s.points.push_back(s.a + Vec2{static_cast<float>(k) * 10, rng.in(0, 20)});
        } else if (pick < 95) {
            s.kind = Kind::bezier;
            s.c = s.a + Vec2{30, -40};
            s.d = s.b + Vec2{-30, 40};
        } else {
            s.kind = Kind::convex;
            for (int k = 0; k < 6; ++k) {
                // Steps of a sixth of a turn in radians give a regular hexagon of radius 14 around
                // `a`: (14, 0), then about (7, 12.1). With y pointing down this order is
                // clockwise, which ImGui's anti-aliased convex fill expects.
                const float t = static_cast<float>(k) * 1.0471976f;
                s.points.push_back(s.a + Vec2{std::cos(t), std::sin(t)} * 14.0f);
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Built on the first call and then shared, so the benchmarks of the mixed set draw identical
// shapes.
const std::vector<Spec>& shapes() {
    static const std::vector<Spec> s = mixed_shapes();
    return s;
}

// Must stay in step with imgui_draw(): a change to a shape's size, stroke or point order here
// needs the same change there, or the two sides no longer draw the same thing.
void record(Painter& p, const std::vector<Spec>& specs) {
    for (const Spec& s : specs) {
        const auto r = static_cast<std::uint8_t>(s.radius);
        switch (s.kind) {
            case Kind::rect: p.rect_filled({s.a, s.b}, CornerRadii::same(r), s.colour); break;
            case Kind::stroked_rect:
                p.rect_stroke({s.a, s.b}, CornerRadii::same(r), {s.width, s.colour}, StrokeKind::centred);
                break;
            case Kind::line: p.line(s.a, s.b, {s.width, s.colour}); break;
            // The extra 3 keeps a circle visible when the radius is 0; the radii run from 3 to 14.
            case Kind::circle: p.circle_filled(s.a, s.radius + 3, s.colour); break;
            case Kind::polyline: p.path(s.points, false, {}, {s.width, s.colour}); break;
            // The control points `c` and `d` go between the end points, so the order is a, c, d,
            // b.
            case Kind::bezier: p.cubic_bezier({{s.a, s.c, s.d, s.b}}, false, {}, {s.width, s.colour}); break;
            case Kind::convex: p.path(s.points, true, s.colour, {}); break;
        }
    }
}

ImVec2 v(Vec2 p) { return {p.x, p.y}; }

// `scratch` belongs to the caller and is only cleared between shapes, so its capacity is reused
// and converting points soon stops allocating.
void imgui_draw(ImDrawList& dl, const std::vector<Spec>& specs, std::vector<ImVec2>& scratch) {
    for (const Spec& s : specs) {
        const ImU32 col = straight_colour(s.colour);
        switch (s.kind) {
            case Kind::rect: dl.AddRectFilled(v(s.a), v(s.b), col, s.radius); break;
            case Kind::stroked_rect: dl.AddRect(v(s.a), v(s.b), col, s.radius, 0, s.width); break;
            case Kind::line: dl.AddLine(v(s.a), v(s.b), col, s.width); break;
            // A segment count of 0 lets ImGui choose it from the radius and the maximum error set
            // in the shared data; the 0 for curves likewise selects subdivision by
            // CurveTessellationTol.
            case Kind::circle: dl.AddCircleFilled(v(s.a), s.radius + 3, col, 0); break;
            case Kind::polyline:
            case Kind::convex:
                scratch.clear();
                for (Vec2 p : s.points) scratch.push_back(v(p));
                if (s.kind == Kind::polyline)
                    dl.AddPolyline(scratch.data(), static_cast<int>(scratch.size()), col, 0, s.width);
                else dl.AddConvexPolyFilled(scratch.data(), static_cast<int>(scratch.size()), col);
                break;
            case Kind::bezier: dl.AddBezierCubic(v(s.a), v(s.c), v(s.d), v(s.b), col, s.width, 0); break;
        }
    }
}

// ImGui's draw list set up as ImGui's own frame sets it up (style defaults, anti-aliasing).
struct ImGuiPeer {
    // Declared before `dl`, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the shared data outlives the list.
    ImDrawListSharedData shared;
    ImDrawList dl{&shared};
    std::vector<ImVec2> scratch;

    ImGuiPeer() {
        shared.SetCircleTessellationMaxError(0.30f);
        shared.CurveTessellationTol = 1.25f;
        // _ResetForNewFrame copies these flags into the list, so they must be set before the first
        // frame(). AllowVtxOffset lets one list go past 65,535 vertices with 16-bit indices.
        shared.InitialFlags =
            ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
    }
    void frame() {
        // The reset empties the buffers but keeps their memory. It also clears the clip and
        // texture stacks, so both are pushed again each frame and need no matching pop.
        dl._ResetForNewFrame();
        dl.PushClipRect({0, 0}, {1920, 1080});
        dl.PushTextureID(nullptr);
        imgui_draw(dl, shapes(), scratch);
        benchmark::DoNotOptimize(dl.VtxBuffer.Data);
    }
};

void report(benchmark::State& state, std::size_t vertices, std::size_t shapes_count) {
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["shapes"] = static_cast<double>(shapes_count);
}

// Tessellation alone, from a recorded list.
void BM_Tessellate5000Mixed(benchmark::State& state) {
    // Recorded once before the loop, so no painter work is timed here.
    ShapeList list;
    Painter p(list, kScreen);
    record(p, shapes());
    Tessellator tess;
    for (auto _ : state) benchmark::DoNotOptimize(&tess.tessellate(list, kViewport, 1.0f));
    report(state, tess.stats().vertices, list.size());
}

// What a frame does: record through the painter, then tessellate.
void BM_RecordAndTessellate5000Mixed(benchmark::State& state) {
    ShapeList list;
    Tessellator tess;
    for (auto _ : state) {
        // Without this the list would grow by 5,000 shapes each round and every round would cost
        // more than the last.
        list.clear();
        Painter p(list, kScreen);
        record(p, shapes());
        benchmark::DoNotOptimize(&tess.tessellate(list, kViewport, 1.0f));
    }
    report(state, tess.stats().vertices, list.size());
}

// The peer: ImGui's own calls for the same shapes on one draw list.
void BM_ImGuiDrawList5000Mixed(benchmark::State& state) {
    ImGuiPeer peer;
    for (auto _ : state) {
        peer.frame();
    }
    // frame() resets the list at its start, not its end, so the last round's vertices are still
    // there to count.
    report(state, static_cast<std::size_t>(peer.dl.VtxBuffer.Size), shapes().size());
}

// Both side by side in one loop, alternating, so that a loaded machine slows both alike;
// reports the medians of the per-round times and their ratio (ours / ImGui's).
void BM_SideBySide5000Mixed(benchmark::State& state) {
    ImGuiPeer peer;
    // `list` is recorded anew each round, while `recorded` is filled once and only tessellated, so
    // the loop can time tessellation alone as well.
    ShapeList list, recorded;
    Painter keep(recorded, kScreen);
    record(keep, shapes());
    Tessellator tess;
    std::vector<double> ours, tess_only, theirs;
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    for (auto _ : state) {
        // Four time stamps bound three neighbouring spans: t0 to t1 records and tessellates, t1 to
        // t2 is ImGui's frame, t2 to t3 tessellates the kept list.
        auto t0 = Clock::now();
        list.clear();
        Painter p(list, kScreen);
        record(p, shapes());
        benchmark::DoNotOptimize(&tess.tessellate(list, kViewport, 1.0f));
        auto t1 = Clock::now();
        peer.frame();
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(&tess.tessellate(recorded, kViewport, 1.0f));
        auto t3 = Clock::now();
        ours.push_back(us(t1 - t0));
        theirs.push_back(us(t2 - t1));
        tess_only.push_back(us(t3 - t2));
    }
    using velmora::testing::median;
    // A median hardly moves when one round is interrupted: 900, 910 and 5000 us give 910. The
    // ratios divide medians, so 1200 us against 800 us gives 1.5.
    const double o = median(ours), t = median(tess_only), g = median(theirs);
    state.counters["record_tess_us"] = o;
    state.counters["tess_us"] = t;
    state.counters["imgui_us"] = g;
    state.counters["ratio_record_tess"] = o / g;
    state.counters["ratio_tess"] = t / g;
    state.counters["our_vertices"] = static_cast<double>(tess.stats().vertices);
    state.counters["imgui_vertices"] = static_cast<double>(peer.dl.VtxBuffer.Size);
}

// Rounded rectangles with four different radii (ImGui has no peer for these).
void BM_Tessellate5000PerCornerRects(benchmark::State& state) {
    ShapeList list;
    Painter p(list, kScreen);
    Rng rng;
    for (int i = 0; i < kShapes; ++i) {
        const Vec2 a{rng.in(0, 1800), rng.in(0, 1000)};
        // The smallest rectangle is 30 by 30 and the largest two radii add up to 18, so the
        // corners fit on every side.
        p.rect({a, a + Vec2{rng.in(30, 120), rng.in(30, 60)}}, {2, 6, 12, 4}, Color32::white(),
               {1.0f, Color32::black()}, StrokeKind::inside);
    }
    Tessellator tess;
    for (auto _ : state) benchmark::DoNotOptimize(&tess.tessellate(list, kViewport, 1.0f));
    report(state, tess.stats().vertices, list.size());
}

// Shadows, reported separately: panels with blur 8, 24 and 28.
void BM_TessellateShadows(benchmark::State& state) {
    ShapeList list;
    Painter p(list, kScreen);
    Rng rng;
    // The blur comes from the Arg values at registration, one run each. The generator restarts
    // with every run, so all blurs are measured on the same 500 rectangles.
    const float blur = static_cast<float>(state.range(0));
    for (int i = 0; i < 500; ++i) {
        const Vec2 a{rng.in(0, 1700), rng.in(0, 900)};
        p.shadow({a, a + Vec2{rng.in(60, 200), rng.in(40, 160)}}, CornerRadii::same(12), {0, 8}, blur, 0,
                 Color32::from_black_alpha(60));
    }
    Tessellator tess;
    for (auto _ : state) benchmark::DoNotOptimize(&tess.tessellate(list, kViewport, 1.0f));
    report(state, tess.stats().vertices, list.size());
}

BENCHMARK(BM_Tessellate5000Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordAndTessellate5000Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImGuiDrawList5000Mixed)->Unit(benchmark::kMicrosecond);
// The longer minimum time gives the medians more rounds to draw on.
BENCHMARK(BM_SideBySide5000Mixed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Tessellate5000PerCornerRects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TessellateShadows)->Arg(8)->Arg(24)->Arg(28)->Unit(benchmark::kMicrosecond);

}  // namespace
