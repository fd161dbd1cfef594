/*
 * Fuzzes command-line handling with arbitrary argument lists and traps when the exit status falls
 * outside 0 to 2, which the fuzzer reports as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/app/command_line.hpp"

// Splits the input at NUL bytes into arguments and runs the classifier with inert entry points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Starting with one empty argument keeps back() valid. The bytes a, NUL, b give "a" and "b";
    // splitting stops once an eighth argument is begun.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() < 8; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    velmora::app::EntryPoints entry;
    entry.acceptance_smoke = [](const std::filesystem::path&) -> std::expected<std::string, velmora::engine::EngineError> {
        return "{}";
    };
    entry.run_app = [](std::optional<std::filesystem::path>) -> std::expected<void, velmora::window::ShellError> {
        return {};
    };
    std::ostringstream out, err;
    const int status = velmora::app::run_command_line(args, entry, out, err);
    if (status < 0 || status > 2) __builtin_trap();
    return 0;
}
