/*
 * Builds the written score, then hands it to the page layout, whose result, bytes or an error
 * string, is returned unchanged.
 */
#include "velmora/written/export_pdf.hpp"

#include "velmora/engrave/score_layout.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::written {

std::expected<std::vector<std::uint8_t>, std::string> export_pdf(const project::Project& project,
                                                                 bool show_chord_symbols) {
    const score::WrittenScore written = build_score(project);
    std::vector<score::ChordPlacement> chords;
    // Chord positions come from the finished score; otherwise the list stays empty.
    if (show_chord_symbols) chords = chord_placements(project, written);
    return engrave::layout_score_pages(written, chords);
}

}  // namespace velmora::written
