#include "velmora/written/build_score.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <queue>

#include "velmora/harmony/chord_symbol.hpp"
#include "velmora/score/note_value.hpp"
#include "velmora/score/spelled_pitch.hpp"

namespace velmora::written {
namespace {

using project::Grid;
using project::Hand;
using project::Measure;
using project::Note;
using project::Project;
using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;

constexpr std::string_view flat_sign = "\u266D";
constexpr std::string_view sharp_sign = "\u266F";

// The first measure whose end lies after `tick`.
std::size_t measure_after(std::span<const Measure> measures, std::uint64_t tick) {
    const auto it = std::upper_bound(measures.begin(), measures.end(), tick,
                                     [](std::uint64_t t, const Measure& m) { return t < m.end; });
    return static_cast<std::size_t>(it - measures.begin());
}

std::uint64_t round_from(std::uint64_t base, std::uint64_t tick, std::uint64_t step) {
    const std::uint64_t since = tick > base ? tick - base : 0;
    return base + (since + step / 2) / step * step;
}

// Longest first; a length shorter than every allowed duration is taken whole.
std::uint32_t next_cut(const std::vector<std::uint32_t>& allowed, std::uint64_t remaining) {
    const auto it = std::lower_bound(allowed.begin(), allowed.end(), remaining, std::greater<>());
    return static_cast<std::uint32_t>(it == allowed.end() ? remaining : *it);
}

std::string tempo_text(std::uint32_t micros) {
    const float bpm = 60'000'000.0f / static_cast<float>(micros);
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bpm, std::chars_format::fixed, 2);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // Two fraction digits at most, without trailing zeros: "120", "92.31".
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

score::TempoDirection tempo_direction(std::uint32_t micros, std::uint64_t offset) {
    score::TempoDirection d;
    d.beat_unit = "quarter";
    d.per_minute = tempo_text(micros);
    d.position = static_cast<std::uint32_t>(offset);
    return d;
}

struct Placed {
    std::uint64_t qstart;
    std::uint64_t qend;
    const Note* note;
};

// Cuts [from, to) of a measure into allowed durations and hands each piece to `emit`.
template <typename Emit>
void cut(const std::vector<std::uint32_t>& allowed, std::uint64_t from, std::uint64_t to, Emit&& emit) {
    while (from < to) {
        const std::uint32_t d = next_cut(allowed, to - from);
        emit(from, d);
        from += d;
    }
}

// The notes of one hand snapped to the grid, in written order, with detected chords unified.
std::vector<Placed> snap_staff(const Project& project, Hand hand, std::span<const Measure> measures,
                               std::uint64_t limit, std::uint64_t step) {
    std::vector<Placed> placed;
    placed.reserve(static_cast<std::size_t>(
        std::count_if(project.notes.begin(), project.notes.end(), [&](const Note& n) { return n.hand == hand; })));
    for (const auto& note : project.notes) {
        if (note.hand != hand) continue;
        const std::uint64_t qstart = limit == 0 ? 0 : std::min(quantize_tick(measures, note.start, step), limit - 1);
        const std::uint64_t qend = std::min(std::max(quantize_tick(measures, note.end, step), qstart + step), limit);
        placed.push_back({qstart, qend, &note});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.qstart != b.qstart) return a.qstart < b.qstart;
        if (a.qend != b.qend) return a.qend > b.qend;
        return a.note->pitch < b.note->pitch;
    });

    // A detected chord sounds as one value: its middle note's, cut at the next onset. A chord
    // with a note added or changed by hand keeps its written durations.
    for (std::size_t begin = 0; begin < placed.size();) {
        std::size_t end = begin + 1;
        while (end < placed.size() && placed[end].qstart == placed[begin].qstart) ++end;
        const bool detected = std::all_of(placed.begin() + static_cast<std::ptrdiff_t>(begin),
                                          placed.begin() + static_cast<std::ptrdiff_t>(end),
                                          [](const Placed& p) { return p.note->confidence.has_value(); });
        if (detected) {
            const std::uint64_t next = end < placed.size() ? placed[end].qstart : limit;
            const std::uint64_t qend = std::min(next, placed[begin + (end - begin) / 2].qend);
            for (std::size_t i = begin; i < end; ++i) placed[i].qend = qend;
        }
        begin = end;
    }

    return placed;
}

