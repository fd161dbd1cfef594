#pragma once

#include <filesystem>
#include <vector>

#include "velmora/app/state/settings.hpp"

namespace velmora::app::recent_files {

inline constexpr std::size_t max_entries = 7;

// Equal as paths, component by component: doubled and trailing separators do not count,
// letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether an opened recording is treated as a song (stems separated): a requested song or
// keyboard take decides; an unspecified request takes the mode remembered for the path
// (an unspecified memory counts as song), else song. Without the separation model every
// recording is a keyboard take, a requested song (a Recent entry stored as one) included:
// a song could not be analysed here.
bool mode_for(const std::filesystem::path& path, RecordingMode requested, const std::vector<RecentEntry>& recent,
              bool separation_available);

// Removes every entry for the path, keeping the order of the rest.
void remove_path(std::vector<RecentEntry>& recent, const std::filesystem::path& path);

// Puts the path at the front with its mode and keeps the first seven entries.
void record(std::vector<RecentEntry>& recent, const std::filesystem::path& path, RecordingMode mode);

}  // namespace velmora::app::recent_files
