/*
 * Computes where the notes, beams, rests and tuplet marks of a measure go, and pairs the notes
 * that slurs and ties connect. `place_notes` gives each note a head and a stem of its own;
 * `group_beams` then rewrites direction, stem and head of the beamed notes in place. Rests and
 * tuplets are fitted around the stems they are given, so they must be placed after the beams to
 * clear them. Pairing works on the whole list through `NoteIndex`, which finds a note's position
 * by view measure and note id. Staff steps count half spaces upwards from the middle line, while y
 * grows downwards.
 */
#include "velmora/staff/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "velmora/score/rest_clearance.hpp"
#include "velmora/score/tie_links.hpp"
#include "velmora/score/tuplets.hpp"

namespace velmora::staff {
namespace {

constexpr float stem_length = 3.2f;        // sp from head to tip
constexpr float stem_offset = 0.55f;       // sp from the column to the stem
constexpr float displaced_offset = 1.18f;  // sp a head of a second moves to the stem side
constexpr float voice_offset = 0.45f;      // sp the voices of a shared staff move apart
constexpr float tuplet_gap = 0.95f;        // sp between the notes and a tuplet line
constexpr float tuplet_stack = 1.95f;      // sp between overlapping tuplet lines
constexpr float tuplet_left = 0.3f;
constexpr float tuplet_right = 0.9f;
constexpr float staff_left_margin = 44.0f;

// Staff 0 counts as staff 1. The result is therefore at least 1, which the `staff - 1u` lookups
// rely on.
std::uint8_t staff_of(std::uint8_t staff) { return staff == 0 ? 1 : staff; }

// The sign for both directions of a stem: an up stem stands to the right of the column, so x adds
// it, and ends above the head, so y subtracts it.
float side(bool up) { return up ? 1.0f : -1.0f; }

}  // namespace

namespace {

// The notes of a measure on staves 1..`staff_count` with what decides their heads' places.
struct NoteItem {
    const score::ScoreNote* note;
    std::uint8_t staff;
    std::int32_t step;
    std::int32_t diatonic;
    std::int32_t extreme = 0;
    bool displaced = false;
    bool several = false;  // the staff has two or more voices
    bool upper = false;    // the upper voice of such a staff
    // With a single voice the chord's farthest note decides: below the middle line the stem goes
    // up, on or above it down.
    bool up() const { return several ? upper : extreme < 0; }
    // From the onset's x to the head's centre, in sp.
    float head_shift() const {
        // The same shifts as in `place_notes`, which must stay in step with this. A displaced head
        // in the upper voice moves 0.45 + 1.18 = 1.63 sp to the right, one in the lower voice as
        // far to the left.
        float shift = several ? (upper ? voice_offset : -voice_offset) : 0.0f;
        if (displaced) shift += displaced_offset * side(up());
        return shift;
    }
};

// Collects the notes in the order of the measure's items, leaves out those on staves beyond
// `staff_count`, and settles voice side, extreme step and displacement. `head_reaches` and
// `place_notes` both build on it, so the two agree on where heads go.
std::vector<NoteItem> note_items(const score::ScoreMeasure& measure, std::size_t staff_count) {
    std::vector<NoteItem> items;
    items.reserve(measure.items.size());
    for (const auto& event : measure.items) {
        const auto* n = std::get_if<score::ScoreNote>(&event);
        if (n == nullptr) continue;
        const std::uint8_t staff = staff_of(n->staff);
        if (staff > staff_count) continue;
        items.push_back({n, staff, vertical_step(n->pitch, clef_in(measure, staff)), n->pitch.diatonic_index()});
    }
    if (items.empty()) return items;

    // Two or more voices on a staff: the lowest voice number is the upper one (its stems go
    // up), unless its stems would run through another voice's notes (`score::stem_up_voice`).
    std::map<std::uint8_t, std::optional<std::uint16_t>> upper;
    for (const NoteItem& it : items) {
        // Asked once per staff, since the answer is the same for each of its notes.
        if (!upper.contains(it.staff)) upper[it.staff] = score::stem_up_voice(measure, it.staff);
    }
    for (NoteItem& it : items) {
        const std::optional<std::uint16_t>& v = upper[it.staff];
        it.several = v.has_value();
        it.upper = v && it.note->voice == *v;
    }

    // Chords (staff, voice, start), highest note first: their extreme step and the seconds.
    std::vector<std::size_t> order(items.size());
    // Indices are sorted instead of the items, so the returned list keeps the measure's order.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto chord_key = [&](std::size_t i) { return std::tuple(items[i].staff, items[i].note->voice, items[i].note->start); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The negated diatonic index puts a chord's highest note first, so that each later note
        // can be compared with its neighbour above.
        return std::tuple(chord_key(a), -items[a].diatonic) < std::tuple(chord_key(b), -items[b].diatonic);
    });
    for (std::size_t c = 0; c < order.size();) {
        std::size_t end = c + 1;
        while (end < order.size() && chord_key(order[end]) == chord_key(order[c])) ++end;
        std::int32_t extreme = items[order[c]].step;
        for (std::size_t k = c; k < end; ++k) {
            const std::int32_t step = items[order[k]].step;
            // The step farthest from the middle line wins, and of two equally far the upper one.
            // Steps 2 and -5 give -5 and an up stem; 3 and -3 give 3 and a down stem.
            if (std::abs(step) > std::abs(extreme) || (std::abs(step) == std::abs(extreme) && step > extreme)) {
                extreme = step;
            }
            if (k > c) {
                const NoteItem& above = items[order[k - 1]];
                // A head moves aside when it lies one step below a head that stayed in place. In a
                // cluster of E, D and C the E stays, the D moves, and the C stays again because
                // the D is already out of its way.
                items[order[k]].displaced = above.diatonic - items[order[k]].diatonic == 1 && !above.displaced;
            }
        }
        // The whole chord gets the same extreme, so its notes agree on a stem direction.
        for (std::size_t k = c; k < end; ++k) items[order[k]].extreme = extreme;
        c = end;
    }
    return items;
}

}  // namespace

