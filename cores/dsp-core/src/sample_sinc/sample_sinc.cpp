/*
 * Reads stereo samples at fractional positions by choosing a row of a sinc tap table and a window
 * of source samples, then handing both to a kernel from the bank. A read first brings enormous
 * positions into range, then derives the row and window start, then points the window straight
 * into the source or gathers it into a local buffer when it crosses an end. Wrapping treats the
 * source as a loop, while clamping repeats its edge samples. Single reads and batches of four or
 * eight share these steps, and a bank may supply its own row preparation for eight.
 */
#include "velmora/dsp/sample_sinc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp::sinc_window {

namespace {

constexpr double two_63 = 0x1p63;
constexpr double two_53 = 0x1p53;
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// NaN and infinities are left alone here; select_row and saturate deal with them.
bool needs_normalising(double position) { return std::isfinite(position) && std::fabs(position) >= two_63; }

// Converting an out-of-range double to an integer is undefined behaviour, so the limits are tested
// first. The comparisons differ because -2^63 fits in the type and 2^63 does not.
std::int64_t saturate(double f) {
    if (f != f) {
        return 0;
    }
    if (f >= two_63) {
        return int64_max;
    }
    if (f < -two_63) {
        return int64_min;
    }
    return static_cast<std::int64_t>(f);
}

// The wrapped gather divides by the left length and the clamped one subtracts one from it, so
// empty input has to stop here. Both index the right channel with positions valid for the left,
// hence the second test.
void check_source(std::span<const float> left, std::span<const float> right) {
    if (left.empty()) {
        detail::stop_broken("sinc read from an empty source");
    }
    if (right.size() < left.size()) {
        detail::stop_broken("sinc read with a right channel shorter than the left");
    }
}

// The in-place window when it lies inside the source: s >= 0 and i + 33 <= length.
std::optional<SincWindow> window_in_place(const SincRead& read, std::int64_t start) {
    // The sign is tested before the conversion to unsigned, where a negative start would turn into
    // a huge value. The sum cannot wrap, since a non-negative start is below 2^63.
    if (start < 0 || static_cast<std::uint64_t>(start) + sinc_taps > read.left.size()) {
        return std::nullopt;
    }
    const auto s = static_cast<std::size_t>(start);
    if (read.right.size() < s + sinc_taps) {
        detail::stop_broken("sinc read with a right channel shorter than the left");
    }
    return SincWindow{read.left.subspan(s).first<sinc_taps>(), read.right.subspan(s).first<sinc_taps>()};
}

// The window in place, or gathered into `buffer`.
SincWindow window_for(const SincRead& read, std::int64_t start, bool wrap, std::span<float, 2 * sinc_taps> buffer) {
    // The returned window may point into the buffer, so the caller must keep the buffer alive
    // until the kernel has run. When the source is used directly, the buffer stays unwritten.
    if (const std::optional<SincWindow> direct = window_in_place(read, start)) {
        return *direct;
    }
    if (wrap) {
        gather_wrapped(read.left, read.right, start, buffer);
    } else {
        gather_clamped(read.left, read.right, start, buffer);
    }
    return SincWindow{buffer.first<sinc_taps>(), buffer.last<sinc_taps>()};
}

template <std::size_t N>
std::array<SincRead, N> normalised(std::span<const SincRead, N> reads, bool wrap) {
    std::array<SincRead, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        out[k] = reads[k];
        out[k].position = normalise_position(reads[k].position, reads[k].left.size(), wrap);
    }
    return out;
}

template <std::size_t N>
bool any_huge(std::span<const SincRead, N> reads) {
    return std::any_of(reads.begin(), reads.end(), [](const SincRead& r) { return needs_normalising(r.position); });
}

