/*
 * Keeps the recent files list free of duplicates, newest first and bounded in length, and uses its
 * remembered modes to decide how a file is opened.
 */
#include "velmora/app/state/recent.hpp"

#include <algorithm>

namespace velmora::app::recent_files {

// The comparison is by text alone: "/a//b/" equals "/a/b", but "/a/./b" does not, and links are
// not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Iteration skips redundant separators; a trailing one shows up as an empty last part.
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::filesystem::path> out;
        for (const auto& part : p) {
            if (!part.empty()) out.push_back(part);
        }
        return out;
    };
    return parts(a) == parts(b);
}

bool mode_for(const std::filesystem::path& path, RecordingMode requested, const std::vector<RecentEntry>& recent,
              bool separation_available) {
    if (!separation_available || requested == RecordingMode::Keyboard) return false;
    if (requested == RecordingMode::Song) return true;
    // Without an explicit request the remembered mode decides. Only a Keyboard entry gives false;
    // an unknown path or an Unspecified entry gives true.
    const auto it = std::find_if(recent.begin(), recent.end(),
                                 [&](const RecentEntry& e) { return same_path(e.path, path); });
    return it == recent.end() || it->mode != RecordingMode::Keyboard;
}

void remove_path(std::vector<RecentEntry>& recent, const std::filesystem::path& path) {
    std::erase_if(recent, [&](const RecentEntry& e) { return same_path(e.path, path); });
}

void record(std::vector<RecentEntry>& recent, const std::filesystem::path& path, RecordingMode mode) {
    // Removing first means a reopened file moves to the front with its new mode, and the oldest
    // entry falls off the end.
    remove_path(recent, path);
    recent.insert(recent.begin(), RecentEntry{path, mode});
    if (recent.size() > max_entries) recent.resize(max_entries);
}

}  // namespace velmora::app::recent_files
