/*
 * Holds the edits, lookups and rules of a project's score. Adding a note only appends it under a
 * fresh id; normalize_notes then has to sort the list and extend the end, because measures looks
 * at the first note alone to find a lead-in. validate changes nothing and reports the first broken
 * rule, and the chord lookup relies on the sorted, non-overlapping chords it demands.
 */
#include "velmora/project/project.hpp"

#include <algorithm>
#include <unordered_set>

#include "utf8_text.hpp"

namespace velmora::project {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool valid_unit_float(float v) { return v >= 0.0f && v <= 1.0f; }  // NaN fails both

// The byte limit comes first, so longer strings are never decoded. Text that cannot be decoded,
// holds a control character or is blank is refused.
bool valid_label(const std::string& label) {
    if (label.size() > max_chord_label_bytes) return false;
    const auto text = detail::decode_utf8(label);
    if (!text) return false;
    if (std::any_of(text->begin(), text->end(), is_control)) return false;
    return !detail::is_blank(*text);
}

// The id settles ties of start and pitch, so notes with distinct ids never compare equal.
bool note_order(const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    return a.id < b.id;
}

}  // namespace

std::uint32_t divisions_per_quarter(Grid grid) {
    switch (grid) {
        case Grid::Eighth:
            return 2;
        case Grid::Sixteenth:
            return 4;
        case Grid::ThirtySecond:
            return 8;
        case Grid::Triplet:
            return 6;
    }
    return 4;
}

bool Note::slices_equal(std::span<const Note> a, std::span<const Note> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string message(const ProjectError& error) {
    switch (error.code) {
        case ProjectErrorCode::Limits:
            return "The score exceeds the supported project limits.";
        case ProjectErrorCode::InvalidNote:
            return "The project contains an invalid piano note.";
        case ProjectErrorCode::InvalidChordOrKey:
            break;
    }
    return "The project contains an invalid chord or key.";
}

Project Project::create(std::string title) {
    Project p;
    p.title = std::move(title);
    p.clock = ClockData::with_tempo(120.0f, 4, 4);
    // 32 quarter notes, or eight measures of 4/4. The clock must be set first, as ppq comes from
    // it.
    p.end_tick = 32ull * p.clock.ppq();
    return p;
}

std::uint64_t Project::add_note(Note note) {
    note.id = next_id;
    ++next_id;
    notes.push_back(note);
    return note.id;
}

std::uint64_t Project::add_note_at(std::uint64_t start, std::uint64_t end, std::uint8_t pitch, Hand hand,
                                   std::uint8_t velocity) {
    return add_note(Note{0, start, end, pitch, velocity, hand, std::nullopt});
}

const Note* Project::note_by_id(std::uint64_t id) const {
    // Linear, as notes are sorted by start and not by id. The pointer is into notes, so adding or
    // sorting notes can invalidate it.
    const auto it = std::find_if(notes.begin(), notes.end(), [id](const Note& n) { return n.id == id; });
    return it == notes.end() ? nullptr : &*it;
}

const Chord* Project::chord_at(std::uint64_t tick) const {
    const auto it = std::upper_bound(chords.begin(), chords.end(), tick,
                                     [](std::uint64_t t, const Chord& c) { return t < c.start; });
    if (it == chords.begin()) return nullptr;
    // The last chord starting at or before tick. With chords at 0 to 480 and 960 to 1440, tick 500
    // finds the first, but its end has passed, so the result is null.
    const Chord& c = *(it - 1);
    return tick < c.end ? &c : nullptr;
}

std::vector<Measure> Project::measures() const {
    std::vector<Measure> regular = clock.measures(score_origin, end_tick);
    if (notes.empty() || notes.front().start >= score_origin) return regular;
    std::vector<Measure> out = clock.measures(0, score_origin);
    if (!out.empty() && out.back().end > score_origin) {
        // Cut so that the lead-in does not overlap the regular measures: with an origin of 480, a
        // measure from 0 to 1920 becomes 0 to 480.
        out.back().end = score_origin;
        out.back().partial = true;
    }
    out.insert(out.end(), regular.begin(), regular.end());
    return out;
}

std::uint64_t Project::normalize_notes() {
    std::stable_sort(notes.begin(), notes.end(), note_order);
    // end_tick is never lowered, so empty space after the last note survives.
    for (const Note& n : notes) end_tick = std::max(end_tick, n.end);
    return end_tick;
}

std::expected<void, ProjectError> Project::validate() const {
    const auto fail = [](ProjectErrorCode code) { return std::unexpected(ProjectError{code}); };

    const bool within_limits = !title.empty() && title.size() <= max_title_bytes && score_origin < end_tick &&
                               notes.size() <= max_notes && end_seconds() <= max_project_seconds &&
                               next_id <= max_next_id && split >= lowest_pitch && split <= highest_pitch;
    if (!within_limits) return fail(ProjectErrorCode::Limits);
    {
        const std::vector<Measure> spanned = clock.measures(0, end_tick);
        if (spanned.empty() || spanned.back().end < end_tick) return fail(ProjectErrorCode::Limits);
    }

    std::unordered_set<std::uint64_t> seen;
    seen.reserve(notes.size());
    for (const Note& n : notes) {
        const bool ok = n.id >= 1 && n.id < next_id && n.start < n.end && n.end <= end_tick &&
                        n.pitch >= lowest_pitch && n.pitch <= highest_pitch && n.velocity >= 1 &&
                        n.velocity <= 127 && (!n.confidence || valid_unit_float(*n.confidence));
        // insert reports false for an id seen before, which catches duplicates. Ids must also lie
        // below next_id, or add_note could issue one again.
        if (!ok || !seen.insert(n.id).second) return fail(ProjectErrorCode::InvalidNote);
    }

    if (chords.size() > max_chords) return fail(ProjectErrorCode::InvalidChordOrKey);
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const Chord& c = chords[i];
        // A chord may start exactly where the previous one ends, but not earlier; chord_at needs
        // this order for its binary search.
        const bool ok = c.start < c.end && c.end <= end_tick && valid_label(c.label) &&
                        valid_unit_float(c.confidence) && (i == 0 || c.start >= chords[i - 1].end);
        if (!ok) return fail(ProjectErrorCode::InvalidChordOrKey);
    }
    if (key && (key->tonic > 11 || key->fifths < -7 || key->fifths > 7)) {
        return fail(ProjectErrorCode::InvalidChordOrKey);
    }
    return {};
}

}  // namespace velmora::project
