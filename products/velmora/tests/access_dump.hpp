#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "velmora/gui/accessibility.hpp"

namespace velmora::app::test {

// Writes the presented accessibility nodes (role, label, "x y w h", one a line) and then
// `extra` to `path` when they differ from `last`, through a renamed temporary so a reader
// never sees half.
inline void write_access_dump(const gui::AccessTree& tree, const std::string& path, std::string& last,
                              std::string_view extra = {}) {
    std::string text;
    for (const gui::AccessNode& n : tree.nodes()) {
        char rect[64];
        std::snprintf(rect, sizeof rect, "%.0f %.0f %.0f %.0f", n.rect.min.x, n.rect.min.y, n.rect.width(), n.rect.height());
        text.append(gui::access_role_name(n.role)).append("\t").append(n.label).append("\t").append(rect).append("\n");
    }
    text.append(extra);
    if (text == last) return;
    {
        std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    std::filesystem::rename(path + ".tmp", path, ec);
    if (!ec) last.swap(text);
}

}  // namespace velmora::app::test