std::vector<HeadReach> head_reaches(const score::ScoreMeasure& measure) {
    std::vector<HeadReach> out;
    // No staff number exceeds `SIZE_MAX`, so notes on all staves are included. Heads that stay at
    // their onset are not listed, and the shifts are in sp because no staff spacing is known here.
    for (const NoteItem& it : note_items(measure, SIZE_MAX)) {
        if (const float shift = it.head_shift(); shift != 0.0f) out.push_back({it.note->id, shift});
    }
    return out;
}

std::vector<PlacedNote> place_notes(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                    const StaffSystem& system, std::uint64_t system_index,
                                    std::span<const StaffPosition> staves, const MeasureSpacing& spacing,
                                    const AccidentalDisplay& accidentals) {
    const std::vector<NoteItem> items = note_items(measure, staves.size());
    if (items.empty()) return {};

    std::vector<PlacedNote> out;
    out.reserve(items.size());
    for (const NoteItem& it : items) {
        const score::ScoreNote& n = *it.note;
        // In range, because `note_items` has dropped the staves beyond the span.
        const StaffPosition& staff = staves[it.staff - 1u];
        const float sp = staff.spacing;
        const bool up = it.up();
        const float g = side(up);
        float column = spacing.x_at(static_cast<float>(n.start));
        // The voice shift goes into the column itself, so stem and head both follow it. A
        // displaced head moves from there, while the stem keeps its distance to the column.
        if (it.several) column += it.upper ? voice_offset * sp : -voice_offset * sp;

        PlacedNote p;
        p.note_id = n.id;
        p.view_measure = placed.view_measure;
        p.system = system_index;
        p.staff_step = it.step;
        p.column_x = column;
        p.head_x = it.displaced ? column + displaced_offset * sp * g : column;
        // Step 0 lies two spaces below the top line, and each step is half a space. With the top
        // line at 100 and a spacing of 10, step 4 gives 100 and step -4 gives 140, the bottom
        // line.
        p.head_y = staff.top_y + 2.0f * sp - 0.5f * sp * static_cast<float>(it.step);
        p.stem_x = column + stem_offset * sp * g;
        // Measured from this note's own head, also within a chord. For a head at 140 with an up
        // stem and a spacing of 10 the end is 108; `place_beams` replaces it for beamed notes.
        p.stem_end_y = p.head_y - stem_length * sp * g;
        p.start = n.start;
        // Limited first, because a larger unsigned duration would turn negative in the signed
        // field.
        p.duration = static_cast<std::int32_t>(std::min<std::uint32_t>(n.duration, INT32_MAX));
        p.staff_left_x = system.left_x + staff_left_margin;
        p.system_right_x = system.right_x;
        p.voice = n.voice;
        p.staff = it.staff;
        p.octave = static_cast<std::uint8_t>(n.pitch.octave);
        p.letter = static_cast<std::uint8_t>(n.pitch.letter);
        p.head_style = head_style_of(measure, n.id, n.duration);
        // A note not found here keeps the default accidental fields.
        if (const ShownAccidental* a = accidentals.find(n.id)) {
            p.accidental_shown = 1;
            p.accidental = a->accidental;
            p.accidental_column = a->column;
        }
        p.displaced = it.displaced ? 1 : 0;
        p.stem_up = up ? 1 : 0;
        out.push_back(p);
    }
    return out;
}

