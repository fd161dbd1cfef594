/*
 * Limits two requested crossover edges to a usable, ordered pair and tunes five Butterworth filter
 * sections, two to the lower edge and three to the upper.
 */
#include "velmora/fx/multiband/crossover.hpp"

#include <algorithm>

namespace velmora::fx {

std::pair<double, double> Crossover::clamp_frequencies(float sample_rate, double low, double high) {
    double ceiling = 20000.0;
    // At 44100 Hz the ceiling is 19845 Hz; above roughly 44.4 kHz the 20 kHz cap decides.
    if (std::isfinite(sample_rate))
        ceiling = std::min(std::clamp(static_cast<double>(sample_rate), 8000.0, 384000.0) * 0.45, 20000.0);
    // The upper edge is settled first because the lower one is limited by it.
    const double h = std::clamp(std::isfinite(high) ? high : 2800.0, 80.0, ceiling);
    // A whole tone, 2^(1/6), between the two edges.
    const double low_limit = std::min(h / 1.122462048309373, 18000.0);
    const double l = std::clamp(std::isfinite(low) ? low : 180.0, 30.0, low_limit);
    return {l, h};
}

Crossover Crossover::create(float sample_rate, std::pair<double, double> frequencies) {
    Crossover c;
    c.sections.fill(TptSvf64::create(sample_rate));
    c.retune(frequencies);
    return c;
}

void Crossover::retune(std::pair<double, double> frequencies) {
    sections[0].set_cutoff_q(frequencies.first, butterworth_q);
    sections[1].set_cutoff_q(frequencies.first, butterworth_q);
    for (std::size_t i = 2; i < 5; ++i) sections[i].set_cutoff_q(frequencies.second, butterworth_q);
}

}  // namespace velmora::fx
