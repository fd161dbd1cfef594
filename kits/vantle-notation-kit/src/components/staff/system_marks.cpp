/*
 * Works out which clefs, keys, time signatures, barlines and endings one system shows, and places
 * them. The collecting functions read the score and return records that name a measure by its
 * position in the given list, not by its score index. `layout_system_marks` builds that list from
 * the system's placed measures, so the same position indexes its own arrays. It appends the
 * placements to the shared output and returns how much room the marks take at the left of each
 * measure.
 */
#include "velmora/staff/system_marks.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>

namespace velmora::staff {
namespace {

using score::SpelledPitch;
using L = score::StaffLetter;

constexpr float key_glyph_advance = 1.1f;  // staff spaces between key accidentals
constexpr float clef_width = 3.25f;        // staff spaces, at a system start
constexpr float change_clef_scale = 0.78f; // a clef inside a system is smaller

// Key signatures on a G clef, in writing order.
constexpr std::array<SpelledPitch, 7> sharp_places{{{L::F, 0, 5}, {L::C, 0, 5}, {L::G, 0, 5}, {L::D, 0, 5},
                                                    {L::A, 0, 4}, {L::E, 0, 5}, {L::B, 0, 4}}};
constexpr std::array<SpelledPitch, 7> flat_places{{{L::B, 0, 4}, {L::E, 0, 5}, {L::A, 0, 4}, {L::D, 0, 5},
                                                   {L::G, 0, 4}, {L::C, 0, 5}, {L::F, 0, 4}}};

// Null for a missing part or an index past its end; callers skip such a measure or use a default
// clef.
const score::ScoreMeasure* measure_of(const score::ScorePart* part, std::uint64_t index) {
    if (part == nullptr || index >= part->measures.size()) return nullptr;
    return &part->measures[index];
}

// Kind is the lowest byte, then the line, then the octave shift. The shift passes through int8_t
// to keep its sign, so a byte of 0xFF reads as -1.
Clef unpack(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed & 0xFF), static_cast<std::uint8_t>(packed >> 8 & 0xFF),
            static_cast<std::int8_t>(static_cast<std::uint8_t>(packed >> 16 & 0xFF))};
}

bool draws_clef(std::uint8_t kind) { return kind != clef_none && kind != clef_not_given; }

// Capped at 7 because the place tables have seven entries; -9 gives 7.
std::size_t key_count(std::int8_t fifths) { return std::min<std::size_t>(std::abs(int{fifths}), 7); }

// Joins the numbers with commas, so 1 and 2 give "1,2"; no numbers give an empty text.
std::string ending_text(const score::ScoreEnding& e) {
    std::string text;
    for (std::size_t i = 0; i < e.numbers.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(e.numbers[i]);
    }
    return text;
}

}  // namespace

float decimal_digits(std::uint8_t value) { return value >= 100 ? 3.0f : value >= 10 ? 2.0f : 1.0f; }

// A staff without a given clef falls back to the default `Clef{}`, so callers never see
// `clef_not_given` from here.
Clef clef_in(const score::ScoreMeasure& m, std::uint8_t staff) {
    const Clef c = unpack(score::clef_of_staff(m, staff));
    return c.kind == clef_not_given ? Clef{} : c;
}

std::int32_t vertical_step(const SpelledPitch& pitch, Clef clef) {
    const std::int32_t line = clef.line == 0 ? 1 : std::min<std::int32_t>(clef.line, 5);
    const std::int32_t base = clef.kind == 0 ? -32 : clef.kind == 1 ? -24 : clef.kind == 2 ? -28 : -34;
    return pitch.diatonic_index() + 2 * line - 7 * std::int32_t{clef.octave_shift} + base - 6;
}

Clef current_clef(const score::ScorePart* part, std::uint64_t measure, std::uint8_t staff) {
    const score::ScoreMeasure* m = measure_of(part, measure);
    return m == nullptr ? Clef{} : clef_in(*m, staff);
}