// Counts the pieces each measure receives, so that its item list is allocated once.
void reserve_items(std::span<const Measure> measures, const std::vector<std::uint32_t>& allowed,
                   const std::vector<Placed>& upper, const std::vector<Placed>& lower, score::ScorePart& part) {
    std::vector<std::uint32_t> pieces(measures.size(), 0);
    for (const auto* staff : {&upper, &lower}) {
        for (const auto& p : *staff) {
            for (std::size_t m = measure_after(measures, p.qstart);
                 m < measures.size() && measures[m].start < p.qend; ++m) {
                cut(allowed, std::max(p.qstart, measures[m].start), std::min(p.qend, measures[m].end),
                    [&](std::uint64_t, std::uint32_t) { ++pieces[m]; });
            }
        }
    }
    for (std::size_t m = 0; m < measures.size(); ++m) part.measures[m].items.reserve(pieces[m]);
}

// Assigns voices and writes the pieces of one staff into the measures.
void place_staff(const Project& project, const std::vector<Placed>& placed, std::uint8_t staff_index,
                 std::span<const Measure> measures, const std::vector<std::uint32_t>& allowed, score::Score& score,
                 score::ScorePart& part, score::ScoreItems& items) {
    // Voices: the lowest-numbered voice free at the onset, found through two heaps; onsets
    // never decrease, so a voice once free stays free until it is taken.
    using Busy = std::pair<std::uint64_t, std::uint32_t>;  // last end, voice index
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_voices;
    std::uint32_t voice_count = 0;
    std::uint32_t voice = 0;
    const auto spelled_key = project.key;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto& p = placed[i];
        const bool same_as_previous = i > 0 && placed[i - 1].qstart == p.qstart && placed[i - 1].qend == p.qend;
        // A second note of one pitch in a chord takes a voice of its own: readers pair ties by
        // pitch within a voice, so a chord holding a pitch twice loses one of its ties.
        const bool unison = same_as_previous && placed[i - 1].note->pitch == p.note->pitch;
        std::uint32_t note_voice = voice;
        if (!same_as_previous || unison) {
            while (!busy.empty() && busy.top().first <= p.qstart) {
                free_voices.push(busy.top().second);
                busy.pop();
            }
            if (!free_voices.empty()) {
                note_voice = free_voices.top();
                free_voices.pop();
            } else {
                note_voice = voice_count++;
            }
            busy.push({p.qend, note_voice});
            if (!unison) voice = note_voice;
        }
        const std::uint64_t number = std::uint64_t{staff_index} + 1 + 2 * std::uint64_t{note_voice};
        const auto voice_number = static_cast<std::uint16_t>(std::min<std::uint64_t>(number, 65535));
        const auto pitch = score::spell_pitch(p.note->pitch, spelled_key);

        for (std::size_t m = measure_after(measures, p.qstart); m < measures.size() && measures[m].start < p.qend;
             ++m) {
            const auto& measure = measures[m];
            auto& written = part.measures[m];
            cut(allowed, std::max(p.qstart, measure.start), std::min(p.qend, measure.end),
                [&](std::uint64_t at, std::uint32_t duration) {
                    ScoreNote piece;
                    piece.id = score.take_element_id();
                    piece.start = static_cast<std::uint32_t>(at - measure.start);
                    piece.duration = duration;
                    piece.voice = voice_number;
                    piece.tie_start = at + duration < p.qend;
                    piece.tie_stop = at > p.qstart;
                    piece.pitch = pitch;
                    piece.staff = static_cast<std::uint8_t>(staff_index + 1);
                    piece.velocity = p.note->velocity;
                    items.note_ids.push_back(p.note->id);
                    written.items.emplace_back(std::move(piece));
                });
        }
    }
}

struct Span {
    std::uint8_t staff;
    std::uint16_t voice;
    std::uint32_t start;
    std::uint32_t end;
    bool placeholder;  // a voice that is always present, with no interval
};

// Working lists of the rest pass, kept across measures so that they are allocated once.
struct RestScratch {
    std::vector<Span> spans;
    std::vector<ScoreRest> rests;
};

