#pragma once

#include <expected>
#include <filesystem>

namespace velmora::base {

// Where a chain of symbolic links ends: the path itself when it is no link, else the last
// link's target (which need not exist); a relative target is taken from the link's folder.
// The errno of a failed look; ELOOP after 40 links.
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path);

}  // namespace velmora::base