// Takes the first entries of the sharp or flat table, as many as the key has, and lowers them for
// the clef: two octaves for kind 1, one for kind 2. Two sharps with kind 1 turn F5 and C5 into F3
// and C3. Zero fifths picks the flat table but takes nothing from it.
std::vector<SpelledPitch> key_signature_steps(std::int8_t fifths, std::uint8_t clef_kind) {
    const auto& places = fifths > 0 ? sharp_places : flat_places;
    const std::int8_t lower = clef_kind == 1 ? 2 : clef_kind == 2 ? 1 : 0;
    std::vector<SpelledPitch> out;
    out.reserve(key_count(fifths));
    for (std::size_t i = 0; i < key_count(fifths); ++i) {
        SpelledPitch p = places[i];
        p.octave = static_cast<std::int8_t>(p.octave - lower);
        out.push_back(p);
    }
    return out;
}

// The old key's places that the new key does not use, in writing order. From three sharps to one,
// F stays and C and G are returned; from one sharp to three, nothing is.
std::vector<SpelledPitch> key_change_accidentals(std::int8_t old_fifths, std::int8_t new_fifths,
                                                 std::uint8_t clef_kind) {
    auto old_steps = key_signature_steps(old_fifths, clef_kind);
    const auto new_steps = key_signature_steps(new_fifths, clef_kind);
    std::erase_if(old_steps, [&](const SpelledPitch& p) {
        return std::find(new_steps.begin(), new_steps.end(), p) != new_steps.end();
    });
    return old_steps;
}

// Returns marks ordered by position and then by staff, with at most one for each staff in a
// measure. `layout_system_marks` relies on this order to find the start block and to group a
// measure's changes.
std::vector<NotationMark> collect_notation_marks(const score::ScorePart* part, std::span<const std::uint64_t> measures,
                                                 std::uint8_t staff_count) {
    std::vector<NotationMark> out;
    if (part == nullptr || measures.empty()) return out;
    std::vector<Clef> state(staff_count, Clef{clef_not_given, 0, 0});
    struct Meter {
        std::uint8_t beats, beat_type;
    };
    std::optional<Meter> previous_time;
    // The meter is compared with the measure before the system, so a new system does not repeat an
    // unchanged time signature. At the start of the piece there is nothing to compare with, and
    // the signature is shown.
    if (measures.front() > 0) {
        if (const auto* before = measure_of(part, measures.front() - 1)) {
            previous_time = Meter{before->attributes.beats, before->attributes.beat_type};
        }
    }
    const score::ScoreMeasure* previous = nullptr;
    for (std::size_t p = 0; p < measures.size(); ++p) {
        const score::ScoreMeasure* m = measure_of(part, measures[p]);
        if (m == nullptr) continue;
        const auto& a = m->attributes;
        const bool first = p == 0;
        // Unlike the meter, the key is shown again at the start of every system.
        const bool key_shown = first || previous == nullptr || a.key_fifths != previous->attributes.key_fifths;
        const bool time_shown =
            !previous_time || a.beats != previous_time->beats || a.beat_type != previous_time->beat_type;
        const std::int8_t previous_fifths = previous ? previous->attributes.key_fifths : a.key_fifths;
        for (std::uint8_t staff = 1; staff <= staff_count; ++staff) {
            const Clef clef = clef_in(*m, staff);
            Clef& held = state[staff - 1u];
            // The clef held from the last measure decides. A line difference counts only if that
            // clef was given; a difference in kind or octave shift always counts.
            const bool changed = (held.kind != clef_not_given && held.line != clef.line) || held.kind != clef.kind ||
                                 held.octave_shift != clef.octave_shift;
            held = clef;
            // Only staff 1 carries the time signature, so each change is placed once and not once
            // for each staff.
            const bool time_here = staff == 1 && time_shown;
            // Cancelling is asked for only inside a system; at its start the new key stands alone.
            NotationMark mark{p, staff, clef, time_here ? std::uint8_t{1} : std::uint8_t{0}, a.beats, a.beat_type,
                              key_shown ? std::uint8_t{1} : std::uint8_t{0}, a.key_fifths,
                              key_shown && !first ? std::uint8_t{1} : std::uint8_t{0}, previous_fifths};
            if (first || changed) {
                out.push_back(mark);
            } else if (key_shown || time_here) {
                // The clef has not changed, so the mark is sent with `clef_not_given`, which makes
                // the layout draw no clef for it.
                mark.clef = Clef{clef_not_given, 0, 0};
                out.push_back(mark);
            }
        }
        previous_time = Meter{a.beats, a.beat_type};
        previous = m;
    }
    return out;
}

