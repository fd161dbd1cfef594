#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

// Eight enclosures, moment k first-to-last; absent when inputs are refused or a bound is not finite.
using MomentRow = std::array<Enclosure, 8>;
using AffineMoments = std::optional<MomentRow>;

// The constants the moments are built from; constant once built.
struct AffineMomentTable {
    // Entry (k, j) encloses the integral over [0, 1] of t^j · b_k(t), b_k the degree-7 Bernstein basis.
    std::array<MomentRow, 8> matrix;
    // The 8-point Gauss-Legendre rule on [0, 1].
    std::array<Enclosure, 8> nodes;
    std::array<Enclosure, 8> weights;
    // 1/n for n = 1 … 15, entry n − 1.
    std::array<Enclosure, 15> reciprocals;

    // A stored node or weight that is not finite and ordered stops the program.
    static AffineMomentTable build();
};

// Bounds stored with a cell: `bp` bounds Σ|c_j|·u^j (so also |p|) and `bd` bounds |p′| over [0, 1].
struct CellBoundPair {
    double bp = 0.0;
    double bd = 0.0;
};

// p(u) = c0 + c1·u + … + c7·u^7 on the local coordinate u in [0, 1].
struct AffineMomentCell {
    std::array<double, 8> c{};

    // Encloses m_k = ∫ from V0 to V1 of p(u) · b_k(v) dv along the affine path u(t) = U0 + (U1 − U0)·t,
    // v(t) = V0 + (V1 − V0)·t. The full range V0 = [0, 0], V1 = [1, 1] takes the monomial-matrix
    // branch, anything else the Gauss branch. `packed` runs the lane-packed forms (AVX2 where the
    // active kernel tier has it); both settings enclose the same moments. Absent for a non-finite
    // coefficient, endpoints outside [0, 1], V0.lower above V1.upper, or a non-finite result.
    AffineMoments evaluate(const AffineMomentTable& table, Enclosure u0, Enclosure u1, Enclosure v0, Enclosure v1,
                           bool packed) const;

    // The same moments from one pass of the 8-point rule in plain doubles, each widened by a
    // proven bound on the total rounding error. Absent when refused (non-finite inputs, endpoints
    // outside [0, 1], a path running backwards) or when a value is not finite; the caller then
    // uses `evaluate`.
    AffineMoments evaluate_fast(CellBoundPair bounds, Enclosure u0, Enclosure u1, Enclosure v0, Enclosure v1) const;
};

// The pieces of the Gauss branch in more than one form; every form encloses the same sums, and
// the vector forms give the bits of the plain ones.
namespace gauss_rows {

inline constexpr std::array<double, 8> binomial7{1.0, 7.0, 21.0, 35.0, 35.0, 21.0, 7.0, 1.0};

// clamp(a ⊕ (l ⊗ t_i), 0, 1) with t_i the table's node i; an inverted sum gives [0, 1]. Used for
// both path coordinates. i above 7 stops the program.
Enclosure map_node(const AffineMomentTable& table, Enclosure a, Enclosure l, std::size_t i);

// s_k = s_k ⊕ (((v^k ⊗ r^(7−k)) scaled by binom_k) ⊗ w) for k = 0 … 7. `vector` (AVX2 only) runs
// `evaluate_x86`.
void accumulate(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers, const std::array<double, 8>& binom,
                MomentRow& sums, bool vector);

// The same four moments at a time; a group whose lanes are not finite and ordered at any step is
// redone by `accumulate_group` from the unchanged sums. AVX2 code only.
void evaluate_x86(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers, const std::array<double, 8>& binom,
                  MomentRow& sums);

// The plain update of moments k0 … k0 + 3 (k0 is 0 or 4).
void accumulate_group(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers,
                      const std::array<double, 8>& binom, MomentRow& sums, std::size_t k0);

// The Gauss branch with the eight nodes in lanes: u0 and lu for the polynomial coordinate, v0 and
// lv for the basis coordinate. `use_avx2` (AVX2 only) selects the vector lane kernels.
AffineMoments evaluate_packed(const AffineMomentTable& table, const AffineMomentCell& cell, Enclosure u0, Enclosure lu,
                              Enclosure v0, Enclosure lv, bool use_avx2);

// Σ_j row_j ⊗ a_j with ⊕ from [0, 0], j in order.
Enclosure dot_row(const MomentRow& row, const MomentRow& a);

// Row k of the monomial moment matrix; k above 7 stops the program.
MomentRow matrix_row(std::size_t k);

}  // namespace gauss_rows

}  // namespace velmora::dsp
