#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::testing {

struct ToolResult {
    int exit_code = -1;       // -1 when the program could not be started or was killed
    std::string output;       // standard output and standard error, interleaved
};

// Runs a program with an argument vector (never through a shell) and captures its output.
ToolResult run_tool(const std::vector<std::string>& argv);

// True when the program is found on PATH (or is an existing absolute path).
bool tool_available(const std::string& program);

// Debian's own interpreter: another python3 without mido may come first on PATH.
inline constexpr const char* debian_python3 = "/usr/bin/python3";

// Fixture makers: each writes `out` and returns the tool's result. Tests call
// VELMORA_SKIP_UNLESS_CI when the tool is missing: skipped on a machine without it, failed under CI.
ToolResult make_with_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& out);
ToolResult make_with_sox(const std::vector<std::string>& args, const std::filesystem::path& out);

// The 44-byte header of a 16-bit PCM WAV file, for fixtures written by hand: `data_bytes` of
// interleaved little-endian samples are to follow it.
void write_pcm16_wav_header(std::ostream& out, std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes);

// Runs a Python script text with Debian's python3; `args` reach it as sys.argv[1:].
ToolResult run_python(const std::string& script, const std::vector<std::string>& args = {});

// Note-onset precision, recall and F1 (50 ms, offsets ignored) by mir_eval, of two files of
// "start end pitch" lines in seconds. `ok` is false when the scoring could not run; `output`
// holds the one-line summary or the error.
struct NoteScores {
    bool ok = false;
    double precision = 0.0;
    double recall = 0.0;
    double f1 = 0.0;
    std::string output;
};
NoteScores score_note_onsets(const std::filesystem::path& reference, const std::filesystem::path& estimated);

}  // namespace velmora::testing
