/*
 * Collects the tuplets of a measure from two sources: brackets marked in the notation, and runs
 * inferred from note ratios or durations where no closed marked bracket covers the event. Marks
 * are paired first, because inference must skip what they cover. Staff and voice together form a
 * lane, and no bracket spans two lanes. collect_tuplets() returns just complete brackets, while
 * tuplets() also reports marks without a partner and works out where each tuplet ends.
 */
#include "velmora/score/tuplets.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "velmora/score/position.hpp"

namespace velmora::score {
namespace staff {
namespace {

using Notation = std::map<std::uint64_t, NotationEntry>;

struct OpenBracket {
    TupletBracket bracket;
    std::uint8_t number = 0;
};

struct Candidate {
    std::uint32_t start = 0;
    std::uint32_t duration = 0;
    std::uint16_t actual = 0;
    std::uint16_t normal = 0;
};

// Marked brackets, and the marks that found no partner: starts still open at the end and stops
// that closed nothing (with the event that carries each).
struct Marked {
    std::vector<TupletBracket> closed;
    std::vector<TupletBracket> open_starts;  // first_start = last_start = the start mark's event
    std::vector<TupletBracket> lone_stops;   // first_start = last_start = the stop mark's event
};

// Walks the events in the order given and pairs start and stop marks by voice, staff and number,
// so nested tuplets with different numbers can be open together. Events without a notation entry
// carry no marks.
Marked marked_brackets(std::span<const TupletEvent> events, const Notation& notation) {
    Marked out;
    std::vector<OpenBracket> open;
    const auto find_open = [&](const TupletEvent& e, std::uint8_t number) {
        return std::find_if(open.begin(), open.end(), [&](const OpenBracket& o) {
            return o.bracket.voice == e.voice && o.bracket.staff == e.staff && o.number == number;
        });
    };
    for (const TupletEvent& e : events) {
        const auto data = notation.find(e.id);
        if (data == notation.end()) continue;
        const NotationEntry& entry = data->second;
        for (const TupletMark& mark : entry.tuplets) {
            const auto same = find_open(e, mark.number);
            OpenBracket o;
            o.number = mark.number;
            // The ratio on the mark wins over the note's own, which matters when nested tuplets
            // give one note several marks.
            o.bracket.actual = mark.actual ? mark.actual : entry.actual_notes;
            o.bracket.normal = mark.normal ? mark.normal : entry.normal_notes;
            o.bracket.first_start = e.start;
            o.bracket.last_start = e.start;
            o.bracket.bracket = mark.bracket;
            o.bracket.placed_below = mark.placed_below;
            o.bracket.show_number = mark.show_number;
            o.bracket.voice = e.voice;
            o.bracket.staff = e.staff;
            if (mark.type == TupletType::Start) {
                // A second start with the same number replaces the open one, which is then dropped
                // and not reported among the open starts.
                if (same != open.end()) *same = o;
                else open.push_back(o);
            } else if (same != open.end()) {
                // A stop before its start closes nothing that could be drawn.
                if (e.start >= same->bracket.first_start) {
                    // The finished bracket keeps the ratio and display settings of its start mark;
                    // the stop contributes just its position.
                    same->bracket.last_start = e.start;
                    out.closed.push_back(same->bracket);
                }
                // The start is removed even when the stop came too early, so neither mark is
                // reported in that case.
                open.erase(same);
            } else {
                out.lone_stops.push_back(o.bracket);
            }
        }
    }
    for (const OpenBracket& o : open) out.open_starts.push_back(o.bracket);
    return out;
}

// Tests where the event starts, with both ends included, so the event carrying the stop mark is
// inside as well.
bool inside_marked(std::span<const TupletBracket> marked, const TupletEvent& e) {
    return std::any_of(marked.begin(), marked.end(), [&](const TupletBracket& b) {
        return b.staff == e.staff && b.voice == e.voice && b.first_start <= e.start && e.start <= b.last_start;
    });
}

// The ratio an event is inferred with, or none.
std::optional<std::pair<std::uint16_t, std::uint16_t>> inferred_ratio(const TupletEvent& e, const Notation& notation,
                                                                      std::uint16_t ticks_per_quarter) {
    const auto data = notation.find(e.id);
    // The entry counts only while its duration matches the event's. Otherwise its ratio, its marks
    // and its opt-out are ignored here, and the duration decides.
    if (data != notation.end() && data->second.duration == e.duration) {
        const NotationEntry& entry = data->second;
        // An event with marks of its own is left out of inference, even if its marks found no
        // partner.
        if (entry.no_inferred_tuplet || !entry.tuplets.empty()) return std::nullopt;
        if (entry.actual_notes.value_or(0) != 0 && entry.normal_notes.value_or(0) != 0) {
            return std::pair{*entry.actual_notes, *entry.normal_notes};
        }
    }
    const auto fit = notation::fit_tuplet_duration(e.duration, ticks_per_quarter);
    if (!fit) return std::nullopt;
    return std::pair<std::uint16_t, std::uint16_t>{fit->actual, fit->normal};
}

}  // namespace

// Ends the current run and leaves it empty, whether or not a bracket comes out. A single event
// makes no bracket.
void TupletRun::flush(std::vector<TupletBracket>& out) {
    if (actual != 0 && count >= 2) {
        TupletBracket b;
        b.source = TupletSource::Inferred;
        b.actual = actual;
        b.normal = normal;
        b.first_start = first_start;
        b.last_start = last_start;
        b.voice = voice;
        b.staff = staff;
        out.push_back(b);
    }
    *this = TupletRun{};
}

namespace {

// The marked brackets `out` holds, then the inferred runs of the events outside them.
std::vector<TupletBracket> with_inferred(std::vector<TupletBracket> out, std::span<const TupletEvent> events,
                                         const Notation& notation, std::uint16_t ticks_per_quarter) {
    const std::uint16_t tpq = std::max<std::uint16_t>(ticks_per_quarter, 1);
    const std::size_t marked = out.size();

    std::map<std::pair<std::uint8_t, std::uint16_t>, std::vector<Candidate>> lanes;
    for (const TupletEvent& e : events) {
        const auto ratio = inferred_ratio(e, notation, tpq);
        // The test covers the brackets passed in, which the callers here limit to closed ones; an
        // open start does not stop inference for the events after it.
        if (!ratio || inside_marked(std::span(out).first(marked), e)) continue;
        lanes[{e.staff, e.voice}].push_back({e.start, e.duration, ratio->first, ratio->second});
    }
    for (auto& [lane, candidates] : lanes) {
        // Stability keeps chord members in event order, so the first of them stands for the chord
        // with its ratio and duration.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
        TupletRun run;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            // Chord members share the first one's place in the run.
            if (i > 0 && candidates[i - 1].start == c.start) continue;
            // A run goes on while the ratio is the same and the event starts exactly where the
            // last one ended; a gap or an overlap begins a new run.
            const bool continues = run.actual != 0 && run.actual == c.actual && run.normal == c.normal && c.start == run.end;
            if (!continues) {
                run.flush(out);
                run.actual = c.actual;
                run.normal = c.normal;
                run.first_start = c.start;
                run.staff = lane.first;
                run.voice = lane.second;
            }
            ++run.count;
            run.last_start = c.start;
            run.end = end_position(c.start, c.duration);
            // Closes the run after as many events as the ratio's first number. Six triplet eighths
            // of length 2 starting at 0 thus give two brackets, 0 to 4 and 6 to 10 by their
            // starts. The count is of events, not of time, so a run of mixed lengths is cut by the
            // same rule.
            if (run.count >= run.actual) run.flush(out);
        }
        // A shorter run left at the end of the lane still becomes a bracket if it has two events,
        // such as a triplet quarter followed by an eighth.
        run.flush(out);
    }
    return out;
}

}  // namespace

std::vector<TupletBracket> collect_tuplets(std::span<const TupletEvent> events, const Notation& notation,
                                           std::uint16_t ticks_per_quarter) {
    return with_inferred(marked_brackets(events, notation).closed, events, notation, ticks_per_quarter);
}

// One event per item of any kind, so rests can carry marks and take part in runs just as notes do.
std::vector<TupletEvent> tuplet_events(const ScoreMeasure& measure) {
    std::vector<TupletEvent> out;
    out.reserve(measure.items.size());
    for (const ScoreItem& item : measure.items) {
        std::visit([&](const auto& x) { out.push_back({x.id, x.start, x.duration, x.staff, x.voice}); }, item);
    }
    return out;
}

}  // namespace staff

