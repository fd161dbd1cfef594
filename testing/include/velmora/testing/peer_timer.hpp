#pragma once

#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace velmora::testing {

// The middle value (the upper middle of an even count); negative when there is none.
double median(std::vector<double> values);

// Median wall time in seconds of `runs` runs of a peer program (ffmpeg, openssl, cp, …)
// on the same input, so that a benchmark can report its own speed as a ratio.
// Returns a negative value when the program is missing or fails.
double time_command(const std::vector<std::string>& argv, int runs = 3);

// The medians of the wall seconds and of the CPU seconds (user and system, the program and
// its children) of `runs` runs; both negative when the program is missing or fails.
struct CommandTimes {
    double wall = -1.0;
    double cpu = -1.0;
};
CommandTimes command_times(const std::vector<std::string>& argv, int runs = 3);

// Adds counters "peer_s" and "ratio" (peer time / our time per iteration, higher is faster)
// to a finished benchmark state. The ratio divides by the benchmark's own time, so a benchmark
// that reports it against a peer's wall time runs with UseRealTime or UseManualTime.
void report_against_peer(benchmark::State& state, double peer_seconds);

}  // namespace velmora::testing
