#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "support/parallel_cases.hpp"
#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;

struct PhaseInterval {
    double a;
    double b;
};

// Widths from 0 to 0.3 (points, sub-ulp, narrow and wide) around centres near 0, near a quarter
// point and anywhere up to 2^50, both signs.
class PhaseIntervals {
public:
    explicit PhaseIntervals(std::uint64_t seed) : random_(seed) {}

    PhaseInterval next() {
        const double centre = pick_centre();
        double width = 0.0;
        switch (pick(4)) {
        case 0: width = 0.0; break;
        case 1: width = std::ldexp(uniform(), -20 - static_cast<int>(pick(40))); break;
        case 2: width = std::ldexp(uniform(), -static_cast<int>(pick(20))) * 0.25; break;
        default: width = 0.3 * uniform(); break;
        }
        const double a = centre - 0.5 * width;
        const double b = a + width;
        return {a, b < a ? a : b};
    }

private:
    double pick_centre() {
        const double sign = pick(2) == 0 ? 1.0 : -1.0;
        switch (pick(3)) {
        case 0: return sign * std::ldexp(uniform(), -static_cast<int>(pick(60)));
        case 1: {
            const double quarter = 0.25 * static_cast<double>(pick(64));
            return sign * (quarter + (uniform() - 0.5) * std::ldexp(1.0, -static_cast<int>(pick(50))));
        }
        default: return sign * std::ldexp(1.0 + uniform(), static_cast<int>(pick(49)));
        }
    }
    std::uint64_t pick(std::uint64_t n) { return random_() % n; }
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    std::mt19937_64 random_;
};

// The true range of sin(2πx) and cos(2πx) over [a, b], rounded outward.
struct TrueRange {
    double sine_min, sine_max, cosine_min, cosine_max;

    void include(const oracle::CycleSineCosine& v) {
        sine_min = std::fmin(sine_min, v.sine.down);
        sine_max = std::fmax(sine_max, v.sine.up);
        cosine_min = std::fmin(cosine_min, v.cosine.down);
        cosine_max = std::fmax(cosine_max, v.cosine.up);
    }
};

TrueRange true_range(PhaseInterval x, bool interior_points) {
    TrueRange r{2, -2, 2, -2};
    r.include(oracle::sin_cos_cycles(x.a));
    r.include(oracle::sin_cos_cycles(x.b));
    // Interior extrema sit on the quarter points q/4: sine ±1 at odd q, cosine ±1 at even q.
    for (double q = std::ceil(4.0 * x.a); q <= 4.0 * x.b; q += 1.0) {
        const auto k = static_cast<std::int64_t>(std::fmod(q, 4.0) + 4.0) % 4;
        double& low = k % 2 == 1 ? r.sine_min : r.cosine_min;
        double& high = k % 2 == 1 ? r.sine_max : r.cosine_max;
        const double extreme = k < 2 ? 1.0 : -1.0;
        low = std::fmin(low, extreme);
        high = std::fmax(high, extreme);
    }
    if (interior_points) {
        for (int j = 1; j <= 64; ++j) {
            const double t = x.a + (x.b - x.a) * (j / 65.0);
            r.include(oracle::sin_cos_cycles(std::fmin(std::fmax(t, x.a), x.b)));
        }
    }
    return r;
}

// How many steps of size `ulp` the enclosure bound lies beyond `limit` (0 when inside).
double steps_beyond(double bound, double limit, double ulp) { return std::fmax(0.0, (bound - limit) / ulp); }

double ulp_of(double x) {
    const double m = std::fabs(x);
    return std::nextafter(m, INFINITY) - m;
}

// The 2π·w spread the interval adds, as the evaluation computes it.
double spread_of(PhaseInterval x) {
    if (x.a == x.b) {
        return 0.0;
    }
    const double w = interval::step_up(x.b - x.a);
    return interval::step_up(w * periodic::two_pi().upper);
}

TEST(QuarterPhaseContainment, EnclosesTheTrueRangeAndStaysTightWhenNarrow) {
    // 100 blocks of 1000 intervals; the first 20 intervals of each block are also checked at 64
    // interior points.
    const checks::CaseReport report = checks::run_blocks(100, [](std::size_t block) {
        checks::CaseReport r;
        PhaseIntervals intervals(20261216 + block);
        for (int i = 0; i < 1000; ++i) {
            const PhaseInterval x = intervals.next();
            std::ostringstream where;
            where << std::hexfloat << "[" << x.a << ", " << x.b << "]";
            const std::optional<SineCosine> got = periodic::quarter_phase_eval(x.a, x.b);
            if (!got) {
                r.fail(where.str() + " gave none");
                continue;
            }
            where << " sine " << describe(got->sine) << " cosine " << describe(got->cosine);
            const TrueRange t = true_range(x, i < 20);
            if (!(got->sine.lower <= t.sine_min && got->sine.upper >= t.sine_max &&
                  got->cosine.lower <= t.cosine_min && got->cosine.upper >= t.cosine_max)) {
                r.fail(where.str() + " misses the range");
            }
            if (interval::step_up(x.b - x.a) > 0x1.0p-20) {
                continue;
            }
            // Narrow: beyond the spread the bounds lie only a few steps outside the true range; the
            // 15 outward differences of the series account for most of them.
            const double d = spread_of(x);
            const double steps[] = {
                steps_beyond(t.sine_min - d, got->sine.lower, ulp_of(std::fmax(std::fabs(t.sine_min), d))),
                steps_beyond(got->sine.upper, t.sine_max + d, ulp_of(std::fmax(std::fabs(t.sine_max), d))),
                steps_beyond(t.cosine_min - d, got->cosine.lower, ulp_of(std::fmax(std::fabs(t.cosine_min), d))),
                steps_beyond(got->cosine.upper, t.cosine_max + d, ulp_of(std::fmax(std::fabs(t.cosine_max), d))),
            };
            for (double s : steps) {
                r.worst = std::fmax(r.worst, s);
                if (s > 32) {
                    r.fail(where.str() + " is " + std::to_string(s) + " steps wide of the range");
                }
            }
        }
        return r;
    });
    for (const std::string& f : report.first_failures) {
        ADD_FAILURE() << f;
    }
    EXPECT_EQ(report.failures, 0);
    RecordProperty("widest_narrow_excess_steps", std::to_string(report.worst));
}

}  // namespace
}  // namespace velmora::dsp
