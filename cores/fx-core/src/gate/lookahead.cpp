/*
 * Allocates a zeroed lookahead ring of four floats per frame, after checking that frames * 4
 * cannot overflow size_t.
 */
#include "velmora/fx/gate/lookahead.hpp"

#include <cstddef>
#include <limits>

namespace velmora::fx {

LookaheadRing LookaheadRing::zeroed(std::uint64_t frames) {
    if (frames > std::numeric_limits<std::size_t>::max() / 4)
        dsp::detail::stop_broken("lookahead ring longer than memory");
    LookaheadRing ring;
    ring.samples.assign(static_cast<std::size_t>(frames * 4), 0.0f);
    ring.frames = frames;
    return ring;
}

}  // namespace velmora::fx
