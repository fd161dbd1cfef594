/*
 * Keeps string settings in memory or in a JSON file that is replaced as a whole. FileStorage reads
 * the file once when constructed, answers from the parsed object, and writes it back when flush is
 * called after a change. A file that cannot be read or parsed is moved aside before a new one is
 * written; if that fails, blocked_ stops flush from overwriting it. Writing goes through a
 * temporary file beside the target, named after the process id, which also lets a later save clear
 * away what dead processes left behind.
 */
#include "velmora/window/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "velmora/base/atomic_file.hpp"
#include "velmora/base/follow_links.hpp"
#include "velmora/base/move_aside.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/window/environment.hpp"

namespace velmora::window {

namespace {

using base::follow_links;
using base::system_error_text;
using base::UniqueFd;

// With exceptions off, a parse error gives a discarded value, which is not an object. Broken text,
// an empty file and valid JSON such as [1] therefore all end as nullopt.
std::optional<nlohmann::ordered_json> parse_object(std::string_view bytes) {
    auto parsed = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

enum class Found : std::uint8_t { Missing, Bytes, Unreadable };

// The file's bytes when it is a regular file (after links) of at most kMaxSettingsBytes. Never
// waits: a FIFO or a device is refused before it is read.
Found read_bounded(const std::filesystem::path& path, std::string& bytes) {
    // stat follows links, so a link that leads nowhere counts as Missing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::Missing : Found::Unreadable;
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSettingsBytes)) return Found::Unreadable;
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since stat.
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return errno == ENOENT ? Found::Missing : Found::Unreadable;
    // The path may have been replaced between the two looks.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Found::Unreadable;
    // One byte more than the limit: a file that grew after stat fills that byte and is refused
    // below, rather than being cut off and parsed.
    bytes.assign(kMaxSettingsBytes + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(in.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Found::Unreadable;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMaxSettingsBytes) return Found::Unreadable;
    bytes.resize(have);
    return Found::Bytes;
}

// Removes temporary files "<name>.tmp-<pid>" beside `target` whose writer no longer runs.
void remove_dead_temporaries(const std::filesystem::path& target) {
    // A bare file name has no parent path, so the current folder is searched.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string prefix = target.filename().string() + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix)) continue;
        const std::string_view digits = name.substr(prefix.size());
        int pid = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        // The whole suffix must be a positive number: .tmp-123 gives 123, while .tmp-12x is left
        // alone. Zero and negative values would make kill address process groups.
        if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) continue;
        // Signal 0 sends nothing and just asks whether the process exists. Only ESRCH proves it
        // gone; EPERM means it runs under another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::filesystem::path file = folder / name;
        // lstat does not follow links, so a link with a matching name is kept, as are files of
        // other users.
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me) ::unlink(file.c_str());
    }
    ::closedir(dir);
}

}  // namespace

// Gives the string members in the order of the text and leaves out numbers, nested objects and
// other values. Nullopt means the bytes hold no JSON object.
std::optional<std::vector<std::pair<std::string, std::string>>> settings_texts(std::string_view bytes) {
    std::optional<nlohmann::ordered_json> object = parse_object(bytes);
    if (!object) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto& [key, value] : object->items()) {
        if (value.is_string()) texts.emplace_back(key, value.get<std::string>());
    }
    return texts;
}

std::string message(const StorageError& e) { return "settings file " + e.path.string() + ": " + e.detail; }

std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view file_name) {
    return default_storage_path(getenv, "velmora", file_name);
}

std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view folder,
    std::string_view file_name) {
    std::filesystem::path base;
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config in the home folder. With
    // /cfg, the folder velmora and the file a.json, the result is /cfg/velmora/a.json.
    if (auto xdg = getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (const auto home = home_folder(getenv)) {
        base = *home / ".config";
    } else {
        return std::nullopt;
    }
    return base / folder / file_name;
}

std::expected<void, StorageError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                          const base::FileCalls& calls) {
    // Renaming onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    const auto followed = follow_links(path);
    if (!followed) return std::unexpected(StorageError{path, "cannot follow the link: " + system_error_text(followed.error())});
    const std::filesystem::path& target = *followed;
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return std::unexpected(StorageError{target, "not a regular file"});
    }
    remove_dead_temporaries(target);
    // The temporary sits in the target's folder because a rename cannot cross file systems. The
    // suffix must keep the form remove_dead_temporaries looks for.
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return std::unexpected(StorageError{temp, "cannot create: " + system_error_text(errno)});
    const auto replaced = base::write_atomically(out, temp, target, bytes, {.calls = &calls});
    if (replaced) return {};
    const std::string why = system_error_text(replaced.error().error);
    switch (replaced.error().step) {
        case base::ReplaceStep::Write:
        case base::ReplaceStep::Close: return std::unexpected(StorageError{temp, "cannot write: " + why});
        case base::ReplaceStep::Mode:
        case base::ReplaceStep::Sync: return std::unexpected(StorageError{temp, "cannot sync: " + why});
        case base::ReplaceStep::Rename: return std::unexpected(StorageError{target, "cannot replace: " + why});
        // A failure to open or sync the folder still counts as success, so flush then clears
        // dirty_.
        case base::ReplaceStep::OpenFolder:
        case base::ReplaceStep::SyncFolder: break;
    }
    return {};
}

