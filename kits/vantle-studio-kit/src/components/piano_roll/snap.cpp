/*
 * Turns snap choices into grid steps and uses them to place times, limit drags and size new notes.
 * Drag edits go through constrain_drag, which works out how far the notes may move, and
 * limit_delta, which either snaps within that room or simply clamps to it. Times are in seconds,
 * and a grid step must not be zero because positions are divided by it. Bounds that are reversed
 * or NaN stop the program.
 */
#include "velmora/piano_roll/snap.hpp"

#include "roll_math.hpp"
#include "velmora/kit/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::piano_roll {

using detail::clamp_checked;
using detail::clamp_fail;

// An empty key means the text is shown as it is, without a catalog lookup.
SnapLabel snap_label(Snap choice) noexcept {
    switch (choice) {
    case Snap::Off: return {"roll.off", "Off"};
    case Snap::Quarter: return {{}, "1/4"};
    case Snap::Eighth: return {{}, "1/8"};
    case Snap::Sixteenth: return {{}, "1/16"};
    case Snap::ThirtySecond: return {{}, "1/32"};
    case Snap::QuarterTriplet: return {"roll.qtrip", "1/4 triplet"};
    case Snap::EighthTriplet: return {"roll.etrip", "1/8 triplet"};
    case Snap::SixteenthTriplet: return {"roll.strip", "1/16 triplet"};
    }
    // Reached only by a value outside the enum, for instance one cast from an integer.
    return {"roll.off", "Off"};
}

std::array<SnapLabel, 8> snap_labels(const std::array<Snap, 8>& order) noexcept {
    std::array<SnapLabel, 8> out{};
    std::transform(order.begin(), order.end(), out.begin(), snap_label);
    return out;
}

std::optional<double> step_beats(Snap choice) noexcept {
    switch (choice) {
    case Snap::Off: return std::nullopt;
    case Snap::Quarter: return 1.0;
    case Snap::Eighth: return 0.5;
    case Snap::Sixteenth: return 0.25;
    case Snap::ThirtySecond: return 0.125;
    // A quarter is one beat, and a triplet fits three notes in the time of two, hence 2/3.
    case Snap::QuarterTriplet: return 2.0 / 3.0;
    case Snap::EighthTriplet: return 1.0 / 3.0;
    case Snap::SixteenthTriplet: return 1.0 / 6.0;
    }
    return std::nullopt;
}

std::optional<double> step_seconds(Snap choice, double tempo_bpm) noexcept {
    const auto beats = step_beats(choice);
    if (!beats) {
        return std::nullopt;
    }
    // At 120 bpm an eighth lasts 0.5 * 60 / 120 = 0.25 s. A tempo of 400 counts as 300, and NaN
    // passes through.
    return *beats * 60.0 / clamp_fail(tempo_bpm, 20.0, 300.0);
}

double snap_time(double origin, double step, double time, double limit) {
    if (!(limit >= 0.0)) {
        detail::stop_fixed("snap limit is negative or not a number");
    }
    const double snapped = std::max(origin + step * std::round((time - origin) / step), 0.0);
    return std::min(snapped, limit);
}

double snap_delta(double origin, double step, double edge, double raw, double lo, double hi) {
    if (!(lo <= hi)) {
        detail::stop_fixed("snap delta bounds are reversed or not a number");
    }
    // g and h are the first and last grid lines the edge may reach; 1e-9 keeps a line that
    // rounding has put just outside.
    const double g = std::ceil((edge + lo - origin) / step - 1e-9);
    const double h = std::floor((edge + hi - origin) / step + 1e-9);
    if (!(g <= h)) {
        // No grid line lies within reach, so the edge stays where it is.
        return 0.0;
    }
    // std::round rounds half away from zero.
    const double k = clamp_fail(std::round((edge + raw - origin) / step), g, h);
    return clamp_fail(origin + k * step - edge, lo, hi);
}

