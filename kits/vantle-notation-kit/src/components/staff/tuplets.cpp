/*
 * Finds the tuplet brackets of a measure, both those marked in the notation and those inferred
 * from note durations. collect_tuplets first pairs the start and stop marks into brackets, then
 * gives the events outside them a ratio, groups these by staff and voice, and joins adjoining ones
 * of equal ratio into runs. Each run becomes a bracket when TupletRun::flush finds it long enough.
 * Marked brackets come first in the result, inferred ones follow lane by lane.
 */
#include "velmora/staff/tuplets.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <variant>

namespace velmora::staff {
namespace {

using Notation = std::map<std::uint64_t, score::NotationEntry>;

// A bracket whose start mark was seen and whose stop was not. The number serves only to pair the
// two marks and is not part of the result.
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

// Saturates instead of wrapping: start 4294967000 with duration 1000 has only 295 ticks left, so
// the end is 4294967295.
std::uint32_t end_of(std::uint32_t start, std::uint32_t duration) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    return duration > top - start ? top : start + duration;
}

std::vector<TupletBracket> marked_brackets(std::span<const TupletEvent> events, const Notation& notation) {
    std::vector<TupletBracket> out;
    std::vector<OpenBracket> open;
    // Voice, staff and number together identify a bracket, so nested tuplets with different
    // numbers can be open at the same time.
    const auto find_open = [&](const TupletEvent& e, std::uint8_t number) {
        return std::find_if(open.begin(), open.end(), [&](const OpenBracket& o) {
            return o.bracket.voice == e.voice && o.bracket.staff == e.staff && o.number == number;
        });
    };
    for (const TupletEvent& e : events) {
        const auto data = notation.find(e.id);
        if (data == notation.end()) continue;
        const score::NotationEntry& entry = data->second;
        for (const score::TupletMark& mark : entry.tuplets) {
            const auto same = find_open(e, mark.number);
            if (mark.type == score::TupletType::Start) {
                OpenBracket o;
                o.number = mark.number;
                // The mark's own ratio wins; each half falls back to the entry's on its own.
                o.bracket.actual = mark.actual ? mark.actual : entry.actual_notes;
                o.bracket.normal = mark.normal ? mark.normal : entry.normal_notes;
                o.bracket.first_start = e.start;
                o.bracket.last_start = e.start;
                o.bracket.bracket = mark.bracket;
                o.bracket.placed_below = mark.placed_below;
                o.bracket.show_number = mark.show_number;
                o.bracket.voice = e.voice;
                o.bracket.staff = e.staff;
                // A second start with the same key replaces the open bracket, and the earlier one
                // is never emitted.
                if (same != open.end()) *same = o;
                else open.push_back(o);
            } else if (same != open.end()) {
                // A stop before its start closes nothing that could be drawn.
                if (e.start >= same->bracket.first_start) {
                    same->bracket.last_start = e.start;
                    out.push_back(same->bracket);
                }
                // Erased even when nothing was emitted, so a later stop cannot match this start
                // again.
                open.erase(same);
            }
        }
    }
    // Brackets still open here had no stop and are left out.
    return out;
}

// Both ends count as inside, so the event that carries the stop is covered too.
bool inside_marked(std::span<const TupletBracket> marked, const TupletEvent& e) {
    return std::any_of(marked.begin(), marked.end(), [&](const TupletBracket& b) {
        return b.staff == e.staff && b.voice == e.voice && b.first_start <= e.start && e.start <= b.last_start;
    });
}

// The ratio an event is inferred with, or none.
std::optional<std::pair<std::uint16_t, std::uint16_t>> inferred_ratio(const TupletEvent& e, const Notation& notation,
                                                                      std::uint16_t ticks_per_quarter) {
    const auto data = notation.find(e.id);
    // The entry is trusted only while its duration equals the event's; otherwise the ratio is
    // fitted from the event's duration alone.
    if (data != notation.end() && data->second.duration == e.duration) {
        const score::NotationEntry& entry = data->second;
        if (entry.no_inferred_tuplet || !entry.tuplets.empty()) return std::nullopt;
        // A ratio with either half absent or zero is passed over in favour of the fit.
        if (entry.actual_notes.value_or(0) != 0 && entry.normal_notes.value_or(0) != 0) {
            return std::pair{*entry.actual_notes, *entry.normal_notes};
        }
    }
    const auto fit = score::notation::fit_tuplet_duration(e.duration, ticks_per_quarter);
    if (!fit) return std::nullopt;
    return std::pair<std::uint16_t, std::uint16_t>{fit->actual, fit->normal};
}

}  // namespace

// A run of one note is dropped. The reset happens either way, so the caller can begin the next run
// at once.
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

std::vector<TupletBracket> collect_tuplets(std::span<const TupletEvent> events, const Notation& notation,
                                           std::uint16_t ticks_per_quarter) {
    const std::uint16_t tpq = std::max<std::uint16_t>(ticks_per_quarter, 1);
    std::vector<TupletBracket> out = marked_brackets(events, notation);
    const std::size_t marked = out.size();

    std::map<std::pair<std::uint8_t, std::uint16_t>, std::vector<Candidate>> lanes;
    for (const TupletEvent& e : events) {
        const auto ratio = inferred_ratio(e, notation, tpq);
        if (!ratio || inside_marked(std::span(out).first(marked), e)) continue;
        lanes[{e.staff, e.voice}].push_back({e.start, e.duration, ratio->first, ratio->second});
    }
    for (auto& [lane, candidates] : lanes) {
        // The sort puts chord members side by side for the skip below; being stable, it lets the
        // first in event order supply the chord's ratio and duration.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
        TupletRun run;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            // Chord members share the first one's place in the run.
            if (i > 0 && candidates[i - 1].start == c.start) continue;
            // A run goes on only without a gap: at 3:2, events of 160 ticks at 0, 160 and 320
            // join, while one at 330 would start a new run.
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
            run.end = end_of(c.start, c.duration);
            // Counts onsets, not time. Six such 160-tick events at 3:2 close a run after the
            // third, giving brackets 0 to 320 and 480 to 800.
            if (run.count >= run.actual) run.flush(out);
        }
        // What is left at the end of a lane still gets a bracket if it has two onsets or more.
        run.flush(out);
    }
    return out;
}

std::vector<TupletEvent> tuplet_events(const score::ScoreMeasure& measure) {
    std::vector<TupletEvent> out;
    out.reserve(measure.items.size());
    for (const score::ScoreItem& item : measure.items) {
        // The generic lambda needs every alternative of the item variant to have these five
        // fields.
        std::visit([&](const auto& x) { out.push_back({x.id, x.start, x.duration, x.staff, x.voice}); }, item);
    }
    return out;
}

std::vector<TupletBracket> measure_tuplets(const score::ScoreMeasure& measure) {
    const std::vector<TupletEvent> events = tuplet_events(measure);
    return collect_tuplets(events, measure.notation, measure.attributes.divisions);
}

}  // namespace velmora::staff
