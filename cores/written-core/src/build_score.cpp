#include "velmora/written/build_score.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <tuple>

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

// `measure_after` for ticks that mostly grow, as note starts in project order do: it walks on
// from the last answer, and searches only when a tick lies behind it.
struct MeasureCursor {
    std::span<const Measure> measures;
    std::size_t at = 0;

    std::size_t after(std::uint64_t tick) {
        if (at > 0 && measures[at - 1].end > tick) {
            at = measure_after(measures, tick);
            return at;
        }
        for (std::size_t steps = 0; at < measures.size() && measures[at].end <= tick; ++at) {
            if (++steps == 8) {
                at = measure_after(measures, tick);
                break;
            }
        }
        return at;
    }
};

std::uint64_t round_from(std::uint64_t base, std::uint64_t tick, std::uint64_t step) {
    const std::uint64_t since = tick > base ? tick - base : 0;
    return base + (since + step / 2) / step * step;
}

// `quantize_tick` with `m`, the measure `measure_after` finds for `tick`.
std::uint64_t quantize_in(std::span<const Measure> measures, std::size_t m, std::uint64_t tick, std::uint64_t step) {
    step = std::max<std::uint64_t>(step, 1);
    if (m < measures.size()) return std::min(round_from(measures[m].start, tick, step), measures[m].end);
    return round_from(measures.empty() ? 0 : measures.back().end, tick, step);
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

// Quarter-note windows counted from each measure's start that one hand writes as triplets,
// with the step their ticks snap to (0: the window keeps the grid). On the Triplet grid every
// window may hold triplets; on the others a window does when all its onsets lie near a third
// (else a sixth) of a quarter and one of them lies well off the grid, as a performance of
// triplets does and one of straight notes does not.
struct TripletWindows {
    std::uint64_t ppq = 1;
    std::vector<std::vector<std::uint32_t>> steps;  // per measure, per window
    bool any = false;                               // some window holds triplets

    std::uint32_t step_at(std::size_t measure, std::uint64_t offset) const {
        if (measure >= steps.size()) return 0;
        const std::uint64_t k = offset / ppq;
        return k < steps[measure].size() ? steps[measure][k] : 0;
    }
};

// Windows only where beats are quarters or longer; a window must lie wholly inside its measure.
std::size_t window_count(const Measure& m, std::uint64_t ppq) {
    return m.meter.unit <= 4 ? static_cast<std::size_t>((m.end - m.start) / ppq) : 0;
}

std::uint64_t lattice_distance(std::uint64_t offset, std::uint64_t step) {
    const std::uint64_t r = offset % step;
    return std::min(r, step - r);
}

TripletWindows triplet_windows(const Project& project, Hand hand, std::span<const Measure> measures,
                               std::uint64_t step) {
    TripletWindows out;
    out.ppq = std::max<std::uint64_t>(project.clock.ppq(), 1);
    const std::uint64_t ppq = out.ppq;
    out.steps.resize(measures.size());
    for (std::size_t m = 0; m < measures.size(); ++m) out.steps[m].assign(window_count(measures[m], ppq), 0);
    if (project.grid == Grid::Triplet) {
        if (ppq % 6 != 0 || step != ppq / 6) return out;
        for (auto& windows : out.steps) {
            std::fill(windows.begin(), windows.end(), static_cast<std::uint32_t>(step));
            out.any = out.any || !windows.empty();
        }
        return out;
    }
    if (ppq % 3 != 0) return out;
    // What decides a window, gathered onset by onset into one flat list of every measure's
    // windows: an onset at all, all of them near the thirds, all near the sixths, one well off
    // the grid.
    struct Seen {
        bool onset = false;
        bool thirds = true;
        bool sixths = true;
        bool off_grid = false;
    };
    std::vector<std::size_t> first(measures.size() + 1, 0);
    for (std::size_t m = 0; m < measures.size(); ++m) first[m + 1] = first[m] + out.steps[m].size();
    std::vector<Seen> seen(first.back());
    const std::uint64_t third = ppq / 3;
    const std::uint64_t sixth = ppq % 6 == 0 ? ppq / 6 : 0;
    MeasureCursor cursor{measures};
    for (const Note& note : project.notes) {
        if (note.hand != hand) continue;
        const std::size_t m = cursor.after(note.start);
        if (m >= measures.size() || note.start < measures[m].start) continue;
        const std::uint64_t offset = note.start - measures[m].start;
        if (offset / ppq >= out.steps[m].size()) continue;
        Seen& w = seen[first[m] + offset / ppq];
        w.onset = true;
        w.thirds = w.thirds && lattice_distance(offset, third) * 8 <= third;
        w.sixths = w.sixths && sixth != 0 && lattice_distance(offset, sixth) * 8 <= sixth;
        w.off_grid = w.off_grid || (step != 0 && lattice_distance(offset, step) * 4 > step);
    }
    // The thirds when every onset lies near them, else the sixths when every one lies near those;
    // a window of either kind holds triplets when an onset lies well off the grid.
    for (std::size_t m = 0; m < measures.size(); ++m) {
        for (std::size_t k = 0; k < out.steps[m].size(); ++k) {
            const Seen& w = seen[first[m] + k];
            if (!w.onset || !w.off_grid || !(w.thirds || w.sixths)) continue;
            out.steps[m][k] = static_cast<std::uint32_t>(w.thirds ? third : sixth);
            out.any = true;
        }
    }
    return out;
}

// `quantize_tick`, with the triplet step inside a triplet window.
std::uint64_t snap_tick(std::span<const Measure> measures, const TripletWindows& windows, std::uint64_t tick,
                        std::uint64_t step) {
    const std::size_t m = measure_after(measures, tick);
    if (m < measures.size() && tick >= measures[m].start) {
        if (const std::uint32_t t = windows.step_at(m, tick - measures[m].start); t != 0) {
            return std::min(round_from(measures[m].start, tick, t), measures[m].end);
        }
    }
    return quantize_tick(measures, tick, step);
}

// The notes of one hand snapped to the grid, in written order, with detected chords unified.
std::vector<Placed> snap_staff(const Project& project, Hand hand, std::span<const Measure> measures,
                               std::uint64_t limit, std::uint64_t step, const TripletWindows& windows) {
    std::vector<Placed> placed;
    placed.reserve(static_cast<std::size_t>(
        std::count_if(project.notes.begin(), project.notes.end(), [&](const Note& n) { return n.hand == hand; })));
    // `quantize_tick` through a cursor each for the starts and the ends.
    MeasureCursor starts{measures}, ends{measures};
    const auto quantize = [&](MeasureCursor& cursor, std::uint64_t tick) {
        return quantize_in(measures, cursor.after(tick), tick, step);
    };
    for (const auto& note : project.notes) {
        if (note.hand != hand) continue;
        if (!windows.any) {
            const std::uint64_t qstart = limit == 0 ? 0 : std::min(quantize(starts, note.start), limit - 1);
            const std::uint64_t qend = std::min(std::max(quantize(ends, note.end), qstart + step), limit);
            placed.push_back({qstart, qend, &note});
            continue;
        }
        const std::uint64_t qstart =
            limit == 0 ? 0 : std::min(snap_tick(measures, windows, note.start, step), limit - 1);
        const std::size_t m = measure_after(measures, qstart);
        const std::uint32_t triplet =
            m < measures.size() && qstart >= measures[m].start ? windows.step_at(m, qstart - measures[m].start) : 0;
        const std::uint64_t shortest = triplet != 0 ? triplet : step;
        const std::uint64_t qend =
            std::min(std::max(snap_tick(measures, windows, note.end, step), qstart + shortest), limit);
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
        MeasureCursor cursor{measures};  // the notes come in written order
        for (const auto& p : *staff) {
            for (std::size_t m = cursor.after(p.qstart); m < measures.size() && measures[m].start < p.qend; ++m) {
                cut(allowed, std::max(p.qstart, measures[m].start), std::min(p.qend, measures[m].end),
                    [&](std::uint64_t, std::uint32_t) { ++pieces[m]; });
            }
        }
    }
    for (std::size_t m = 0; m < measures.size(); ++m) part.measures[m].items.reserve(pieces[m]);
}

// The note values of a triplet window: two thirds of a plain value, no longer than the window
// and on the window's step, longest first.
std::vector<std::uint32_t> triplet_values(std::uint64_t ppq, std::uint32_t step) {
    std::vector<std::uint32_t> out;
    for (std::uint64_t plain = 2 * ppq;; plain /= 2) {
        const std::uint64_t value = 2 * plain / 3;
        if ((2 * plain) % 3 == 0 && value <= ppq && value >= step && value % step == 0) {
            out.push_back(static_cast<std::uint32_t>(value));
        }
        if (plain % 2 != 0 || value < step) break;
    }
    return out;
}

// The windows of one staff in which a voice is written as triplets: a note of the voice starts
// or ends inside a triplet window off the plain eighths.
using TupletVoiceWindows = std::set<std::tuple<std::size_t, std::uint16_t, std::uint64_t>>;  // measure, voice, window

// Cuts the part [from, to) of measure `m` of one voice into written values: the allowed
// durations, and inside the voice's triplet windows the triplet values, no piece crossing the
// edge of such a window. `emit(at, duration, in_tuplet)`.
struct Cutter {
    std::span<const Measure> measures;
    const std::vector<std::uint32_t>& allowed;  // longest first
    const TripletWindows& windows;
    const TupletVoiceWindows& tuplets;

    bool in_tuplet(std::size_t m, std::uint16_t voice, std::uint64_t window) const {
        return tuplets.contains({m, voice, window});
    }

    template <typename Emit>
    void operator()(std::size_t m, std::uint16_t voice, std::uint64_t from, std::uint64_t to, Emit&& emit) const {
        if (tuplets.empty()) {
            cut(allowed, from, to, [&](std::uint64_t at, std::uint32_t d) { emit(at, d, false); });
            return;
        }
        const Measure& measure = measures[m];
        const std::uint64_t ppq = windows.ppq;
        const std::uint64_t count = m < windows.steps.size() ? windows.steps[m].size() : 0;
        while (from < to) {
            const std::uint64_t window = (from - measure.start) / ppq;
            if (window < count && in_tuplet(m, voice, window)) {
                const std::uint64_t end = std::min(to, measure.start + (window + 1) * ppq);
                const auto values = triplet_values(ppq, windows.steps[m][window]);
                while (from < end) {
                    const std::uint32_t d = next_cut(values, end - from);
                    emit(from, d, true);
                    from += d;
                }
                continue;
            }
            std::uint64_t end = to;
            for (std::uint64_t k = window + 1; k < count; ++k) {
                if (in_tuplet(m, voice, k)) {
                    end = std::min(to, measure.start + k * ppq);
                    break;
                }
            }
            cut(allowed, from, end, [&](std::uint64_t at, std::uint32_t d) { emit(at, d, false); });
            from = end;
        }
    }
};

// A piece or rest cut in a triplet window, for its tuplet marks.
struct TupletPiece {
    std::size_t measure;
    std::uint8_t staff;
    std::uint16_t voice;
    std::uint64_t window;
    std::uint64_t id;
    std::uint32_t start;
    std::uint32_t duration;
    std::int32_t key;  // the pitch for notes; rests come after notes at one start
};

// The voice of each placed note, numbered staff index + 1 + 2 × voice index: the lowest voice
// free at the onset, found through two heaps; onsets never decrease, so a voice once free stays
// free until it is taken.
std::vector<std::uint16_t> assign_voices(const std::vector<Placed>& placed, std::uint8_t staff_index) {
    using Busy = std::pair<std::uint64_t, std::uint32_t>;  // last end, voice index
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_voices;
    std::uint32_t voice_count = 0;
    std::uint32_t voice = 0;
    std::vector<std::uint16_t> out;
    out.reserve(placed.size());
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
        out.push_back(static_cast<std::uint16_t>(std::min<std::uint64_t>(number, 65535)));
    }
    return out;
}

