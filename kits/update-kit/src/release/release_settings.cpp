#include "velmora/update/release_settings.hpp"

#include <algorithm>

#ifndef VELMORA_RELEASE_ORIGIN
#error "the build names the release service origin"
#endif
#ifndef VELMORA_DOWNLOAD_ORIGIN
#error "the build names the download origin"
#endif

namespace velmora::update {

ReleaseSettings::ReleaseSettings()
    : release_origin_(VELMORA_RELEASE_ORIGIN), download_origin_(VELMORA_DOWNLOAD_ORIGIN) {}

}  // namespace velmora::update

namespace velmora::update {

std::chrono::milliseconds ClientTimeouts::download_total(std::uint64_t size) const {
    // A zero rate would mean no bound at all; it counts as one byte per second.
    const std::uint64_t rate = download_bytes_per_s == 0 ? 1 : download_bytes_per_s;
    const std::uint64_t floor_ms = static_cast<std::uint64_t>(download_floor.count());
    constexpr std::uint64_t longest_ms = std::uint64_t{1} << 40;  // beyond any size the feed admits
    if (size / rate >= longest_ms / 1000 || floor_ms >= longest_ms) return std::chrono::milliseconds(longest_ms);
    const std::uint64_t size_ms = size / rate * 1000 + size % rate * 1000 / rate;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(floor_ms + size_ms, longest_ms)));
}

}  // namespace velmora::update
