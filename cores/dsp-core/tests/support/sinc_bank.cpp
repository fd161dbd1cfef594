/*
 * Builds a sinc interpolation table and fills a kernel bank with plain double-precision reference
 * kernels that tests can compare against. The constructor writes the taps level by level and phase
 * row by phase row, then stores function pointers in the bank. The batch kernels loop over the
 * single kernel, so their results match it by construction. The bank's context pointer serves only
 * as a flag that tells the preparation kernel whether to decline calls.
 */
#include "support/sinc_bank.hpp"

#include <atomic>
#include <cmath>

namespace velmora::dsp::fixtures {

namespace {

// Blends two adjacent phase rows, so the row after the chosen one must also lie inside the table.
// With a fraction of 0.25, a tap of 0.4 followed by 0.8 becomes 0.5.
StereoSample single(const void*, const SincRow& row, const SincWindow& window) {
    StereoSample out;
    const float* next = row.row + sinc_taps;
    for (std::size_t n = 0; n < sinc_taps; ++n) {
        const double tap = row.row[n] + row.phase_fraction * (static_cast<double>(next[n]) - row.row[n]);
        out.left += tap * window.left[n];
        out.right += tap * window.right[n];
    }
    return out;
}

template <std::size_t N>
void batch(const void* context, std::span<const SincRow, N> rows, std::span<const SincWindow, N> windows,
           std::span<StereoSample, N> out) {
    for (std::size_t k = 0; k < N; ++k) {
        out[k] = single(context, rows[k], windows[k]);
    }
}

// Shared by all banks in the process, so which call is declined depends on the calls made before
// it, not on the bank.
std::atomic<unsigned> calls{0};

bool prepare(const void* context, std::span<const float> taps, std::span<const SincRead, 8> reads,
             std::span<SincRow, 8> rows, std::span<std::int64_t, 8> starts) {
    // A null context short-circuits, so a bank that does not decline leaves the counter untouched.
    // Declining returns before any row or start is written.
    if (context != nullptr && calls.fetch_add(1) % 2 == 0) {
        return false;
    }
    for (std::size_t k = 0; k < 8; ++k) {
        const sinc_window::RowChoice c = sinc_window::select_row(taps, reads[k].position, reads[k].ratio);
        rows[k] = c.row;
        starts[k] = c.start;
    }
    return true;
}

}  // namespace

SincTestBank::SincTestBank(bool with_prepare, bool decline) : taps(sinc_table_floats) {
    constexpr double pi = 3.141592653589793;
    constexpr double beta = 8.6;
    const auto bessel_i0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int i = 1; i < 30; ++i) {
            // Adds the power series of the Bessel function I0, whose i-th term is ((x/2)^i / i!)²;
            // each term follows from the previous one, so no factorial is formed.
            term *= (x / (2.0 * i)) * (x / (2.0 * i));
            sum += term;
        }
        return sum;
    };
    const double norm = bessel_i0(beta);
    for (std::size_t l = 0; l < sinc_levels; ++l) {
        // The cutoff falls from 1 at level 0 to 1/2 at the last level.
        const double cutoff = 1.0 / (1.0 + static_cast<double>(l) / static_cast<double>(sinc_levels - 1));
        for (std::size_t r = 0; r < sinc_phase_rows; ++r) {
            for (std::size_t n = 0; n < sinc_taps; ++n) {
                const double d = static_cast<double>(n) - 31.0 - static_cast<double>(r) / 512.0;
                const double x = d * cutoff * pi;
                const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
                const double w = d / 32.5;
                // The clamp at zero keeps the square root real for taps more than 32.5 from the
                // centre.
                const double window = bessel_i0(beta * std::sqrt(std::fmax(0.0, 1.0 - w * w))) / norm;
                taps[(sinc_phase_rows * l + r) * sinc_taps + n] = static_cast<float>(cutoff * sinc * window);
            }
        }
    }
    bank.taps = taps;
    bank.single = single;
    bank.four = batch<4>;
    bank.eight = batch<8>;
    bank.prepare8 = with_prepare ? prepare : nullptr;
    // The pointer is only compared with null by the kernels here; the bank object is not read
    // through it.
    bank.context = decline ? this : nullptr;
}

}  // namespace velmora::dsp::fixtures
