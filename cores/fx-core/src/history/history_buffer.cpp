/*
 * Creates zeroed sample histories and reads delay lines at moving or switching positions. The pair
 * reads blend an old and a new position by a mix factor, which lets a delay change without a jump.
 */
#include "velmora/fx/history/history_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fx {

HistoryBuffer HistoryBuffer::zeroed(std::uint64_t length) {
    HistoryBuffer h;
    h.samples.assign(static_cast<std::size_t>(length), 0.0f);
    h.samples.shrink_to_fit();
    return h;
}

void HistoryBuffer::clear() {
    std::fill(samples.begin(), samples.end(), 0.0f);
    // DelayLine writes adjust this count by differences, so a stale value here would never correct
    // itself.
    nonzero = 0;
}

template <std::size_t N>
    requires(N == 4 || N == 6 || N == 8)
HistorySet<N> HistorySet<N>::zeroed(const std::array<std::pair<std::uint64_t, std::uint64_t>, N>& planned) {
    HistorySet set;
    for (std::size_t k = 0; k < N; ++k) set.histories[k] = HistoryBuffer::zeroed(planned[k].first);
    return set;
}

// The member template is defined in this source file, so the permitted sizes are instantiated here
// for other files to link against.
template struct HistorySet<4>;
template struct HistorySet<6>;
template struct HistorySet<8>;

std::pair<float, float> DelayLine::read_modulated(double center, double offset) const {
    // With a center of at least 2 the offset bounds are in order and the delay stays within 2 to 2
    // · center − 2: center 10 with offset 20 reads at 18. The negation stops on NaN too.
    if (!(center >= 2.0)) dsp::detail::stop_broken("modulated history read needs a center of 2 samples or more");
    // fmin/fmax: a NaN offset takes the upper bound instead of spreading into the index.
    const double delay = center + std::fmax(std::fmin(offset, center - 2.0), 2.0 - center);
    const float cubic = read_cubic(delay);
    return {cubic, read_linear(delay)};
}

std::pair<double, double> DelayPair::read_tap_switch(const TapSwitch& s, const TapTable& taps) const {
    // A finished switch reads only the new tap, saving the second read.
    if (s.mix == 1.0f) return {left.read_tap(taps, s.to_tap), right.read_tap(taps, s.to_tap)};
    auto blend = [&](const DelayLine& line) {
        const float a = line.read_tap(taps, s.from_tap);
        const float b = line.read_tap(taps, s.to_tap);
        return static_cast<double>(a + s.mix * (b - a));
    };
    return {blend(left), blend(right)};
}

std::pair<float, float> DelayPair::read_cubic_crossfade(const TapCrossfade& fade) const {
    if (fade.mix == 1.0f) return {left.read_cubic(fade.to_delay), right.read_cubic(fade.to_delay)};
    auto blend = [&](const DelayLine& line) {
        const float a = line.read_cubic(fade.from_delay);
        const float b = line.read_cubic(fade.to_delay);
        return a + fade.mix * (b - a);
    };
    return {blend(left), blend(right)};
}

}  // namespace velmora::fx
