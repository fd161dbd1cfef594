/*
 * Creates temporaries, fills them, swaps them in for a target and clears out old ones. The first
 * three jobs go through the base library, whose error numbers become text here. create_temp and
 * remove_stale_temps share one name prefix, so the clean-up recognises what was created, and
 * process_start can supply its cutoff time.
 */
#include "release/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <fstream>
#include <sstream>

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
    // Only the rename's message gets the prefix; the other steps keep the system's text alone.
    if (e.step == base::ReplaceStep::Rename) text = std::string(persist_failed_prefix) + text;
    return std::unexpected(ReplaceFailure{e.step, e.error, std::move(text)});
}

std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp(const std::filesystem::path& folder,
                                                                             mode_t mode) {
    auto created = base::create_exclusive(folder, temp_prefix, "", mode);
    if (!created) return std::unexpected(system_text(created.error()));
    // Ownership leaves the wrapper here: the caller has to close the number and delete the file.
    return std::pair{created->first.release(), std::move(created->second)};
}

std::optional<std::chrono::system_clock::time_point> process_start() {
    // Field 22 of the process's status line: its start in clock ticks after boot.
    std::ifstream stat_file("/proc/self/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return std::nullopt;
    // The program's name stands in brackets and may itself contain spaces or ')', so fields are
    // counted from the last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    // The first word after the bracket is field 3. A line that ends early leaves start_ticks at 0,
    // which is refused below.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
    timespec boot{}, wall{};
    if (start_ticks == 0 || ticks_per_s <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &wall) != 0) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const auto since_boot = seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec);
    const auto started_after_boot = duration_cast<nanoseconds>(duration<double>(static_cast<double>(start_ticks) /
                                                                                static_cast<double>(ticks_per_s)));
    const auto now = system_clock::time_point(duration_cast<system_clock::duration>(seconds(wall.tv_sec) +
                                                                                    nanoseconds(wall.tv_nsec)));
    // For example, 50000 ticks at 100 per second put the start 500 s after boot; with 2000 s since
    // boot, the process began 1500 s before now.
    return now - duration_cast<system_clock::duration>(since_boot - started_after_boot);
}

std::size_t remove_stale_temps(const std::filesystem::path& folder, std::string_view lock_name,
                               std::chrono::system_clock::time_point before) {
    // Opened without O_CREAT, so a clean-up does not leave a lock file in a folder that had none.
    const Fd lock(::open((folder / lock_name).c_str(), O_RDWR | O_CLOEXEC));
    // Without its lock file the folder never held a download or a change.
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const uid_t me = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!base::is_temporary_name(entry->d_name, temp_prefix, "")) continue;
        const std::filesystem::path path = folder / entry->d_name;
        struct stat st {};
        // lstat looks at a link itself, so a symbolic link with a fitting name is skipped and not
        // followed.
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me || !S_ISREG(st.st_mode)) continue;
        using namespace std::chrono;
        const auto written = system_clock::time_point(
            duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
        // A file written at or after the cutoff stays, as it may belong to this run. One that
        // cannot be deleted is not counted.
        if (written < before && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace velmora::update::files
