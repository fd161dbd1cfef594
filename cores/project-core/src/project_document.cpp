/*
 * Converts a whole document to and from JSON text. Reading goes down from the document through
 * project, clock, notes, chords and key: each level hands read_record a shape and a callback that
 * reads the member at a given index into its field. All levels share one Pull, so the first error
 * ends the read and supplies the returned message. Writing walks the same tree with one Writer and
 * spells its keys out, so a renamed member has to change on both sides.
 */
#include "velmora/project/project_document.hpp"

#include <array>
#include <vector>

#include "json_record.hpp"
#include "velmora/base/huge_pages.hpp"

namespace velmora::project {
namespace {

using json::Pull;

// Positions matter in these member lists: read_record passes the index found here to the
// callbacks, whose case labels count on it, and the bits in the shapes refer to it too. It is also
// the order of values when a record is given as an array. Moving a name without its case would
// read values into the wrong field.
constexpr std::array<std::string_view, 4> document_members{"product", "schemaVersion", "project", "patch"};
constexpr std::array<std::string_view, 10> project_members{"title", "clock", "notes", "chords", "key",
                                                           "end_tick", "score_origin", "split", "grid", "next_id"};
constexpr std::array<std::string_view, 7> note_members{"id", "start", "end", "pitch", "velocity", "hand", "confidence"};
constexpr std::array<std::string_view, 4> chord_members{"start", "end", "label", "confidence"};
constexpr std::array<std::string_view, 3> key_members{"tonic", "minor", "fifths"};
constexpr std::array<std::string_view, 3> clock_members{"ppq", "tempos", "meters"};
constexpr std::array<std::string_view, 2> tempo_members{"tick", "micros"};
constexpr std::array<std::string_view, 3> meter_members{"tick", "beats", "unit"};

// The order must match the enumerators' values, as reading casts an index to the enum and writing
// indexes these arrays with it. Left, at index 1, has to be the enumerator with value 1.
constexpr std::array<std::string_view, 4> grid_names{"Eighth", "Sixteenth", "ThirtySecond", "Triplet"};
constexpr std::array<std::string_view, 2> hand_names{"Right", "Left"};
constexpr std::array<std::string_view, 3> patch_names{"Acoustic", "Electric", "Synth"};

constexpr std::uint64_t bit(unsigned i) { return std::uint64_t{1} << i; }

// With no optional bits every member is required, while unknown members are skipped.
constexpr json::RecordShape document_shape{"Document", document_members};
// "key" may be absent; "score_origin" may be absent and may also end an array early.
constexpr json::RecordShape project_shape{"Project", project_members, false, bit(4) | bit(6), bit(6)};
// An object may leave out confidence, but the array form must give all seven values: with six it
// fails with "invalid length 6".
constexpr json::RecordShape note_shape{"Note", note_members, false, bit(6)};
constexpr json::RecordShape chord_shape{"Chord", chord_members};
constexpr json::RecordShape key_shape{"TonalKey", key_members};
constexpr json::RecordShape clock_shape{"ClockData", clock_members};
constexpr json::RecordShape tempo_shape{"Tempo", tempo_members};
constexpr json::RecordShape meter_shape{"Meter", meter_members};

template <class E, std::size_t N>
bool read_variant(Pull& in, const std::array<std::string_view, N>& names, E& out) {
    std::size_t index = 0;
    if (!json::read_enum(in, names, index)) return false;
    // read_enum succeeds only with an index inside names, and out stays untouched on failure.
    out = static_cast<E>(index);
    return true;
}

// Reads into locals because an object's members may come in any order, and ClockData::create needs
// them all. The caller's clock is replaced only after create accepts them.
bool read_clock(Pull& in, ClockData& clock) {
    std::uint16_t ppq = 0;
    std::vector<Tempo> tempos;
    std::vector<Meter> meters;
    const bool ok = json::read_record(in, clock_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_u16(in, ppq);
            case 1:
                tempos.clear();
                return json::read_sequence(in, [&] {
                    // The entry is added first and filled in place. The reference holds because
                    // nothing else is added until this entry is read.
                    Tempo& t = tempos.emplace_back();
                    return json::read_record(in, tempo_shape, [&](std::size_t k) {
                        return k == 0 ? json::read_u64(in, t.tick) : json::read_u32(in, t.micros);
                    });
                });
            default:
                meters.clear();
                return json::read_sequence(in, [&] {
                    Meter& m = meters.emplace_back();
                    return json::read_record(in, meter_shape, [&](std::size_t k) {
                        switch (k) {
                            case 0: return json::read_u64(in, m.tick);
                            case 1: return json::read_u8(in, m.beats);
                            default: return json::read_u8(in, m.unit);
                        }
                    });
                });
        }
    });
    if (!ok) return false;
    auto built = ClockData::create(ppq, tempos, meters);
    if (!built) {
        // Passed through the Pull so that a rejected clock is reported with a line and column like
        // a syntax error.
        in.fail(message(built.error()));
        return false;
    }
    clock = std::move(*built);
    return true;
}

