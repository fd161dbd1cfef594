#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Alias figures of a periodic render whose harmonics fall exactly on multiples of one bin.
namespace velmora::synth::testing {

struct HarmonicAlias {
    double ratio_db = 0.0;            // energy off the harmonic bins over energy on them, bins 1..top
    std::vector<double> harmonics;  // the harmonic bins' powers, lowest first
};

inline HarmonicAlias harmonic_alias(const std::vector<double>& power, std::size_t step, std::size_t top_bin) {
    double harmonic = 0.0, other = 0.0;
    HarmonicAlias a;
    for (std::size_t b = 1; b <= top_bin; ++b) {
        if (b % step == 0) {
            harmonic += power[b];
            a.harmonics.push_back(power[b]);
        } else {
            other += power[b];
        }
    }
    a.ratio_db = 10.0 * std::log10(other / harmonic);
    return a;
}

// With the directory variable set, bins 1..points/2 go to <dir>/<name>.txt as "Hz dB" lines,
// the power divided by `full_scale` first.
inline void write_spectrum(const char* dir_variable, const std::string& name, const std::vector<double>& power,
                           double fs, std::size_t points, double full_scale = 1.0) {
    const char* dir = std::getenv(dir_variable);
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/" + name + ".txt");
    for (std::size_t b = 1; b <= points / 2; ++b)
        out << fs * static_cast<double>(b) / static_cast<double>(points) << ' '
            << 10.0 * std::log10(power[b] / full_scale + 1e-300) << '\n';
}

}  // namespace velmora::synth::testing
