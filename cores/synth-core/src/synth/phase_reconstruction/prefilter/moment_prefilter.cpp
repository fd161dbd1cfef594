/*
 * Builds a degree-7 spline filter over eight rows of eight moments and applies it to point values
 * or to enclosures. The integer matrix is derived and checked exactly, then converted once into
 * point taps and enclosure taps. The point path takes one row at a time and the enclosure path
 * takes blocks of 32, each with its own ring of the last eight rows. Both commit their history
 * only when the results are finite, so a failed call leaves the state unchanged.
 */
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"

#include <cmath>
#include <span>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/modular/numeric_routines.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

std::int64_t power(std::int64_t x, int n) {
    std::int64_t p = 1;
    for (int i = 0; i < n; ++i) p *= x;
    return p;
}

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

}  // namespace

PrefilterMatrix Prefilter::build_matrix() noexcept {
    // 7! × the spline in truncated powers: Σ c_m (x − m)^7_+ with the alternating binomials of 8.
    constexpr std::array<std::int64_t, 8> c{1, -8, 28, -56, 70, -56, 28, -8};
    PrefilterMatrix m{};
    for (int r = 0; r < 8; ++r) {
        std::array<std::int64_t, 8> b{};
        for (int k = 0; k < 8; ++k) {
            // b[k] belongs to the right edge of panel r, x = r + 1, where only the terms i <= r
            // are active. For r = 0 each b[k] is 1.
            for (int i = 0; i <= r; ++i) b[k] += c[i] * power(r + 1 - i, 7 - k);
        }
        // Bernstein coefficients from the values at the panel's forward differences.
        for (int j = 0; j < 8; ++j) {
            // Takes the alternating sum of C(j, k)·b[k], which walks back from the panel's right
            // edge to its left. For r = 0 this gives the row 1, 0, 0, 0, 0, 0, 0, 0.
            std::int64_t sum = 0;
            std::int64_t e = 1;
            for (int k = 0; k <= j; ++k) {
                sum += (k % 2 == 0 ? e : -e) * b[k];
                // Steps from C(j, k) to C(j, k + 1). Multiplying before dividing keeps the integer
                // division exact: for j = 4 the values are 1, 4, 6, 4, 1.
                e = e * (j - k) / (k + 1);
            }
            m[r][j] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            if (m[r][k] < 0) fatal("prefilter matrix has no negative entry");
            if (m[r][k] != m[7 - r][7 - k]) fatal("prefilter matrix is point-symmetric");
        }
    }
    // The total is 7!, the scale of the integer spline, so each moment carries the same total
    // weight over the eight rows. Column 0 is 1 + 120 + 1191 + 2416 + 1191 + 120 + 1 + 0 = 5040.
    for (int k = 0; k < 8; ++k) {
        std::int64_t column = 0;
        for (int r = 0; r < 8; ++r) column += m[r][k];
        if (column != 5040) fatal("prefilter matrix columns sum to 5040");
    }
    return m;
}

PrefilterKernel Prefilter::build_kernel() noexcept {
    // The processor is asked once and the answer is reused for later kernels. The test is whether
    // AVX2 is supported, not which tier is active.
    static const bool avx2 = dsp::kernel_tier_supported(dsp::KernelTier::Avx2);
    return build_kernel(avx2);
}

PrefilterKernel Prefilter::build_kernel(bool packed) noexcept {
    const PrefilterMatrix m = build_matrix();
    std::array<std::int64_t, 64> flat{};
    for (std::size_t r = 0; r < 8; ++r) {
        // Row-major order, which apply() relies on when it reads tap (r, k) at r * 8 + k.
        for (std::size_t k = 0; k < 8; ++k) flat[r * 8 + k] = m[r][k];
    }
    PrefilterKernel kernel;
    kernel.point_taps = modular::PrefilterWeights::to_binary64(flat);
    for (std::size_t r = 0; r < 8; ++r) kernel.enclosure_taps[r] = modular::PrefilterWeights::enclose(m[r]);
    kernel.packed = packed ? 1 : 0;
    return kernel;
}