// Kind 0 is a forward repeat on the left barline, 1 a backward repeat on the right, and 2 a
// forward repeat on the right. When the right barline repeats both ways, one record of kind 2 is
// made with its end flag set. A measure can give two records, one for each side.
std::vector<BarlineRecord> system_barlines(const score::ScorePart* part, std::span<const std::uint64_t> measures) {
    std::vector<BarlineRecord> out;
    for (std::size_t p = 0; p < measures.size(); ++p) {
        const score::ScoreMeasure* m = measure_of(part, measures[p]);
        if (m == nullptr) continue;
        const auto& b = m->barlines;
        const std::uint8_t end = b.right_backward_repeat ? 1 : 0;
        if (b.left_forward_repeat) out.push_back({p, 0, end, b.right_repeat_times});
        if (b.right_forward_repeat) {
            out.push_back({p, 2, end, b.right_repeat_times});
        } else if (b.right_backward_repeat) {
            out.push_back({p, 1, end, b.right_repeat_times});
        }
    }
    return out;
}

// Pairs start and stop marks into endings with a first and last score measure. Only the first
// character of the text is matched, so a stop "1" closes a start "1,2", and an empty text counts
// as "1". An ending that is never stopped covers just its first measure.
std::vector<Ending> collect_endings(const score::ScorePart* part) {
    std::vector<Ending> out;
    if (part == nullptr) return out;
    std::map<char, std::size_t> open;  // by the first character of the text
    for (std::uint64_t i = 0; i < part->measures.size(); ++i) {
        for (const score::ScoreEnding& mark : part->measures[i].barlines.endings) {
            std::string text = ending_text(mark);
            const char key = text.empty() ? '1' : text.front();
            if (mark.type == score::EndingType::Start) {
                // A second start with the same key takes over the open slot; the earlier ending
                // stays in the list as it is.
                open[key] = out.size();
                out.push_back({std::move(text), i, i});
                continue;
            }
            std::size_t index;
            if (const auto it = open.find(key); it != open.end()) {
                index = it->second;
                open.erase(it);
            } else {
                // A stop with no open start gets an ending of its own at this measure.
                index = out.size();
                out.push_back({std::move(text), i, i});
            }
            // A stop on the left barline closes the ending at the measure before.
            const bool here = mark.side == score::BarlineSide::Right;
            // For measure 0 there is no measure before, and i - 1 would wrap around.
            const std::uint64_t closes_at = here || i == 0 ? i : i - 1;
            // The maximum keeps `last` from falling before `first` when the start and a left stop
            // are in the same measure.
            out[index].last = std::max(out[index].last, closes_at);
        }
    }
    return out;
}

// Collects the whole part's endings on each call; a caller that lays out many systems can collect
// them once and use the other overload.
std::vector<EndingRun> system_endings(const score::ScorePart* part, std::span<const std::uint64_t> measures) {
    return system_endings(collect_endings(part), measures);
}

