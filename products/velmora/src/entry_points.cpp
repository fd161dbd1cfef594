#include "velmora/app/command_line.hpp"
#include "velmora/engine/acceptance_smoke.hpp"

namespace velmora::app {

EntryPoints program_entry_points() {
    EntryPoints entry;
    entry.acceptance_smoke = [](const std::filesystem::path& output_dir) {
        return smoke::run_acceptance_smoke(output_dir);
    };
    entry.run_app = [](std::optional<std::filesystem::path>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("the application window is not built yet"));
    };
    return entry;
}

}  // namespace velmora::app
