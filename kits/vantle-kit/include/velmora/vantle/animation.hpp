#pragma once

#include <cstdint>

#include "velmora/gui/context.hpp"
#include "velmora/gui/widget_id.hpp"

// Time-based motion from the GUI's input time and small records in temporary per-id
// memory; each call reads, updates and writes its record under one hold of the memory's
// lock, and asks for a repaint while something still moves. UI thread.
namespace velmora::vantle {

struct Theme;

namespace animation {

// 0 linear, 1 ease-out cubic, 2 (and any other value) smoothstep.
using Easing = std::uint8_t;
inline constexpr Easing kLinear = 0;
inline constexpr Easing kEaseOutCubic = 1;
inline constexpr Easing kSmoothstep = 2;

// The curve at t, t clamped to 0..1 and a non-finite t taken as 0.
float ease(Easing easing, float t);

// One leg toward a target, kept under the caller's id joined to "vantle-transition".
struct TransitionState {
    double start_time = 0.0;  // input time (s) the leg began
    float from = 0.0f;
    float to = 0.0f;
    float duration = 0.0f;  // seconds, never negative
    Easing easing = kEaseOutCubic;
    // The leg lasts duration × min(|to − from|, 1).
    bool scale_by_distance = false;
    friend bool operator==(const TransitionState&, const TransitionState&) = default;
};

struct Motion {
    float value = 0.0f;
    bool moving = false;
};

// The record evaluated at `now` (seconds); the record is not changed.
Motion transition_step(const TransitionState& state, double now);
// The value to draw with this frame; the first call for an id returns the target.
Motion transition(gui::Context& ctx, gui::WidgetId id, float target, float duration, Easing easing,
                  bool reduce_motion, bool scale_by_distance);

// An exponentially smoothed 0/1, kept under the id joined to "dk-hover".
struct ToggleState {
    double time = 0.0;
    float value = 0.0f;
    friend bool operator==(const ToggleState&, const ToggleState&) = default;
};
float ease_toggle(gui::Context& ctx, gui::WidgetId id, bool on);

// A phase in [0, 1) repeating every `period` seconds while running and not still; the
// start is kept under the id joined to "vantle-cycle" and removed when the loop stops.
float cycle(gui::Context& ctx, gui::WidgetId id, float period, bool still, bool running);

// Kept under the caller's own id.
struct EntranceClock {
    double start = 0.0;
    std::uint64_t frame = 0;
    friend bool operator==(const EntranceClock&, const EntranceClock&) = default;
};
// The input time since which the caller has been shown on consecutive frames.
double entrance_start(gui::Context& ctx, gui::WidgetId id, std::uint64_t frame, double now);

}  // namespace animation

namespace theme {

// A 0/1 transition with the theme's reduce_motion and scale_by_distance set.
animation::Motion animate_toggle(const Theme& theme, gui::Context& ctx, gui::WidgetId id, bool on, float duration,
                                 animation::Easing easing);

}  // namespace theme
}  // namespace velmora::vantle
