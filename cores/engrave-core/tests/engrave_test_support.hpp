/*
 * Builds small scores for engraving tests and reads the engraved pages back from their drawing
 * operations. Notes and rests go into a measure, measures into a one-part score, and the caller
 * engraves that score. To find something on a page, the helpers draw it on a fresh PageCanvas and
 * look for the same run of operations, or they match the operator pattern the canvas writes and
 * decode the operands. Page operands have y pointing up, so decoded positions are flipped with
 * pdf::page_height into layout coordinates, y down.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_test_support.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/pdf/page_canvas.hpp"

namespace velmora::engrave::test {

using pdf::ContentOp;
using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;
using score::SpelledPitch;
using score::StaffLetter;

// 4/4 with 4 divisions per quarter, so a measure is 16 ticks; treble and bass clefs.
inline ScoreMeasure measure(std::string number, std::vector<score::ScoreItem> items = {}, std::int8_t fifths = 0) {
    ScoreMeasure m;
    m.number = std::move(number);
    // A test that needs finer values or another metre overwrites the attributes on the returned
    // measure: with divisions 8, a quarter is 8 ticks and a 4/4 bar 32.
    m.attributes.divisions = 4;
    m.attributes.key_fifths = fifths;
    m.attributes.key_mode = score::KeyMode::Major;
    m.attributes.clefs = {score::ScoreClef{score::ClefSign::G, 2, 0}, score::ScoreClef{score::ClefSign::F, 4, 0}};
    m.items = std::move(items);
    return m;
}

// Tests fill this by position, as in {k, 1, letter, octave, accidental, 1, 1, false, false, id},
// so a new field belongs at the end. Start and duration are in ticks of the measure's divisions.
struct NoteSpec {
    std::uint32_t start = 0, duration = 4;
    StaffLetter letter = StaffLetter::C;
    std::int8_t octave = 4;
    std::int8_t accidental = 0;
    std::uint8_t staff = 1;
    std::uint16_t voice = 1;
    bool tie_start = false, tie_stop = false;
    std::uint64_t id = 0;
};

inline score::ScoreItem note(const NoteSpec& s) {
    ScoreNote n;
    n.id = s.id;
    n.start = s.start;
    n.duration = s.duration;
    n.voice = s.voice;
    n.tie_start = s.tie_start;
    n.tie_stop = s.tie_stop;
    // The accidental comes before the octave here but after it in NoteSpec, where both are
    // std::int8_t, so the types would not reveal a swap.
    n.pitch = SpelledPitch{s.letter, s.accidental, s.octave};
    n.staff = s.staff;
    return n;
}

inline score::ScoreItem rest(std::uint32_t start, std::uint32_t duration, std::uint8_t staff = 1,
                             std::uint16_t voice = 1) {
    ScoreRest r;
    r.start = start;
    r.duration = duration;
    r.staff = staff;
    r.voice = voice;
    return r;
}

// Pass std::nullopt for a score without a title; leaving the argument out gives "Study".
inline score::WrittenScore score_of(std::vector<ScoreMeasure> measures, std::optional<std::string> title = "Study") {
    score::WrittenScore w;
    w.score.title = std::move(title);
    auto part = score::ScorePart::create("P1", "Keyboard");
    part.measures = std::move(measures);
    w.score.parts.push_back(std::move(part));
    return w;
}

// The operations one glyph draws at a place, for finding it in a page.
inline std::vector<ContentOp> glyph_ops(char32_t code_point, float x, float y, float size, bool centred) {
    pdf::PageCanvas c;
    // Without a music font the canvas draws no glyph and the result would be empty. A code point
    // the font does not map also gives an empty list, which the counting helpers report as 0.
    c.music_font = pdf::MusicFont::embedded();
    c.music_glyph(code_point, x, y, size, centred);
    return c.operations;
}

inline std::vector<ContentOp> line_ops(float x1, float y1, float x2, float y2, float width) {
    pdf::PageCanvas c;
    c.line(x1, y1, x2, y2, width);
    return c.operations;
}

inline std::vector<ContentOp> curve_ops(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                                        float width) {
    pdf::PageCanvas c;
    c.curve(x0, y0, x1, y1, x2, y2, x3, y3, width);
    return c.operations;
}

// How often `part` occurs in `ops` as a contiguous run.
inline std::size_t occurrences(std::span<const ContentOp> ops, std::span<const ContentOp> part) {
    // std::search finds an empty pattern at every position, so an unmapped glyph would otherwise
    // count once per operation.
    if (part.empty() || part.size() > ops.size()) return 0;
    std::size_t n = 0;
    for (auto it = ops.begin(); it != ops.end();) {
        it = std::search(it, ops.end(), part.begin(), part.end());
        if (it == ops.end()) break;
        ++n;
        // Moves one past the start of the match, not past its end, so overlapping runs count too:
        // A A occurs twice in A A A.
        ++it;
    }
    return n;
}

// Operators and operand counts must agree exactly; only float operands get the 0.01 tolerance,
// which absorbs rounding when the same shape is reached by different sums.
inline bool near_ops(std::span<const ContentOp> a, std::span<const ContentOp> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].op != b[k].op || a[k].operands.size() != b[k].operands.size()) return false;
        for (std::size_t j = 0; j < a[k].operands.size(); ++j) {
            const auto* fa = std::get_if<float>(&a[k].operands[j].value);
            const auto* fb = std::get_if<float>(&b[k].operands[j].value);
            if (fa && fb) {
                if (std::abs(*fa - *fb) > 0.01f) return false;
            } else if (!(a[k].operands[j] == b[k].operands[j])) {
                return false;
            }
        }
    }
    return true;
}

// How often `part` occurs in `ops` as a contiguous run, coordinates within 0.01 pt.
inline std::size_t near_occurrences(std::span<const ContentOp> ops, std::span<const ContentOp> part) {
    if (part.empty() || part.size() > ops.size()) return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + part.size() <= ops.size(); ++i) {
        if (near_ops(ops.subspan(i, part.size()), part)) ++n;
    }
    return n;
}

// Occurrences of a notation glyph drawn at (x, y).
inline std::size_t glyph_count(std::span<const ContentOp> ops, char32_t cp, float x, float y, float size,
                               bool centred) {
    return near_occurrences(ops, glyph_ops(cp, x, y, size, centred));
}

// Where a glyph is drawn, wherever it stands: each drawing's ink box in layout coordinates
// (y down).
struct Box {
    float x0, y0, x1, y1;
    float centre_x() const { return (x0 + x1) / 2.0f; }
    // Strict comparisons mean boxes that only share an edge do not meet: x ranges 0 to 2 and 2 to
    // 4 fail at 2 < 2.
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
inline std::vector<Box> glyph_boxes(std::span<const ContentOp> ops, char32_t cp, float size) {
    // Drawn uncentred at the origin as a reference. Centred drawings are found as well, since
    // centring only shifts the outline sideways.
    const auto probe = glyph_ops(cp, 0.0f, 0.0f, size, false);
    std::vector<Box> out;
    if (probe.empty()) return out;
    const float px = std::get<float>(probe[0].operands[0].value), py = std::get<float>(probe[0].operands[1].value);
    for (std::size_t i = 0; i + probe.size() <= ops.size(); ++i) {
        // A glyph starts with a move and ends with one fill, so this skips most windows cheaply
        // and ensures the first operation has a point to read. Inner contours also start with a
        // move; the full comparison below rejects them.
        if (ops[i].op != "m" || ops[i + probe.size() - 1].op != "f") continue;
        const float dx = std::get<float>(ops[i].operands[0].value) - px;
        // Both values are in page coordinates, y up: a glyph drawn at layout y 300 gives dy =
        // -300, hence the -dy when it is redrawn for comparison.
        const float dy = std::get<float>(ops[i].operands[1].value) - py;
        // The glyph drawn at (dx, -dy) in layout coordinates has the same first point.
        if (!near_ops(ops.subspan(i, probe.size()), glyph_ops(cp, dx, -dy, size, false))) continue;
        // Starts inside out, so the first point sets all four sides.
        Box b{1e9f, 1e9f, -1e9f, -1e9f};
        for (std::size_t k = i; k < i + probe.size(); ++k) {
            const auto& operands = ops[k].operands;
            // Operands are x, y pairs, and operators without operands add nothing. Control points
            // of curves count too, so the box can be slightly larger than the ink but does not cut
            // into it.
            for (std::size_t j = 0; j + 1 < operands.size(); j += 2) {
                const float x = std::get<float>(operands[j].value), y = pdf::page_height - std::get<float>(operands[j + 1].value);
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
            }
        }
        out.push_back(b);
    }
    return out;
}

// Occurrences of a glyph wherever it stands.
inline std::size_t glyph_count_anywhere(std::span<const ContentOp> ops, char32_t cp, float size) {
    return glyph_boxes(ops, cp, size).size();
}

// A drawn text: position, size and glyph codes.
struct TextRun {
    float x = 0, y = 0, size = 0;
    std::string codes;
};

// Relies on the order in which the canvas writes text: BT, Tf, Tm, Tj, ET. The size is the second
// operand of Tf, and the position is the last two of the Tm matrix.
inline std::vector<TextRun> texts(std::span<const ContentOp> ops) {
    std::vector<TextRun> out;
    for (std::size_t i = 0; i + 3 < ops.size(); ++i) {
        if (ops[i].op != "BT") continue;
        TextRun t;
        t.size = std::get<float>(ops[i + 1].operands[1].value);
        t.x = std::get<float>(ops[i + 2].operands[4].value);
        t.y = pdf::page_height - std::get<float>(ops[i + 2].operands[5].value);
        // These are the font's two-byte glyph codes, not characters, so they cannot be compared
        // with the source text directly.
        t.codes = std::get<pdf::PdfString>(ops[i + 3].operands[0].value).bytes;
        out.push_back(t);
    }
    return out;
}

// Stroked lines as (x1, y1, x2, y2) in layout coordinates, for one width.
struct Line {
    float x1, y1, x2, y2;
};
inline std::vector<Line> lines_of_width(std::span<const ContentOp> ops, float width) {
    // Widths are compared exactly: they are constants, not computed.
    std::vector<Line> out;
    for (std::size_t i = 0; i + 3 < ops.size(); ++i) {
        // The canvas strokes each line as its own path, so these four operators in a row are one
        // line; a curve has c in place of l and is passed over.
        if (ops[i].op != "w" || ops[i + 1].op != "m" || ops[i + 2].op != "l" || ops[i + 3].op != "S") continue;
        if (std::get<float>(ops[i].operands[0].value) != width) continue;
        // Reads operand j of the operation k places after the width. The ends keep their drawn
        // order, so callers that need top and bottom must sort them.
        const auto f = [&](std::size_t k, std::size_t j) { return std::get<float>(ops[i + k].operands[j].value); };
        out.push_back({f(1, 0), pdf::page_height - f(1, 1), f(2, 0), pdf::page_height - f(2, 1)});
    }
    return out;
}

inline std::size_t count_op(std::span<const ContentOp> ops, std::string_view op) {
    return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [&](const ContentOp& o) { return o.op == op; }));
}

}  // namespace velmora::engrave::test