TupletVoiceWindows tuplet_voice_windows(const std::vector<Placed>& placed, const std::vector<std::uint16_t>& voices,
                                        std::span<const Measure> measures, const TripletWindows& windows) {
    TupletVoiceWindows out;
    if (!windows.any) return out;
    const std::uint64_t eighth = std::max<std::uint64_t>(windows.ppq / 2, 1);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (const std::uint64_t tick : {placed[i].qstart, placed[i].qend}) {
            const std::size_t m = measure_after(measures, tick);
            if (m >= measures.size() || tick < measures[m].start) continue;
            const std::uint64_t offset = tick - measures[m].start;
            const std::uint64_t inside = offset % windows.ppq;
            if (windows.step_at(m, offset) != 0 && inside != 0 && inside % eighth != 0) {
                out.insert({m, voices[i], offset / windows.ppq});
            }
        }
    }
    return out;
}

// Writes the pieces of one staff into the measures.
void place_staff(const Project& project, const std::vector<Placed>& placed, const std::vector<std::uint16_t>& voices,
                 std::uint8_t staff_index, const Cutter& cutter, score::Score& score, score::ScorePart& part,
                 score::ScoreItems& items, std::vector<TupletPiece>& tuplet_pieces) {
    const std::span<const Measure> measures = cutter.measures;
    MeasureCursor cursor{measures};  // the notes come in written order
    const auto spelled_key = project.key;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto& p = placed[i];
        const std::uint16_t voice_number = voices[i];
        const auto pitch = score::spell_pitch(p.note->pitch, spelled_key);

        for (std::size_t m = cursor.after(p.qstart); m < measures.size() && measures[m].start < p.qend; ++m) {
            const auto& measure = measures[m];
            auto& written = part.measures[m];
            cutter(m, voice_number, std::max(p.qstart, measure.start), std::min(p.qend, measure.end),
                   [&](std::uint64_t at, std::uint32_t duration, bool in_tuplet) {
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
                       if (in_tuplet) {
                           tuplet_pieces.push_back({m, piece.staff, voice_number, piece.start / cutter.windows.ppq,
                                                    piece.id, piece.start, duration, p.note->pitch});
                       }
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
void fill_rests(std::size_t m, const std::array<const Cutter*, 2>& cutters, score::Score& score, ScoreMeasure& written,
                score::ScoreItems& items, RestScratch& scratch, std::vector<TupletPiece>& tuplet_pieces) {
    const Measure& measure = cutters[0]->measures[m];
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
            const Cutter& cutter = *cutters[staff == 2 ? 1 : 0];
            const auto fill = [&](std::uint64_t from, std::uint64_t to) {
                cutter(m, voice, measure.start + from, measure.start + to, [&](std::uint64_t at, std::uint32_t d, bool in_tuplet) {
                    const std::uint64_t offset = at - measure.start;
                    add_rest(staff, voice, offset, d);
                    if (in_tuplet) {
                        tuplet_pieces.push_back({m, staff, voice, offset / cutter.windows.ppq, rests.back().id,
                                                 static_cast<std::uint32_t>(offset), d, std::numeric_limits<std::int32_t>::max()});
                    }
                });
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

// Tuplet marks and triplet values of the pieces and rests cut in triplet windows: one bracket
// per voice and window, from its first item to its last. The marks go on the lowest note of a
// chord, the one the MusicXML writer writes first (a voice's chord notes share one duration).
void mark_tuplets(std::vector<TupletPiece>& pieces, std::uint16_t ppq, score::ScorePart& part) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const TupletPiece& a, const TupletPiece& b) {
        return std::tie(a.measure, a.staff, a.voice, a.window, a.start, a.key) <
               std::tie(b.measure, b.staff, b.voice, b.window, b.start, b.key);
    });
    for (std::size_t begin = 0; begin < pieces.size();) {
        const TupletPiece& first = pieces[begin];
        std::size_t end = begin + 1;
        while (end < pieces.size() && std::tie(pieces[end].measure, pieces[end].staff, pieces[end].voice, pieces[end].window) ==
                                          std::tie(first.measure, first.staff, first.voice, first.window)) {
            ++end;
        }
        std::size_t last = end - 1;
        while (last > begin && pieces[last - 1].start == pieces[last].start) --last;
        ScoreMeasure& measure = part.measures[first.measure];
        const auto upper = score::upper_voice(measure, first.staff);
        const bool below = upper && *upper != first.voice;
        for (std::size_t i = begin; i < end; ++i) {
            const TupletPiece& piece = pieces[i];
            const auto value = score::notation::fit_tuplet_duration(piece.duration, ppq);
            if (!value) continue;
            score::NotationEntry entry;
            entry.duration = piece.duration;
            entry.type = std::string(value->type);
            entry.dots = value->dots;
            entry.actual_notes = value->actual;
            entry.normal_notes = value->normal;
            if (i == begin) {
                entry.tuplets.push_back({3, 2, score::TupletType::Start, true, below, score::ShowNumber::Actual, 1});
            }
            if (i == last && last != begin) {
                entry.tuplets.push_back({{}, {}, score::TupletType::Stop, true, below, score::ShowNumber::Actual, 1});
            }
            measure.notation[piece.id] = std::move(entry);
        }
        begin = end;
    }
}

}  // namespace

std::uint64_t grid_step(Grid grid, std::uint16_t ppq) {
    const std::uint64_t subdivisions = project::divisions_per_quarter(grid);
    return std::max<std::uint64_t>((subdivisions / 2 + ppq) / subdivisions, 1);
}

std::uint64_t quantize_tick(std::span<const Measure> measures, std::uint64_t tick, std::uint64_t step) {
    return quantize_in(measures, measure_after(measures, tick), tick, step);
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

    const TripletWindows upper_windows = triplet_windows(project, Hand::Right, measures, step);
    const TripletWindows lower_windows = triplet_windows(project, Hand::Left, measures, step);
    const auto upper = snap_staff(project, Hand::Right, measures, limit, step, upper_windows);
    const auto lower = snap_staff(project, Hand::Left, measures, limit, step, lower_windows);
    const auto upper_voices = assign_voices(upper, 0);
    const auto lower_voices = assign_voices(lower, 1);
    const TupletVoiceWindows upper_tuplets = tuplet_voice_windows(upper, upper_voices, measures, upper_windows);
    const TupletVoiceWindows lower_tuplets = tuplet_voice_windows(lower, lower_voices, measures, lower_windows);
    const Cutter upper_cutter{measures, allowed, upper_windows, upper_tuplets};
    const Cutter lower_cutter{measures, allowed, lower_windows, lower_tuplets};
    reserve_items(measures, allowed, upper, lower, part);
    std::vector<TupletPiece> tuplet_pieces;
    place_staff(project, upper, upper_voices, 0, upper_cutter, out.score, part, out.items, tuplet_pieces);
    place_staff(project, lower, lower_voices, 1, lower_cutter, out.score, part, out.items, tuplet_pieces);
    RestScratch scratch;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        fill_rests(i, {&upper_cutter, &lower_cutter}, out.score, part.measures[i], out.items, scratch, tuplet_pieces);
    }
    mark_tuplets(tuplet_pieces, ppq, part);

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
