/*
 * Supplies the bundle tests with a small fixed document, whole-file reading and writing, and
 * assets stored under "audio/".
 */
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/project/bundle_io.hpp"

namespace velmora::project::testing {

inline Document ten_note_document() {
    Document d;
    d.project = Project::create("Ten notes");
    // Notes start 480 ticks apart and the second value is 400 past the start, leaving a gap of 80
    // before the next.
    for (std::uint64_t i = 0; i < 10; ++i) d.project.add_note_at(i * 480, i * 480 + 400, static_cast<std::uint8_t>(60 + i), Hand::Right, 90);
    d.project.chords.push_back({0, 1920, "C", 0.7f});
    return d;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline DeclaredAsset asset(std::string name, AssetSource source) {
    return {"audio/" + name, name, "audio/wav", std::move(source)};
}

}  // namespace velmora::project::testing
