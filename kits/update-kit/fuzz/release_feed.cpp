#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/update/release_feed.hpp"

// The release service's answer body, through the strict reader and the check against the
// request that the checker makes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)velmora::update::feed::read_reply(body);
    (void)velmora::update::feed::validate_reply("velmora", "0.1.0", velmora::update::ReleasePlatform::LinuxX64, body);
    return 0;
}
