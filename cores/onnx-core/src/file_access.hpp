#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "velmora/base/sha256.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"

namespace velmora::detail {

// An owned file descriptor.
using base::UniqueFd;

// Opens a file for reading (close-on-exec).
std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path);

// Reads up to `buffer.size()` bytes, retrying on EINTR; 0 at the end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> buffer);

// The digest, or the program stops: see file_access.cpp.
std::array<std::uint8_t, 32> finish_or_stop(base::Sha256& sha);

// Hashes from the descriptor's position to its end in reads of `chunk_bytes`.
std::expected<std::array<std::uint8_t, 32>, std::error_code> hash_descriptor(int fd, std::size_t chunk_bytes);

}  // namespace velmora::detail
