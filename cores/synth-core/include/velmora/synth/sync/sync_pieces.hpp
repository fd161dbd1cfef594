#pragma once

#include <array>
#include <cstdint>

namespace velmora::synth {

// One stretch of constant phase motion between two sync resets. A piece whose begin is not
// below its end contributes nothing.
struct SyncPiece {
    double begin = 0.0;
    double end = 0.0;
    double phase = 0.0;  // cycles at `begin`
    double rate = 0.0;   // cycles per time unit
};

// At most two pieces per output sample.
struct SyncPieces {
    std::array<SyncPiece, 2> pieces{};
    std::uint64_t count = 0;
};

// Four weight polynomials K0..K3 of the time, each c0 + c1·t + c2·t² + c3·t³.
struct KernelCubics {
    std::array<std::array<double, 4>, 4> k{};
};

// A piece's ends and the times inside it where the wave's slope or value jumps, ascending.
struct Breakpoints {
    std::array<double, 7> times{};
    std::uint64_t count = 0;
};

}  // namespace velmora::synth