// Gives a group one stem direction and ends its stems on a common straight line. It changes the
// notes through the pointers and returns the beam's two ends. The group must not be empty, since
// its first note is read straight away.
BeamPlacement place_beams(std::span<PlacedNote* const> group, float staff_space, std::uint64_t view_measure,
                          std::uint8_t staff, std::uint8_t levels) {
    const float a = staff_space;
    const bool all_same = std::all_of(group.begin(), group.end(),
                                      [&](const PlacedNote* n) { return n->stem_up == group.front()->stem_up; });
    bool up = group.front()->stem_up != 0;
    if (!all_same) {
        const PlacedNote* decider = group.front();
        for (const PlacedNote* n : group) {
            // Where directions differ, the note farthest from the middle line decides for all;
            // `>=` lets the last of several equally far notes win. Steps -2, 3 and -3 end with -3,
            // so the stems go up.
            if (std::abs(n->staff_step) >= std::abs(decider->staff_step)) decider = n;
        }
        up = decider->staff_step < 0;
    }
    const float g = side(up);
    float low_x = 0.0f, high_x = 0.0f;
    std::vector<float> ideal(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        PlacedNote& n = *group[i];
        n.stem_up = up ? 1 : 0;
        n.stem_x = n.column_x + stem_offset * a * g;
        // A new direction also changes the side on which a displaced head stands, so the head is
        // placed again together with the stem.
        n.head_x = n.displaced ? n.column_x + displaced_offset * a * g : n.column_x;
        ideal[i] = n.head_y - stem_length * a * g;
        low_x = i == 0 ? n.stem_x : std::min(low_x, n.stem_x);
        high_x = i == 0 ? n.stem_x : std::max(high_x, n.stem_x);
    }
    const float first = ideal.front();
    // The line rises or falls by at most one staff space over the width of the group. Ideal ends
    // of 60 and 85, stems 50 apart and a space of 10 give 10 / 50 = 0.2. The lower limit of 1 on
    // the width avoids a division by zero when all stems share one x.
    const float slope = std::clamp(ideal.back() - first, -a, a) / std::max(high_x - low_x, 1.0f);
    float v = 0.0f;
    for (std::size_t i = 0; i < group.size(); ++i) {
        // How far the sloped line lies below this stem's ideal end. Taking the largest value for
        // up stems, or the smallest for down stems, moves the line until no stem is shorter than
        // its ideal length. In the example above with up stems, the values are 0 and -15, so the
        // line stays and the second stem grows by 15.
        const float d = (group[i]->stem_x - low_x) * slope + first - ideal[i];
        v = i == 0 ? d : up ? std::max(v, d) : std::min(v, d);
    }
    for (PlacedNote* n : group) {
        n->stem_end_y = (n->stem_x - low_x) * slope + first - v;
        n->beamed = 1;
    }
    return {low_x, first - v, high_x, (high_x - low_x) * slope + first - v, view_measure, staff, levels,
            static_cast<std::uint8_t>(up ? 1 : 0)};
}

