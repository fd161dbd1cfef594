#include "velmora/synth/phase_reconstruction/source_kernels.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {

namespace {

template <std::size_t N>
void push(std::array<double, N>& ring, std::size_t& position, double x) noexcept {
    ring[position] = x;
    position = (position + 1) % N;
}

// The sample d steps before the newest.
template <std::size_t N>
double back(const std::array<double, N>& ring, std::size_t position, std::size_t d) noexcept {
    return ring[(position + N - 1 - d) % N];
}

double final_stage(OutputDecimator& s, const OutputDecimatorTaps& taps, double first, double second) noexcept {
    push(s.final_ring, s.final_position, first);
    push(s.final_ring, s.final_position, second);
    double acc = -0.0;
    for (std::size_t k = 0; k < 79; ++k) acc += taps[24 + k] * back(s.final_ring, s.final_position, k);
    return acc;
}

}  // namespace

double OutputDecimator::halfband_stage(OutputDecimator& s, const OutputDecimatorTaps& taps, double first,
                                       double second) noexcept {
    push(s.halfband_ring, s.halfband_position, first);
    push(s.halfband_ring, s.halfband_position, second);
    double acc = 0.5 * back(s.halfband_ring, s.halfband_position, 23);
    for (std::size_t k = 0; k < 24; ++k) acc += taps[k] * back(s.halfband_ring, s.halfband_position, 2 * k);
    return acc;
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
