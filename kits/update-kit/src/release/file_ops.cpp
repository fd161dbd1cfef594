#include "release/file_ops.hpp"

#include "velmora/update/prefs.hpp"

namespace velmora::update::files {

std::expected<void, std::string> write_all(const FileCalls& calls, int fd, std::string_view bytes) {
    if (auto written = base::write_all(fd, bytes, calls); !written) return std::unexpected(system_text(written.error()));
    return {};
}

std::expected<void, ReplaceFailure> replace_with_temp(int fd, const std::filesystem::path& temp,
                                                      const std::filesystem::path& target, std::string_view bytes,
                                                      const FileCalls& calls) {
    auto replaced = base::write_atomically(fd, temp, target, bytes, {.calls = &calls});
    if (replaced) return {};
    const base::ReplaceError e = replaced.error();
    std::string text = system_text(e.error);
    if (e.step == base::ReplaceStep::Rename) text = std::string(persist_failed_prefix) + text;
    return std::unexpected(ReplaceFailure{e.step, e.error, std::move(text)});
}

std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp(const std::filesystem::path& folder,
                                                                             mode_t mode) {
    auto created = base::create_exclusive(folder, ".tmp", "", mode);
    if (!created) return std::unexpected(system_text(created.error()));
    return std::pair{created->first.release(), std::move(created->second)};
}

}  // namespace velmora::update::files