// Fills the silence of every voice present in the measure with rests.
void fill_rests(const Measure& measure, const std::vector<std::uint32_t>& allowed, score::Score& score,
                ScoreMeasure& written, score::ScoreItems& items, RestScratch& scratch) {
    auto& spans = scratch.spans;
    spans.clear();
    spans.push_back({1, 1, 0, 0, true});
    spans.push_back({2, 2, 0, 0, true});
    for (const auto& item : written.items) {
        if (const auto* note = std::get_if<ScoreNote>(&item)) {
            spans.push_back({note->staff, note->voice, note->start, note->start + note->duration, false});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.staff != b.staff) return a.staff < b.staff;
        if (a.voice != b.voice) return a.voice < b.voice;
        if (a.placeholder != b.placeholder) return a.placeholder;
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });

    auto& rests = scratch.rests;
    rests.clear();
    const std::uint64_t length = measure.end - measure.start;
    const auto add_rest = [&](std::uint8_t staff, std::uint16_t voice, std::uint64_t at, std::uint64_t duration) {
        ScoreRest rest;
        rest.id = score.take_element_id();
        rest.start = static_cast<std::uint32_t>(at);
        rest.duration = static_cast<std::uint32_t>(duration);
        rest.voice = voice;
        rest.staff = staff;
        rests.push_back(rest);
    };
    for (std::size_t begin = 0; begin < spans.size();) {
        const auto staff = spans[begin].staff;
        const auto voice = spans[begin].voice;
        std::size_t end = begin;
        while (end < spans.size() && spans[end].staff == staff && spans[end].voice == voice) ++end;
        std::size_t first = begin;
        while (first < end && spans[first].placeholder) ++first;
        if (first == end) {
            add_rest(staff, voice, 0, length);  // an empty voice rests for the whole measure
        } else {
            std::uint64_t running = 0;
            const auto fill = [&](std::uint64_t from, std::uint64_t to) {
                cut(allowed, from, to, [&](std::uint64_t at, std::uint32_t d) { add_rest(staff, voice, at, d); });
            };
            for (std::size_t i = first; i < end; ++i) {
                if (spans[i].start > running) fill(running, spans[i].start);
                running = std::max<std::uint64_t>(running, spans[i].end);
            }
            if (running < length) fill(running, length);
        }
        begin = end;
    }
    written.items.reserve(written.items.size() + rests.size());
    for (const auto& rest : rests) written.items.emplace_back(rest);
    items.note_ids.resize(items.note_ids.size() + rests.size(), 0);
}

}  // namespace

std::uint64_t grid_step(Grid grid, std::uint16_t ppq) {
    const std::uint64_t subdivisions = project::divisions_per_quarter(grid);
    return std::max<std::uint64_t>((subdivisions / 2 + ppq) / subdivisions, 1);
}

std::uint64_t quantize_tick(std::span<const Measure> measures, std::uint64_t tick, std::uint64_t step) {
    step = std::max<std::uint64_t>(step, 1);
    const std::size_t m = measure_after(measures, tick);
    if (m < measures.size()) return std::min(round_from(measures[m].start, tick, step), measures[m].end);
    return round_from(measures.empty() ? 0 : measures.back().end, tick, step);
}

bool fits_note_value(std::uint32_t duration, std::uint64_t step, std::uint16_t ppq, Grid grid) {
    if (step == 0 || duration % step != 0) return false;
    if (score::notation::fit_note_value(duration, ppq)) return true;
    if (grid != Grid::Triplet) return false;
    const auto tuplet = score::notation::fit_tuplet_duration(duration, ppq);
    return tuplet && tuplet->actual == 3 && tuplet->normal == 2;
}

ScoreMeasure build_measure(const Project& project, std::size_t index, const Measure& measure) {
    ScoreMeasure written;
    written.number = std::to_string(index + 1);
    written.implicit = measure.partial;
    if (index > 0 && index % 4 == 0) written.new_system = true;

    auto& a = written.attributes;
    a.divisions = project.clock.ppq();
    a.beats = measure.meter.beats;
    a.beat_type = measure.meter.unit;
    if (project.key) {
        a.key_mode = project.key->minor ? score::KeyMode::Minor : score::KeyMode::Major;
        a.key_fifths = project.key->fifths;
    }
    a.clefs = {{score::ClefSign::G, 2, 0}, {score::ClefSign::F, 4, 0}};

    // The first measure also shows every tempo in force before it, at its start.
    const auto tempos = project.clock.tempos();
    const auto from = index == 0 ? tempos.begin()
                                 : std::lower_bound(tempos.begin(), tempos.end(), measure.start,
                                                    [](const auto& t, std::uint64_t tick) { return t.tick < tick; });
    for (auto it = from; it != tempos.end() && it->tick < measure.end; ++it) {
        const std::uint64_t offset = it->tick > measure.start ? it->tick - measure.start : 0;
        written.directions.push_back(tempo_direction(it->micros, offset));
    }
    return written;
}

