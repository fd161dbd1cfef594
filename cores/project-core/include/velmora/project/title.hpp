#pragma once

#include <filesystem>
#include <string>

namespace velmora::project {

// The file name without its extension when that is valid UTF-8 and not blank (kept
// untrimmed), otherwise "Untitled".
std::string title_from_path(const std::filesystem::path& path);

}  // namespace velmora::project
