#include "domain/harmony/notes_key.hpp"

#include <span>

#include "velmora/tonality/key_estimate.hpp"

namespace velmora::harmony {

NotesKeyEstimate rank_notes_key(const std::array<float, 12>& profile) {
    const auto estimate = key_estimate::best_two(std::span<const float, 12>(profile), "piano-notes");
    return {estimate.confidence, static_cast<std::uint8_t>(estimate.mode), estimate.tonic};
}
std::optional<project::TonalKey> tonal_key_of(const NotesKeyEstimate& estimate) {
    // Fifths by the tonic of the relative major key.
    static constexpr std::int8_t fifths_of_major[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
    if (estimate.mode > 1 || !(estimate.confidence >= 0.03f) || estimate.tonic > 11) return std::nullopt;
    const bool minor = estimate.mode == 1;
    const std::uint8_t major_tonic = static_cast<std::uint8_t>((estimate.tonic + (minor ? 3 : 0)) % 12);
    return project::TonalKey{estimate.tonic, minor, fifths_of_major[major_tonic]};
}

}  // namespace velmora::harmony
