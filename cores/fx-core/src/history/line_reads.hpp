#pragma once

// Per-frame reads and writes of a DelayLine for processors that read several taps a frame: the
// range is checked once per read instead of once per sample, with the same arithmetic (and so the
// same bits) as DelayLine's own reads.

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// DelayLine::write without its slot check: the position stays below the length by construction.
// The count compares bit patterns without the sign: ±0 count as zero and NaN as non-zero, as in
// HistoryBuffer::store, without the float compares' unordered checks.
inline void push(DelayLine& line, float v) {
    std::vector<float>& samples = line.history.samples;
    float& slot = samples[line.position];
    const auto nonzero = [](float x) { return (std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) != 0 ? 1u : 0u; };
    line.history.nonzero = line.history.nonzero + nonzero(v) - nonzero(slot);
    slot = v;
    if (++line.position == samples.size()) line.position = 0;
}

// Catmull-Rom between x0 and x1 at t in [0, 1).
inline float catmull_rom(float xm1, float x0, float x1, float x2, float t) {
    const float c = (x1 - xm1) * 0.5f;
    const float d = (x2 - x0) * 0.5f;
    const float a3 = c + d - 2.0f * (x1 - x0);
    const float a2 = 3.0f * (x1 - x0) - 2.0f * c - d;
    return ((a3 * t + a2) * t + c) * t + x0;
}

struct LineReader {
    const float* s;
    std::uint64_t n;
    std::uint64_t pos;

    explicit LineReader(const DelayLine& line)
        : s(line.history.samples.data()), n(line.history.length()), pos(line.position) {}

    float at(std::uint64_t k) const { return s[pos >= k ? pos - k : pos + n - k]; }

    float at_checked(std::uint64_t k) const {
        if (k > n) [[unlikely]]
            dsp::detail::stop_broken("history read outside its length");
        return at(k);
    }

    // Whole part of a delay inside [0, n − margin]; anything else (NaN included) stops.
    std::uint64_t whole(double delay, std::uint64_t margin) const {
        if (!(delay >= 0.0 && delay < static_cast<double>(static_cast<std::int64_t>(n - margin))))
            [[unlikely]] dsp::detail::stop_broken("history read outside its length");
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(delay));
    }

    float linear(double delay) const {
        const std::uint64_t k = whole(delay, 0);
        const auto t = static_cast<float>(delay - static_cast<double>(static_cast<std::int64_t>(k)));
        // Both samples side by side unless the pair straddles the ring's end (pos = k).
        float a = 0.0f, b = 0.0f;
        if (pos != k) {
            const float* p = s + (pos > k ? pos - k : pos + n - k);
            a = p[0];
            b = p[-1];
        } else {
            a = at(k);
            b = at(k + 1);
        }
        return a + (b - a) * t;
    }

    float cubic(double delay) const {
        const std::uint64_t k = whole(delay, 1);
        if (k == 0) [[unlikely]]
            dsp::detail::stop_broken("cubic history read below one sample");
        return cubic_at(k, delay);
    }

    // Whether cubic(delay) reads inside the history (1 <= delay < n − 1); false for NaN.
    bool cubic_fits(double delay) const {
        return delay >= 1.0 && delay < static_cast<double>(static_cast<std::int64_t>(n - 1));
    }

    // The four samples around whole delay k (k − 1 .. k + 2), side by side unless they straddle
    // the ring's end.
    std::array<float, 4> cubic_samples(std::uint64_t k) const {
        if (pos >= k + 2 || pos + 1 < k) {
            const float* p = s + (pos >= k + 2 ? pos - k : pos + n - k);
            return {p[1], p[0], p[-1], p[-2]};
        }
        return {at(k - 1), at(k), at(k + 1), at(k + 2)};
    }

private:
    float cubic_at(std::uint64_t k, double delay) const {
        const auto t = static_cast<float>(delay - static_cast<double>(static_cast<std::int64_t>(k)));
        const auto [xm1, x0, x1, x2] = cubic_samples(k);
        return catmull_rom(xm1, x0, x1, x2, t);
    }
};

}  // namespace velmora::fx