std::optional<double> Prefilter::apply(PrefilterHistory& history, const PrefilterKernel& kernel,
                                       const PrefilterRow& row) noexcept {
    const std::size_t w = history.index;
    double y = 0.0;
    for (std::size_t r = 0; r < 8; ++r) {
        // w is the slot to be written next and still holds the row from eight steps back, which no
        // tap needs. With w = 0, r = 1 reads slot 7, the previous row, and r = 7 reads slot 1.
        const PrefilterRow& source = r == 0 ? row : history.rows[(w + 8 - r) % 8];
        for (std::size_t k = 0; k < 8; ++k) {
            const double term = kernel.point_taps[r * 8 + k] * source[k];
            y = y + term;
        }
    }
    if (!std::isfinite(y)) {
        return std::nullopt;
    }
    history.rows[w] = row;
    history.index = static_cast<std::uint8_t>((w + 1) % 8);
    return y;
}

std::expected<void, std::uint32_t> Prefilter::apply_block(PrefilterEnclosureHistory& history,
                                                          const PrefilterKernel& kernel, const PrefilterBlock& block,
                                                          PrefilterOutputs& out) noexcept {
    // One column per moment: the seven rows before the block, then the block's 32 rows, so
    // that tap (r, k) reads its 32 values as one run starting at 7 − r.
    std::array<std::array<Enclosure, 39>, 8> columns;
    const std::size_t w = history.index;
    for (std::size_t m = 0; m < 7; ++m) {
        // Starts at the oldest row still needed, slot w + 1, and ends at the newest, slot w + 7,
        // so each column runs forward in time.
        const PrefilterRowEnclosure& row = history.rows[(w + 1 + m) % 8];
        for (std::size_t k = 0; k < 8; ++k) columns[k][m] = row[k];
    }
    for (std::size_t n = 0; n < 32; ++n) {
        for (std::size_t k = 0; k < 8; ++k) columns[k][7 + n] = block[n].moments[k];
    }
    PrefilterOutputs acc{};
    const bool packed = kernel.packed != 0;
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t k = 0; k < 8; ++k) {
            const Enclosure tap = kernel.enclosure_taps[r][k];
            // Skipping a zero tap leaves the sums unwidened, but it also means that a non-finite
            // moment may not reach any output. The loop after the sums therefore checks the
            // moments directly as well.
            if (dsp::interval::is_exact_zero(tap)) continue;
            // Output n takes tap row r from column entry 7 - r + n. For r = 3 and n = 0 that is
            // entry 4, the row three steps before the block, as in apply().
            dsp::packed::complex_enclosure(packed, tap, std::span<const Enclosure>(columns[k]).subspan(7 - r, 32), acc);
        }
    }
    for (std::uint32_t n = 0; n < 32; ++n) {
        bool ok = finite(acc[n]);
        for (const Enclosure& e : block[n].moments) ok = ok && finite(e);
        // The error is the index of the first output whose sum or own input row is not finite; out
        // and the history are still untouched.
        if (!ok) return std::unexpected(n);
    }
    // The last eight rows fill the whole ring, the newest landing in slot w + 7. The index stays
    // at w because 32 steps are four full turns of eight.
    for (std::size_t i = 0; i < 8; ++i) history.rows[(w + i) % 8] = block[24 + i].moments;
    out = acc;
    return {};
}

std::optional<double> Prefilter::apply(PrefilterState& state, const PrefilterKernel& kernel,
                                       const PrefilterRow& row) noexcept {
    const std::optional<double> y = apply(state.history, kernel, row);
    if (y) ++state.count;
    return y;
}

std::expected<void, std::uint32_t> Prefilter::finish(PrefilterClosingState& state, const PrefilterKernel& kernel,
                                                     const PrefilterBlock& block, PrefilterOutputs& out) noexcept {
    auto done = apply_block(state.history, kernel, block, out);
    // Counts rows, as the single-row path does, so a block adds 32, and only on success.
    if (done) state.count += 32;
    return done;
}

}  // namespace velmora::synth::phase_reconstruction
