#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "velmora/engine/engine_error.hpp"
#include "velmora/project/project.hpp"

namespace velmora::smoke {

using ExportBytes = std::expected<std::vector<std::uint8_t>, engine::EngineError>;

// The three single-file exports the run checks, each of the whole study.
struct SmokeExports {
    std::function<ExportBytes(const project::Project&)> pdf;       // chord symbols shown
    std::function<ExportBytes(const project::Project&)> midi;      // General MIDI program 0
    std::function<ExportBytes(const project::Project&)> musicxml;  // program 0, chord symbols shown

    // The exports the application itself uses.
    static SmokeExports program();
};

// The headless end-to-end check: builds the demo study, writes "study.pdf", "study.mid",
// "study.musicxml", the bundle "study.vmora" and "report.json" into an existing folder,
// reloads the bundle and compares. Returns the report text (sorted keys, two-space indent,
// no final line break) or the text of the first failure.
std::expected<std::string, engine::EngineError> run_acceptance_smoke(const std::filesystem::path& output_dir);
std::expected<std::string, engine::EngineError> run_acceptance_smoke(const std::filesystem::path& output_dir,
                                                             const SmokeExports& exports);

// Writes `bytes` to a new temporary file in the target's folder, flushes it and renames it
// over the target; the temporary file never outlives a failure.
std::expected<void, engine::EngineError> persist_temp_file(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace velmora::smoke
