/*
 * Gives tests temporary folders that vanish with their owner, a private TMPDIR, and a folder that
 * refuses new files. TempDir reads TMPDIR when constructed, so one made between SetUp and TearDown
 * of the fixture lands in the private folder. Cleanup ignores errors and never fails a test.
 */
#include "velmora/testing/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace velmora::testing {

void PrivateTmpdirTest::SetUp() {
    // Stays empty when TMPDIR was unset, so that TearDown can unset it again.
    if (const char* t = std::getenv("TMPDIR")) saved_ = t;
    std::filesystem::create_directory(tmpdir());
    ::setenv("TMPDIR", tmpdir().c_str(), 1);
}

void PrivateTmpdirTest::TearDown() {
    if (saved_) {
        ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-test-XXXXXX";
    // mkdtemp replaces the X letters in place, so `pattern` then holds the real name. On failure
    // path_ stays empty and the destructor does nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A folder is opened up before the iterator steps into it. Links are left out, since
        // changing permissions follows them to targets outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// The strerror text of creating a file in `dir`, or nothing when that succeeds.
std::optional<std::string> create_error(const std::filesystem::path& dir) {
    const std::string probe = (dir / ".velmora-write-probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL also makes a left-over probe file count as an error.
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace

std::optional<UnwritableFolder> make_unwritable(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec, ec);
    if (!ec) {
        // Mode bits do not stop root, so the folder counts as unwritable only when creating a file
        // really fails; /sys is the second choice.
        if (auto error = create_error(dir)) return UnwritableFolder{dir, std::move(*error)};
    }
    if (auto error = create_error("/sys")) return UnwritableFolder{"/sys", std::move(*error)};
    return std::nullopt;
}

std::filesystem::path source_dir() {
    const char* from_env = std::getenv("VELMORA_SOURCE_DIR");
    if (from_env != nullptr && *from_env != '\0') return from_env;
    return VELMORA_SOURCE_DIR_DEFAULT;
}

}  // namespace velmora::testing