// Finds runs of neighbouring chords that share a beam and has `place_beams` adjust their notes. It
// works through pointers into `notes`, so the caller's list is changed in place, while its order
// stays as it was.
std::vector<BeamPlacement> group_beams(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                       std::span<PlacedNote> notes, std::span<const StaffPosition> staves) {
    std::vector<BeamPlacement> out;
    if (notes.size() < 2) return out;
    const auto& at = measure.attributes;
    // The length of a beat in divisions, where `divisions` counts a quarter: 480 divisions give
    // 480 in 4/4 and 240 in 6/8. The lower limits keep the divisor here and the one in the beat
    // test further down from being zero.
    std::uint64_t beat = std::uint64_t{std::max<std::uint16_t>(at.divisions, 1)} * 4 / std::max<std::uint8_t>(at.beat_type, 1);
    beat = std::max<std::uint64_t>(beat, 1);
    // Beats of three eighths: in 6/8 the 240 become 720, so three eighths fall under one beam.
    if (at.beat_type == 8 && at.beats > 0 && at.beats % 3 == 0) beat *= 3;

    std::vector<PlacedNote*> order;
    order.reserve(notes.size());
    for (PlacedNote& n : notes) order.push_back(&n);
    // Brings each voice's notes together in time order, with the notes of a chord next to each
    // other, as the grouping loop expects.
    std::stable_sort(order.begin(), order.end(), [](const PlacedNote* a, const PlacedNote* b) {
        return std::tuple(a->staff, a->voice, a->start) < std::tuple(b->staff, b->voice, b->start);
    });

    struct Chord {
        std::size_t begin, end;  // into `order`
        std::uint32_t start;
        // The largest flag count among the chord's notes; `length` is likewise the longest
        // duration.
        std::uint8_t levels;
        std::int64_t length;
    };
    std::vector<Chord> current;
    std::vector<PlacedNote*> members;
    // Ends the current group. A single chord gets no beam, and its notes keep the stems from
    // `place_notes`.
    auto close = [&] {
        if (current.size() >= 2) {
            members.clear();
            for (const Chord& c : current) members.insert(members.end(), order.begin() + c.begin, order.begin() + c.end);
            const std::uint8_t staff = members.front()->staff;
            const float a = staff <= staves.size() ? staves[staff - 1u].spacing : staves.front().spacing;
            // The extending test lets in only chords with the same number of levels, so the first
            // chord can speak for the group.
            out.push_back(place_beams(members, a, placed.view_measure, staff, current.front().levels));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < order.size();) {
        const PlacedNote* head = order[i];
        std::size_t end = i + 1;
        while (end < order.size() && order[end]->staff == head->staff && order[end]->voice == head->voice &&
               order[end]->start == head->start) {
            ++end;
        }
        Chord chord{i, end, head->start, 0, INT64_MIN};
        for (std::size_t k = i; k < end; ++k) {
            chord.levels = std::max(chord.levels, order[k]->head_style.flags);
            chord.length = std::max<std::int64_t>(chord.length, order[k]->duration);
        }
        // Onsets can be compared within one voice on one staff, so a change of either ends the
        // group before the test below looks at its last chord.
        const bool new_voice = !current.empty() && (order[current.back().begin]->staff != head->staff ||
                                                    order[current.back().begin]->voice != head->voice);
        if (new_voice) close();
        // A chord joins if it has the same flags and length as the last one, starts exactly where
        // that one ends and lies in the same beat. In 4/4 with 480 divisions, eighths at 0, 240,
        // 480 and 720 fall into beats 0, 0, 1 and 1 and make two beams. A rest leaves a gap in the
        // onsets and so ends the group.
        const bool extends = !current.empty() && chord.levels >= 1 && chord.levels == current.back().levels &&
                             chord.length == current.back().length &&
                             std::int64_t{chord.start} == std::int64_t{current.back().start} + current.back().length &&
                             chord.start / beat == current.back().start / beat;
        if (!extends) {
            close();
            // A chord that does not fit may start the next group, unless it has no flags.
            if (chord.levels >= 1) current.push_back(chord);
        } else {
            current.push_back(chord);
        }
        i = end;
    }
    // The last group has no following chord to end it.
    close();
    return out;
}

namespace {

// A rest glyph's reach above and below the point it is drawn at, in staff spaces (y down),
// and its half width.
struct RestBox {
    float top, bottom, half_width;
};
// Takes the position from `note_value_index`: 1 is a half rest and 6 a 64th.
RestBox rest_box(std::uint8_t value) {
    switch (value) {
        case 1: return {-0.57f, 0.01f, 0.57f};
        case 2: return {-1.5f, 1.5f, 0.54f};
        case 3: return {-0.7f, 1.0f, 0.5f};
        case 4: return {-0.72f, 2.0f, 0.64f};
        case 5: return {-1.71f, 2.0f, 0.73f};
        case 6: return {-1.72f, 3.02f, 0.85f};
        default: return {-1.04f, -0.46f, 0.57f};  // the whole rest, drawn one space up
    }
}

// The ink carries its voice, and the last field tells a rest (true) from the parts of a note
// (false).
score::InkBox rest_ink(const PlacedRest& r, float sp, std::uint16_t voice) {
    const RestBox b = rest_box(r.value);
    return {r.x - b.half_width * sp, r.y + b.top * sp, r.x + b.half_width * sp, r.y + b.bottom * sp, voice, true};
}

// The head, and the stem of a note that has one.
void add_note_ink(score::RestClearance& ink, const PlacedNote& n, float sp) {
    // A hollow head without a stem is a whole note, whose head is wider than the others.
    const float half = (n.head_style.hollow && !n.head_style.stem ? 0.844f : 0.59f) * sp;
    ink.add({n.head_x - half, n.head_y - 0.5f * sp, n.head_x + half, n.head_y + 0.5f * sp, n.voice, false});
    if (n.head_style.stem) {
        // The stem may run either way from the head, so its two ends are sorted into top and
        // bottom.
        ink.add({n.stem_x - 0.06f * sp, std::min(n.head_y, n.stem_end_y), n.stem_x + 0.06f * sp,
                 std::max(n.head_y, n.stem_end_y), n.voice, false});
    }
}

}  // namespace

// Places the rests in two passes: first each one on the middle line of its staff, then, once the
// ink of the notes is known, moved clear of other voices. Rests on staves outside the span, or
// without a value that can be drawn, are left out.
std::vector<PlacedRest> place_rests(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                    std::span<const StaffPosition> staves, const MeasureSpacing& spacing,
                                    std::span<const PlacedNote> notes) {
    std::vector<PlacedRest> out;
    std::map<std::uint8_t, std::size_t> events;
    bool any_rest = false;
    for (const auto& event : measure.items) {
        // Notes and rests both count, so a count of 1 at a rest means it is alone on its staff.
        std::visit([&](const auto& e) { ++events[staff_of(e.staff)]; }, event);
        any_rest = any_rest || std::holds_alternative<score::ScoreRest>(event);
    }
    if (!any_rest) return out;
    // The longer of the two, so that in an overfull measure a rest of nominal length does not pass
    // for one that fills it.
    const std::uint64_t length = std::max<std::uint64_t>(score::nominal_length(measure), score::content_end(measure));
    // The middle between the first onset and the right edge, so the room before the first onset
    // does not pull the rest to the left.
    const float centre = (spacing.x_at(0.0f) + placed.right_x) / 2.0f;
    std::vector<const score::ScoreRest*> owners;  // the rest each placement shows
    for (const auto& event : measure.items) {
        const auto* r = std::get_if<score::ScoreRest>(&event);
        if (r == nullptr) continue;
        const std::uint8_t staff = staff_of(r->staff);
        if (staff > staves.size()) continue;
        const float y = staves[staff - 1u].top_y + 2.0f * staves[staff - 1u].spacing;
        const score::NotationEntry* entry = score::notation_entry(measure, r->id, r->duration);
        const std::size_t before = out.size();
        if (entry != nullptr && entry->whole_measure_rest) {
            out.push_back({placed.view_measure, centre, y, 0, 0});
        } else if (events[staff] == 1 && r->start == 0 && r->duration >= length) {
            // The only event on its staff and as long as the measure: centred and shown as a whole
            // rest, unless the notation names another known value. In 3/4 with 480 divisions a
            // lone rest of 1440 thus becomes a whole rest, not a dotted half.
            PlacedRest rest{placed.view_measure, centre, y, 0, 0};
            if (entry != nullptr && entry->type) {
                const std::uint8_t value = note_value_index(*entry->type);
                if (value != value_other) rest = {placed.view_measure, centre, y, entry->dots, value};
            }
            out.push_back(rest);
        } else if (const auto value = score::note_value(measure, r->id, r->duration)) {
            const std::uint8_t index = note_value_index(value->type);
            if (index != value_other) {
                out.push_back({placed.view_measure, spacing.x_at(static_cast<float>(r->start)), y, value->dots, index});
            }
        }
        // Some rests add no placement, so the owner is noted only when one was added; `owners[i]`
        // must belong to `out[i]` in the second pass.
        if (out.size() > before) owners.push_back(r);
    }

    // A rest on the middle line can sit on another voice's heads, stems or rests: it then moves
    // by whole spaces to its own voice's side (up for the voice whose stems go up) until it
    // clears them. Each staff's ink is gathered once, so this stays n log n in the notes.
    std::map<std::uint8_t, score::RestClearance> ink;
    std::map<std::uint8_t, std::optional<std::uint16_t>> stems_up;
    std::set<std::pair<std::uint8_t, std::uint16_t>> with_notes;  // (staff, voice)
    for (std::uint8_t staff = 1; staff <= staves.size(); ++staff) {
        // Each staff gets an entry even without notes, because `ink.at` below would throw for a
        // missing one. The gap scales with the staff's own spacing.
        ink.try_emplace(staff, score::rest_gap_spaces * staves[staff - 1u].spacing);
        stems_up[staff] = score::stem_up_voice(measure, staff);
    }
    for (const PlacedNote& n : notes) {
        if (n.staff == 0 || n.staff > staves.size()) continue;
        add_note_ink(ink.at(n.staff), n, staves[n.staff - 1u].spacing);
        // Remembered because the side a rest moves to also depends on whether its voice has notes
        // on this staff.
        with_notes.insert({n.staff, n.voice});
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const score::ScoreRest& r = *owners[i];
        const std::uint8_t staff = staff_of(r.staff);
        const float sp = staves[staff - 1u].spacing;
        score::RestClearance& staff_ink = ink.at(staff);
        const int side = score::rest_side(stems_up[staff], r.voice, with_notes.contains({staff, r.voice}));
        // The step is one space, with its sign taken from the side.
        out[i].y += staff_ink.offset(rest_ink(out[i], sp, r.voice), static_cast<float>(side) * sp);
        // Added at its final place, so that the rests after it take it into account; the result
        // therefore depends on the order of `out`.
        staff_ink.add(rest_ink(out[i], sp, r.voice));
    }
    return out;
}

// Places the tuplets' numbers and brackets outside the staff and the notes they span, stacking
// those that overlap. It reads stem ends, so the notes should already have their final stems.
std::vector<TupletPlacement> place_tuplets(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                           std::span<const StaffPosition> staves, float staff_space,
                                           const MeasureSpacing& spacing, std::span<const PlacedNote> notes) {
    std::vector<TupletPlacement> out;
    auto tuplets = score::tuplets(measure);
    if (tuplets.empty()) return out;
    // Shorter tuplets come first and so stay closest to the notes; a longer one around them is
    // pushed outwards by the stacking below. The lengths are widened to signed 64 bits before
    // subtracting, so they cannot wrap.
    std::stable_sort(tuplets.begin(), tuplets.end(), [](const score::MeasureTuplet& a, const score::MeasureTuplet& b) {
        return std::tuple(std::int64_t{a.end} - a.start, staff_of(a.staff), a.start) <
               std::tuple(std::int64_t{b.end} - b.start, staff_of(b.staff), b.start);
    });
    const float sp = staff_space;
    std::vector<std::uint8_t> staff_of_placed;
    for (const score::MeasureTuplet& t : tuplets) {
        const std::uint8_t staff = staff_of(t.staff);
        if (staff > staves.size()) continue;
        std::string number;
        // Three notes in the time of two give "3", or "3:2" when both numbers are to be shown.
        if (t.show_number != score::ShowNumber::None && t.actual) {
            number = std::to_string(*t.actual);
            if (t.show_number == score::ShowNumber::Both && t.normal) {
                number += ':';
                number += std::to_string(*t.normal);
            }
        }
        // With neither bracket nor number there is nothing to draw, and an entry would push other
        // tuplets outwards for no reason.
        if (!t.bracket && number.empty()) continue;
        const bool below = t.placed_below;
        const float left = spacing.x_at(static_cast<float>(t.start)) - tuplet_left * sp;
        // Past the last event's stem, where x(end) + 0.9 sp would reach over the next onset's head;
        // a tuplet that goes on into the next measure runs to the barline.
        const float right =
            t.open_end ? placed.right_x : spacing.x_at(static_cast<float>(t.last_start)) + tuplet_right * sp;
        const StaffPosition& pos = staves[staff - 1u];
        // Starts at the staff's outer line, so the mark stays outside the staff even when all its
        // notes lie within.
        float y = below ? pos.top_y + 4.0f * pos.spacing : pos.top_y;
        auto reach = [&](float v) { y = below ? std::max(y, v) : std::min(y, v); };
        for (const PlacedNote& n : notes) {
            // The end is exclusive: a note that starts where the tuplet ends no longer belongs to
            // it.
            if (n.staff != staff || n.voice != t.voice || n.start < t.start || n.start >= t.end) continue;
            reach(n.head_y);
            if (n.head_style.stem) reach(n.stem_end_y);
        }
        y += below ? tuplet_gap * sp : -tuplet_gap * sp;
        // Compares with the tuplets already placed on this staff and side. Marks that merely touch
        // do not count as overlapping. With an sp of 10 and an inner mark above the staff at 80,
        // an overlapping outer one goes to 60.5 or higher.
        for (std::size_t k = 0; k < out.size(); ++k) {
            const TupletPlacement& other = out[k];
            if (staff_of_placed[k] != staff || (other.below != 0) != below) continue;
            if (!(left < other.right_x && right > other.left_x)) continue;
            y = below ? std::max(y, other.y + tuplet_stack * sp) : std::min(y, other.y - tuplet_stack * sp);
        }
        out.push_back({std::move(number), placed.view_measure, left, right, y, static_cast<std::uint8_t>(t.bracket ? 1 : 0),
                       static_cast<std::uint8_t>(below ? 1 : 0), static_cast<std::uint8_t>(t.open_start ? 1 : 0),
                       static_cast<std::uint8_t>(t.open_end ? 1 : 0)});
        // Kept parallel to `out`, since the stacking test needs the staff of each earlier mark.
        staff_of_placed.push_back(staff);
    }
    return out;
}

// Records each note's position in the given list. Positions stay right only as long as that list
// is not reordered, so the index must be built after it is complete.
NoteIndex::NoteIndex(std::span<const PlacedNote> notes) {
    entries_.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) entries_.push_back({notes[i].view_measure, notes[i].note_id, i});
    // The view measure comes first in the key because a score measure can appear several times in
    // the view, each time with the same note ids.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.view_measure, a.note_id) < std::tie(b.view_measure, b.note_id);
    });
}

