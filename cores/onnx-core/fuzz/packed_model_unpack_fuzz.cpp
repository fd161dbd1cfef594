// Untrusted containers: any bytes must unpack or fail with a text, never crash or allocate
// past the declared (capped) length.

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/onnx/packed_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = velmora::PackedModel::unpack(std::span<const std::uint8_t>(data, size));
    if (result && result->size() > velmora::PackedModel::max_unpacked_bytes) __builtin_trap();
    return 0;
}
