/*
 * Checks that the packed interval operations give the same bits from portable code and from AVX2
 * code, and that they treat zeros, infinities and overflow as intended. run_all applies four
 * operations to one set of arrays, and the mismatch counters compare its results lane by lane,
 * choosing the code either by the flag alone or by forcing a kernel tier. The forced tier is
 * shared by the whole process, so tests that force it run on one thread and the fixture resets it,
 * while the threaded random test passes the flag directly.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/parallel_cases.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

using Lanes = std::vector<Enclosure>;

// One call of every packed operation, so each tier can be run on the same arrays.
struct Arrays {
    // The argument shared by all lanes in real_enclosure and complex_enclosure.
    Enclosure x;
    // The shared argument of point_enclosure, a plain double rather than an interval.
    double point;
    // One argument per lane, used by the per-lane Horner step only.
    Lanes xs;
    Lanes a;  // coefficients, values, left sums
    Lanes b;  // right sums
    // Starting accumulators. The operations update in place, so run_all gives each its own copy.
    Lanes acc;
};

// Final accumulators, one array per operation, with lanes in input order.
struct Results {
    Lanes horner, accumulated, symmetric, per_lane;
};

// Runs the four operations independently of each other: each result starts as a fresh copy of
// in.acc, so a wrong lane in one cannot spread to the next.
Results run_all(const Arrays& in, bool use_avx2) {
    Results r{in.acc, in.acc, in.acc, in.acc};
    packed::real_enclosure(use_avx2, in.x, in.a, r.horner);
    packed::complex_enclosure(use_avx2, in.x, in.a, r.accumulated);
    packed::point_enclosure(use_avx2, in.point, in.a, in.b, r.symmetric);
    // The per-lane AVX2 routine takes no flag, so the portable side is built from horner_step on
    // spans of one lane, each with its own argument.
    if (use_avx2) {
        packed::horner_lanes_avx2(in.xs, in.a, r.per_lane);
    } else {
        for (std::size_t i = 0; i < r.per_lane.size(); ++i) {
            packed::horner_step(in.xs[i], std::span(in.a).subspan(i, 1), std::span(r.per_lane).subspan(i, 1));
        }
    }
    return r;
}

// How many lanes differ in bits between the portable and the AVX2 flag (0 without AVX2).
int flag_mismatches(const Arrays& in, std::string* first) {
    const Results base = run_all(in, false);
    int mismatches = 0;
    if (kernel_tier_supported(KernelTier::Avx2)) {
        const Results vec = run_all(in, true);
        // Adds to one count across the four operations and keeps the text of the first difference
        // only. first may be null when just the count matters.
        const auto compare = [&](const Lanes& p, const Lanes& q, const char* what) {
            for (std::size_t i = 0; i < p.size(); ++i) {
                // Comparing doubles with == would report equal NaNs as different and miss a 0.0
                // that became -0.0.
                if (!same_bits(p[i], q[i])) {
                    if (mismatches++ == 0 && first != nullptr) {
                        *first = std::string(what) + " lane " + std::to_string(i) + ": " + describe(p[i]) +
                                 " vs " + describe(q[i]);
                    }
                }
            }
        };
        compare(base.horner, vec.horner, "horner");
        compare(base.accumulated, vec.accumulated, "accumulate");
        compare(base.symmetric, vec.symmetric, "symmetric");
        compare(base.per_lane, vec.per_lane, "per-lane horner");
    }
    return mismatches;
}

// The same with each tier forced in turn and use_avx2 prepared from it, as a caller does.
int tier_mismatches(const Arrays& in, std::string* first) {
    std::vector<Results> results;
    for (KernelTier tier : {KernelTier::Portable, KernelTier::Avx2}) {
        // A tier that cannot be forced is skipped, so on a machine without AVX2 the portable
        // result is only compared with itself.
        if (base::force_kernel_tier(tier)) {
            results.push_back(run_all(in, active_kernel_tier() != KernelTier::Portable));
        }
    }
    // The results are already stored, so the process-wide setting can be released before
    // comparing.
    base::reset_kernel_tier();
    int mismatches = 0;
    // The first stored result is the reference. Comparing it with itself adds nothing to the
    // count.
    for (const Results& r : results) {
        for (const auto& [p, q] : {std::pair{&r.horner, &results[0].horner}, std::pair{&r.accumulated, &results[0].accumulated},
                                   std::pair{&r.symmetric, &results[0].symmetric}, std::pair{&r.per_lane, &results[0].per_lane}}) {
            for (std::size_t i = 0; i < p->size(); ++i) {
                mismatches += same_bits((*p)[i], (*q)[i]) ? 0 : 1;
            }
        }
    }
    if (mismatches != 0 && first != nullptr) {
        // Runs the arrays again just to obtain a description of the first difference; its count is
        // not used.
        flag_mismatches(in, first);
    }
    return mismatches;
}

// Lane i is [start + i·step, that + width], so (n, -0.9, 0.13, 0.01) gives about [-0.64, -0.63] in
// lane 2. A negative width would invert the bounds.
Lanes ramp(std::size_t n, double start, double step, double width) {
    Lanes v;
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = start + step * static_cast<double>(i);
        v.push_back({lo, lo + width});
    }
    return v;
}

// Ordinary finite input that the cases below then spoil in chosen lanes. The ramps change sign
// along the lanes, and some enclosures straddle zero, such as a[3] at about [-0.1, 0.15].
Arrays plain_arrays(std::size_t n) {
    return {{0.5, 0.75}, 0.625, ramp(n, -0.9, 0.13, 0.01), ramp(n, -1.0, 0.3, 0.25), ramp(n, 0.5, -0.2, 0.125),
            ramp(n, -2.0, 0.7, 0.5)};
}

class PackedHorner : public testing::Test {
protected:
    // Runs after a failed assertion too, so a forced tier does not leak into the next test.
    void TearDown() override { base::reset_kernel_tier(); }
};

TEST_F(PackedHorner, AdversarialArraysGiveTheSameBitsInEveryTier) {
    struct Case {
        const char* what;
        Arrays arrays;
    };
    std::vector<Case> cases;
    cases.push_back({"seven lanes: one block and three tail lanes", plain_arrays(7)});
    {
        // Twelve lanes make three blocks of four. Index 2 falls in the first, 5 in the second and
        // 9 in the third, so each block meets an infinity from a different array.
        Arrays a = plain_arrays(12);
        a.a[5] = {1.0, inf};
        a.b[9] = {-inf, 0.0};
        a.xs[2] = {0.0, inf};
        cases.push_back({"an infinite input in one block", a});
    }
    {
        // 1e200 · 1e160 is past the largest double, about 1.8e308. Lane 1 overflows on positive
        // bounds, while lane 6 straddles zero and can overflow both ways.
        Arrays a = plain_arrays(8);
        a.x = {1e200, 2e200};
        a.point = 1e200;
        a.xs[6] = {1e200, 1e200};
        a.acc[1] = {1e150, 1e160};
        a.a[1] = {1e150, 1e160};
        a.b[1] = {1e150, 1e160};
        a.acc[6] = {-1e160, 1e170};
        a.a[6] = {-1e160, 1e170};
        cases.push_back({"products overflowing in one lane", a});
    }
    {
        // Nine lanes leave one tail lane, and the inverted a[8] sits in it. The other special
        // values are spread over the two full blocks.
        Arrays a = plain_arrays(9);
        a.a[0] = {nan, 1.0};
        a.acc[1] = {0.0, nan};
        a.a[2] = {-0.0, -0.0};
        a.acc[3] = {-0.0, 0.0};
        a.a[4] = {tiny, 2 * tiny};
        a.acc[4] = {-tiny, tiny};
        a.xs[4] = {-0.0, 0.0};
        a.b[5] = {-0.0, -0.0};
        a.a[5] = {0.0, 0.0};
        a.acc[7] = {3.0, 2.0};  // inverted
        a.a[8] = {1.0, -1.0};
        cases.push_back({"NaN, both zeros, subnormals and inverted bounds", a});
    }
    {
        // With a zero argument the NaN in acc[2] must vanish under Horner but survive the
        // accumulating operations.
        Arrays a = plain_arrays(8);
        a.x = {0.0, 0.0};
        a.point = -0.0;
        a.acc[2] = {nan, inf};
        cases.push_back({"zero argument", a});
    }
    {
        // Lane 3 pairs infinity with [0, 0], where a plain multiplication would yield NaN.
        Arrays a = plain_arrays(8);
        a.x = {inf, inf};
        a.point = inf;
        a.a[3] = {0.0, 0.0};
        a.b[3] = {0.0, 0.0};
        cases.push_back({"infinite argument", a});
    }
    {
        // Multiplying the smallest subnormal by a fraction such as 0.25 underflows, so the outward
        // rounding decides the bounds.
        Arrays a = plain_arrays(8);
        a.x = {tiny, tiny};
        a.point = tiny;
        cases.push_back({"subnormal argument", a});
    }
    for (const Case& c : cases) {
        std::string first;
        EXPECT_EQ(tier_mismatches(c.arrays, &first), 0) << c.what << ": " << first;
    }
}

// Bounds drawn from a mix of ordinary values, zeros, subnormals, huge values, infinities and NaN.
double draw(std::mt19937_64& rng) {
    // The twelve entries match the pick < 12 test below and come up in 12 of 64 draws. The rest
    // are scaled by 2^-20 to 2^19.
    static const double special[] = {0.0, -0.0, tiny, -tiny, 1e-310, 1e300, -1e300, inf, -inf, nan, 1.0, -1.0};
    const std::uint64_t pick = rng() % 64;
    if (pick < 12) {
        return special[pick];
    }
    return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(rng), static_cast<int>(rng() % 40) - 20);
}

Enclosure draw_enclosure(std::mt19937_64& rng) {
    const std::uint64_t pick = rng() % 16;
    if (pick == 0) {
        return {0.0, 0.0};
    }
    double a = draw(rng);
    double b = pick == 1 ? a : draw(rng);
    // a > b is false when either is NaN, so a NaN stays in whichever bound it was drawn for. Pick
    // 1 gives a single point, and pick 2 keeps the drawn order.
    if (pick != 2 && a > b) {
        std::swap(a, b);  // mostly ordered, sometimes inverted
    }
    return {a, b};
}

TEST_F(PackedHorner, RandomArraysGiveTheSameBitsInEveryTier) {
    // 10^5 arrays of 1 to 64 lanes in 100 blocks on a few threads; the flag is passed directly
    // because the forced tier is process-wide.
    const checks::CaseReport report = checks::run_blocks(100, [](std::size_t block) {
        checks::CaseReport r;
        // Each block seeds its own generator, so its arrays do not depend on how blocks are shared
        // among threads.
        std::mt19937_64 rng(69 + block);
        for (int n = 0; n < 1000; ++n) {
            const std::size_t lanes = 1 + rng() % 64;
        Arrays a;
        a.x = draw_enclosure(rng);
        a.point = rng() % 8 == 0 ? draw(rng) : std::uniform_real_distribution<double>(-2.0, 2.0)(rng);
        for (Lanes* v : {&a.xs, &a.a, &a.b, &a.acc}) {
            for (std::size_t i = 0; i < lanes; ++i) {
                v->push_back(draw_enclosure(rng));
            }
        }
            std::string what;
            if (flag_mismatches(a, &what) != 0) {
                r.fail(what);
            }
        }
        return r;
    });
    EXPECT_EQ(report.failures, 0) << (report.first_failures.empty() ? "" : report.first_failures[0]);
}

TEST_F(PackedHorner, StepsFollowTheZeroAwareRules) {
    for (KernelTier tier : {KernelTier::Portable, KernelTier::Avx2}) {
        if (!base::force_kernel_tier(tier)) {
            continue;
        }
        SCOPED_TRACE(kernel_tier_name(tier));
        const bool use_avx2 = tier != KernelTier::Portable;
        // [1, 1]·[1, 1] + [1, 1]: the product widens to one step either side, the sums round to 2.
        Lanes acc(5, {1.0, 1.0});
        // Five lanes cover one full block of four and one tail lane.
        const Lanes ones(5, {1.0, 1.0});
        packed::real_enclosure(use_avx2, {1.0, 1.0}, ones, acc);
        for (const Enclosure& e : acc) {
            // The product is [1 − 2^-53, 1 + 2^-52]. Adding 1 gives a tie at both ends, which
            // rounds to the even value 2, and one outward step from 2 gives these bounds.
            EXPECT_TRUE(same_bits(e, {1.9999999999999998, 2.0000000000000004})) << describe(e);
        }
        // A zero argument: Horner copies the coefficients over whatever the accumulators hold;
        // the accumulations leave them bit for bit.
        const Lanes odd{{nan, inf}, {-0.0, 0.0}, {3.0, 2.0}, {-inf, inf}, {1.0, 2.0}};
        acc = odd;
        packed::real_enclosure(use_avx2, {-0.0, 0.0}, ones, acc);
        for (const Enclosure& e : acc) {
            EXPECT_TRUE(same_bits(e, {1.0, 1.0}));
        }
        acc = odd;
        packed::complex_enclosure(use_avx2, {0.0, -0.0}, ones, acc);
        // Works on the accumulators the previous call left, so the loop below catches a change
        // made by either operation.
        packed::point_enclosure(use_avx2, -0.0, ones, ones, acc);
        for (std::size_t i = 0; i < acc.size(); ++i) {
            EXPECT_TRUE(same_bits(acc[i], odd[i])) << i;
        }
        // A [0, 0] accumulator takes exactly the coefficient or the product; a [0, 0] value
        // leaves its lane untouched.
        const Lanes coef{{0.25, 0.5}, {0.25, 0.5}, {0.25, 0.5}, {0.25, 0.5}};
        // Multiplying out and adding would widen the bounds by rounding steps, so equality with
        // coef shows that the zero accumulator was bypassed.
        Lanes zeros(4, {0.0, 0.0});
        packed::real_enclosure(use_avx2, {2.0, 3.0}, coef, zeros);
        EXPECT_EQ(zeros, coef);
        // Zero accumulators and zero values alternate within one block, so the choice has to be
        // made lane by lane.
        Lanes sums{{0.0, 0.0}, {1.0, 1.0}, {0.0, 0.0}, {1.0, 1.0}};
        const Lanes v{{0.5, 0.5}, {0.0, 0.0}, {0.5, 0.5}, {0.0, 0.0}};
        packed::complex_enclosure(use_avx2, {2.0, 2.0}, v, sums);
        EXPECT_TRUE(same_bits(sums[0], interval::mul({2.0, 2.0}, {0.5, 0.5})));
        EXPECT_TRUE(same_bits(sums[1], {1.0, 1.0}));
        // An infinite point times a [0, 0] sum is the whole line, unlike ⊗.
        Lanes sym(4, {1.0, 1.0});
        // The accumulators start at [1, 1], so a lane that skipped its zero sums would still read
        // [1, 1] here.
        packed::point_enclosure(use_avx2, inf, Lanes(4, {0.0, 0.0}), Lanes(4, {-0.0, 0.0}), sym);
        EXPECT_EQ(sym[0], interval::whole_line());
    }
}

TEST_F(PackedHorner, OverflowInOneLaneStaysInThatLane) {
    for (KernelTier tier : {KernelTier::Portable, KernelTier::Avx2}) {
        if (!base::force_kernel_tier(tier)) {
            continue;
        }
        // Lane 1 reaches 1e310 and overflows. The others come to about [1e10 + 1, 2e10 + 1], which
        // the limits below bracket.
        Lanes acc{{1.0, 2.0}, {1e300, 1e300}, {1.0, 2.0}, {1.0, 2.0}};
        packed::real_enclosure(tier != KernelTier::Portable, {1e10, 1e10}, Lanes(4, {1.0, 1.0}), acc);
        EXPECT_EQ(acc[1].upper, inf);
        for (std::size_t i : {0u, 2u, 3u}) {
            EXPECT_LT(acc[i].upper, 3e10) << i;
            EXPECT_GT(acc[i].lower, 1e10) << i;
        }
    }
}

TEST(PackedHornerDeath, MismatchedLengthsStop) {
    Lanes four(4, {1.0, 1.0});
    Lanes three(3, {1.0, 1.0});
    EXPECT_DEATH(packed::real_enclosure(false, {1.0, 1.0}, three, four), "different lengths");
    EXPECT_DEATH(packed::complex_enclosure(false, {1.0, 1.0}, four, three), "different lengths");
    EXPECT_DEATH(packed::point_enclosure(false, 1.0, four, three, four), "different lengths");
    // With three arguments for four accumulators, a whole block of arguments cannot be read.
    if (kernel_tier_supported(KernelTier::Avx2)) {
        EXPECT_DEATH(packed::horner_lanes_avx2(three, four, four), "shorter than the accumulator blocks");
    }
}

}  // namespace
}  // namespace velmora::dsp
