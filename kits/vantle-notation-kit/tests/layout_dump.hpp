/*
 * Turns a finished staff layout into text that can be compared, and reads such text back into
 * nested maps. dump_layout walks the layout, its systems and its placements in a fixed order,
 * building each record with DumpLine and joining the lines at the end; parse_dump splits them
 * again at spaces and equals signs. The bracketed index in a name keeps records apart, which the
 * map in parse_dump relies on. A layout field takes part in a comparison only once a call here
 * writes it.
 */
#pragma once

#include <charconv>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora/staff/staff_layout.hpp"

// A text form of a layout: one record a line, "name field=value ...", floats in their shortest
// exact form, so two dumps compare field by field.
namespace velmora::staff::test {

// Builds one record by chained calls: operator() appends a field and returns the same object, so
// the fields stand in call order.
class DumpLine {
public:
    explicit DumpLine(std::string name) : text_(std::move(name)) {}

    // The exact type of the value picks the branch at compile time. Only float takes the
    // floating-point path; a double would reach the last branch and lose its fraction, so a field
    // of that type needs a branch of its own.
    template <class T>
    DumpLine& operator()(const char* field, const T& value) {
        text_ += ' ';
        text_ += field;
        text_ += '=';
        if constexpr (std::is_same_v<T, float>) {
            // Called without a precision, to_chars writes the shortest text that reads back as the
            // same float, such as 0.1 for 0.1f and 100 for 100.0f. That fits well within 32
            // characters. No terminating zero is written, so the append stops at r.ptr.
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, value);
            text_.append(buf, r.ptr);
        } else if constexpr (std::is_same_v<T, bool>) {
            // Gives the same text as an integer flag of 1 or 0, so a field can change between the
            // two types without changing the dump.
            text_ += value ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::string>) {
            // The quotes make an empty text visible as a value, and parse_dump keeps them as part
            // of it.
            text_ += '"' + value + '"';
        } else {
            // The cast lets scoped enums share this branch with the integers, as std::to_string
            // does not accept them. An enum therefore appears as its number.
            text_ += std::to_string(static_cast<long long>(value));
        }
        return *this;
    }
    // The reference lasts only as long as the record; dump_layout copies the text at once.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Nested items carry their parent's name, as in system[0].measure[1], so the flat list of lines
// still shows where each belongs.
inline std::string dump_layout(const StaffLayout& l) {
    std::vector<std::string> lines;
    // The argument is usually a temporary that lives to the end of the call statement, which is
    // long enough because push_back copies its text.
    auto add = [&](const DumpLine& line) { lines.push_back(line.text()); };
    // Only the presence of the part and the number of measures are recorded here, not their
    // contents.
    add(DumpLine("layout")("zoom_mode", l.zoom_mode)("zoom", l.zoom)("width", l.width)("height", l.height)(
        "content_width", l.content_width)("content_height", l.content_height)("ticks_per_quarter", l.ticks_per_quarter)(
        "staff_space", l.staff_space)("has_chord_row", l.has_chord_row)("staff_count", l.staff_count)(
        "measures", l.measures.size())("part", l.part.has_value()));
    for (std::size_t i = 0; i < l.systems.size(); ++i) {
        const auto& s = l.systems[i];
        add(DumpLine("system[" + std::to_string(i) + "]")("left_x", s.left_x)("top_y", s.top_y)("right_x", s.right_x)(
            "bottom_y", s.bottom_y)("first_staff_offset", s.first_staff_offset)("staff_gap", s.staff_gap)(
            "measures", s.measures.size()));
        // k starts again at zero in each system, while the view_measure field identifies the
        // measure across the whole view.
        for (std::size_t k = 0; k < s.measures.size(); ++k) {
            const auto& m = s.measures[k];
            add(DumpLine("system[" + std::to_string(i) + "].measure[" + std::to_string(k) + "]")("left_x", m.left_x)(
                "top_y", m.top_y)("right_x", m.right_x)("bottom_y", m.bottom_y)("view_measure", m.view_measure)(
                "score_measure", m.score_measure));
        }
    }
    const auto& p = l.placements;
    // Shared by the system prefixes and the mid-line changes, so a clef has the same fields in
    // both and only the record name tells them apart.
    auto clef_line = [&](const std::string& name, const ClefPlacement& c) {
        add(DumpLine(name)("staff_top_y", c.staff_top_y)("line_spacing", c.line_spacing)("x", c.x)("kind", c.clef.kind)(
            "line", c.clef.line)("octave_shift", c.clef.octave_shift));
    };
    auto glyph_line = [&](const std::string& name, const GlyphPlacement& g) {
        add(DumpLine(name)("x", g.x)("y", g.y)("sign", g.sign));
    };
    for (std::size_t i = 0; i < p.system_prefixes.size(); ++i) {
        const auto& x = p.system_prefixes[i];
        const std::string name = "prefix[" + std::to_string(i) + "]";
        // The sizes go on the parent record, so a lost or extra clef shows as a changed count as
        // well as by its own line.
        add(DumpLine(name)("system", x.system)("clefs", x.clefs.size())("key", x.key_signature.size()));
        for (std::size_t k = 0; k < x.clefs.size(); ++k) clef_line(name + ".clef[" + std::to_string(k) + "]", x.clefs[k]);
        for (std::size_t k = 0; k < x.key_signature.size(); ++k) {
            glyph_line(name + ".key[" + std::to_string(k) + "]", x.key_signature[k]);
        }
    }
    for (std::size_t i = 0; i < p.measure_changes.size(); ++i) {
        const auto& x = p.measure_changes[i];
        const std::string name = "change[" + std::to_string(i) + "]";
        add(DumpLine(name)("view_measure", x.view_measure)("clefs", x.clefs.size())(
            "naturals", x.cancelling_naturals.size())("key", x.key_signature.size()));
        for (std::size_t k = 0; k < x.clefs.size(); ++k) clef_line(name + ".clef[" + std::to_string(k) + "]", x.clefs[k]);
        // Naturals and key accidentals are both glyph records; the separate names keep natural[0]
        // from colliding with key[0].
        for (std::size_t k = 0; k < x.cancelling_naturals.size(); ++k) {
            glyph_line(name + ".natural[" + std::to_string(k) + "]", x.cancelling_naturals[k]);
        }
        for (std::size_t k = 0; k < x.key_signature.size(); ++k) {
            glyph_line(name + ".key[" + std::to_string(k) + "]", x.key_signature[k]);
        }
    }
    for (std::size_t i = 0; i < p.braces.size(); ++i) {
        const auto& b = p.braces[i];
        add(DumpLine("brace[" + std::to_string(i) + "]")("system", b.system)("x", b.x)("top_y", b.top_y)("bottom_y",
                                                                                                        b.bottom_y));
    }
    for (std::size_t i = 0; i < p.barlines.size(); ++i) {
        const auto& b = p.barlines[i];
        add(DumpLine("barline[" + std::to_string(i) + "]")("x", b.x)("top_y", b.top_y)("bottom_y", b.bottom_y)(
            "kind", b.kind)("end_repeat", b.end_repeat)("repeat_count", b.repeat_count));
    }
    for (std::size_t i = 0; i < p.time_signatures.size(); ++i) {
        const auto& t = p.time_signatures[i];
        add(DumpLine("time[" + std::to_string(i) + "]")("system", t.system)("centre_x", t.centre_x)("beats", t.beats)(
            "beat_type", t.beat_type));
    }
    for (std::size_t i = 0; i < p.endings.size(); ++i) {
        const auto& e = p.endings[i];
        add(DumpLine("ending[" + std::to_string(i) + "]")("text", e.text)("system", e.system)("left_x", e.left_x)(
            "right_x", e.right_x)("y", e.y)("open_left", e.open_left)("open_right", e.open_right));
    }
    // Totals come before the items, so a difference in number can be told from one in position.
    add(DumpLine("placed")("notes", p.notes.size())("rests", p.rests.size())("ties", p.ties.size())(
        "beams", p.beams.size())("slurs", p.slurs.size())("tuplets", p.tuplets.size()));
    for (std::size_t i = 0; i < p.notes.size(); ++i) {
        const auto& n = p.notes[i];
        // Some fields have shorter names than their members: "column" is the accidental's column,
        // unlike column_x, and "step" is staff_step. The record index is the note's place in the
        // list, so one extra note renumbers all that follow.
        add(DumpLine("note[" + std::to_string(i) + "]")("id", n.note_id)("view_measure", n.view_measure)(
            "system", n.system)("step", n.staff_step)("head_x", n.head_x)("head_y", n.head_y)("column_x", n.column_x)(
            "stem_x", n.stem_x)("stem_end_y", n.stem_end_y)("start", n.start)("duration", n.duration)(
            "staff_left_x", n.staff_left_x)("system_right_x", n.system_right_x)("voice", n.voice)("staff", n.staff)(
            "octave", n.octave)("column", n.accidental_column)("letter", n.letter)("hollow", n.head_style.hollow)(
            "has_stem", n.head_style.stem)("flags", n.head_style.flags)("dots", n.head_style.dots)(
            "accidental_shown", n.accidental_shown)("accidental", n.accidental)("displaced", n.displaced)(
            "beamed", n.beamed)("stem_up", n.stem_up));
    }
    for (std::size_t i = 0; i < p.rests.size(); ++i) {
        const auto& r = p.rests[i];
        add(DumpLine("rest[" + std::to_string(i) + "]")("view_measure", r.view_measure)("x", r.x)("y", r.y)(
            "dots", r.dots)("value", r.value));
    }
    for (std::size_t i = 0; i < p.beams.size(); ++i) {
        const auto& b = p.beams[i];
        add(DumpLine("beam[" + std::to_string(i) + "]")("start_x", b.start_x)("start_y", b.start_y)("end_x", b.end_x)(
            "end_y", b.end_y)("view_measure", b.view_measure)("staff", b.staff)("levels", b.levels)("stem_up",
                                                                                                    b.stem_up));
    }
    for (std::size_t i = 0; i < p.tuplets.size(); ++i) {
        const auto& t = p.tuplets[i];
        add(DumpLine("tuplet[" + std::to_string(i) + "]")("number", t.number)("view_measure", t.view_measure)(
            "left_x", t.left_x)("right_x", t.right_x)("y", t.y)("bracket", t.bracket)("below", t.below));
    }
    // first and second are indices into the notes: a tie with first=2 starts at the record
    // note[2].
    auto pairs = [&](const char* name, const std::vector<NotePair>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            add(DumpLine(std::string(name) + "[" + std::to_string(i) + "]")("first", list[i].first)("second",
                                                                                                   list[i].second));
        }
    };
    pairs("tie", p.ties);
    pairs("slur", p.slurs);
    for (std::size_t i = 0; i < p.spacing.size(); ++i) {
        const auto& m = p.spacing[i];
        // Held in a variable because the number of fields depends on the number of points.
        DumpLine line("spacing[" + std::to_string(i) + "]");
        line("length", m.length)("points", m.points.size());
        for (std::size_t k = 0; k < m.points.size(); ++k) {
            const std::string at = std::to_string(k);
            // The point's index goes into the field name, giving fraction0, x0, fraction1 and so
            // on. With repeated names, parse_dump would keep only the last point.
            line(("fraction" + at).c_str(), m.points[k].first)(("x" + at).c_str(), m.points[k].second);
        }
        // Has to follow the loop, since add copies the text as it stands at that moment.
        add(line);
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// Record name -> (field -> value) of a dump.
inline std::map<std::string, std::map<std::string, std::string>> parse_dump(const std::string& text) {
    // Both maps sort their keys as text, so the dump's order is not kept: note[10] comes before
    // note[2].
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        // Creates the record even when no field follows. A name that occurs twice would merge into
        // one record, with later values replacing earlier ones.
        auto& fields = out[name];
        while (words >> word) {
            // Splits at the first equals sign, so a value that contains one stays whole: a=b=c
            // gives field a with value b=c.
            const auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return out;
}

}  // namespace velmora::staff::test
