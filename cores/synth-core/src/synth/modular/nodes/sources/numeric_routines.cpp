/*
 * Collects independent numeric helpers for the reconstruction code: a portable sine lookup,
 * prefilter weights as intervals and as doubles, checked or widened bounds, and a change of
 * variable for cubics. None of them keeps state between calls.
 */
#include "velmora/synth/modular/numeric_routines.hpp"

#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

// ReconstructedPhasePlant takes this route when its sine table names kernel 0.
phase_reconstruction::Phases32 PackedSineKernel::evaluate(const phase_reconstruction::Phases32& phases,
                                                          const phase_reconstruction::SinePhaseTable& table) noexcept {
    phase_reconstruction::Phases32 out{};
    phase_reconstruction::phase_table::lookup_portable(table, phases, out);
    return out;
}

std::array<dsp::Enclosure, 8> PrefilterWeights::enclose(const std::array<std::int64_t, 8>& numerators) noexcept {
    std::array<dsp::Enclosure, 8> out{};
    for (std::size_t i = 0; i < numerators.size(); ++i) {
        if (numerators[i] == 0) {
            // A zero weight stays exactly zero instead of passing through interval division.
            out[i] = {0.0, 0.0};
        } else {
            const auto n = static_cast<double>(numerators[i]);
            // The numerators share the denominator 5040, so 2520 becomes an interval around 0.5.
            out[i] = dsp::interval::div(dsp::interval::point(n), dsp::interval::point(5040.0));
        }
    }
    return out;
}

std::array<double, 64> PrefilterWeights::to_binary64(const std::array<std::int64_t, 64>& numerators) noexcept {
    std::array<double, 64> out{};
    // Plain rounded quotients, without the error bounds that enclose gives.
    for (std::size_t i = 0; i < numerators.size(); ++i) out[i] = static_cast<double>(numerators[i]) / 5040.0;
    return out;
}

MidpointBasis MidpointBasis::make(const std::array<dsp::Enclosure, 20>& row) noexcept {
    for (const dsp::Enclosure& e : row) {
        // A single point, with both ends equal, is accepted; NaN, infinite or reversed ends stop
        // the program.
        if (!std::isfinite(e.lower) || !std::isfinite(e.upper) || !(e.lower <= e.upper)) {
            fatal("fixed midpoint basis has finite ordered endpoints");
        }
    }
    return MidpointBasis{row};
}

std::array<dsp::Enclosure, 25> PointCoefficients::enclose(const std::array<double, 25>& values) noexcept {
    std::array<dsp::Enclosure, 25> out{};
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = dsp::interval::point(values[i]);
    return out;
}

AmplitudeBounds AmplitudeBounds::from_enclosures(const std::array<dsp::Enclosure, 12>& enclosures,
                                                 double extra) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    AmplitudeBounds a;
    for (std::size_t i = 0; i < enclosures.size(); ++i) {
        const double l = enclosures[i].lower, u = enclosures[i].upper;
        // Each endpoint becomes a low and high pair. A known one is repeated, and a NaN one may
        // lie anywhere: 0.25 and NaN give 0.25, 0.25, -inf, inf.
        a.bounds[i] = {std::isnan(l) ? -inf : l, std::isnan(l) ? inf : l, std::isnan(u) ? -inf : u,
                       std::isnan(u) ? inf : u};
    }
    a.extra = dsp::interval::point(extra);
    return a;
}

// Rewrites each cubic in x as one in t, where x = c + b * t. For x squared with c = 1 and b = 2
// the result is 1, 4, 4, 0, which is (1 + 2t) squared.
std::array<Cubic, 4> CubicSegment::rebase(const std::array<Cubic, 4>& cubics, double c, double b) noexcept {
    std::array<Cubic, 4> out{};
    for (std::size_t i = 0; i < cubics.size(); ++i) {
        const Cubic& k = cubics[i];
        const double q0 = k[0] + c * (k[1] + c * (k[2] + c * k[3]));
        const double q1 = (k[1] + (2.0 * k[2] + 3.0 * k[3] * c) * c) * b;
        const double q2 = (k[2] + 3.0 * k[3] * c) * (b * b);
        const double q3 = k[3] * (b * b * b);
        out[i] = {q0, q1, q2, q3};
    }
    return out;
}

}  // namespace velmora::synth::modular
