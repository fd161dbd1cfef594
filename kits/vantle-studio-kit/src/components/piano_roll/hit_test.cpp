/*
 * Finds the note or velocity stem under a pointer, collects the notes inside a marquee, and
 * answers questions about the neighbours and extents of notes. Point hits work in two stages: a
 * window walk yields notes, a candidate function measures each against the probe and may reject
 * it, and a separate comparison folds the survivors into a running best. The remaining queries are
 * single walks or folds over the selection. Nothing is kept between calls, so results hold just
 * for the notes, geometry and selection passed in.
 */
#include "velmora/piano_roll/hit_test.hpp"

#include "roll_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::piano_roll {

using detail::total_key;

// Horizontal reach in points beside a note that is not thin. The 1.5 for Draw helps selected notes
// alone, because note_hit_candidate drops an unselected note there unless the pointer is on it.
float hit_slack(HitTool tool) noexcept {
    switch (tool) {
    case HitTool::Select: return 5.0f;
    case HitTool::Draw: return 1.5f;
    case HitTool::NoEditing: return 0.0f;
    }
    return 0.0f;
}

// The probe's geometry and selection pointers are dereferenced unchecked and must be set. Range
// tests are written as negated conditions so that a NaN coordinate counts as a miss.
std::optional<NoteCandidate> note_hit_candidate(const HitProbe& probe, const RollNoteView& note) {
    const RollGeometry& g = *probe.geometry;
    const Rect rect = note_rect(g, note.pitch, note.start, note.end);
    if (!(probe.y >= rect.min.y && probe.y <= rect.max.y)) {
        return std::nullopt;
    }
    NoteCandidate c;
    c.hit = NoteHit{note, rect, NoteZone::Body};
    const bool selected = probe.selection->contains(note.id);
    // A thin note is hit by whole pixel columns, the end column excluded, with no slack and no
    // edge zones. With columns 40 to 41 at 2 pixels per logical unit, offsets from 20 up to but
    // not including 20.5 hit.
    if (probe.pixel_snap && is_thin(*probe.pixel_snap, note.start, note.end)) {
        const PixelColumns cols = pixel_columns(*probe.pixel_snap, note.start, note.end);
        const double ppp = probe.pixel_snap->pixels_per_logical;
        const double dx = static_cast<double>(probe.x - g.content.min.x);
        if (!(static_cast<double>(cols.first) / ppp <= dx && dx < static_cast<double>(cols.end) / ppp)) {
            return std::nullopt;
        }
        // The pointer can be in the note's column yet outside its time range, so a hit may still
        // have a distance above zero.
        c.distance = std::max({note.start - probe.pointer_time, probe.pointer_time - note.end, 0.0});
        c.selected = selected;
    } else {
        const float slack = hit_slack(probe.tool);
        const float d = std::max({rect.min.x - probe.x, probe.x - rect.max.x, 0.0f});
        if (!(d <= slack)) {
            return std::nullopt;
        }
        // near_selected outranks even a note directly under the pointer in hit_test_note. With
        // Draw, a pointer 1 point beside a selected note still gets it.
        if (selected && d <= 1.5f) {
            c.near_selected = true;
        } else if (d > 0.0f && probe.tool != HitTool::Select) {
            return std::nullopt;
        }
        // Points become time here so that wide and thin notes compare in one unit. A span of 10
        // over 1000 points turns 3 points into 0.03.
        c.distance = static_cast<double>(d) * g.span / static_cast<double>(g.content.width());
        // Each edge zone is a third of the width, capped at 6 points: a 9-point note gets 3, a
        // 60-point note 6. Left of the note the difference is negative, so a hit in the slack
        // there is a start edge.
        const float zone = std::min(rect.width() / 3.0f, 6.0f);
        if (probe.x - rect.min.x <= zone) {
            c.hit.zone = NoteZone::StartEdge;
        } else if (rect.max.x - probe.x <= zone) {
            c.hit.zone = NoteZone::EndEdge;
        }
    }
    c.inside = c.distance == 0.0;
    return c;
}

// Compares by near_selected, then inside, then shorter distance, then selected. A later criterion
// counts only when the earlier ones tie.
void hit_test_note(std::optional<NoteCandidate>& best, const NoteCandidate& candidate) noexcept {
    if (best) {
        const NoteCandidate& b = *best;
        if (b.near_selected != candidate.near_selected) {
            if (b.near_selected) {
                return;
            }
        } else if (b.inside != candidate.inside) {
            if (b.inside) {
                return;
            }
        } else if (total_key(b.distance) != total_key(candidate.distance)) {
            if (total_key(b.distance) < total_key(candidate.distance)) {
                return;
            }
        } else if (b.selected != candidate.selected && b.selected) {
            return;
        }
    }
    // A full tie also arrives here, so the later note of the walk replaces the earlier one.
    best = candidate;
}