// Rows and windows for a batch, then the batch kernel; `prepared` rows and starts are used when
// the bank filled them.
template <std::size_t N, typename Kernel>
void read_batch(const SincKernelBank& bank, std::span<const SincRead, N> reads, bool wrap,
                std::span<StereoSample, N> out, Kernel kernel, bool prepared, const std::array<SincRow, N>& rows_in,
                const std::array<std::int64_t, N>& starts_in) {
    std::array<SincRow, N> rows = rows_in;
    std::array<std::int64_t, N> starts = starts_in;
    // Rows and starts are recomputed for the whole batch when not prepared, so anything left
    // behind by a failed preparation is overwritten.
    if (!prepared) {
        for (std::size_t k = 0; k < N; ++k) {
            const RowChoice choice = select_row(bank.taps, reads[k].position, reads[k].ratio);
            rows[k] = choice.row;
            starts[k] = choice.start;
        }
    }
    // One buffer per read, because all the windows must stay valid together until the kernel call
    // at the end.
    std::array<std::array<float, 2 * sinc_taps>, N> buffers;
    std::array<SincWindow, N> windows{};
    for (std::size_t k = 0; k < N; ++k) {
        windows[k] = window_for(reads[k], starts[k], wrap, buffers[k]);
    }
    kernel(bank.context, std::span<const SincRow, N>(rows), std::span<const SincWindow, N>(windows), out);
}

}  // namespace

// Brings a finite position of magnitude 2^63 or more back to where an integer index can represent
// it; other values pass through unchanged.
double normalise_position(double position, std::size_t length, bool wrap) {
    if (!needs_normalising(position)) {
        return position;
    }
    const double n = static_cast<double>(length);
    if (wrap) {
        // The result of fmod takes the sign of the position, so a negative remainder is shifted up
        // by one length. For length 10, -2^63 leaves -8 and becomes 2.
        double r = std::fmod(position, n);
        return r < 0.0 ? r + n : r;
    }
    return position < 0.0 ? -64.0 : n + 64.0;
}

std::array<SincRead, 4> normalise_positions4(std::span<const SincRead, 4> reads, bool wrap) {
    return normalised(reads, wrap);
}

std::array<SincRead, 8> normalise_positions8(std::span<const SincRead, 8> reads, bool wrap) {
    return normalised(reads, wrap);
}

// Splits a position into a whole index and a fraction. The fraction picks the phase row, the ratio
// picks the level, and what is left over from each choice goes along with the row.
RowChoice select_row(std::span<const float> taps, double position, double ratio) {
    if (taps.size() < sinc_table_floats) {
        detail::stop_broken("sinc tap table shorter than 32 levels of 513 rows");
    }
    std::int64_t i = 0;
    double f = 0.0;
    // For positive values truncation equals floor, and below 2^53 the integer converts back to
    // double exactly, so this shortcut gives the same index and fraction as the general branch.
    if (position > 0.0 && position < two_53) {
        i = static_cast<std::int64_t>(position);
        f = static_cast<double>(i);
    } else {
        f = std::floor(position);
        i = saturate(f);
    }
    const double frac = position - f;
    // A NaN ratio counts as 1, and ratios from 1 to 2 map onto 0 to 1. A ratio of 1.5 gives 0.5;
    // anything below 1 gives 0 and anything above 2 gives 1.
    double h = (ratio != ratio ? 1.0 : std::fmax(ratio, 1.0)) - 1.0;
    h = std::fmin(std::fmax(h, 0.0), 1.0);
    const double scaled_phase = frac * static_cast<double>(sinc_phases);
    const double scaled_level = h * static_cast<double>(sinc_levels);
    // The upper limit matters for a tiny negative position such as -1e-20: its floor is -1 and the
    // fraction rounds to 1.0, so the last phase is kept with a remainder of 1. For a NaN fraction,
    // fmax returns 0, which keeps the row index inside the table.
    const double m = std::fmin(std::fmax(std::floor(scaled_phase), 0.0), static_cast<double>(sinc_phases - 1));
    const double l = std::fmin(std::fmax(std::floor(scaled_level), 0.0), static_cast<double>(sinc_levels - 1));
    const auto row_index = (sinc_phase_rows * static_cast<std::size_t>(l) + static_cast<std::size_t>(m)) * sinc_taps;
    RowChoice out;
    out.row = SincRow{taps.data() + row_index, scaled_phase - m, scaled_level - l};
    // The window begins 31 samples before the whole index, so position 100.25 covers 69 to 132.
    // The guard keeps the subtraction from overflowing at the bottom of the integer range.
    out.start = i < int64_min + 31 ? int64_min : i - 31;
    return out;
}

