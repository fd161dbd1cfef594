#pragma once

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "velmora/base/atomic_file.hpp"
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
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // A file for a window script: the folder's flush is not waited for.
    if (base::write_atomically(fd, temp, path, text, {.sync_folder = false})) last.swap(text);
}

}  // namespace velmora::app::test
