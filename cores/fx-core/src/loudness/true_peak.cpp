/*
 * Estimates the peak between samples by interpolating the latest frames at eight phases, and
 * reports which gain blocks contributed. The coefficient table is built once and shared by the
 * detectors. push stores each frame in a ring, skips the work for a silent window, and otherwise
 * passes the window to the kernel for the active processor tier. The kernel keeps the
 * contributions of the previous, current and next block apart, because each will later get its own
 * gain.
 */
#include "velmora/fx/loudness/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "loudness/true_peak_kernels.hpp"
#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::fx {

namespace {

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

void build(TruePeakTable& t) {
    // Phase 0 is a single one at the center tap, so it yields the stored sample itself.
    for (std::size_t j = 0; j < TruePeakTable::taps; ++j) t.rows[j][0] = j == 64 ? 1.0f : 0.0f;
    for (std::size_t p = 1; p < TruePeakTable::phases; ++p) {
        double h[TruePeakTable::taps];
        double sum = 0.0;
        for (std::size_t j = 0; j < TruePeakTable::taps; ++j) {
            const double offset = static_cast<double>(j) - 64.0;
            // A sinc shifted by p/8 of a sample, tapered by a wider sinc that falls to about zero
            // 64 taps from the center.
            h[j] = sinc(static_cast<double>(p) / 8.0 + offset) * sinc(offset / 64.0);
            sum += h[j];
        }
        // Dividing by the sum gives each phase unit gain for a constant signal.
        for (std::size_t j = 0; j < TruePeakTable::taps; ++j) t.rows[j][p] = static_cast<float>(h[j] / sum);
    }
    for (std::size_t q = 0; q < TruePeakTable::pairs; ++q)
        for (std::size_t p = 0; p < TruePeakTable::phases; ++p)
            for (std::size_t parity = 0; parity < 2; ++parity) {
                const std::size_t j = 2 * q + parity;
                // Puts two neighbouring taps of all eight phases side by side, as mac consumes
                // them: tap 5 of phase 3 lands at 32 + 6 + 1 = 39. A slot past the last tap is
                // filled with zero.
                t.paired[16 * q + 2 * p + parity] = j < TruePeakTable::taps ? t.rows[j][p] : 0.0f;
            }
}

}  // namespace

const TruePeakTable& TruePeakTable::shared() {
    static TruePeakTable table;
    static std::once_flag once;
    // Callers on other threads wait here until the first build is complete.
    std::call_once(once, [] { build(table); });
    return table;
}

namespace detail {

namespace {

// Sums for the previous (a), current (b) and next (c) block, with even and odd taps in alternate
// lanes.
struct Sums {
    float a[16] = {}, b[16] = {}, c[16] = {};
};

// lane += h × the pair (even, odd), spread over the phases.
void mac(float* acc, const float* h, float even, float odd) {
    for (std::size_t l = 0; l < 16; l += 2) {
        acc[l] += h[l] * even;
        acc[l + 1] += h[l + 1] * odd;
    }
}

// The first split frames of the window belong to the previous block: their own share goes to a and
// their next share to b. For later frames the same shares go to b and c.
Sums channel_sums(const float* paired, const float* own, const float* next, std::uint32_t split) {
    Sums s;
    std::uint32_t q = 0;
    for (; q < split / 2; ++q) {
        mac(s.a, paired + 16 * q, own[2 * q], own[2 * q + 1]);
        mac(s.b, paired + 16 * q, next[2 * q], next[2 * q + 1]);
    }
    // An odd split cuts through a pair: at split 5, tap 4 is the last frame of the previous block
    // and tap 5 the first of the current one.
    if (split % 2 != 0) {
        const std::uint32_t j = 2 * q;
        mac(s.a, paired + 16 * q, own[j], 0.0f);
        mac(s.b, paired + 16 * q, next[j], own[j + 1]);
        mac(s.c, paired + 16 * q, 0.0f, next[j + 1]);
        ++q;
    }
    for (; q < TruePeakTable::pairs; ++q) {
        mac(s.b, paired + 16 * q, own[2 * q], own[2 * q + 1]);
        mac(s.c, paired + 16 * q, next[2 * q], next[2 * q + 1]);
    }
    return s;
}

}  // namespace

TruePeakResult true_peak_portable(const float* paired, const float* const* lanes, std::uint32_t split) {
    TruePeakResult r;
    float* peaks[2] = {&r.peak_left, &r.peak_right};
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const Sums s = channel_sums(paired, lanes[ch], lanes[2 + ch], split);
        float peak = 0.0f;
        for (std::size_t p = 0; p < 8; ++p) {
            const float a = s.a[2 * p] + s.a[2 * p + 1];
            const float b = s.b[2 * p] + s.b[2 * p + 1];
            const float c = s.c[2 * p] + s.c[2 * p + 1];
            r.previous_block = r.previous_block || a != 0.0f;
            r.current_block = r.current_block || b != 0.0f;
            r.next_block = r.next_block || c != 0.0f;
            // Magnitudes are added because the blocks may get different gains, and parts that
            // cancel now may not cancel afterwards.
            peak = std::max(peak, (std::fabs(a) + std::fabs(b)) + std::fabs(c));
        }
        *peaks[ch] = peak;
    }
    return r;
}

}  // namespace detail

TruePeakDetector TruePeakDetector::create() {
    TruePeakDetector d;
    d.table = &TruePeakTable::shared();
    return d;
}

void TruePeakDetector::clear() {
    for (auto& lane : lanes) lane.fill(0.0f);
    write_index = 0;
    nonzero = 0;
}

TruePeakResult TruePeakDetector::push(const std::array<float, 4>& frame, std::uint32_t split) {
    const std::size_t i = write_index;
    const float own_left = frame[0] - frame[2], own_right = frame[1] - frame[3];
    // Must be read before the slot is overwritten, or the count of non-zero frames drifts.
    const bool was_nonzero = lanes[0][i] != 0.0f || lanes[1][i] != 0.0f || lanes[2][i] != 0.0f || lanes[3][i] != 0.0f;
    // x ≠ 0 exactly when x − x·w or x·w is non-zero, for any weight in [0, 1].
    const bool is_nonzero = frame[0] != 0.0f || frame[1] != 0.0f;
    nonzero = nonzero + (is_nonzero ? 1u : 0u) - (was_nonzero ? 1u : 0u);
    const float values[4] = {own_left, own_right, frame[2], frame[3]};
    for (std::size_t lane = 0; lane < 4; ++lane) {
        lanes[lane][i] = values[lane];
        // The second copy, one window further on, lets any window be read as one contiguous run
        // without wrapping.
        lanes[lane][i + window] = values[lane];
    }
    write_index = i + 1 == window ? 0 : i + 1;

    if (nonzero == 0) return {};
    // After the advance this index points at the oldest frame, so the kernels see the window from
    // oldest to newest.
    const std::size_t from = write_index;
    const float* const window_lanes[4] = {&lanes[0][from], &lanes[1][from], &lanes[2][from], &lanes[3][from]};
    switch (dsp::active_kernel_tier()) {
        case dsp::KernelTier::Avx512f: return detail::true_peak_avx512(table->paired.data(), window_lanes, split);
        case dsp::KernelTier::Avx2: return detail::true_peak_avx2(table->paired.data(), window_lanes, split);
        case dsp::KernelTier::Portable: break;
    }
    return detail::true_peak_portable(table->paired.data(), window_lanes, split);
}

}  // namespace velmora::fx
