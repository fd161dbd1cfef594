#pragma once

#include <cstdint>
#include <string>

#include "velmora/project/project.hpp"

namespace velmora::written {

// The MusicXML text of a project: its written score with the first part's 0-based MIDI
// `program`, and one harmony per readable chord symbol, printed when `show_chord_symbols`.
std::string export_musicxml(const project::Project& project, std::uint8_t program, bool show_chord_symbols);

}  // namespace velmora::written
