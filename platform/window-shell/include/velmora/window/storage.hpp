#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/atomic_file.hpp"
#include "velmora/gui/sinks.hpp"

namespace velmora::window {

struct StorageError {
    std::filesystem::path path;
    std::string detail;
};
std::string message(const StorageError& e);

// Where the per-user settings live: `$XDG_CONFIG_HOME/<folder>/<file_name>`, with
// `$HOME/.config` when XDG_CONFIG_HOME is unset or not absolute. None without either.
std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view folder,
    std::string_view file_name);
// The same under the folder "velmora".
std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view file_name);

// The largest settings file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// Writes `bytes` to a temporary sibling, fsyncs it, renames it over `path` and fsyncs the
// folder, so a crash at any point leaves either the old or the new file. A `path` that is a
// symbolic link keeps the link: the file it leads to is the one replaced. The folder's flush
// is not waited for: once the rename is done, the new file counts as written. `calls` are the
// system calls of the replacement (a test passes its own).
std::expected<void, StorageError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                          const base::FileCalls& calls = base::system_file_calls());

// The text values of a settings file's bytes in file order, or none when the bytes are not
// one JSON object (the reader then counts the file as unreadable). Members of other kinds are
// left out here; the storage keeps them as they were.
std::optional<std::vector<std::pair<std::string, std::string>>> settings_texts(std::string_view bytes);

// Key-value texts kept in memory only (the headless shell's storage and a stand-in in tests).
class MemoryStorage : public gui::Storage {
public:
    std::optional<std::string> get_string(std::string_view key) const override;
    void set_string(std::string_view key, std::string_view value) override;
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// Key-value texts in one JSON object on disk, in first-written order. Only a regular file (a
// symbolic link to one included) of at most kMaxSettingsBytes that holds one JSON object is
// read. Any other file at the path is unreadable: it is renamed aside once, to
// "<name>.unreadable-<UTC time>" beside it, before anything can be written over it, and the
// values start empty. Members that are not texts are kept and written back as they were.
class FileStorage : public gui::Storage {
public:
    explicit FileStorage(std::filesystem::path path);
    // While `path` does not exist, the values are read from `earlier` (a file the settings
    // lived in before); the first flush writes them to `path`, and `earlier` is left alone.
    FileStorage(std::filesystem::path path, const std::filesystem::path& earlier);
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    std::optional<std::string> get_string(std::string_view key) const override;
    void set_string(std::string_view key, std::string_view value) override;

    const std::filesystem::path& path() const { return path_; }
    // Writes the values when they changed since the last flush (creating the folder).
    std::expected<void, StorageError> flush();
    // Whether a flush can write now: the file's folder (or, while it does not exist, the
    // nearest folder above it, where the flush would create it) takes new entries, and no
    // unreadable file that could not be moved aside stands in the way.
    bool writable() const;
    // The folder the file is written in.
    std::filesystem::path folder() const { return path_.has_parent_path() ? path_.parent_path() : "."; }
    bool dirty() const { return dirty_; }
    // Where the unreadable file found at start was moved to; none when the file was read or
    // missing. The values then started empty.
    const std::optional<std::filesystem::path>& set_aside() const { return set_aside_; }

private:
    struct Values;
    enum class ReadResult : std::uint8_t { Missing, Read, Unreadable };
    ReadResult read(const std::filesystem::path& from);
    void put_aside_unreadable();
    std::filesystem::path path_;
    std::unique_ptr<Values> values_;
    std::optional<std::filesystem::path> set_aside_;
    // An unreadable file that could not be moved aside: no flush writes over it.
    std::optional<std::string> blocked_;
    bool dirty_ = false;
};

}  // namespace velmora::window
