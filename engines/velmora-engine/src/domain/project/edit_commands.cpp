#include "domain/project/edit_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "velmora/engine/chords_from_notes.hpp"
#include "velmora/harmony/chord_symbol.hpp"
#include "velmora/project/white_space.hpp"
#include "velmora/score/spelled_pitch.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::engine {
namespace {

using project::Chord;
using project::Hand;
using project::Note;
using project::Project;

using Result = std::expected<std::optional<std::uint64_t>, engine::EngineError>;

constexpr std::optional<std::uint64_t> none = std::nullopt;

Hand hand_for(std::uint8_t pitch, std::uint8_t split) { return pitch < split ? Hand::Left : Hand::Right; }

// Time through the project clock, clamped at zero, back to a tick.
std::uint64_t tick_at(const project::ClockData& clock, double seconds) {
    return clock.tick_at_seconds(std::max(seconds, 0.0));
}

bool time_change(double seconds) { return std::isfinite(seconds) && seconds != 0.0; }

Note* find_note(Project& p, std::uint64_t id) {
    const auto it = std::find_if(p.notes.begin(), p.notes.end(), [id](const Note& n) { return n.id == id; });
    return it == p.notes.end() ? nullptr : &*it;
}

Result add_note(Project& p, const edit::AddNote& c) {
    const std::uint64_t start = std::min(c.start, p.end_tick);
    const std::uint64_t end = std::max(c.end, start + 1);
    const std::uint64_t id = p.add_note(Note{0, start, end, c.pitch, 84, hand_for(c.pitch, p.split), std::nullopt});
    return id;
}

Result update_note(Project& p, const edit::UpdateNote& c) {
    Note* target = find_note(p, c.note.id);
    if (target == nullptr) return none;
    Note next = c.note;
    if (next.start != target->start || next.end != target->end) next.confidence.reset();
    *target = next;
    return target->id;
}

Result delete_note(Project& p, const edit::DeleteNote& c) {
    std::erase_if(p.notes, [&](const Note& n) { return n.id == c.id; });
    return none;
}

void move_notes(Project& p, const std::vector<Note*>& selected, const transform::Move& m) {
    if (selected.empty()) return;
    const project::ClockData& clock = p.clock;
    const double project_end = p.end_seconds();
    std::int32_t low_pitch = std::numeric_limits<std::int32_t>::min();
    std::int32_t high_pitch = std::numeric_limits<std::int32_t>::max();
    double earliest = -std::numeric_limits<double>::infinity();
    double latest = std::numeric_limits<double>::infinity();
    for (const Note* n : selected) {
        low_pitch = std::max(low_pitch, std::int32_t{project::lowest_pitch} - n->pitch);
        high_pitch = std::min(high_pitch, std::int32_t{project::highest_pitch} - n->pitch);
        earliest = std::max(earliest, -clock.seconds_at_tick(n->start));
        latest = std::min(latest, project_end - clock.seconds_at_tick(n->end));
    }
    const std::int32_t semitones = std::min(std::max(m.semitones, low_pitch), high_pitch);
    double seconds = m.seconds;
    if (!std::isnan(seconds)) seconds = std::min(std::max(seconds, earliest), latest);
    const bool timed = time_change(seconds);
    const std::uint64_t last_start = p.end_tick == 0 ? 0 : p.end_tick - 1;
    for (Note* n : selected) {
        n->pitch = static_cast<std::uint8_t>(n->pitch + semitones);
        std::uint64_t start = 0, end = 0;
        if (timed) {
            start = std::min(tick_at(clock, clock.seconds_at_tick(n->start) + seconds), last_start);
            end = std::max(tick_at(clock, clock.seconds_at_tick(n->end) + seconds), start + 1);
        } else {
            start = std::min(n->start, last_start);
            end = std::max(n->end, start + 1);
        }
        if (start != n->start || end != n->end) n->confidence.reset();
        n->start = start;
        n->end = end;
    }
}

Result transform_notes(Project& p, const edit::TransformNotes& c) {
    if (std::holds_alternative<transform::Delete>(c.transform)) {
        std::erase_if(p.notes, [&](const Note& n) { return c.selection.contains(n.id); });
        return none;
    }
    std::vector<Note*> selected;
    for (Note& n : p.notes) {
        if (c.selection.contains(n.id)) selected.push_back(&n);
    }
    const project::ClockData& clock = p.clock;
    if (const auto* m = std::get_if<transform::Move>(&c.transform)) {
        move_notes(p, selected, *m);
    } else if (const auto* ms = std::get_if<transform::MoveStart>(&c.transform)) {
        if (!time_change(ms->seconds)) return none;
        for (Note* n : selected) {
            const std::uint64_t start = std::min(tick_at(clock, clock.seconds_at_tick(n->start) + ms->seconds), n->end - 1);
            if (start != n->start) n->confidence.reset();
            n->start = start;
        }
    } else if (const auto* me = std::get_if<transform::MoveEnd>(&c.transform)) {
        if (!time_change(me->seconds)) return none;
        for (Note* n : selected) {
            const std::uint64_t moved = tick_at(clock, clock.seconds_at_tick(n->end) + me->seconds);
            const std::uint64_t end = std::min(std::max(moved, n->start + 1), std::max(p.end_tick, n->start + 1));
            if (end != n->end) n->confidence.reset();
            n->end = end;
        }
    } else if (const auto* v = std::get_if<transform::Velocity>(&c.transform)) {
        for (Note* n : selected) {
            const std::int32_t sum = std::min<std::int32_t>(std::int32_t{n->velocity} + v->delta, 32767);
            n->velocity = static_cast<std::uint8_t>(std::clamp(sum, 1, 127));
        }
    }
    return none;
}

Result step_note_in_key(Project& p, const edit::StepNoteInKey& c) {
    Note* target = find_note(p, c.id);
    if (target == nullptr) return none;
    const score::SpelledPitch spelled = score::spell_pitch(target->pitch, p.key);
    const std::int32_t index = spelled.diatonic_index() + c.steps;
    const std::int32_t octave = index >= 0 ? index / 7 : -((-index + 6) / 7);
    const score::StaffLetter letter = score::pitch::letter_from_step(index - 7 * octave);
    const std::int8_t accidental = p.key ? score::pitch::key_signature_accidental(p.key->fifths, letter) : 0;
    if (octave >= -128 && octave <= 127) {
        const score::SpelledPitch moved{letter, accidental, static_cast<std::int8_t>(octave)};
        const auto key = moved.midi_key_checked();
        if (key && *key >= project::lowest_pitch && *key <= project::highest_pitch) target->pitch = *key;
    }
    return target->id;
}

Result quantize_notes(Project& p) {
    const std::uint64_t step = written::grid_step(p.grid, p.clock.ppq());
    const std::vector<project::Measure> measures = p.measures();
    for (Note& n : p.notes) {
        const std::uint64_t start = written::quantize_tick(measures, n.start, step);
        const std::uint64_t end = std::max(written::quantize_tick(measures, n.end, step), start + step);
        n.start = start;
        n.end = end;
    }
    return none;
}

Result set_split(Project& p, const edit::SetSplit& c) {
    p.split = std::clamp(c.pitch, project::lowest_pitch, project::highest_pitch);
    for (Note& n : p.notes) n.hand = hand_for(n.pitch, p.split);
    return none;
}

Result set_tempo_meter(Project& p, const edit::SetTempoMeter& c) {
    const project::ClockData old = p.clock;
    const project::ClockData clock = project::ClockData::with_tempo(c.bpm, c.beats, c.unit);
    const auto retime = [&](std::uint64_t tick) { return tick_at(clock, old.seconds_at_tick(tick)); };
    for (Note& n : p.notes) {
        n.start = retime(n.start);
        n.end = std::max(retime(n.end), n.start + 1);
    }
    for (Chord& ch : p.chords) {
        ch.start = retime(ch.start);
        ch.end = retime(ch.end);
    }
    std::erase_if(p.chords, [](const Chord& ch) { return ch.start >= ch.end; });
    p.score_origin = retime(p.score_origin);
    p.end_tick = std::max<std::uint64_t>(retime(p.end_tick), 1);
    p.clock = clock;
    return none;
}

Result set_chord_label(Project& p, const edit::SetChordLabel& c) {
    std::string text(project::trim_white_space(c.label));
    if (!text.empty()) {
        if (const auto parsed = harmony::ChordSymbol::parse(text); !parsed) {
            return engine::fail(engine::ErrorKind::InputUnreadable, message(parsed.error()));
        }
    }
    const auto found = std::find_if(p.chords.begin(), p.chords.end(),
                                    [&](const Chord& ch) { return ch.start <= c.tick && c.tick < ch.end; });
    if (found != p.chords.end()) {
        if (text.empty()) {
            p.chords.erase(found);
        } else {
            found->label = std::move(text);
            found->confidence = 1.0f;
        }
        return none;
    }
    if (text.empty() || c.tick >= p.end_tick) return none;
    const auto at = std::partition_point(p.chords.begin(), p.chords.end(),
                                         [&](const Chord& ch) { return ch.start < c.tick; });
    std::uint64_t end = at == p.chords.end() ? p.end_tick : at->start;
    for (const project::Measure& m : p.measures()) {
        if (m.end > c.tick) {
            end = std::min(end, m.end);
            break;
        }
    }
    p.chords.insert(at, Chord{c.tick, end, std::move(text), 1.0f});
    return none;
}

}  // namespace

