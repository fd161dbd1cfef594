#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

// The one delay memory of the effect processors: 32-bit samples with an exact count of the
// stored samples that are not 0 (±0 count as zero, NaN as non-zero), so an idle test is O(1).
// Built on the control side; store and the reads run per sample and never allocate.
struct HistoryBuffer {
    std::vector<float> samples;  // exactly the length asked for
    std::uint64_t nonzero = 0;

    // Allocation failure ends the process, as everywhere else.
    static HistoryBuffer zeroed(std::uint64_t length);

    std::uint64_t length() const { return samples.size(); }

    // Zero samples and count; the storage stays.
    void clear();

    // Replaces the sample in `slot`, keeping the count.
    void store(std::uint64_t slot, float v) {
        if (slot >= samples.size()) [[unlikely]]
            dsp::detail::stop_broken("history write outside its length");
        float& s = samples[slot];
        nonzero = nonzero + (v != 0.0f ? 1u : 0u) - (s != 0.0f ? 1u : 0u);
        s = v;
    }

    // The sample k frames before the frame now being written at `position` (delay 1 is the
    // newest, delay 0 the slot at the position, which holds the oldest). Requires k <= length.
    float behind(std::uint64_t position, std::uint64_t k) const {
        const std::uint64_t n = samples.size();
        if (k > n || position >= n) [[unlikely]]
            dsp::detail::stop_broken("history read outside its length");
        return samples[position >= k ? position - k : position + n - k];
    }
};

// N zeroed histories side by side, in the order of a processor's planned (length, bytes)
// pairs; only the lengths are used. Built on the control side for N = 4, 6 and 8.
template <std::size_t N>
    requires(N == 4 || N == 6 || N == 8)
struct HistorySet {
    std::array<HistoryBuffer, N> histories;

    // Made one after the other; those already made are released if a later one fails.
    static HistorySet zeroed(const std::array<std::pair<std::uint64_t, std::uint64_t>, N>& planned);
};

extern template struct HistorySet<4>;
extern template struct HistorySet<6>;
extern template struct HistorySet<8>;

// Whole part of a delay: a saturating unsigned floor (negative and NaN give 0).
inline std::uint64_t whole_delay(double delay) {
    if (!(delay >= 0.0)) return 0;
    // The signed conversion is one instruction; delays that need the top bit are never read.
    if (delay < 9223372036854775808.0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(delay));
    if (delay >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(delay);
}

// A whole delay as a double; the signed conversion is one instruction, the unsigned one is not.
inline double whole_as_double(std::uint64_t k) {
    return k < (std::uint64_t{1} << 63) ? static_cast<double>(static_cast<std::int64_t>(k)) : static_cast<double>(k);
}

// One delay tap whose delay change crossfades: mix 1 has settled on the to-delay.
struct TapCrossfade {
    double from_delay = 0.0;  // samples
    double to_delay = 0.0;    // samples
    float mix = 1.0f;
};

using TapTable = std::array<TapCrossfade, 8>;

// A change of tap selection, blended like a TapCrossfade.
struct TapSwitch {
    std::uint64_t from_tap = 0;
    std::uint64_t to_tap = 0;
    float mix = 1.0f;
};

// A history and its write position (the slot of the next input, which holds the oldest sample).
// Within a frame a processor reads first and writes afterwards. Reads do not clamp: the delays
// are the caller's to keep inside each read's contract; an index outside the history stops.
struct DelayLine {
    HistoryBuffer history;
    std::uint64_t position = 0;

    static DelayLine zeroed(std::uint64_t length) { return {HistoryBuffer::zeroed(length), 0}; }

    // Lines over the histories of a set, in its order, each at position 0.
    template <std::size_t N>
    static std::array<DelayLine, N> over(HistorySet<N>&& set) {
        std::array<DelayLine, N> lines;
        for (std::size_t k = 0; k < N; ++k) lines[k] = {std::move(set.histories[k]), 0};
        return lines;
    }

    // Zero samples, count and position.
    void clear() {
        history.clear();
        position = 0;
    }

    // Clears every line of up to four groups, in group order; an empty group is skipped.
    static void clear_groups(std::initializer_list<std::span<DelayLine>> groups) {
        if (groups.size() > 4) [[unlikely]]
            dsp::detail::stop_broken("more than four delay line groups");
        for (const auto group : groups)
            for (DelayLine& line : group) line.clear();
    }

    float at(std::uint64_t k) const { return history.behind(position, k); }

    void write(float v) {
        history.store(position, v);
        if (++position == history.length()) position = 0;
    }

    // Catmull-Rom cubic between whole delays n and n + 1; needs 1 <= n and n + 2 <= length.
    // At n = 1 the newer neighbour is the oldest sample; keep delays at 2 or more for a clean curve.
    float read_cubic(double delay) const;

    // The cubic and the linear read at center + offset, the offset clamped so the delay stays
    // within [2, 2·center − 2]; needs center >= 2.
    std::pair<float, float> read_modulated(double center, double offset) const;

    // Linear read that treats the current input as delay 0, so it is continuous from 0 upward.
    float read_fractional(float input, double delay) const;

    // Linear read of taps[k] (k <= 7) through its delay crossfade.
    float read_tap(const TapTable& taps, std::uint64_t k) const;

    // Two-point read between whole delays floor(delay) and floor(delay) + 1.
    float read_linear(double delay) const;
};

// The left and right lines of one processor, read with the same delay.
struct DelayPair {
    DelayLine left;
    DelayLine right;

    // Both channels of a tap selection, crossfading between two taps while mix < 1.
    std::pair<double, double> read_tap_switch(const TapSwitch& tap_switch, const TapTable& taps) const;

    // Both channels' cubic reads, crossfading between two delays while mix < 1.
    std::pair<float, float> read_cubic_crossfade(const TapCrossfade& fade) const;
};

inline float DelayLine::read_linear(double delay) const {
    const std::uint64_t n = whole_delay(delay);
    const auto t = static_cast<float>(delay - whole_as_double(n));
    const float a = at(n);
    const float b = at(n + 1);
    return a + (b - a) * t;
}

inline float DelayLine::read_cubic(double delay) const {
    const std::uint64_t n = whole_delay(delay);
    const auto t = static_cast<float>(delay - whole_as_double(n));
    if (n == 0) [[unlikely]]
        dsp::detail::stop_broken("cubic history read below one sample");
    const float xm1 = at(n - 1), x0 = at(n), x1 = at(n + 1), x2 = at(n + 2);
    const float c = (x1 - xm1) * 0.5f;
    const float d = (x2 - x0) * 0.5f;
    const float a3 = c + d - 2.0f * (x1 - x0);
    const float a2 = 3.0f * (x1 - x0) - 2.0f * c - d;
    return ((a3 * t + a2) * t + c) * t + x0;
}

inline float DelayLine::read_fractional(float input, double delay) const {
    if (delay < 1.0) {
        const float newest = at(1);
        return input + (newest - input) * static_cast<float>(delay);
    }
    return read_linear(delay);
}

inline float DelayLine::read_tap(const TapTable& taps, std::uint64_t k) const {
    if (k >= taps.size()) [[unlikely]]
        dsp::detail::stop_broken("delay tap index above 7");
    const TapCrossfade& tap = taps[k];
    if (tap.mix == 1.0f) return read_linear(tap.to_delay);
    const float a = read_linear(tap.from_delay);
    const float b = read_linear(tap.to_delay);
    return a + tap.mix * (b - a);
}

}  // namespace velmora::fx
