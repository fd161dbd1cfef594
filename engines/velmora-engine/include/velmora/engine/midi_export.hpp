#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velmora/engine/engine_error.hpp"
#include "velmora/project/project.hpp"

namespace velmora::midi {

// The project as a Standard MIDI File: the written score's two staff tracks ("Upper staff" on
// channel 0, "Lower staff" on channel 1) with the General MIDI `program`.
std::expected<std::vector<std::uint8_t>, engine::EngineError> export_with_program(const project::Project& project,
                                                                          std::uint8_t program);

}  // namespace velmora::midi
