#include "velmora/project/title.hpp"

#include "utf8_text.hpp"

namespace velmora::project {

std::string title_from_path(const std::filesystem::path& path) {
    const std::string stem = path.filename().stem().string();
    const auto text = detail::decode_utf8(stem);
    if (!text || detail::is_blank(*text)) return "Untitled";
    return stem;
}

}  // namespace velmora::project