// Cuts each ending into the runs that the listed measures show. For an ending over measures 4 to 6
// and a system with 3, 4, 5, the run covers positions 1 to 2 and is open on the right. A following
// system with measure 6 gets a run open on the left. A run also ends where the measure numbers
// stop rising, so a jump back to a repeated measure starts a new bracket.
std::vector<EndingRun> system_endings(std::span<const Ending> endings, std::span<const std::uint64_t> measures) {
    std::vector<EndingRun> out;
    for (const Ending& e : endings) {
        auto inside = [&](std::uint64_t m) { return m >= e.first && m <= e.last; };
        std::size_t p = 0;
        while (p < measures.size()) {
            if (!inside(measures[p])) {
                ++p;
                continue;
            }
            std::size_t q = p;
            while (q + 1 < measures.size() && inside(measures[q + 1]) && measures[q + 1] > measures[q]) ++q;
            const bool open_left = e.first < measures[p];
            const bool open_right = measures[q] < e.last;
            // The text goes only to a run that begins with the ending's first measure; a continued
            // run has none.
            out.push_back({open_left ? std::string{} : e.text, p, q, open_left ? std::uint8_t{1} : std::uint8_t{0},
                           open_right ? std::uint8_t{1} : std::uint8_t{0}});
            p = q + 1;
        }
    }
    return out;
}

// A staff is four spaces high, so each top lies four spaces plus the gap below the one before.
// With a space of 10 and a gap of 60 the tops are 100 apart.
std::vector<StaffPosition> staff_positions(const StaffSystem& system, std::uint8_t staff_count, float staff_space) {
    std::vector<StaffPosition> out;
    out.reserve(staff_count);
    for (std::uint8_t i = 0; i < staff_count; ++i) {
        out.push_back({system.top_y + system.first_staff_offset + static_cast<float>(i) * (4.0f * staff_space + system.staff_gap),
                       staff_space});
    }
    return out;
}

