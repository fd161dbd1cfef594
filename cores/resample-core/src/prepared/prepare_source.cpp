/*
 * Builds the left and right playback channels of a source at the output rate. Both channels are
 * reserved up front, then either filled frame by frame when the rates match or handed to
 * prepared::resample_stereo, which appends to them.
 */
#include <algorithm>

#include "alloc.hpp"
#include "velmora/resample/prepared.hpp"

namespace velmora::resample::playback {

std::expected<PreparedSource, ResampleError> prepare_source(const SampleView& source, std::uint32_t output_rate) {
    if (auto ok = prepared::validate_source(source); !ok) {
        return std::unexpected(ok.error());
    }
    const std::uint32_t d = source.sample_rate;
    // An output rate of 0 is treated as 1.
    const std::uint32_t e = std::max<std::uint32_t>(output_rate, 1);
    const std::uint64_t frames = source.frames();
    // Rounds up, so a partial last frame counts as a whole one: 3 frames from rate 2 to rate 1
    // give (3 + 1) / 2 = 2. validate_source has already ruled out d == 0.
    const uint128 o_wide = (static_cast<uint128>(frames) * e + d - 1) / d;
    if (o_wide > UINT64_MAX) {
        return std::unexpected(ResampleError::allocation_failed("prepared playback frames", o_wide * 8));
    }
    const std::uint64_t o = static_cast<std::uint64_t>(o_wide);

    PreparedSource result;
    if (o > 0) {
        if (!detail::try_reserve_large(result.left, o)) {
            return std::unexpected(ResampleError::allocation_failed("left playback channel", o_wide * 4));
        }
        if (!detail::try_reserve_large(result.right, o)) {
            std::vector<float>().swap(result.left);
            return std::unexpected(ResampleError::allocation_failed("right playback channel", o_wide * 4));
        }
    }
    if (d == e) {
        // With equal rates o equals frames, so these appends stay within the reserved capacity.
        for (std::uint64_t i = 0; i < frames; ++i) {
            const auto [l, r] = prepared::source_frame(source, i);
            result.left.push_back(l);
            result.right.push_back(r);
        }
        return result;
    }
    if (auto ok = prepared::resample_stereo(source, e, o, result.left, result.right); !ok) {
        return std::unexpected(ok.error());
    }
    return result;
}

}  // namespace velmora::resample::playback
