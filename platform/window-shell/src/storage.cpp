#include "velmora/window/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velmora::window {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<void, StorageError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(StorageError{path, "cannot write: " + errno_text(errno)});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string message(const StorageError& e) { return "settings file " + e.path.string() + ": " + e.detail; }

std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view file_name) {
    return default_storage_path(getenv, "velmora", file_name);
}

std::optional<std::filesystem::path> default_storage_path(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view folder,
    std::string_view file_name) {
    std::filesystem::path base;
    if (auto xdg = getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = getenv("HOME"); home && !home->empty() && home->front() == '/') {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / folder / file_name;
}

std::expected<void, StorageError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                          const std::function<void()>& before_rename) {
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (out.fd < 0) return std::unexpected(StorageError{temp, "cannot create: " + errno_text(errno)});
        if (auto w = write_all(out.fd, bytes, temp); !w) {
            ::unlink(temp.c_str());
            return w;
        }
        if (::fsync(out.fd) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            return std::unexpected(StorageError{temp, "cannot sync: " + errno_text(err)});
        }
    }
    if (before_rename) before_rename();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(StorageError{path, "cannot replace: " + errno_text(err)});
    }
    // The rename is only durable once the folder's entry is on disk.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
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

struct FileStorage::Values {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
};

FileStorage::FileStorage(std::filesystem::path path) : path_(std::move(path)), values_(std::make_unique<Values>()) {
    read(path_);
}

FileStorage::FileStorage(std::filesystem::path path, const std::filesystem::path& earlier)
    : path_(std::move(path)), values_(std::make_unique<Values>()) {
    // Only a missing file gives way: a damaged one still reads as no values, as it would alone.
    std::error_code ec;
    if (read(path_) || std::filesystem::exists(path_, ec) || ec) return;
    if (read(earlier) && !values_->object.empty()) dirty_ = true;
}

bool FileStorage::read(const std::filesystem::path& from) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return true;
    for (auto& [key, value] : parsed.items()) {
        if (value.is_string()) values_->object[key] = value;
    }
    return true;
}

FileStorage::~FileStorage() = default;

std::optional<std::string> FileStorage::get_string(std::string_view key) const {
    auto it = values_->object.find(key);
    if (it == values_->object.end()) return std::nullopt;
    return it->get<std::string>();
}

void FileStorage::set_string(std::string_view key, std::string_view value) {
    auto& slot = values_->object[std::string(key)];
    if (slot.is_string() && slot.get_ref<const std::string&>() == value) return;
    slot = std::string(value);
    dirty_ = true;
}

std::expected<void, StorageError> FileStorage::flush() {
    if (!dirty_) return {};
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

}  // namespace velmora::window
