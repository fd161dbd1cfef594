#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Writes `bytes` to a temporary sibling, fsyncs it, renames it over `path` and fsyncs the
// folder, so a crash at any point leaves either the old or the new file. `before_rename`
// runs between the fsync and the rename (tests stop the process there).
std::expected<void, StorageError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                          const std::function<void()>& before_rename = {});

// Key-value texts kept in memory only (the headless shell's storage and a stand-in in tests).
class MemoryStorage : public gui::Storage {
public:
    std::optional<std::string> get_string(std::string_view key) const override;
    void set_string(std::string_view key, std::string_view value) override;
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// Key-value texts in one JSON object on disk, in first-written order. A missing or
// unparsable file, or values that are not texts, read as no values; nothing is reported.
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
    bool dirty() const { return dirty_; }

private:
    struct Values;
    bool read(const std::filesystem::path& from);
    std::filesystem::path path_;
    std::unique_ptr<Values> values_;
    bool dirty_ = false;
};

}  // namespace velmora::window
