#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "velmora/engine/edit_command.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/project/project.hpp"

namespace velmora::engine {

// A copy of the project for an edit, with room for the note an AddNote appends so that the
// copy never holds twice the memory it needs.
project::Project copy_for_edit(const project::Project& current, const EditCommand& command);

// The command's effect on the copy, before normalising and validation: the note to select, or
// the message of a command that fails by itself (a chord label the parser rejects).
std::expected<std::optional<std::uint64_t>, engine::EngineError> apply_command(project::Project& copy, EditCommand command);

}  // namespace velmora::engine
