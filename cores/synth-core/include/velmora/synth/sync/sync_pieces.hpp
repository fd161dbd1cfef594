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

// The sine's first two moments of the last angle they were worked out for (kept by a renderer
// whose pieces keep their length and rate from sample to sample).
struct SineMomentsMemo {
    std::uint64_t angle_bits = 0;
    double m0 = 0.0;
    double m1 = 0.0;
    bool known = false;
};

// The fractional part in [0, 1) of x in (−1, 2) without a call to fmod, with its bits: fmod is
// exact there, a negative remainder gets 1 and a sum that rounds to 1 is 0. False elsewhere.
inline bool near_unit_fraction(double x, double& r) noexcept {
    if (x >= 0.0 && x < 1.0) {
        r = x;
    } else if (x >= 1.0 && x < 2.0) {
        r = x - 1.0;
    } else if (x < 0.0 && x > -1.0) {
        r = x + 1.0;
        if (r == 1.0) r = 0.0;
    } else {
        return false;
    }
    return true;
}

}  // namespace velmora::synth
