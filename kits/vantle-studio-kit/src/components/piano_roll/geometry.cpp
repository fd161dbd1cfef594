/*
 * Maps between the roll's time and pitch space and the pixels of a band, in both directions. Notes
 * become rectangles or, when very narrow, whole pixel columns, and a rectangle becomes a window of
 * times and pitches. The marquee test builds on the same note shapes, so it selects what those
 * shapes cover. The tick lattice is set up once by make and then drained by next, while the
 * vertical scroll is worked out from the present viewport and the one stored before.
 */
#include "velmora/piano_roll/geometry.hpp"

#include "roll_math.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/piano_roll/hit_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::piano_roll {

using detail::clamp_fail;
using kit::saturating_cast;

double RollGeometry::time_at(float x) const noexcept {
    const float w = content.width();
    return view_start + span * static_cast<double>(clamp_fail((x - content.min.x) / w, 0.0f, 1.0f));
}

// The columns are half open, [first, end), counted from snap.time, and even an empty note gets
// one. A note from 10.2 to 10.4 px gives floor 10 and ceiling 11, so just column 10. Only a start
// saturated at the top of the integer range gives an empty pair, because adding one would
// overflow.
PixelColumns pixel_columns(const PixelSnap& snap, double start, double end) noexcept {
    const auto c0 = saturating_cast<std::int64_t>(std::floor((start - snap.time) * snap.pixels_per_second));
    const double up = std::ceil((end - snap.time) * snap.pixels_per_second);
    // A NaN ceiling gives c0 + 1; so does any ceiling at or below c0.
    std::int64_t c1 = c0 == std::numeric_limits<std::int64_t>::max() ? c0 : c0 + 1;
    if (up == up) {
        c1 = std::max(c1, saturating_cast<std::int64_t>(up));
    }
    return PixelColumns{c0, c1};
}

bool is_thin(const PixelSnap& snap, double start, double end) noexcept {
    return (end - start) * snap.pixels_per_second < 3.0;
}

// Pitch g.lowest sits on the bottom row, so with lowest 0 and 16 px rows the top of pitch 60 is 61
// × 16 = 976 px above the content bottom. The width is at least 3 px, and the 1 px inset leaves a
// gap between rows. Nothing is clipped to the content here.
Rect note_rect(const RollGeometry& g, std::uint8_t pitch, double start, double end) noexcept {
    const double w = g.content.width();
    const auto left = static_cast<float>(g.content.min.x + w * (start - g.view_start) / g.span);
    const auto right_raw = static_cast<float>(g.content.min.x + w * (end - g.view_start) / g.span);
    const float right = right_raw > left + 3.0f ? right_raw : left + 3.0f;
    const float row_top =
        g.content.max.y - static_cast<float>(static_cast<int>(pitch) + 1 - static_cast<int>(g.lowest)) * g.row_height;
    return Rect{{left, row_top + 1.0f}, {right, row_top + std::max(g.row_height - 1.0f, 2.0f)}};
}

std::pair<std::uint8_t, std::uint8_t> pitch_range_in_rect(const RollGeometry& g, const Rect& rect) noexcept {
    const float bottom = g.content.max.y;
    const float lower_y = std::min(bottom, rect.max.y);
    const float upper_y = std::max(g.content.min.y, rect.min.y);
    // Rows count upwards from the content bottom. A y exactly on a boundary belongs to the row
    // above it: 32 px up with 16 px rows is row 2.
    const std::int64_t lower_row = saturating_cast<std::int64_t>(std::floor((bottom - lower_y) / g.row_height));
    const std::int64_t upper_row = saturating_cast<std::int64_t>(std::floor((bottom - upper_y) / g.row_height));
    const auto pitch_of = [&](std::int64_t row) {
        // The row is capped before g.lowest is added, since a saturated row would overflow the
        // sum.
        const std::int64_t p = row > 127 ? 127 : row + g.lowest;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(p, 0, 127));
    };
    const std::uint8_t lower = std::max(pitch_of(lower_row), g.lowest);
    const std::uint8_t upper = std::min(pitch_of(upper_row), g.highest);
    return {lower, upper};
}

