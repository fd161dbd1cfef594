#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/window/environment.hpp"

// Any item text a drop can carry; a local path never holds a NUL and is always absolute.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view item(reinterpret_cast<const char*>(data), size);
    const auto path = velmora::window::local_drop_path(item);
    if (path && (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)) __builtin_trap();
    return 0;
}