bool read_note(Pull& in, Note& note) {
    return json::read_record(in, note_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_u64(in, note.id);
            case 1: return json::read_u64(in, note.start);
            case 2: return json::read_u64(in, note.end);
            case 3: return json::read_u8(in, note.pitch);
            case 4: return json::read_u8(in, note.velocity);
            case 5: return read_variant(in, hand_names, note.hand);
            default: {
                bool was_null = false;
                // An explicit null clears the confidence; an absent member never gets here and
                // keeps the note's default.
                if (!json::take_null(in, was_null)) return false;
                if (was_null) {
                    note.confidence.reset();
                    return true;
                }
                float value = 0;
                if (!json::read_f32(in, value)) return false;
                note.confidence = value;
                return true;
            }
        }
    });
}

bool read_chord(Pull& in, Chord& chord) {
    return json::read_record(in, chord_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_u64(in, chord.start);
            case 1: return json::read_u64(in, chord.end);
            case 2: return json::read_text(in, chord.label);
            // Unlike a note's confidence, this one cannot be null: that fails as a type error
            // expecting f32.
            default: return json::read_f32(in, chord.confidence);
        }
    });
}

bool read_key(Pull& in, std::optional<TonalKey>& key) {
    bool was_null = false;
    if (!json::take_null(in, was_null)) return false;
    if (was_null) {
        key.reset();
        return true;
    }
    // Filled aside so that the caller's key changes only once the whole record has been read.
    TonalKey k;
    const bool ok = json::read_record(in, key_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_u8(in, k.tonic);
            case 1: return json::read_bool(in, k.minor);
            default: return json::read_i8(in, k.fifths);
        }
    });
    if (ok) key = k;
    return ok;
}

bool read_project(Pull& in, Project& p) {
    // Both members may be absent, and read_record makes no call for an absent member, so without
    // these resets a value already in p would survive.
    p.key.reset();
    p.score_origin = 0;
    return json::read_record(in, project_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_text(in, p.title);
            case 1: return read_clock(in, p.clock);
            case 2:
                p.notes.clear();
                // Each note is built in place in the vector. If one fails, the partly read note
                // stays in p, and from_json then returns the error instead of the document.
                return json::read_sequence(in, [&] { return read_note(in, p.notes.emplace_back()); });
            case 3:
                p.chords.clear();
                return json::read_sequence(in, [&] { return read_chord(in, p.chords.emplace_back()); });
            case 4: return read_key(in, p.key);
            case 5: return json::read_u64(in, p.end_tick);
            case 6: return json::read_u64(in, p.score_origin);  // null is a type error
            case 7: return json::read_u8(in, p.split);
            case 8: return read_variant(in, grid_names, p.grid);
            default: return json::read_u64(in, p.next_id);
        }
    });
}