score::WrittenScore build_score(const Project& project) {
    const std::vector<Measure> measures = project.measures();
    const std::uint64_t limit = measures.empty() ? project.end_tick : measures.back().end;
    const std::uint16_t ppq = project.clock.ppq();
    const std::uint64_t step = grid_step(project.grid, ppq);

    std::vector<std::uint32_t> allowed;  // longest first
    for (std::uint32_t d = 4 * std::uint32_t{ppq}; d >= 1; --d) {
        if (fits_note_value(d, step, ppq, project.grid)) allowed.push_back(d);
    }

    score::WrittenScore out;
    out.score = score::Score::create(0);
    out.score.title = project.title;
    auto part = score::ScorePart::create("P1", "Keyboard");
    part.measures.reserve(measures.size());
    for (std::size_t i = 0; i < measures.size(); ++i) part.measures.push_back(build_measure(project, i, measures[i]));
    out.items.note_ids.reserve(project.notes.size() + 4 * measures.size() + 1);
    out.items.note_ids.push_back(0);

    const auto upper = snap_staff(project, Hand::Right, measures, limit, step);
    const auto lower = snap_staff(project, Hand::Left, measures, limit, step);
    reserve_items(measures, allowed, upper, lower, part);
    place_staff(project, upper, 0, measures, allowed, out.score, part, out.items);
    place_staff(project, lower, 1, measures, allowed, out.score, part, out.items);
    RestScratch scratch;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        fill_rests(measures[i], allowed, out.score, part.measures[i], out.items, scratch);
    }

    out.score.parts.push_back(std::move(part));
    out.timeline = out.score.timeline(ppq);
    if (!measures.empty()) {
        const std::uint64_t origin = measures.front().start;
        for (auto& segment : out.timeline.segments) {
            segment.start += origin;
            segment.end += origin;
        }
    }
    return out;
}

namespace pitch_name {

std::optional<Parsed> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto letter = score::pitch::letter_from_char(static_cast<unsigned char>(text.front()));
    if (!letter) return std::nullopt;
    auto rest = text.substr(1);
    std::int8_t accidental = 0;
    if (rest.starts_with('#')) {
        accidental = 1;
        rest.remove_prefix(1);
    } else if (rest.starts_with(sharp_sign)) {
        accidental = 1;
        rest.remove_prefix(sharp_sign.size());
    } else if (rest.starts_with('b')) {
        accidental = -1;
        rest.remove_prefix(1);
    } else if (rest.starts_with(flat_sign)) {
        accidental = -1;
        rest.remove_prefix(flat_sign.size());
    }
    return Parsed{*letter, accidental, rest};
}

}  // namespace pitch_name

std::string_view harmony_kind(std::uint8_t symbol_quality) {
    static constexpr std::string_view kinds[] = {
        "major",           "minor",           "dominant",           "major-seventh",    "minor-seventh",
        "major-minor",     "half-diminished", "diminished-seventh", "diminished",       "augmented",
        "suspended-second", "suspended-fourth", "other",            "other",            "major-sixth",
        "minor-sixth",     "dominant-ninth",  "major-ninth",        "minor-ninth",      "dominant-11th",
        "dominant-13th",
    };
    return symbol_quality < std::size(kinds) ? kinds[symbol_quality] : std::string_view{};
}

std::vector<score::ScoreHarmony> harmony_items(const Project& project, const score::WrittenScore& written) {
    std::vector<score::ScoreHarmony> out;
    for (const auto& chord : project.chords) {
        const auto place = written.timeline.locate(chord.start);
        if (!place) continue;
        const auto symbol = harmony::ChordSymbol::parse(chord.label);
        if (!symbol) continue;
        const std::string_view label = chord.label;
        const auto slash = label.find('/');
        const auto root = pitch_name::parse(label.substr(0, slash));
        if (!root) continue;

        score::ScoreHarmony h;
        h.kind_value = harmony_kind(static_cast<std::uint8_t>(symbol->quality));
        h.kind_text = root->rest;
        h.part_index = 0;
        h.measure_index = place->index;
        h.offset = static_cast<std::uint32_t>(place->offset);
        h.root_step = root->letter;
        h.root_alter = root->accidental;
        if (slash != std::string_view::npos) {
            if (const auto bass = pitch_name::parse(label.substr(slash + 1))) {
                h.bass_step = bass->letter;
                h.bass_alter = bass->accidental;
            }
        }
        out.push_back(std::move(h));
    }
    return out;
}

std::vector<score::ChordPlacement> chord_placements(const Project& project, const score::WrittenScore& written) {
    std::vector<score::ChordPlacement> out;
    for (const auto& chord : project.chords) {
        if (const auto place = written.timeline.locate(chord.start)) {
            out.push_back({chord.label, place->index, place->offset});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.measure_index != b.measure_index ? a.measure_index < b.measure_index : a.offset < b.offset;
    });
    return out;
}

std::array<StaffTrack, 2> staff_tracks(const Project& project, std::uint8_t program) {
    std::array<StaffTrack, 2> tracks;
    tracks[0].name = "Upper staff";
    tracks[0].hand = Hand::Right;
    tracks[1].name = "Lower staff";
    tracks[1].hand = Hand::Left;
    for (auto& track : tracks) track.program = program;
    for (const auto& note : project.notes) {
        auto& track = tracks[note.hand == Hand::Right ? 0 : 1];
        track.notes.push_back({note.start, note.end, note.pitch, note.velocity});
    }
    return tracks;
}

}  // namespace velmora::written
