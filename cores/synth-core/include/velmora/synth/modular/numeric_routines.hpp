#pragma once

#include <array>
#include <cstdint>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

// Small pure routines of the modular runtime: no state, no allocation, any thread.
namespace velmora::synth::modular {

struct PackedSineKernel {
    // sin(2πx) from the table for each of 32 phases in cycles; a non-finite phase gives 0.
    static phase_reconstruction::Phases32 evaluate(const phase_reconstruction::Phases32& phases,
                                                   const phase_reconstruction::SinePhaseTable& table) noexcept;
};

struct PrefilterWeights {
    // n / 5040 rounded outward; exactly [0, 0] for n = 0.
    static std::array<dsp::Enclosure, 8> enclose(const std::array<std::int64_t, 8>& numerators) noexcept;
    // n / 5040 rounded to nearest.
    static std::array<double, 64> to_binary64(const std::array<std::int64_t, 64>& numerators) noexcept;
};

struct MidpointBasis {
    std::array<dsp::Enclosure, 20> row{};
    // An entry without finite ordered endpoints stops the program (the rows are fixed data).
    static MidpointBasis make(const std::array<dsp::Enclosure, 20>& row) noexcept;
};

struct PointCoefficients {
    // [v, v] for each value in order; a NaN value stands for the whole line.
    static std::array<dsp::Enclosure, 25> enclose(const std::array<double, 25>& values) noexcept;
};

// Outer and inner bounds of an enclosure; a NaN bound widens the outer interval to the whole
// line and empties the inner one.
struct BoundRecord {
    double outer_lower = 0.0;
    double inner_lower = 0.0;
    double inner_upper = 0.0;
    double outer_upper = 0.0;
    friend bool operator==(const BoundRecord&, const BoundRecord&) = default;
};

struct AmplitudeBounds {
    std::array<BoundRecord, 12> bounds{};
    dsp::Enclosure extra{};
    // One bound record per enclosure, and [extra, extra] (the whole line for a NaN).
    static AmplitudeBounds from_enclosures(const std::array<dsp::Enclosure, 12>& enclosures, double extra) noexcept;
};

using Cubic = std::array<double, 4>;  // constant term first

struct CubicSegment {
    // The coefficients of P(c + b·t) in t for each cubic.
    static std::array<Cubic, 4> rebase(const std::array<Cubic, 4>& cubics, double c, double b) noexcept;
};

}  // namespace velmora::synth::modular
