/*
 * Runs outside programs for tests and collects their output and exit code. The ffmpeg, sox and
 * Python helpers each build an argument list and pass it to run_tool, which starts the program
 * without a shell, so arguments need no quoting. Scoring goes one step further and parses the
 * numbers its Python script prints. The WAV header writer stands apart and only writes to a
 * stream.
 */
#include "velmora/testing/fixture_tools.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

namespace velmora::testing {

// Blocks until the program has closed its output and exited. Standard output and standard error
// share one pipe, so they arrive in the order written.
ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    if (argv.empty()) return result;
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 do
    // not carry the flag and stay open there.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    // An empty input makes a tool that reads standard input see its end at once instead of waiting
    // on the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings in argv, which outlive the spawn. The cast is needed only
    // for the C signature; the strings are not modified.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this the parent would hold a write end itself, and the read loop below would never
    // see the end of the output.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buffer[4096];
    // The output is drained before waitpid: a child that fills the pipe blocks until someone
    // reads, so waiting first could hang both.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A name with a slash is tested as a path; any other is looked for in the folders of PATH, with
// empty entries skipped.
bool tool_available(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

ToolResult make_with_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& out) {
    // With errors only in the log, the captured output stays empty on success; -y overwrites an
    // existing file instead of asking.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    return run_tool(argv);
}

ToolResult make_with_sox(const std::vector<std::string>& args, const std::filesystem::path& out) {
    std::vector<std::string> argv{"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    return run_tool(argv);
}

ToolResult run_python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{debian_python3, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

NoteScores score_note_onsets(const std::filesystem::path& reference, const std::filesystem::path& estimated) {
    // Each input line holds start, end and MIDI pitch, with pitch 69 becoming 440 Hz. Notes match
    // on pitch and on an onset within 50 ms; offset_ratio=None ignores where they end. The reshape
    // gives an empty file the two columns mir_eval expects.
    static const char* script = R"PY(
import sys, numpy as np, mir_eval
def load(path):
    rows = [l.split() for l in open(path) if l.strip()]
    iv = np.array([[float(r[0]), float(r[1])] for r in rows]).reshape(-1, 2)
    hz = np.array([440.0 * 2 ** ((int(r[2]) - 69) / 12) for r in rows])
    return iv, hz
ri, rp = load(sys.argv[1])
ei, ep = load(sys.argv[2])
p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(ri, rp, ei, ep, onset_tolerance=0.05, offset_ratio=None)
print(f"{p:.6f} {r:.6f} {f:.6f} precision {p:.3f} recall {r:.3f} f1 {f:.3f} reference {len(rp)} estimated {len(ep)}")
)PY";
    NoteScores scores;
    const ToolResult r = run_python(script, {reference.string(), estimated.string()});
    scores.output = r.output;
    if (r.exit_code != 0) return scores;
    std::istringstream in(r.output);
    if (!(in >> scores.precision >> scores.recall >> scores.f1)) return scores;
    // The three leading numbers are consumed, so only the readable rest of the line remains as
    // output. On the earlier returns it keeps the full text of the tool.
    std::getline(in >> std::ws, scores.output);
    scores.ok = true;
    return scores;
}

// Writes the 44-byte header; the caller writes data_bytes of samples after it. Fields are copied
// from memory as they are, which matches WAV's little-endian layout on a little-endian machine.
void write_pcm16_wav_header(std::ostream& out, std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // Counts everything after this field: 36 further header bytes plus the data. data_bytes must
    // not exceed 4294967259, or the sum wraps.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second, at two bytes a sample: 48000 Hz in stereo gives 192000, and the block size
    // below is 4.
    u32(rate * channels * 2u);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
}

}  // namespace velmora::testing