// The margins are 4.5 px in time and 1.5 px in height. note_rect stretches short notes to 3 px, so
// a note that ends just left of the rect can still be drawn inside it and must be found. With 10 s
// over 1000 px, s is 0.01 and each side grows by 0.045 s.
RollWindow window_for_rect(const RollGeometry& g, const Rect& rect) noexcept {
    const double s = g.span / static_cast<double>(g.content.width());
    const double left = static_cast<double>(rect.min.x - g.content.min.x);
    const double right = static_cast<double>(rect.max.x - g.content.min.x);
    const Rect widened{rect.min.x - 1.5f, rect.min.y - 1.5f, rect.max.x + 1.5f, rect.max.y + 1.5f};
    const auto [lowest, highest] = pitch_range_in_rect(g, widened);
    return RollWindow{g.view_start + left * s - 4.5 * s, g.view_start + right * s + 4.5 * s, lowest, highest};
}

bool marquee_hits_note(const RollNoteView& note, const RollGeometry& g, const std::optional<PixelSnap>& snap,
                       const Rect& marquee) noexcept {
    const Rect r = note_rect(g, note.pitch, note.start, note.end);
    // A thin note is tested by its pixel columns, not by its 3 px rectangle. Columns are device
    // pixels, so dividing by pixels_per_logical brings them back to the marquee's units. The right
    // column edge is exclusive, unlike the edges of the ordinary test below.
    if (snap && is_thin(*snap, note.start, note.end)) {
        const PixelColumns c = pixel_columns(*snap, note.start, note.end);
        const double ppp = snap->pixels_per_logical;
        const double left = g.content.min.x;
        return c.end > c.first && static_cast<double>(marquee.max.x) >= left + static_cast<double>(c.first) / ppp &&
               left + static_cast<double>(c.end) / ppp > static_cast<double>(marquee.min.x) &&
               marquee.max.y >= r.min.y && r.max.y >= marquee.min.y;
    }
    return r.max.x >= marquee.min.x && marquee.max.x >= r.min.x && r.max.y >= marquee.min.y &&
           marquee.max.y >= r.min.y;
}

namespace {

constexpr double triplet_step(Snap snap) noexcept {
    switch (snap) {
    case Snap::QuarterTriplet: return 2.0 / 3.0;
    case Snap::EighthTriplet: return 1.0 / 3.0;
    case Snap::SixteenthTriplet: return 1.0 / 6.0;
    default: return 0.0;
    }
}

// Rounds up to 1, 2, 5 or 10 times a power of ten. For 0.03 the power is 0.01 and the mantissa 3,
// which gives 0.05. The logarithm needs f above zero.
double nice_step(double f) noexcept {
    const double e = std::pow(10.0, std::floor(std::log10(f)));
    const double m = f / e;
    return e * (m <= 1.0 ? 1.0 : m <= 2.0 ? 2.0 : m <= 5.0 ? 5.0 : 10.0);
}

double time_step(double f) noexcept {
    if (f < 1.0) {
        return nice_step(f);
    }
    constexpr double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (const double s : steps) {
        if (s >= f) {
            return s;
        }
    }
    // Beyond the table the step is a round number of hours: 5000 s is about 1.39 h, which becomes
    // 2 h or 7200 s.
    return 3600.0 * nice_step(f / 3600.0);
}

}  // namespace

