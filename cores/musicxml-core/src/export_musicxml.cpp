/*
 * Builds the written score, sets the program on its first part if it has one, then derives the
 * harmonies from that same score and passes both to the writer with the show flag inverted.
 */
#include "velmora/musicxml/export_musicxml.hpp"

#include "velmora/musicxml/write_score.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::written {

std::string export_musicxml(const project::Project& project, std::uint8_t program, bool show_chord_symbols) {
    score::WrittenScore written = build_score(project);
    if (!written.score.parts.empty()) written.score.parts.front().midi_program = program;
    const auto harmonies = harmony_items(project, written);
    return musicxml::write_score(written.score, harmonies, !show_chord_symbols);
}

}  // namespace velmora::written
