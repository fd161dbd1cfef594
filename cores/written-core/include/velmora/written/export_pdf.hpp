#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velmora/project/project.hpp"

namespace velmora::written {

// The engraved PDF score of a project, with the chord symbols above the systems when asked
// for; the error text otherwise.
std::expected<std::vector<std::uint8_t>, std::string> export_pdf(const project::Project& project,
                                                                 bool show_chord_symbols);

}  // namespace velmora::written