std::optional<std::uint64_t> NoteIndex::find(std::uint64_t view_measure, std::uint64_t note_id) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), std::tie(view_measure, note_id),
                                     [](const Entry& e, const auto& key) {
                                         return std::tie(e.view_measure, e.note_id) < key;
                                     });
    // The search returns the first entry not below the key, which may belong to another note, so
    // both parts are checked.
    if (it == entries_.end() || it->view_measure != view_measure || it->note_id != note_id) return std::nullopt;
    return it->index;
}

// Pairs slur starts and stops in the order of the view and returns positions in the placed list.
// The open starts are kept from measure to measure, so a slur can cross barlines; one still open
// at the end gives no pair.
std::vector<NotePair> pair_slurs(const StaffInput& input, const score::ScorePart& part, const NoteIndex& index) {
    std::vector<NotePair> out;
    std::map<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>, std::uint64_t> open;  // (voice, staff, number)
    for (std::uint64_t view = 0; view < input.measures.size(); ++view) {
        const std::uint64_t m = input.measures[view].measure_index;
        if (m >= part.measures.size()) continue;
        for (const auto& event : part.measures[m].items) {
            const auto* n = std::get_if<score::ScoreNote>(&event);
            if (n == nullptr || n->slurs.empty()) continue;
            const auto placed = index.find(view, n->id);
            // A note that was not placed, such as one on a staff left out by `note_items`, neither
            // opens nor closes a slur.
            if (!placed) continue;
            for (const score::SlurMark& mark : n->slurs) {
                const auto key = std::tuple(n->voice, staff_of(n->staff), mark.number);
                if (mark.type != 0) {
                    // A second start with the same voice, staff and number replaces the one still
                    // open.
                    open[key] = *placed;
                } else if (const auto it = open.find(key); it != open.end()) {
                    // A stop without an open start is ignored. Erasing the start keeps a later
                    // stop from pairing with it again.
                    out.push_back({it->second, *placed});
                    open.erase(it);
                }
            }
        }
    }
    return out;
}

// Translates the view into the items `collect_tie_links` works on, then turns its links into
// positions in the placed list.
std::vector<NotePair> pair_ties(const StaffInput& input, const score::ScorePart& part, const NoteIndex& index) {
    std::vector<score::StaffViewItem> items;
    items.reserve(input.measures.size());
    for (const score::TimelineMeasure& tm : input.measures) {
        score::StaffViewItem item;
        // An item is added even when the measure is not in the part, with `measure` left unset.
        // Skipping it would shift the later items, whose positions are used as view measures in
        // the lookups below.
        if (tm.measure_index < part.measures.size()) item.measure = static_cast<std::size_t>(tm.measure_index);
        item.start_tick = tm.start_tick;
        item.end_tick = tm.end_tick;
        item.length = {tm.length_numerator, tm.length_denominator};
        items.push_back(item);
    }
    std::vector<NotePair> out;
    for (const score::TieLink& link : score::staff::collect_tie_links(part, items)) {
        const auto first = index.find(link.start_item, link.start_note);
        const auto second = index.find(link.stop_item, link.stop_note);
        // A tie needs both of its notes placed; otherwise it is dropped.
        if (first && second) out.push_back({*first, *second});
    }
    return out;
}

}  // namespace velmora::staff
