#pragma once

#include <array>
#include <cstdint>

// One function-generator segment's curve in double-double arithmetic: each sample's value
// s + F(m/N)·(t − s), F(q) = (e^(kq) − 1)/(e^k − 1) (F(q) = q for k = 0), rounded once to the
// nearest double.
namespace velmora::synth::envelope {

// An unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi = 0.0;
    double lo = 0.0;
    friend bool operator==(const DoubleDouble&, const DoubleDouble&) = default;
};

struct SegmentCurve {
    double start = 0.0;
    double target = 0.0;
    std::uint64_t length = 1;  // N, at least 1
    std::uint64_t taken = 0;   // m
    double curvature = 0.0;    // k
    double growth = 0.0;       // o = expm1(k / N)
    double increment = 0.0;    // r
    DoubleDouble progress;     // x, the accumulated form's F(m/N)
    std::array<DoubleDouble, 12> coefficients{};

    // Cold-ish: once per segment start or re-plan. `samples` 0 counts as 1.
    static SegmentCurve plan(double start, double target, std::uint64_t samples, double curvature) noexcept;

    // Audio thread: the next sample (m + 1, saturating).
    double next() noexcept;

    // The direct form's value at sample m (|k| ≤ 2^-8 only; the accumulated form depends on
    // the samples before).
    double direct_value(std::uint64_t m) const noexcept;

    // Whether samples come from the direct form.
    bool direct() const noexcept;
};

}  // namespace velmora::synth::envelope