// Returns closed and inferred tuplets first, then unended starts, then stops without a start. Take
// care to sort the result if order in time matters.
std::vector<MeasureTuplet> tuplets(const ScoreMeasure& measure) {
    using staff::TupletBracket;
    const std::vector<staff::TupletEvent> events = staff::tuplet_events(measure);
    // The events of each (staff, voice) by start, for the ends of its tuplets.
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::vector<std::pair<std::uint32_t, std::uint32_t>>> lanes;
    for (const auto& e : events) lanes[{e.staff, e.voice}].push_back({e.start, end_position(e.start, e.duration)});
    // The binary search in the lambda below needs each lane sorted by start.
    for (auto& [lane, spans] : lanes) std::sort(spans.begin(), spans.end());
    // The bracket's events: those of its lane starting in [from, to]; the tuplet runs from `start`
    // to the latest end among them, its last event the latest start.
    const auto of = [&](const TupletBracket& b, std::uint32_t start, std::uint32_t from, std::uint32_t to) {
        MeasureTuplet t{start, from, from, b.staff, b.voice, b.actual, b.normal, b.bracket, b.placed_below, b.show_number,
                        false, false};
        const auto& spans = lanes[{b.staff, b.voice}];
        // An end of 0 sorts before other spans with the same start, so the search lands on the
        // first event at or after `from`.
        for (auto it = std::lower_bound(spans.begin(), spans.end(), std::pair{from, std::uint32_t{0}});
             it != spans.end() && it->first <= to; ++it) {
            // The maximum is needed because chord members may differ in length, and a longer early
            // event may outlast a later one.
            t.end = std::max(t.end, it->second);
            t.last_start = it->first;
        }
        return t;
    };
    const staff::Marked marked = staff::marked_brackets(events, measure.notation);
    std::vector<MeasureTuplet> out;
    const std::uint16_t divisions = std::max<std::uint16_t>(measure.attributes.divisions, 1);
    for (const TupletBracket& b : staff::with_inferred(marked.closed, events, measure.notation, divisions)) {
        // A complete bracket looks just at the events on its last start, so an earlier, longer
        // note does not extend it.
        out.push_back(of(b, b.first_start, b.last_start, b.last_start));
    }
    for (const TupletBracket& b : marked.open_starts) {
        // Without a stop, the tuplet reaches to the end of its lane. With events of length 2 at 0,
        // 2 and 4 and a start mark at 2, last_start is 4 and the end is 6.
        MeasureTuplet t = of(b, b.first_start, b.first_start, std::numeric_limits<std::uint32_t>::max());
        t.open_end = true;
        out.push_back(t);
    }
    for (const TupletBracket& b : marked.lone_stops) {
        const auto& spans = lanes[{b.staff, b.voice}];
        // Without a start, the tuplet reaches back to the first event of its lane. In the same
        // lane, a lone stop at 2 gives a tuplet from 0 to 4.
        MeasureTuplet t = of(b, spans.empty() ? 0 : std::min(spans.front().first, b.first_start), b.first_start,
                             b.first_start);
        t.open_start = true;
        out.push_back(t);
    }
    return out;
}

}  // namespace velmora::score
