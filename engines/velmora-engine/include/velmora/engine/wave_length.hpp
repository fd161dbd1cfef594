#pragma once

#include <filesystem>

namespace velmora::engine::audio {

// Whether a RIFF or RF64 wave file's data chunk claims more bytes than the file holds (a copy
// or download cut short). A length left open (0 or all ones, as a writer to a pipe leaves
// it) claims nothing; other containers are not looked at.
bool wave_ends_early(const std::filesystem::path& path);

}  // namespace velmora::engine::audio
