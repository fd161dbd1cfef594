#include "velmora/app/command_line.hpp"

namespace velmora::app {

EntryPoints program_entry_points() {
    EntryPoints entry;
    entry.acceptance_smoke = [](const std::filesystem::path&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("the acceptance run is not built yet"));
    };
    entry.run_app = [](std::optional<std::filesystem::path>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("the application window is not built yet"));
    };
    return entry;
}

}  // namespace velmora::app
