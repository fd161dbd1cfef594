#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "velmora/engine/engine_error.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/project/project.hpp"

namespace velmora::bundle {

// Saves the project, its recordings (as 32-bit float WAV assets) and the score's sound as a
// ".vmora" bundle. Returns the path actually written, or the text to show.
std::expected<std::filesystem::path, engine::EngineError> save_project(const std::filesystem::path& target,
                                                               const project::Project& project,
                                                               const pcm::RecordingSet& recordings,
                                                               project::Patch patch);

struct LoadedProject {
    project::Project project;
    pcm::RecordingSet recordings;
    project::Patch patch = project::Patch::Acoustic;
};

// Opens a ".vmora" bundle, checks it, validates the project and decodes the recordings it holds.
std::expected<LoadedProject, engine::EngineError> load_project(const std::filesystem::path& path);

}  // namespace velmora::bundle