double limit_delta(double edge, double raw, double lo, double hi, const std::optional<SnapGrid>& grid) {
    // Without this, an off-grid note would jump to the nearest line before the pointer had moved.
    if (raw == 0.0) {
        return 0.0;
    }
    if (grid) {
        return snap_delta(grid->origin, grid->step, edge, raw, lo, hi);
    }
    return clamp_checked(raw, lo, hi);
}

DragLimits constrain_drag(const RollNotes& notes, const RollSelection& selection, const RollNoteView& dragged,
                          const DragRequest& request, double length, const std::optional<SnapGrid>& grid) {
    // Dragging a note outside the selection, or the only selected one, affects that note alone.
    const bool group = selection.ids() != nullptr && selection.ids()->size() >= 2 && selection.contains(dragged.id);
    // A NaN time is ignored by the bounds so the limits below stay ordered.
    double earliest = dragged.start;
    double latest = dragged.end;
    std::uint8_t lowest = dragged.pitch;
    std::uint8_t highest = dragged.pitch;
    // How much a note can shrink before reaching the shortest length; NaN or an already shorter
    // note gives 0.
    const auto slack_of = [](const RollNoteView& n) {
        const double d = n.end - n.start - shortest_note_seconds;
        return d > 0.0 ? d : 0.0;
    };
    double slack = slack_of(dragged);
    if (group) {
        for_each_selected_note(selection, notes, [&](const RollNoteView& n) {
            earliest = std::fmin(earliest, n.start);
            latest = std::fmax(latest, n.end);
            lowest = std::min(lowest, n.pitch);
            highest = std::max(highest, n.pitch);
            // The note with the least slack limits the whole group.
            slack = std::min(slack, slack_of(n));
        });
    }
    const double left_room = -(earliest > 0.0 ? earliest : 0.0);
    const double right_room = length - latest > 0.0 ? length - latest : 0.0;

    DragLimits out;
    out.resize = request.resize;
    out.end_edge = request.end_edge;
    out.group = group;
    // Moving the start right uses up slack, while moving the end left does, so the two cases
    // mirror their bounds.
    if (request.resize && !request.end_edge) {
        out.time_delta = limit_delta(dragged.start, request.time_delta, left_room, slack, grid);
    } else if (request.resize) {
        out.time_delta = limit_delta(dragged.end, request.time_delta, -slack, right_room, grid);
    } else {
        // Keeps the whole chord within 0 to 127: lowest 60 and highest 64 allow -60 to 63.
        out.pitch_delta = std::clamp(request.pitch_delta, -static_cast<std::int32_t>(lowest),
                                     127 - static_cast<std::int32_t>(highest));
        out.time_delta = limit_delta(dragged.start, request.time_delta, left_room, right_room, grid);
    }
    return out;
}

std::optional<std::pair<double, double>> new_note_extent(double time, const std::optional<SnapGrid>& grid,
                                                         double visible_span, double length) noexcept {
    double start = 0.0;
    double end = 0.0;
    if (grid) {
        const double at = std::min(time, std::max(length - shortest_note_seconds, 0.0));
        // Floor picks the cell under the pointer: with origin 0 and step 0.5, time 0.9 gives the
        // note 0.5 to 1.0.
        const double k = std::floor((at - grid->origin) / grid->step + 1e-9);
        start = std::max(grid->origin + k * grid->step, 0.0);
        end = grid->origin + (k + 1.0) * grid->step;
    } else {
        // Without a grid the length is 8% of the visible span, so a span of 4 s gives 0.32 s.
        const double duration = std::clamp(0.08 * visible_span, 0.15, 0.45);
        start = std::min(std::max(time, 0.0), std::max(length - 0.1, 0.0));
        end = start + duration;
    }
    end = end == end ? std::min(end, length) : length;
    // Cutting at the length can leave too little room, and then no note is made.
    if (!(end >= start + shortest_note_seconds)) {
        return std::nullopt;
    }
    return std::pair{start, end};
}

}  // namespace velmora::piano_roll
