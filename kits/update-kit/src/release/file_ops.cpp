#include "release/file_ops.hpp"

#include "velmora/update/prefs.hpp"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>

namespace velmora::update::files {
namespace {

std::string random_name_part() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;  // the name stays valid; O_EXCL guards a clash
    }
    std::string s(6, 'a');
    for (std::size_t i = 0; i < 6; ++i) s[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    return s;
}

}  // namespace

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
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = folder / (".tmp" + random_name_part());
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) return std::pair{fd, std::move(candidate)};
        if (errno != EEXIST) return std::unexpected(system_text(errno));
    }
    return std::unexpected(system_text(EEXIST));
}

}  // namespace velmora::update::files
