#include "velmora/app/state/commands.hpp"

namespace velmora::app {

std::uint8_t command_tag(const WorkspaceCommand& command) {
    if (const auto* edit = std::get_if<cmd::Edit>(&command)) return static_cast<std::uint8_t>(edit->command.index());
    // Variant 1 is tag 11; from SelectNotes on the numbers skip the unassigned 22.
    const std::size_t index = command.index();
    const std::size_t tag = index + 10;
    return static_cast<std::uint8_t>(tag >= 22 ? tag + 1 : tag);
}

bool is_transport_command(const WorkspaceCommand& command) {
    const std::uint8_t tag = command_tag(command);
    return tag == 25 || (tag >= 26 && tag <= 37 && tag != 27) || (tag >= 40 && tag <= 43);
}

}  // namespace velmora::app