std::optional<std::string> MemoryStorage::get_string(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryStorage::set_string(std::string_view key, std::string_view value) {
    values_.insert_or_assign(std::string(key), std::string(value));
}

// The whole object, in the file's key order. Members that are not strings stay in it and are
// written back, though get_string does not return them.
struct FileStorage::Values {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
};

FileStorage::FileStorage(std::filesystem::path path) : path_(std::move(path)), values_(std::make_unique<Values>()) {
    if (read(path_) == ReadResult::Unreadable) put_aside_unreadable();
}

FileStorage::FileStorage(std::filesystem::path path, const std::filesystem::path& earlier)
    : path_(std::move(path)), values_(std::make_unique<Values>()) {
    // Only a missing file gives way to the earlier one. An unreadable earlier file is never
    // written, so it stays where it is.
    const ReadResult found = read(path_);
    if (found == ReadResult::Unreadable) put_aside_unreadable();
    if (found != ReadResult::Missing) return;
    // Marked dirty so that the next flush writes the carried-over settings to path_ even if
    // nothing else changes.
    if (read(earlier) == ReadResult::Read && !values_->object.empty()) dirty_ = true;
}

// Replaces the values only on success; after another result they are as before.
FileStorage::ReadResult FileStorage::read(const std::filesystem::path& from) {
    std::string bytes;
    switch (read_bounded(from, bytes)) {
        case Found::Missing: return ReadResult::Missing;
        case Found::Unreadable: return ReadResult::Unreadable;
        case Found::Bytes: break;
    }
    std::optional<nlohmann::ordered_json> object = parse_object(bytes);
    if (!object) return ReadResult::Unreadable;
    values_->object = std::move(*object);
    return ReadResult::Read;
}

void FileStorage::put_aside_unreadable() {
    values_->object = nlohmann::ordered_json::object();
    // A link to a regular file keeps the link: the file it leads to goes aside, and the next
    // flush writes a new one there. A link to anything else, or a loop, goes aside itself.
    std::filesystem::path moved = path_;
    if (auto followed = follow_links(path_)) {
        struct stat st {};
        if (::stat(followed->c_str(), &st) == 0 && S_ISREG(st.st_mode)) moved = *followed;
    }
    // The time in seconds is passed along for the new name. If the move fails, blocked_ makes
    // later saves fail and the unreadable file keeps its contents.
    auto aside = base::move_aside(moved, static_cast<std::uint64_t>(std::time(nullptr)));
    if (aside) {
        set_aside_ = std::move(*aside);
        return;
    }
    blocked_ = "cannot move the unreadable file aside: " + system_error_text(aside.error());
}

// Defined here because Values is incomplete in the header. Nothing is saved on destruction:
// changes since the last successful flush are lost.
FileStorage::~FileStorage() = default;

std::optional<std::string> FileStorage::get_string(std::string_view key) const {
    auto it = values_->object.find(key);
    if (it == values_->object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void FileStorage::set_string(std::string_view key, std::string_view value) {
    // A new key starts as null, which is not a string, so even an empty value is stored and marks
    // the object dirty. Setting an equal string again does not.
    auto& slot = values_->object[std::string(key)];
    if (slot.is_string() && slot.get_ref<const std::string&>() == value) return;
    slot = std::string(value);
    dirty_ = true;
}

// With nothing to save it succeeds even when blocked. After a failure dirty_ stays set, so the
// next call tries again.
std::expected<void, StorageError> FileStorage::flush() {
    if (!dirty_) return {};
    if (blocked_) return std::unexpected(StorageError{path_, *blocked_});
    std::error_code ec;
    if (path_.has_parent_path()) {
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) return std::unexpected(StorageError{path_.parent_path(), "cannot create folder: " + ec.message()});
    }
    // Invalid UTF-8 in a value is replaced rather than failing the whole save.
    std::string text = values_->object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '\n';
    auto written = replace_file_atomically(path_, text);
    if (written) dirty_ = false;
    return written;
}

bool FileStorage::writable() const {
    if (blocked_) return false;
    // The folder may not exist yet, so the nearest existing ancestor is tested, the one in which
    // flush would start creating folders. Creating an entry there takes both write and search
    // permission.
    std::filesystem::path at = folder();
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
    return std::filesystem::is_directory(at, ec) && ::access(at.c_str(), W_OK | X_OK) == 0;
}

}  // namespace velmora::window
