#include <gtest/gtest.h>

#include "power_spectrum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "velmora/synth/modular/nodes/wavefolder_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr std::size_t length = 48000;  // one second: 1 Hz bins, the 5 kHz tone periodic in it
constexpr double tone_hz = 5000.0;

std::vector<double> spectrum(const std::vector<double>& x) { return testing::power_spectrum(x); }

// Everything off the true harmonics of the tone (DC, 5, 10, 15, 20 kHz) is alias, up to `top_hz`.
double alias_energy(const std::vector<double>& power, std::vector<std::pair<double, std::size_t>>* strongest,
                    std::size_t top_hz = length / 2) {
    double sum = 0.0;
    for (std::size_t k = 0; k <= top_hz; ++k) {
        if (k % static_cast<std::size_t>(tone_hz) == 0) continue;
        sum += power[k];
        if (strongest != nullptr) strongest->push_back({power[k], k});
    }
    return sum;
}

TEST(WavefolderAlias, AveragedFoldCutsAudibleAliasesByTwelveDecibels) {
    const std::array<float, 7> c{4, 0, 1, 1, 1, 0, 1};
    WavefolderNode node = WavefolderNode::make(c);
    std::vector<double> averaged, naive;
    std::array<float, 4> out{};
    // One second to settle the history, then the measured second.
    for (std::size_t n = 0; n < 2 * length; ++n) {
        const double phase = 6.283185307179586 * tone_hz * static_cast<double>(n % length) / static_cast<double>(length);
        const float x = static_cast<float>(std::sin(phase));
        node.render(std::array<float, 6>{x, 0, 0, 0, 0, 0}, c, out);
        if (n < length) continue;
        averaged.push_back(out[1]);
        naive.push_back(wavefold::fold(4.0 * static_cast<double>(x)));
    }
    std::vector<std::pair<double, std::size_t>> lines_averaged, lines_naive;
    const double a = alias_energy(spectrum(averaged), &lines_averaged);
    const double b = alias_energy(spectrum(naive), &lines_naive);
    const auto top = [](std::vector<std::pair<double, std::size_t>>& v) {
        std::partial_sort(v.begin(), v.begin() + 6, v.end(), std::greater<>());
        v.resize(6);
        std::sort(v.begin(), v.end(), [](const auto& p, const auto& q) { return p.second < q.second; });
    };
    top(lines_averaged);
    top(lines_naive);
    const double peak = spectrum(naive)[static_cast<std::size_t>(tone_hz)];
    std::printf("strongest alias lines, dB against the naive fold's 5 kHz line:\n  naive   ");
    for (const auto& [p, k] : lines_naive) std::printf(" %5zu Hz %6.1f", k, 10.0 * std::log10(p / peak));
    std::printf("\n  averaged");
    for (const auto& [p, k] : lines_averaged) std::printf(" %5zu Hz %6.1f", k, 10.0 * std::log10(p / peak));
    const double full_db = 10.0 * std::log10(b / a);
    const double audible_db =
        10.0 * std::log10(alias_energy(spectrum(naive), nullptr, 20000) / alias_energy(spectrum(averaged), nullptr, 20000));
    std::printf("\nalias energy to 24 kHz: naive %.4g, averaged %.4g, %.2f dB lower; to 20 kHz %.2f dB lower\n", b, a,
                full_db, audible_db);
    // The fifth harmonic (25 kHz) folds to 23 kHz; averaging over one sample damps it only by
    // sinc(25/48), about 4.3 dB, so the full band gains less than the audible one.
    EXPECT_GE(audible_db, 12.0);
    EXPECT_GE(full_db, 4.0);
}

}  // namespace
}  // namespace velmora::synth::modular