Project copy_for_edit(const Project& current, const EditCommand& command) {
    if (!std::holds_alternative<edit::AddNote>(command)) return current;
    Project copy;
    copy.title = current.title;
    copy.clock = current.clock;
    copy.notes.reserve(current.notes.size() + 1);
    copy.notes = current.notes;
    copy.chords = current.chords;
    copy.key = current.key;
    copy.end_tick = current.end_tick;
    copy.score_origin = current.score_origin;
    copy.split = current.split;
    copy.grid = current.grid;
    copy.next_id = current.next_id;
    return copy;
}

Result apply_command(Project& p, EditCommand command) {
    return std::visit(
        [&p]<typename C>(C& c) -> Result {
            if constexpr (std::is_same_v<C, edit::AddNote>) return add_note(p, c);
            if constexpr (std::is_same_v<C, edit::UpdateNote>) return update_note(p, c);
            if constexpr (std::is_same_v<C, edit::DeleteNote>) return delete_note(p, c);
            if constexpr (std::is_same_v<C, edit::TransformNotes>) return transform_notes(p, c);
            if constexpr (std::is_same_v<C, edit::StepNoteInKey>) return step_note_in_key(p, c);
            if constexpr (std::is_same_v<C, edit::QuantizeNotes>) return quantize_notes(p);
            if constexpr (std::is_same_v<C, edit::SetGrid>) {
                p.grid = c.grid;
                return none;
            }
            if constexpr (std::is_same_v<C, edit::SetSplit>) return set_split(p, c);
            if constexpr (std::is_same_v<C, edit::SetTempoMeter>) return set_tempo_meter(p, c);
            if constexpr (std::is_same_v<C, edit::DetectChords>) {
                harmony::chords_from_notes(p);
                return none;
            }
            if constexpr (std::is_same_v<C, edit::SetChordLabel>) return set_chord_label(p, c);
        },
        command);
}

}  // namespace velmora::engine
