#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/engine/wave_length.hpp"
#include "velmora/fuzz/input_file.hpp"

// The open job's check of a wave file's claimed data length, over any bytes a file can hold.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = velmora::fuzzing::input_file(data, size, "wave");
    if (path.empty()) return 0;
    (void)velmora::engine::audio::wave_ends_early(path);
    return 0;
}
