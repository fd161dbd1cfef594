#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"

// The Bernstein moment table of one piece [x, b] of a panel: M[i][j] = ∫ B_i(t) u(t)^j dt over
// the piece, u = (t − d) / c the piece's local variable, B_i the degree-7 Bernstein basis. A
// 24-term series in u contracts with it to the eight moments of the series over the piece.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;

struct AmplitudePanel;

using BasisPolynomial = std::array<Enclosure, 9>;  // coefficients in powers of s, constant first
using MonomialMoments = std::array<Enclosure, 31>;
using MomentSeries = std::array<Enclosure, 24>;
using ScaledBasis = std::array<std::array<Enclosure, 8>, 8>;  // T[i][k]: B_i in powers of u

struct MomentRecurrence {
    struct State {
        Enclosure p{};  // o^(n+1)
        Enclosure q{};  // l^(n+1)
        Enclosure l{};
        Enclosure o{};
        Enclosure s{};
    };
    // m_n = S · (o^(n+1) − l^(n+1)) / (n + 1), the powers advanced in the state.
    static Enclosure step(State& state, std::uint32_t n) noexcept;
    static MonomialMoments monomial_moments(Enclosure l, Enclosure o, Enclosure s) noexcept;
};

struct BernsteinBasis {
    // The coefficients of B_i(x0 + s) in s; absent unless i ≤ 7 and x0 is finite within [0, 1].
    static std::optional<BasisPolynomial> expand(std::uint32_t i, Enclosure x0) noexcept;
    // p times (constant + slope·s); the term of s^9 is dropped.
    static BasisPolynomial multiply_factor(const BasisPolynomial& p, Enclosure constant, Enclosure slope) noexcept;
};

struct BernsteinMomentTable {
    std::array<std::array<Enclosure, 24>, 8> rows{};

    static std::expected<BernsteinMomentTable, modular::PhaseMixtureFailure> build(const AmplitudePanel& piece) noexcept;
    // The table of a piece given by its midpoint d, half-width c and ends l, o in u.
    static std::expected<BernsteinMomentTable, modular::PhaseMixtureFailure> build(double d, double c, Enclosure l,
                                                                                   Enclosure o) noexcept;
    // Row i of the table; i above 7 stops the program.
    static std::array<Enclosure, 24> row(const ScaledBasis& t, const MonomialMoments& m, std::uint32_t i) noexcept;
    // The eight moments Σ_j f_j M[i][j]; packed sums column by column with the packed kernel.
    static std::array<Enclosure, 8> contract(const MomentSeries& f, const BernsteinMomentTable& table,
                                             bool packed) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
