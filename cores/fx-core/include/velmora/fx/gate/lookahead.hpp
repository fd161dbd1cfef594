#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

using LookaheadFrame = std::array<float, 4>;

// The expander's lookahead: `frames` frames of four lane-interleaved lanes, with an exact count
// of stored lane values that are not 0, kept on every write so an idle test is O(1).
struct LookaheadRing {
    std::vector<float> samples;  // 4 × frames
    std::uint64_t nonzero = 0;
    std::uint64_t frames = 0;  // 0: no lookahead
    std::uint64_t position = 0;  // next frame to exchange

    // Control side; allocates the ring.
    static LookaheadRing zeroed(std::uint64_t frames);
};

struct LookaheadGate {
    // The frame pushed `frames` pushes earlier (zeros until the ring has filled); a ring of
    // length 0 passes the frame through. Audio thread; never allocates.
    static LookaheadFrame push(LookaheadRing& ring, const LookaheadFrame& frame) {
        if (ring.frames == 0) return frame;
        if (ring.position >= ring.samples.size() / 4) [[unlikely]]
            dsp::detail::stop_broken("lookahead ring shorter than four lanes per frame");
        const std::uint64_t base = ring.position * 4;
        LookaheadFrame out;
        for (std::uint64_t lane = 0; lane < 4; ++lane) {
            float& slot = ring.samples[base + lane];
            out[lane] = slot;
            ring.nonzero = ring.nonzero + (frame[lane] != 0.0f ? 1u : 0u) - (slot != 0.0f ? 1u : 0u);
            slot = frame[lane];
        }
        if (++ring.position >= ring.frames) ring.position = 0;
        return out;
    }
};

}  // namespace velmora::fx
