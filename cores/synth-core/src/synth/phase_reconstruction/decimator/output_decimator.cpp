#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

#include <cstring>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {

namespace {

// A new newest sample: one place down the ring, written to both copies.
template <std::size_t N>
void push(std::array<double, 2 * N>& ring, std::size_t& position, double x) noexcept {
    position = (position + N - 1) % N;
    ring[position] = x;
    ring[position + N] = x;
}

double final_stage(OutputDecimator& s, const OutputDecimatorTaps& taps, double first, double second) noexcept {
    push<128>(s.final_ring, s.final_position, first);
    push<128>(s.final_ring, s.final_position, second);
    // Tap k meets the sample k steps before the newest, at position + k. Eight interleaved
    // partial sums, lane j of the two-wide vectors being sum j on every processor, folded in
    // one fixed order.
    typedef double Two __attribute__((vector_size(16)));
    const double* x = s.final_ring.data() + s.final_position;
    const double* t = taps.data() + 24;
    std::array<Two, 4> acc{};
    std::size_t k = 0;
    for (; k + 8 <= 79; k += 8) {
        for (std::size_t v = 0; v < 4; ++v) {
            Two a, b;
            std::memcpy(&a, t + k + 2 * v, sizeof a);
            std::memcpy(&b, x + k + 2 * v, sizeof b);
            acc[v] += a * b;
        }
    }
    std::array<double, 8> sum{};
    std::memcpy(sum.data(), acc.data(), sizeof sum);
    for (; k < 79; ++k) sum[k & 7] += t[k] * x[k];
    return ((sum[0] + sum[4]) + (sum[1] + sum[5])) + ((sum[2] + sum[6]) + (sum[3] + sum[7]));
}

}  // namespace

double OutputDecimator::halfband_stage(OutputDecimator& s, const OutputDecimatorTaps& taps, double first,
                                       double second) noexcept {
    push<64>(s.halfband_ring, s.halfband_position, first);
    push<64>(s.halfband_ring, s.halfband_position, second);
    const double* x = s.halfband_ring.data() + s.halfband_position;
    // Four interleaved partial sums over the odd taps, then the centre tap.
    std::array<double, 4> sum{};
    for (std::size_t k = 0; k < 24; ++k) sum[k & 3] += taps[k] * x[2 * k];
    return 0.5 * x[23] + ((sum[0] + sum[2]) + (sum[1] + sum[3]));
}

double OutputDecimator::decimate(OutputDecimator& s, const OutputDecimatorTaps& taps, std::uint8_t mode,
                                 std::span<const double> input) noexcept {
    const std::size_t need = mode == 0 ? 1 : (mode == 1 ? 2 : 4);
    if (mode > 2) fatal("output decimator mode beyond 2");
    if (input.size() < need) fatal("output decimator input shorter than its mode");
    if (mode == 0) return input[0];
    if (mode == 1) return final_stage(s, taps, input[0], input[1]);
    const double a = halfband_stage(s, taps, input[0], input[1]);
    const double b = halfband_stage(s, taps, input[2], input[3]);
    return final_stage(s, taps, a, b);
}

}  // namespace velmora::synth::phase_reconstruction
