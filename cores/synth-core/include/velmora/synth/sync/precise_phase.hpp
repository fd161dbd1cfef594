#pragma once

#include <cstdint>
#include <optional>

namespace velmora::synth {

// What one advance did: whether the phase wrapped, when and which way, and where it started
// and ended as fractions of the period.
struct PhaseStep {
    bool wrapped = false;
    double event_time = 0.0;
    std::int8_t direction = 0;  // +1 forward, -1 backward; only with a wrap
    double start_fraction = 0.0;
    double end_fraction = 0.0;
};

// The quotient (high + low) / period of the last phase a step ended on, keyed by the bits of
// the three, so that the next step (and a read of the fraction) starting there skips it.
struct PhaseQuotientMemo {
    std::uint64_t high = 0, low = 0, period = 0;
    double quotient = 0.0;
    bool known = false;
};

// A phase kept as the unevaluated sum high + low within 0..period, advanced exactly: the
// rounding of every step stays in the low word, so long runs of small steps do not drift.
struct PrecisePhase {
    double high = 0.0;
    double low = 0.0;
    double period = 1.0;

    // Advances by rate × duration. A wrap with a negative or NaN duration stops the program.
    PhaseStep accumulate(double rate, double duration) noexcept;
    // The same, with the bits of `accumulate` alone, reading and leaving the quotient memo.
    PhaseStep accumulate(double rate, double duration, PhaseQuotientMemo& memo) noexcept;
    // (high + low) / period from the pair itself, the quotient corrected by its remainder.
    double fraction() const noexcept;
    double fraction(const PhaseQuotientMemo& memo) const noexcept;
};

// Lower bounds, rounded outward, of x·(1 − y), x·y and x·y/n; none unless all three are above 0.
struct FractionSplit {
    struct Bounds {
        double rest = 0.0;
        double part = 0.0;
        double share = 0.0;
    };
    static std::optional<Bounds> lower_bounds(double x, double y, std::uint32_t n) noexcept;
};

}  // namespace velmora::synth
