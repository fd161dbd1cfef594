#pragma once

#include <array>

#include "velmora/dsp/enclosure.hpp"

// The carrier's per-panel moment update with the eight moments in lanes: lower and upper bounds
// in separate arrays. Every lane step is the scalar zero-aware outward step, bit for bit.
namespace velmora::synth::phase_reconstruction::harmonic_lanes {

struct Lanes8 {
    alignas(32) std::array<double, 8> lo{};
    alignas(32) std::array<double, 8> hi{};
};

// The series moments of one harmonic, real and imaginary parts.
struct SeriesLanes {
    Lanes8 re;
    Lanes8 im;
};

// m_k ⊕= 2·((p_re ⊗ s_re,k) ⊖ (p_im ⊗ s_im,k)) for k = 0..7, the products and the difference
// zero-aware; false when a bound of m is not finite afterwards. AVX2 only.
bool add_panel_avx2(dsp::Enclosure p_re, dsp::Enclosure p_im, const SeriesLanes& s, Lanes8& m) noexcept;

}  // namespace velmora::synth::phase_reconstruction::harmonic_lanes
