/*
 * Makes a title from the file name without its extension, or "Untitled" if that is not valid UTF-8
 * or is blank.
 */
#include "velmora/project/title.hpp"

#include "utf8_text.hpp"

namespace velmora::project {

std::string title_from_path(const std::filesystem::path& path) {
    // "." and ".." name no file.
    const std::filesystem::path name = path.filename();
    if (name == "." || name == "..") return "Untitled";
    const std::string stem = name.stem().string();
    const auto text = detail::decode_utf8(stem);
    if (!text || detail::is_blank(*text)) return "Untitled";
    return stem;
}

}  // namespace velmora::project
