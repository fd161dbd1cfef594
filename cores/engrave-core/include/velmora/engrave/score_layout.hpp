#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pdf/page_canvas.hpp"
#include "velmora/score/written_score.hpp"

// The engraved A4 score: pages of grand-staff systems, at most five measures each, drawn onto
// the PDF page canvas. Positions are points from the top-left page corner, y downwards.
namespace velmora::engrave {

inline constexpr float staff_left = 38.0f;
inline constexpr float text_width = 519.28f;
inline constexpr float staff_right = staff_left + text_width;  // 557.28
inline constexpr float lowest_system_bottom = 799.89f;
inline constexpr float staff_space = 6.0f;

inline constexpr const char* not_two_staves_message = "A two-staff score is required for PDF export.";

// Where one measure of a system stands on the page.
struct MeasurePlacement {
    float upper_top = 0.0f;  // y of the upper staff's top line
    float lower_top = 0.0f;  // y of the lower staff's top line
    float start_x = 0.0f;
    float prefix_width = 0.0f;  // room taken by clef, key and time signature
    float end_x = 0.0f;
    float system_top = 0.0f;
    float staff_space = engrave::staff_space;
};

// The engraved pages before they are written: the full title, the shared text font (null when
// none could be prepared) and each page's operations.
struct EngravedPages {
    std::string title;
    std::shared_ptr<const pdf::PreparedFont> text_font;
    std::vector<std::vector<pdf::ContentOp>> pages;
};

std::expected<EngravedPages, std::string> engrave_pages(const score::WrittenScore& written,
                                                        std::span<const score::ChordPlacement> chords);

// The engraved PDF of the first part of a two-staff score, with the chord labels placed above
// the systems (sorted by measure, then offset), or the error text.
std::expected<std::vector<std::uint8_t>, std::string> layout_score_pages(const score::WrittenScore& written,
                                                                         std::span<const score::ChordPlacement> chords);

// Title (page 1 large, later pages small) and page number; returns the y where the page's
// first system starts.
float draw_page_header(pdf::PageCanvas& canvas, std::string_view title, std::uint32_t page_number);

// The measure's width before stretching: 78, 8 more per distinct onset beyond four, 42 more
// for the first measure of a system; at most the text width.
float natural_measure_width(const score::ScoreMeasure& measure, bool first_in_system);

// The least distance from an onset of a measure to the next one (or to the end of the music
// width) at which its ink on each staff (heads, dots, an unbeamed flag, a rest) stays clear of
// the next onset's (a head, an accidental, a rest) on that staff.
struct OnsetRoom {
    std::uint32_t start = 0;  // ticks from the measure start
    float room = 0.0f;        // points
    friend bool operator==(const OnsetRoom&, const OnsetRoom&) = default;
};
// Every distinct onset of the measure (notes and rests of both staves) in time order.
std::vector<OnsetRoom> onset_rooms(const score::ScoreMeasure& measure);

// The least music width (from the first onset's x to 10 pt before the barline) a measure
// takes: the sum of its onsets' rooms.
float least_music_width(const score::ScoreMeasure& measure);

// The x of each time of a measure: in proportion to time, except that a stretch between onsets
// that would be narrower than its onset's room gets that room, and the others share what is
// left in proportion to time.
class MusicSpacing {
public:
    MusicSpacing(const score::ScoreMeasure& measure, float first_x, float width);
    float x_of(std::uint64_t ticks) const;

private:
    std::vector<std::uint32_t> times_;  // the onsets, then the measure's end
    std::vector<float> xs_;             // their x
    float first_ = 0.0f, per_tick_ = 0.0f;
};

// Notes, rests, accidentals, ledger lines, ties, stems, flags, tuplet numbers, measure number,
// chord symbols and tempo mark of one measure.
void layout_staff_music(pdf::PageCanvas& canvas, const score::ScoreMeasure& measure,
                        std::span<const score::ChordPlacement> chords, const MeasurePlacement& placement);

struct NoteValueName {
    std::string_view type;
    std::uint8_t dots = 0;
    friend bool operator==(const NoteValueName&, const NoteValueName&) = default;
};

// The written value of an item: the measure's recorded or fitted value, a tuplet value, or a
// plain quarter.
NoteValueName note_value_of(const score::ScoreMeasure& measure, std::uint64_t item, std::uint32_t duration);

void draw_dots(pdf::PageCanvas& canvas, float x, float y, float space, std::uint8_t count);
// A tie bowing 4 points below the line from (x1, y) to (x2, y); nothing when shorter than 1.
void draw_tie(pdf::PageCanvas& canvas, float x1, float x2, float y);

// The measure length in ticks the music is spread over: a partial measure's content, else the
// time signature's length; at least 1.
std::uint32_t measure_ticks(const score::ScoreMeasure& measure);

}  // namespace velmora::engrave
