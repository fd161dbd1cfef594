#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/demix/stem_file_set.hpp"
#include "velmora/fuzz/input_file.hpp"

// A stem file's header as the separation reads it back from its scratch folder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = velmora::fuzzing::input_file(data, size, "stem");
    if (path.empty()) return 0;
    const auto header = velmora::demix::read_stem_wav_header(path);
    if (header && (header->bits == 0 || header->bits % 8 != 0)) __builtin_trap();
    return 0;
}