std::optional<NoteHit> hit_at(const RollNotes& notes, const RollSelection& selection, const RollGeometry& g,
                              const std::optional<PixelSnap>& pixel_snap, float x, float y, HitTool tool) {
    if (!g.content.contains({x, y})) {
        return std::nullopt;
    }
    const float slack = hit_slack(tool);
    const HitProbe probe{&g, &selection, pixel_snap, x, y, tool, g.time_at(x)};
    // The window is widened by the slack, otherwise a note that ends just beside the pointer would
    // not be walked and could not be grabbed.
    WindowWalk walk = notes.in_window(window_for_rect(g, Rect{{x - slack, y}, {x + slack, y}}));
    std::optional<NoteCandidate> best;
    while (const auto note = walk.next()) {
        if (const auto c = note_hit_candidate(probe, *note)) {
            hit_test_note(best, *c);
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->hit;
}

// Velocities 0 and 1 both sit on the lane's bottom edge and 127 or more on its top edge. Velocity
// 64 gives 63 / 126, exactly half the height.
float stem_top(const Rect& lane, std::uint8_t velocity) noexcept {
    const int k = velocity == 0 ? 0 : std::min<int>(velocity, 127) - 1;
    return lane.max.y - (lane.max.y - lane.min.y) * static_cast<float>(k) / 126.0f;
}

std::optional<StemHit> stem_candidate(const StemProbe& probe, const RollNoteView& note) noexcept {
    const RollGeometry& g = *probe.geometry;
    const auto x = static_cast<float>(static_cast<double>(g.content.min.x) +
                                      (note.start - g.view_start) / g.span * static_cast<double>(g.content.width()));
    // The stem stands at the note's start, and the pointer may be up to 6 points to either side.
    if (!(std::fabs(x - probe.x) <= 6.0f)) {
        return std::nullopt;
    }
    const float top = stem_top(probe.lane, note.velocity);
    // Y grows downward, so this rejects a pointer more than 6 points above the stem's top.
    // Anywhere below the top passes, but the distance is still measured to the top.
    if (top - 6.0f > probe.y) {
        return std::nullopt;
    }
    const float dy = top - probe.y;
    const float dx = x - probe.x;
    return StemHit{note, dy * dy + dx * dx, probe.selection->contains(note.id)};
}

// On equal distance the earlier stem stays unless the new one is selected and the old one is not,
// whereas hit_test_note lets the later note win.
void hit_test_stem(std::optional<StemHit>& best, const StemHit& candidate) noexcept {
    if (!best) {
        best = candidate;
        return;
    }
    const auto kb = total_key(best->distance_sq);
    const auto kc = total_key(candidate.distance_sq);
    if (kc < kb || (kc == kb && candidate.selected && !best->selected)) {
        best = candidate;
    }
}

RollWindow stem_window(const RollGeometry& g, float x) noexcept {
    const double s = g.span / static_cast<double>(g.content.width());
    const double t = g.view_start + static_cast<double>(x - g.content.min.x) * s;
    // One px more than the stem reach so rounding of the stem x never drops a note.
    return RollWindow{t - 7.0 * s, t + 7.0 * s, 0, 255};
}

std::optional<StemHit> best_stem_hit(const RollNotes& notes, const StemProbe& probe) {
    WindowWalk walk = notes.in_window(stem_window(*probe.geometry, probe.x));
    std::optional<StemHit> best;
    while (const auto note = walk.next()) {
        if (const auto c = stem_candidate(probe, *note)) {
            hit_test_stem(best, *c);
        }
    }
    return best;
}

namespace {

std::uint8_t lane_velocity(std::uint8_t v) noexcept { return std::clamp<std::uint8_t>(v, 1, 127); }

}  // namespace

// Widens the initial pair by the selected notes' velocities, clamped to 1..127. With no notes the
// initial pair comes back unchanged.
std::pair<std::uint8_t, std::uint8_t> selection_velocity_span(const RollNotes& notes, const RollSelection& selection,
                                                              std::pair<std::uint8_t, std::uint8_t> initial) {
    for_each_selected_note(selection, notes, [&](const RollNoteView& note) {
        const std::uint8_t v = lane_velocity(note.velocity);
        initial.first = std::min(initial.first, v);
        initial.second = std::max(initial.second, v);
    });
    return initial;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> velocity_range(const RollSelection& selection,
                                                                     const RollNotes& notes) {
    // The inverted start {255, 0} marks an empty result: one note of velocity 80 makes it {80,
    // 80}, so first stays above second only if no note was visited.
    const auto span = selection_velocity_span(notes, selection, {255, 0});
    if (span.first > span.second) {
        return std::nullopt;
    }
    return span;
}

MarqueeIds marquee_ids(const RollNotes& notes, const RollGeometry& g, const std::optional<PixelSnap>& pixel_snap,
                       const Rect& marquee, bool additive) {
    MarqueeIds out;
    out.ids.reserve(4);
    out.additive = additive;
    WindowWalk walk = notes.in_window(window_for_rect(g, marquee));
    while (const auto note = walk.next()) {
        if (marquee_hits_note(*note, g, pixel_snap, marquee)) {
            out.ids.push_back(note->id);
        }
    }
    return out;
}

// Looks for another note of the same pitch starting at or after the reference's end, with 1e-6 of
// tolerance. For an end of 2.0, a start of 1.9999995 counts and 1.999 does not.
bool has_successor(const RollNotes& notes, const RollNoteView& reference) {
    const RollWindow window{reference.end - 1e-6, std::numeric_limits<double>::infinity(), reference.pitch,
                            reference.pitch};
    WindowWalk walk = notes.in_window(window);
    while (const auto note = walk.next()) {
        if (note->id != reference.id && note->pitch == reference.pitch && note->start >= reference.end - 1e-6) {
            return true;
        }
    }
    return false;
}

// Only starts strictly between s0 and e0 count. For 1.0 to 3.0, a note starting at 2.0 blocks,
// while one starting at exactly 1.0 or 3.0 does not.
bool has_interloper(const RollNotes& notes, const RollSelection::IdSet& excluded, std::uint8_t pitch, double s0,
                    double e0) {
    WindowWalk walk = notes.in_window(RollWindow{s0 + 1e-9, e0 - 1e-9, pitch, pitch});
    while (const auto note = walk.next()) {
        if (!excluded.contains(note->id) && note->pitch == pitch && note->start > s0 + 1e-9 &&
            note->start < e0 - 1e-9) {
            return true;
        }
    }
    return false;
}

// Returns the first match in walk order and, unlike has_successor, compares without tolerance.
std::optional<RollNoteView> first_after_end(const RollNotes& notes, const RollWindow& window,
                                            const RollNoteView& reference) {
    WindowWalk walk = notes.in_window(window);
    while (const auto note = walk.next()) {
        if (note->start >= reference.end) {
            return note;
        }
    }
    return std::nullopt;
}

std::pair<std::uint8_t, std::uint8_t> pitch_span(const RollNotes& notes, const RollWindow& window,
                                                 std::pair<std::uint8_t, std::uint8_t> initial) {
    WindowWalk walk = notes.in_window(window);
    while (const auto note = walk.next()) {
        initial.first = std::min(initial.first, note->pitch);
        initial.second = std::max(initial.second, note->pitch);
    }
    return initial;
}

// fmin and fmax ignore a NaN operand, so a NaN time does not spread into the box.
NoteBox selection_box(const RollNotes& notes, const RollSelection& selection, NoteBox initial) {
    for_each_selected_note(selection, notes, [&](const RollNoteView& note) {
        initial.start = std::fmin(initial.start, note.start);
        initial.end = std::fmax(initial.end, note.end);
        initial.lowest = std::min(initial.lowest, note.pitch);
        initial.highest = std::max(initial.highest, note.pitch);
    });
    return initial;
}

NoteMenuFacts note_menu_facts(const RollNotes& notes, const RollSelection& selection, const RollNoteView& note) {
    NoteMenuFacts facts;
    facts.selected = selection.contains(note.id);
    facts.has_successor = has_successor(notes, note);
    const RollSelection::IdSet* ids = selection.ids();
    // Merging needs at least two selected notes with the clicked one among them. Otherwise
    // group_mergeable keeps its default.
    if (ids == nullptr || ids->size() < 2 || !ids->contains(note.id)) {
        return facts;
    }
    bool same_pitch = true;
    double s0 = std::numeric_limits<double>::infinity();
    double e0 = -std::numeric_limits<double>::infinity();
    for_each_selected_note(selection, notes, [&](const RollNoteView& n) {
        same_pitch = same_pitch && n.pitch == note.pitch;
        s0 = std::fmin(s0, n.start);
        e0 = std::fmax(e0, n.end);
    });
    // The selected ids are excluded, so members of the group that start inside its range do not
    // block the merge.
    facts.group_mergeable = same_pitch && !has_interloper(notes, *ids, note.pitch, s0, e0);
    return facts;
}

}  // namespace velmora::piano_roll