// Returns for each placed measure the width its marks take from the left edge, 10 * f where there
// are none. The work is done in passes: the block at the system start, then clefs and keys by
// staff, then time signatures, endings and barlines. Later passes only widen what earlier ones
// reserved. Passing `endings_of_part` saves collecting the endings again.
std::vector<float> layout_system_marks(StaffPlacements& out, const score::ScorePart* part, const StaffSystem& system,
                                       std::uint64_t system_index, std::span<const StaffPosition> staves,
                                       std::uint8_t staff_count, float staff_space,
                                       const std::vector<Ending>* endings_of_part) {
    const float s = staff_space;
    const float f = s / reference_staff_space;
    const auto& placed = system.measures;
    std::vector<float> offsets(placed.size(), 10.0f * f);
    // The code below uses `front()`, so a system without measures must leave here; it gets no
    // prefix either.
    if (placed.empty()) return offsets;

    if (staves.size() >= 2) {
        out.braces.push_back({system_index, system.left_x + 44.0f - 9.0f * f, staves.front().top_y,
                              staves.back().top_y + 4.0f * staves.back().spacing});
    }

    std::vector<std::uint64_t> indices;
    indices.reserve(placed.size());
    // One index for each placed measure, in the same order. This is what lets a record's position
    // index `placed`, `allowance` and `offsets`.
    for (const PlacedMeasure& m : placed) indices.push_back(m.score_measure);
    const auto marks = collect_notation_marks(part, indices, staff_count);
    const auto barlines = system_barlines(part, indices);
    const auto endings =
        endings_of_part ? system_endings(*endings_of_part, indices) : system_endings(part, indices);

    std::vector<float> allowance(placed.size(), 0.0f);
    for (const BarlineRecord& b : barlines) {
        // Room for a repeat sign, which pushes the clef, key and time in that measure to the
        // right.
        if (b.kind == 0 || b.kind == 2) allowance[b.position] = 14.0f * f;
    }

    // The block at the system start: clef, key, time.
    const float start_clef_x = placed.front().left_x + allowance.front() + 6.0f;
    bool start_draws_clef = false;
    const NotationMark* first_mark = nullptr;
    // Clef width is reserved if any staff draws a clef, so that the time signature has one centre
    // for the whole system. The first mark can stand for all staves because key and meter belong
    // to the measure.
    for (const NotationMark& m : marks) {
        if (m.position != 0) break;
        if (first_mark == nullptr) first_mark = &m;
        start_draws_clef = start_draws_clef || draws_clef(m.clef.kind);
    }
    const float after_clef_x = start_clef_x + (start_draws_clef ? clef_width * s : 0.0f);
    const float start_key_width =
        first_mark ? static_cast<float>(key_signature_steps(first_mark->fifths, first_mark->clef.kind).size()) *
                         key_glyph_advance * s
                   : 0.0f;
    // Half the width of the time signature, set by its longer number: 12/8 has two digits and
    // gives 2 * s.
    const float half_time = first_mark && first_mark->time_shown
                                ? decimal_digits(std::max(first_mark->beats, first_mark->beat_type)) * s
                                : 0.0f;
    const float start_time_centre = after_clef_x + start_key_width + 0.8f * s + half_time;
    // With s = 10, `left_x` 0, a clef, two sharps and 4/4, the clef starts at 6, the key at 38.5,
    // and the time centre is 60.5 + 8 + 10 = 78.5. The offset is then 78.5 + 10 + 12.4 = 100.9.
    // Without a time signature `half_time` is 0, but both gaps stay.
    offsets.front() = start_time_centre + half_time + 1.24f * s - placed.front().left_x;

    std::vector<float> change_width(placed.size(), 0.0f);
    SystemPrefix prefix{{}, {}, system_index};
    std::optional<std::size_t> change_at;  // the measure change entry of the current measure
    std::uint64_t change_position = 0;
    for (const NotationMark& mark : marks) {
        // `staves` may be shorter than `staff_count`, so marks for staves that have no position
        // are dropped before the lookup.
        if (mark.staff == 0 || mark.staff > staves.size()) continue;
        const std::size_t p = mark.position;
        const PlacedMeasure& m = placed[p];
        const StaffPosition& staff = staves[mark.staff - 1u];
        const bool inside = p != 0;
        const float clef_x = inside ? m.left_x + 6.0f + allowance[p] : start_clef_x;
        const bool drawn = draws_clef(mark.clef.kind);
        const float drawn_width = drawn ? (inside ? change_clef_scale : 1.0f) * clef_width * s : 0.0f;

        // Glyph heights follow the staff's clef on its line, without its octave shift.
        Clef glyph_clef = current_clef(part, m.score_measure, mark.staff);
        // The clef is read from the score because the mark's own is `clef_not_given` when only the
        // key or time changes.
        glyph_clef.octave_shift = 0;
        const float middle_y = staff.top_y + 2.0f * staff.spacing;
        auto glyph_at = [&](float x, const SpelledPitch& pitch, std::int8_t sign) {
            // Subtracted because y grows downwards while steps count upwards.
            return GlyphPlacement{x, middle_y - 0.5f * staff.spacing * static_cast<float>(vertical_step(pitch, glyph_clef)),
                                  sign};
        };

        std::vector<GlyphPlacement> naturals, key;
        float x = clef_x + drawn_width;
        // Naturals and the new key share the running `x`, so the naturals come first and the key
        // follows directly.
        if (mark.cancel) {
            for (const auto& pitch : key_change_accidentals(mark.previous_fifths, mark.fifths, glyph_clef.kind)) {
                naturals.push_back(glyph_at(x, pitch, 0));
                x += key_glyph_advance * s;
            }
        }
        if (mark.key_shown) {
            const std::int8_t sign = mark.fifths > 0 ? 1 : -1;
            for (const auto& pitch : key_signature_steps(mark.fifths, glyph_clef.kind)) {
                key.push_back(glyph_at(x, pitch, sign));
                x += key_glyph_advance * s;
            }
        }
        const ClefPlacement clef{staff.top_y, staff.spacing, clef_x, mark.clef};

        // Marks of the first measure go into the system prefix. Their room is already in
        // `offsets.front()`, so the width code below is skipped.
        if (!inside) {
            if (drawn) prefix.clefs.push_back(clef);
            prefix.key_signature.insert(prefix.key_signature.end(), key.begin(), key.end());
            continue;
        }
        if (drawn || !naturals.empty() || !key.empty()) {
            // Marks of one measure follow each other, so all its staves share one entry. It is
            // held by index, which stays valid when another entry is pushed.
            if (!change_at || change_position != p) {
                change_at = out.measure_changes.size();
                change_position = p;
                out.measure_changes.push_back({{}, {}, {}, m.view_measure});
            }
            MeasureChange& change = out.measure_changes[*change_at];
            if (drawn) change.clefs.push_back(clef);
            change.cancelling_naturals.insert(change.cancelling_naturals.end(), naturals.begin(), naturals.end());
            change.key_signature.insert(change.key_signature.end(), key.begin(), key.end());
        }
        const float shown_keys = mark.key_shown ? static_cast<float>(key_count(mark.fifths)) : 0.0f;
        const float w = (static_cast<float>(naturals.size()) + shown_keys) * key_glyph_advance * s + drawn_width + 0.8f * s;
        // The widest staff decides, so that the music on all staves can start together. With s =
        // 10, going from three sharps to one takes two naturals and one sharp: 3 * 11 + 8 = 41 for
        // `w`.
        offsets[p] = std::max(offsets[p], allowance[p] + 10.0f * f + w);
        change_width[p] = std::max(change_width[p], w);
    }

    // A separate pass, since a time signature stands to the right of the clef and key changes and
    // `change_width` is final only after all staves are seen.
    for (const NotationMark& mark : marks) {
        if (!mark.time_shown) continue;
        const std::size_t p = mark.position;
        const float half = decimal_digits(std::max(mark.beats, mark.beat_type)) * s;
        float centre = start_time_centre;
        if (p != 0) {
            centre = placed[p].left_x + 10.0f * f + allowance[p] + change_width[p] + half;
            // Both halves of the signature plus a gap of 1.24 * s after it; an already wider
            // offset is kept.
            offsets[p] = std::max(offsets[p], 2.0f * half + allowance[p] + 10.0f * f + change_width[p] + 1.24f * s);
        }
        out.time_signatures.push_back({system_index, centre, mark.beats, mark.beat_type});
    }

    out.system_prefixes.push_back(std::move(prefix));

    // The bracket line lies 1.1 staff spaces above the top staff, or above the system's top when
    // there are no staves.
    const float ending_y = staves.empty() ? system.top_y - key_glyph_advance * s : staves.front().top_y - key_glyph_advance * s;
    for (const EndingRun& run : endings) {
        out.endings.push_back({run.text, system_index, placed[run.first].left_x, placed[run.last].right_x, ending_y,
                               run.open_left, run.open_right});
    }

    // Barlines run unbroken from the top line of the first staff to the bottom line of the last,
    // four spacings below its top.
    const float bar_top = staves.empty() ? system.top_y : staves.front().top_y;
    const float bar_bottom = staves.empty() ? system.bottom_y : staves.back().top_y + 4.0f * staves.back().spacing;
    for (const BarlineRecord& b : barlines) {
        const PlacedMeasure& m = placed[b.position];
        // A forward repeat at the left edge needs at least 24 * f. This comes last, so it also
        // widens a measure that has no other marks.
        if (b.kind == 0) offsets[b.position] = std::max(offsets[b.position], 24.0f * f);
        out.barlines.push_back({b.kind == 0 ? m.left_x : m.right_x, bar_top, bar_bottom, b.kind, b.end_repeat,
                                b.repeat_count});
    }
    return offsets;
}

std::string time_signature_digits(std::string_view text) {
    std::string out;
    // Each digit becomes three bytes and other characters stay one, so this is the upper limit.
    // "12/8" gives 3 * 3 + 1 = 10 bytes.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            // U+E080 + d in UTF-8: EE 82 80+d.
            out += static_cast<char>(0xEE);
            out += static_cast<char>(0x82);
            out += static_cast<char>(0x80 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace velmora::staff
