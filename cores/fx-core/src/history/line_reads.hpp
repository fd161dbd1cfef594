#pragma once

// Per-frame reads and writes of a DelayLine for processors that read several taps a frame: the
// range is checked once per read instead of once per sample, with the same arithmetic (and so the
// same bits) as DelayLine's own reads.

#include <cstdint>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// DelayLine::write without its slot check: the position stays below the length by construction.
inline void push(DelayLine& line, float v) {
    float& slot = line.history.samples[line.position];
    line.history.nonzero = line.history.nonzero + (v != 0.0f ? 1u : 0u) - (slot != 0.0f ? 1u : 0u);
    slot = v;
    if (++line.position == line.history.samples.size()) line.position = 0;
}

struct LineReader {
    const float* s;
    std::uint64_t n;
    std::uint64_t pos;

    explicit LineReader(const DelayLine& line)
        : s(line.history.samples.data()), n(line.history.length()), pos(line.position) {}

    float at(std::uint64_t k) const { return s[pos >= k ? pos - k : pos + n - k]; }

    float whole(std::uint64_t k) const {
        if (k > n) [[unlikely]]
            dsp::detail::stop_broken("history read outside its length");
        return at(k);
    }

    float linear(double delay) const {
        const std::uint64_t k = whole_delay(delay);
        if (k >= n) [[unlikely]]
            dsp::detail::stop_broken("history read outside its length");
        const auto t = static_cast<float>(delay - whole_as_double(k));
        const float a = at(k);
        const float b = at(k + 1);
        return a + (b - a) * t;
    }

    float cubic(double delay) const {
        const std::uint64_t k = whole_delay(delay);
        if (k == 0 || k + 2 > n) [[unlikely]]
            dsp::detail::stop_broken("history read outside its length");
        const auto t = static_cast<float>(delay - whole_as_double(k));
        const float xm1 = at(k - 1), x0 = at(k), x1 = at(k + 1), x2 = at(k + 2);
        const float c = (x1 - xm1) * 0.5f;
        const float d = (x2 - x0) * 0.5f;
        const float a3 = c + d - 2.0f * (x1 - x0);
        const float a2 = 3.0f * (x1 - x0) - 2.0f * c - d;
        return ((a3 * t + a2) * t + c) * t + x0;
    }
};

}  // namespace velmora::fx