// Fills the window from a looped source, left channel in the first half of the output and right
// channel in the second.
void gather_wrapped(std::span<const float> left, std::span<const float> right, std::int64_t start,
                    std::span<float, 2 * sinc_taps> out) {
    check_source(left, right);
    const std::size_t n = left.size();
    // s modulo the length, non-negative; a span never holds more than 2^63 floats.
    const auto length = static_cast<std::int64_t>(n);
    std::int64_t r = start % length;
    if (r < 0) {
        r += length;
    }
    auto from = static_cast<std::size_t>(r);
    std::size_t copied = 0;
    // Each pass copies up to the end of the source and then resumes at its beginning, so sources
    // shorter than the window repeat as often as needed. Length 40 with start -5 begins at 35 and
    // copies pieces of 5, 40 and 19.
    while (copied < sinc_taps) {
        const std::size_t piece = std::min(n - from, sinc_taps - copied);
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(from), piece, out.begin() + static_cast<std::ptrdiff_t>(copied));
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(from), piece,
                    out.begin() + static_cast<std::ptrdiff_t>(sinc_taps + copied));
        copied += piece;
        from = 0;
    }
}

void gather_clamped(std::span<const float> left, std::span<const float> right, std::int64_t start,
                    std::span<float, 2 * sinc_taps> out) {
    check_source(left, right);
    const auto last = static_cast<std::int64_t>(left.size() - 1);
    for (std::size_t j = 0; j < sinc_taps; ++j) {
        const auto offset = static_cast<std::int64_t>(j);
        // The sum is pinned at the integer maximum rather than overflowing; the clamp then turns
        // it into the last sample.
        const std::int64_t index = start > int64_max - offset ? int64_max : start + offset;
        const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last));
        out[j] = left[at];
        out[sinc_taps + j] = right[at];
    }
}

// Reports whether a read could use the source in place, without gathering anything; nullopt also
// covers an index beyond the batch. The start must be derived exactly as in select_row, or the
// window would not belong to the chosen row.
std::optional<SincWindow> direct_window(std::span<const SincRead> batch, std::size_t index) {
    if (index >= batch.size()) {
        return std::nullopt;
    }
    const SincRead& read = batch[index];
    std::int64_t i = 0;
    if (read.position > 0.0 && read.position < two_53) {
        i = static_cast<std::int64_t>(read.position);
    } else {
        i = saturate(std::floor(read.position));
    }
    return window_in_place(read, i < int64_min + 31 ? int64_min : i - 31);
}

StereoSample read_at(const SincKernelBank& bank, std::span<const float> left, std::span<const float> right,
                     double position, double ratio, bool wrap) {
    // Normalising comes first, so that the row and the window are both derived from the same
    // adjusted position.
    const SincRead read{left, right, normalise_position(position, left.size(), wrap), ratio};
    const RowChoice choice = select_row(bank.taps, read.position, read.ratio);
    std::array<float, 2 * sinc_taps> buffer;
    const SincWindow window = window_for(read, choice.start, wrap, buffer);
    return bank.single(bank.context, choice.row, window);
}

void read4(const SincKernelBank& bank, std::span<const SincRead, 4> reads, bool wrap, std::span<StereoSample, 4> out) {
    // The call repeats itself at most once: normalised positions are no longer huge, so the second
    // pass goes straight to the batch.
    if (any_huge(reads)) {
        const std::array<SincRead, 4> copy = normalise_positions4(reads, wrap);
        read4(bank, std::span<const SincRead, 4>(copy), wrap, out);
        return;
    }
    read_batch<4>(bank, reads, wrap, out, bank.four, false, {}, {});
}

void read8(const SincKernelBank& bank, std::span<const SincRead, 8> reads, bool wrap, std::span<StereoSample, 8> out) {
    if (any_huge(reads)) {
        const std::array<SincRead, 8> copy = normalise_positions8(reads, wrap);
        read8(bank, std::span<const SincRead, 8>(copy), wrap, out);
        return;
    }
    std::array<SincRow, 8> rows{};
    std::array<std::int64_t, 8> starts{};
    // Preparation is optional, and a missing function or a false return both fall back to
    // select_row. It runs after the test for huge positions, so it receives none of them.
    const bool prepared = bank.prepare8 != nullptr &&
                          bank.prepare8(bank.context, bank.taps, reads, std::span<SincRow, 8>(rows),
                                        std::span<std::int64_t, 8>(starts));
    read_batch<8>(bank, reads, wrap, out, bank.eight, prepared, rows, starts);
}

}  // namespace velmora::dsp::sinc_window
