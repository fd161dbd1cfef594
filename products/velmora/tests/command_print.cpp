/*
 * Prints a command as the word "command" and its numeric tag.
 */
#include "command_print.hpp"

#include <ostream>

namespace velmora::app::cmd {

void PrintTo(const WorkspaceCommand& command, std::ostream* out) {
    *out << "command " << static_cast<int>(command_tag(command));
}

}  // namespace velmora::app::cmd
