#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/codec/decode.hpp"

// Any bytes: a decoded buffer or a CodecError, never a crash, a hang or memory past the limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    auto decoded = velmora::codec::decode_source(std::move(bytes), velmora::codec::DecodeLimits::RECORDING);
    if (decoded && decoded->channels() != 0 && decoded->samples.size() % decoded->channels() != 0) __builtin_trap();
    return 0;
}