TickLattice TickLattice::make(bool beats, const RollGeometry& g, double tempo_bpm, Snap snap) noexcept {
    TickLattice t;
    const double width = g.content.width();
    if (beats) {
        const double beat = 60.0 / clamp_fail(tempo_bpm, 20.0, 300.0);
        // f is the least number of beats per tick that keeps ticks 58 px apart. At 120 BPM, 8 s is
        // 16 beats; over 464 px that makes f = 2, so a tick falls every 2 beats, or 1 s.
        const double f = g.span / beat * 58.0 / std::max(width, 1.0);
        const double triplet = triplet_step(snap);
        double multiplier = 0.0;
        if (triplet > 0.0 && f < 1.0) {
            multiplier = 1.0;
            // Takes the first candidate that is neither finer than the snap nor too dense. With
            // sixteenth triplets and f = 0.2, 1/6 is too dense and 1/3 is chosen. The test against
            // triplet keeps quarter triplets (2/3) from falling to 1/3.
            for (const double m : {triplet, 1.0 / 3.0, 1.0}) {
                if (m >= triplet && m >= f) {
                    multiplier = m;
                    break;
                }
            }
        } else {
            // Rounds f up to a power of two, no finer than 1/32 beat.
            multiplier = std::exp2(std::max(std::ceil(std::log2(f)), -5.0));
        }
        t.step = beat * multiplier;
        t.origin = g.beat_origin;
    } else {
        const double f = g.span / std::max(width / 74.0, 1.0);
        t.step = time_step(f);
        t.origin = 0.0;
    }
    // The 1e-9 slack keeps a tick that lies on a view edge when rounding puts it slightly outside:
    // 3.0000000001 still rounds up to 3, not 4.
    t.first = saturating_cast<std::int64_t>(std::ceil((g.view_start - t.origin) / t.step - 1e-9));
    t.last = saturating_cast<std::int64_t>(std::floor((g.view_start + g.span - t.origin) / t.step + 1e-9));
    t.done = !(t.step > 0.0);
    return t;
}

// Each time is computed from its index, so rounding errors do not add up. Indices below zero are
// skipped, so no tick comes before the origin. The index is not advanced past last, which avoids
// overflow at the integer limit.
std::optional<double> TickLattice::next() noexcept {
    if (first < 0) {
        first = 0;
    }
    if (done || first > last) {
        done = true;
        return std::nullopt;
    }
    const double time = origin + static_cast<double>(first) * step;
    if (first == last) {
        done = true;
    } else {
        ++first;
    }
    return time;
}

std::optional<float> PitchViewport::scroll_for(const PitchViewport& now, const std::optional<PitchViewport>& stored,
                                               bool initialised, const RollNotes& notes,
                                               std::optional<float> centre_pitch) {
    const bool never = !stored || stored->has_notes == never_stored;
    double rows_to_centre = 0.0;
    if (centre_pitch) {
        rows_to_centre = 127.5 - static_cast<double>(*centre_pitch);
    } else if (!initialised || never) {
        // Only a viewport not yet placed for this document centres on the notes: notes that
        // appear in a placed one (the first note drawn in an empty score) leave the rows
        // under the pointer where they are.
        constexpr double inf = std::numeric_limits<double>::infinity();
        // The span starts inverted at {255, 0}, so without notes lo stays above hi and pitch 60 is
        // used.
        const auto [lo, hi] = pitch_span(notes, RollWindow{-inf, inf, 0, 255}, {255, 0});
        const double c = lo <= hi ? (static_cast<double>(lo) + static_cast<double>(hi)) / 2.0 : 60.0;
        rows_to_centre = 127.5 - c;
    } else if (stored->height == now.height && stored->row_height == now.row_height) {
        return std::nullopt;
    } else {
        // Keeps the row at the middle of the old viewport in the middle of the new one. Here
        // stored is set, because a missing one was handled above.
        rows_to_centre = (static_cast<double>(stored->height) * 0.5 + static_cast<double>(stored->scroll)) /
                         static_cast<double>(stored->row_height);
    }
    const double rh = now.row_height;
    const double h = now.height;
    // The outer maximum gives 0 when all 128 rows fit in the height.
    return static_cast<float>(std::min(std::max(128.0 * rh - h, 0.0), std::max(0.0, rows_to_centre * rh - h * 0.5)));
}

}  // namespace velmora::piano_roll
