#pragma once

#include <iosfwd>

#include "velmora/app/state/commands.hpp"

// Failure messages name a command by its stable tag; found by argument lookup, so a test that
// compares command lists does not instantiate the printer of every alternative.
namespace velmora::app::cmd {
void PrintTo(const WorkspaceCommand& command, std::ostream* out);
}  // namespace velmora::app::cmd