// Writes the member names that clock_members lists, so that read_clock can find them; ticks and
// micros go out as plain integers.
void write_clock(json::Writer& w, const ClockData& clock) {
    w.begin_object();
    w.key("ppq");
    w.value_unsigned(clock.ppq());
    w.key("tempos");
    w.begin_array();
    for (const TempoSegment& t : clock.tempos()) {
        w.element();
        w.begin_object();
        w.key("tick");
        w.value_unsigned(t.tick);
        w.key("micros");
        w.value_unsigned(t.micros);
        w.end_object();
    }
    w.end_array();
    w.key("meters");
    w.begin_array();
    for (const MeterEntry& m : clock.meter_entries()) {
        w.element();
        w.begin_object();
        w.key("tick");
        w.value_unsigned(m.tick);
        w.key("beats");
        w.value_unsigned(m.beats);
        w.key("unit");
        w.value_unsigned(m.unit);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Members go out in the order of project_members. Each begin needs its matching end, and each
// value needs a key or element call before it, since these place the commas and line breaks.
void write_project(json::Writer& w, const Project& p) {
    w.begin_object();
    w.key("title");
    w.value_text(p.title);
    w.key("clock");
    write_clock(w, p.clock);
    w.key("notes");
    w.begin_array();
    for (const Note& n : p.notes) {
        w.element();
        w.begin_object();
        w.key("id");
        w.value_unsigned(n.id);
        w.key("start");
        w.value_unsigned(n.start);
        w.key("end");
        w.value_unsigned(n.end);
        w.key("pitch");
        w.value_unsigned(n.pitch);
        w.key("velocity");
        w.value_unsigned(n.velocity);
        w.key("hand");
        w.value_text(hand_names[static_cast<std::size_t>(n.hand)]);
        // Written even when there is no confidence, as null, though the reader would also accept
        // an object without it.
        w.key("confidence");
        if (n.confidence) {
            w.value_f32(*n.confidence);
        } else {
            w.value_null();
        }
        w.end_object();
    }
    w.end_array();
    w.key("chords");
    w.begin_array();
    for (const Chord& c : p.chords) {
        w.element();
        w.begin_object();
        w.key("start");
        w.value_unsigned(c.start);
        w.key("end");
        w.value_unsigned(c.end);
        w.key("label");
        w.value_text(c.label);
        w.key("confidence");
        w.value_f32(c.confidence);
        w.end_object();
    }
    w.end_array();
    w.key("key");
    if (p.key) {
        w.begin_object();
        w.key("tonic");
        w.value_unsigned(p.key->tonic);
        w.key("minor");
        w.value_bool(p.key->minor);
        w.key("fifths");
        // Needs the signed writer: as an unsigned 64-bit value, -1 would come out as
        // 18446744073709551615.
        w.value_signed(p.key->fifths);
        w.end_object();
    } else {
        w.value_null();
    }
    w.key("end_tick");
    w.value_unsigned(p.end_tick);
    w.key("score_origin");
    w.value_unsigned(p.score_origin);
    w.key("split");
    w.value_unsigned(p.split);
    w.key("grid");
    w.value_text(grid_names[static_cast<std::size_t>(p.grid)]);
    w.key("next_id");
    w.value_unsigned(p.next_id);
    w.end_object();
}

}  // namespace

std::string Document::serialize() const {
    std::string out;
    // A note takes up to about 200 bytes and a chord about 130 (more with a long label);
    // reserving avoids regrowing and copying a large buffer.
    out.reserve(1024 + project.title.size() * 6 + project.notes.size() * 200 + project.chords.size() * 130);
    // Comes after reserve, which settles the buffer's address and capacity, and before the Writer
    // fills that memory.
    base::advise_huge_pages(out.data(), out.capacity());
    json::Writer w(out);
    w.begin_object();
    w.key("product");
    w.value_text(product);
    w.key("schemaVersion");
    w.value_unsigned(schema_version);
    w.key("project");
    write_project(w, project);
    w.key("patch");
    w.value_text(patch_names[static_cast<std::size_t>(patch)]);
    w.end_object();
    // The Writer keeps the string longer than the text written so far, so without this call the
    // result would end in filler bytes.
    w.finish();
    return out;
}

// Success means that the syntax, required members, number widths and variant names are right and
// that the clock was accepted. Product and schemaVersion are returned as read, and score rules
// such as pitch range or unique ids are left to Project::validate, which is not called here.
std::expected<Document, std::string> Document::from_json(std::string_view bytes) {
    Document d;
    Pull in(bytes);
    const bool ok = json::read_record(in, document_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_text(in, d.product);
            case 1: return json::read_u32(in, d.schema_version);
            case 2: return read_project(in, d.project);
            default: return read_variant(in, patch_names, d.patch);
        }
    });
    // finish runs only after a complete read and rejects anything but white space behind the
    // document.
    if (!ok || !in.finish()) return std::unexpected(in.error());
    return d;
}

}  // namespace velmora::project
