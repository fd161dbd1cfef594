#include "domain/harmony/tonal_key.hpp"

#include <cstdint>
#include <span>

namespace velmora::harmony {

key::KeyEstimate rank_notes_key(const std::array<float, 12>& profile) {
    return key_estimate::best_two(std::span<const float, 12>(profile), "piano-notes");
}

std::optional<project::TonalKey> tonal_key_of(const key::KeyEstimate& estimate) {
    // Fifths by the tonic of the relative major key.
    static constexpr std::int8_t fifths_of_major[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
    if (estimate.mode == key::KeyMode::None || !(estimate.confidence >= 0.03f) || estimate.tonic > 11) {
        return std::nullopt;
    }
    const bool minor = estimate.mode == key::KeyMode::Minor;
    const auto major_tonic = static_cast<std::uint8_t>((estimate.tonic + (minor ? 3 : 0)) % 12);
    return project::TonalKey{estimate.tonic, minor, fifths_of_major[major_tonic]};
}

}  // namespace velmora::harmony
