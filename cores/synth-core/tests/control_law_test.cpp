/*
 * Checks how a control value is computed: macro slots scale route amounts, the products are added
 * to a base, and the sum is brought into the domain of its parameter row. The domain rules are
 * tested first, then the exact law against an MPFR reference and the plain law against results
 * worked out from binary32 amounts. effective_value is tested as the join of sum and clamp. The
 * type of the base or input value decides the type of the result, and death tests fix the messages
 * for broken invariants.
 */
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "velmora/synth/modular/control_law.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// The row runs from 20 to 20000 Hz with default 1200. A reference is returned, so the table has to
// outlive the temporary NodeKind.
const ParameterSpec& cutoff_row() { return NodeKind::filter(FilterMode::Lowpass).parameter_specs()[0]; }

// The expected caps are 0.45 times the sample rate, with the rate held between 8000 and 384000:
// 44100 gives 19845, 100 and -48000 both give 3600, and 1e6 gives 172800. NaN and infinity count
// as 48000, hence 21600.
TEST(ParameterDomain, HzCapFollowsTheSampleRate) {
    struct Case {
        float rate;
        float cap;
        float maximum;  // of a 20000 Hz row
    };
    // Without a finite rate the cap is 21600 Hz, so the row keeps its own 20000 Hz maximum.
    const Case cases[] = {
        {32000.0f, 14400.0f, 14400.0f}, {44100.0f, 19845.0f, 19845.0f},
        {96000.0f, 43200.0f, 20000.0f}, {nan32, 21600.0f, 20000.0f},
        {std::numeric_limits<float>::infinity(), 21600.0f, 20000.0f},
        {8000.0f, 3600.0f, 3600.0f},    {100.0f, 3600.0f, 3600.0f},
        {-48000.0f, 3600.0f, 3600.0f},  {1e6f, 172800.0f, 20000.0f},
    };
    // The effective maximum is the smaller of the cap and the row's own maximum, and clamp_value
    // must land on that same number in both precisions.
    for (const Case& c : cases) {
        EXPECT_EQ(hz_cap(c.rate), c.cap) << c.rate;
        EXPECT_EQ(cutoff_row().effective_maximum(c.rate), c.maximum) << c.rate;
        EXPECT_EQ(cutoff_row().clamp_value(ParameterValue::binary32(1e9f), c.rate), ParameterValue::binary32(c.maximum));
        EXPECT_EQ(cutoff_row().clamp_value(ParameterValue::binary64(1e9), c.rate), ParameterValue::binary64(c.maximum));
    }
    // Only Hz rows are capped.
    const ParameterSpec& ratio = NodeKind::oscillator(Waveform::Sine).parameter_specs()[0];
    EXPECT_EQ(ratio.effective_maximum(8000.0f), 64.0f);
    ParameterSpec unbounded = cutoff_row();
    // With a NaN maximum the row sets no limit of its own, so the cap alone decides.
    unbounded.maximum = nan32;
    EXPECT_EQ(unbounded.effective_maximum(nan32), 21600.0f);
}

TEST(ParameterDomain, ValuesComeIntoTheirDomain) {
    const ParameterSpec discrete{"Choice", -8.0f, 8.0f, 1.0f, 0.0f, 0, 0, ParameterUnit::Choice, ParameterScale::Discrete};
    const ParameterSpec level = NodeKind::oscillator(Waveform::Sine).parameter_specs()[3];  // 0..4, default 1
    struct Case {
        const ParameterSpec* row;
        ParameterValue in;
        ParameterValue out;
    };
    // Discrete rows round halves away from zero: 2.5 becomes 3 and -2.5 becomes -3, where rounding
    // to even would give 2 and -2. Values that are not finite take the row's default instead of
    // the nearest bound, so minus infinity on the level row gives 1, not 0.
    const Case cases[] = {
        {&discrete, ParameterValue::binary32(2.5f), ParameterValue::binary32(3.0f)},
        {&discrete, ParameterValue::binary32(-2.5f), ParameterValue::binary32(-3.0f)},
        {&discrete, ParameterValue::binary64(2.5), ParameterValue::binary64(3.0)},
        {&discrete, ParameterValue::binary64(-2.5), ParameterValue::binary64(-3.0)},
        {&discrete, ParameterValue::binary32(2.4f), ParameterValue::binary32(2.0f)},
        {&discrete, ParameterValue::binary32(nan32), ParameterValue::binary32(1.0f)},
        {&discrete, ParameterValue::binary32(100.0f), ParameterValue::binary32(8.0f)},
        {&level, ParameterValue::binary32(nan32), ParameterValue::binary32(1.0f)},
        {&level, ParameterValue::binary64(nan64), ParameterValue::binary64(1.0)},
        {&level, ParameterValue::binary64(-std::numeric_limits<double>::infinity()), ParameterValue::binary64(1.0)},
        {&level, ParameterValue::binary64(0.1), ParameterValue::binary64(0.1)},  // stays binary64, unrounded
        {&level, ParameterValue::binary32(-3.0f), ParameterValue::binary32(0.0f)},
        {&level, ParameterValue::binary64(4.5), ParameterValue::binary64(4.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row->clamp_value(c.in, 48000.0f), c.out) << c.row->name << " " << c.in.as_f64();
    }
}

// The cap can fall below a row's minimum. At 48000 the bounds are 5000 and 20000 and 6000 passes
// through; at 8000 the cap of 3600 lies under the minimum of 5000, and the clamp stops instead of
// choosing a bound.
TEST(ParameterDomainDeathTest, BoundsOutOfOrderStop) {
    // The threadsafe style runs the dying statement in a freshly started copy of the test program,
    // not just in a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ParameterSpec row{"High band", 5000.0f, 20000.0f, 8000.0f, 5.0f, 15, 0, ParameterUnit::Hz, ParameterScale::Linear};
    EXPECT_EQ(row.clamp_value(ParameterValue::binary32(6000.0f), 48000.0f), ParameterValue::binary32(6000.0f));
    EXPECT_DEATH((void)row.clamp_value(ParameterValue::binary32(6000.0f), 8000.0f), "clamp bounds out of order");
}

// Exact sum of base + Σ amount·macro rounded once to binary64, by MPFR.
double mpfr_sum(double base, const std::vector<std::pair<double, double>>& products) {
    mpfr_t sum;
    mpfr_t product;
    // Products of two binary64 values have bits between 2^-2148 and 2^2047, a span of 4196. The
    // rest of the 4400 bits leaves room for carries, so each addition below is exact.
    mpfr_init2(sum, 4400);
    mpfr_init2(product, 120);
    mpfr_set_d(sum, base, MPFR_RNDN);
    for (const auto& [a, m] : products) {
        mpfr_set_d(product, a, MPFR_RNDN);
        mpfr_mul_d(product, product, m, MPFR_RNDN);  // 106 bits hold the product exactly
        mpfr_add(sum, sum, product, MPFR_RNDN);
    }
    // This is the one step that rounds, which makes the result independent of the order of the
    // products.
    const double rounded = mpfr_get_d(sum, MPFR_RNDN);
    mpfr_clear(sum);
    mpfr_clear(product);
    return rounded;
}

// Compares exact_value with mpfr_sum over 10000 generated route sets. The fixed seed makes a
// failing set number repeatable on the same standard library; adding or moving a random draw
// changes the sets after it.
TEST(ExactControlLaw, EqualsTheExactSumRoundedOnce) {
    std::mt19937_64 random(67);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Amounts stay below 8 but can differ by more than 40 binary orders, so adding them one by one
    // in binary64 would often lose low bits.
    std::uniform_int_distribution<int> exponent(-40, 3);
    constexpr std::uint64_t node = 4;
    constexpr std::uint64_t column = 2;
    for (int set = 0; set < 10000; ++set) {
        MacroValues macros{ValuePrecision::Binary64, {}};
        // About a tenth of the macros are exactly zero, so routes with no effect are covered too.
        for (double& m : macros.values) m = unit(random) < 0.1 ? 0.0 : unit(random);
        std::vector<MacroMapping> mappings(1 + random() % 4);
        std::vector<std::pair<double, double>> products;
        for (MacroMapping& mapping : mappings) {
            mapping.slot = random() % macro_count;
            const std::size_t routes = random() % 6;
            for (std::size_t r = 0; r < routes; ++r) {
                // About 60% of the routes are aimed at the tested column; without this, random
                // picks would hit it only once in 32 draws.
                const bool target = unit(random) < 0.6;
                const std::uint64_t route_node = target ? node : random() % 8;
                const std::uint64_t route_column = target ? column : random() % 4;
                const double magnitude = std::ldexp(unit(random), exponent(random));
                const double a = unit(random) < 0.5 ? -magnitude : magnitude;
                // About 30% of the amounts are narrowed first. The reference later reads
                // amount.as_f64(), so it sees the rounded value that the law sees.
                const ParameterValue amount =
                    unit(random) < 0.3 ? ParameterValue::binary32(static_cast<float>(a)) : ParameterValue::binary64(a);
                mapping.routes.push_back({amount, route_node, route_column});
                // Compares the actual pair instead of testing `target`, because a random route can
                // hit the column by chance. Several routes may hit it, and each one adds its own
                // product.
                if (route_node == node && route_column == column) {
                    products.emplace_back(amount.as_f64(), macros.values[mapping.slot]);
                }
            }
            // The exact law is given rows in (node, column) order, unlike the plain law, which is
            // tested with unsorted rows. The amount is not part of the key, so routes to the same
            // column count as equal and keep their order.
            std::stable_sort(mapping.routes.begin(), mapping.routes.end(), [](const MacroRoute& x, const MacroRoute& y) {
                return std::pair(x.node, x.column) < std::pair(y.node, y.column);
            });
        }
        const double base = (unit(random) - 0.5) * 8.0;
        const ParameterValue value =
            control_law::exact_value(mappings, ParameterValue::binary64(base), macros, node, column);
        ASSERT_TRUE(value.is_binary64());
        ASSERT_EQ(value.as_f64(), mpfr_sum(base, products)) << "route set " << set;
    }
}

MacroMapping one_route(ParameterValue amount, std::uint64_t slot, std::uint64_t node = 0, std::uint64_t column = 0) {
    return MacroMapping{{MacroRoute{amount, node, column}}, MappingValue::binary64(0.0), slot};
}

// The exact product of binary64 0.1 and 3 lies midway between two binary64 numbers, and the tie
// goes to the even one, 0.30000000000000004.
TEST(ExactControlLaw, TenthTimesThree) {
    MacroValues macros{ValuePrecision::Binary64, {}};
    macros.values[3] = 3.0;
    const std::vector mappings{one_route(ParameterValue::binary64(0.1), 3)};
    const ParameterValue exact = control_law::exact_value(mappings, ParameterValue::binary64(0.0), macros, 0, 0);
    EXPECT_EQ(exact.as_f64(), mpfr_sum(0.0, {{0.1, 3.0}}));
    // A binary32 base is rounded to binary32 once, at the end.
    const ParameterValue narrow = control_law::exact_value(mappings, ParameterValue::binary32(0.0f), macros, 0, 0);
    EXPECT_EQ(narrow, ParameterValue::binary32(static_cast<float>(mpfr_sum(0.0, {{0.1, 3.0}}))));
}

// -0.0 times 1 is -0.0, and -0.0 plus -0.0 stays -0.0, whereas a sum started from +0.0 would end
// as +0.0. The sign bit is read because == treats both zeros as equal.
TEST(ExactControlLaw, SignedZerosSurvive) {
    MacroValues macros{ValuePrecision::Binary64, {}};
    macros.values[0] = 1.0;
    const std::vector mappings{one_route(ParameterValue::binary64(-0.0), 0)};
    const ParameterValue value = control_law::exact_value(mappings, ParameterValue::binary64(-0.0), macros, 0, 0);
    EXPECT_TRUE(std::signbit(value.as_f64()));
}

TEST(PlainControlLaw, UsesBinary32AmountsAndMacros) {
    MacroValues macros{ValuePrecision::Binary32, {}};
    macros.values[3] = 3.0;
    // 0.1f widens to about 0.1000000015, so the expected product is about 0.3000000045. A binary64
    // amount of 0.1 must give the same, which shows that it is narrowed before the multiplication.
    const double expected = static_cast<double>(0.1f) * 3.0;
    for (const ParameterValue amount : {ParameterValue::binary32(0.1f), ParameterValue::binary64(0.1)}) {
        const std::vector mappings{one_route(amount, 3)};
        EXPECT_EQ(control_law::plain_value(mappings, ParameterValue::binary32(0.0f), macros, 0, 0),
                  ParameterValue::binary32(static_cast<float>(expected)));
        EXPECT_EQ(control_law::plain_value(mappings, ParameterValue::binary64(0.0), macros, 0, 0),
                  ParameterValue::binary64(expected));
    }
    // Rows need not be sorted: the plain law looks at each one.
    MacroMapping unsorted{{{ParameterValue::binary32(1.0f), 5, 0}, {ParameterValue::binary32(0.5f), 0, 0},
                           {ParameterValue::binary32(0.25f), 0, 0}},
                          MappingValue::binary32(0.0f),
                          3};
    // 1 + 0.5 * 3 + 0.25 * 3 = 3.25; the row for node 5 would add another 3 if it were not passed
    // over.
    EXPECT_EQ(control_law::plain_value(std::vector{unsorted}, ParameterValue::binary32(1.0f), macros, 0, 0),
              ParameterValue::binary32(3.25f));
}

TEST(ControlLaw, EffectiveValueClampsIntoTheColumnDomain) {
    const std::vector kinds{NodeKind::filter(FilterMode::Lowpass), NodeKind::oscillator(Waveform::Saw)};
    const std::vector mappings{one_route(ParameterValue::binary64(40000.0), 1, 0, 0),
                               one_route(ParameterValue::binary64(0.5), 1, 1, 6)};
    MacroValues macros{ValuePrecision::Binary64, {}};
    macros.values[1] = 0.5;
    const ControlProgram program{mappings, true, kinds};
    // 1000 + 20000 = 21000, which the cap at 44100 lowers to 19845. At 96000 the same sum stops at
    // the row's own 20000 below.
    EXPECT_EQ(control_law::effective_value(program, ParameterValue::binary64(1000.0), macros, 44100.0f, 0, 0),
              ParameterValue::binary64(19845.0));
    // "Restart phase on note" is discrete: 0.25 rounds to 0.
    EXPECT_EQ(control_law::effective_value(program, ParameterValue::binary64(0.0), macros, 44100.0f, 1, 6),
              ParameterValue::binary64(0.0));
    const ControlProgram narrow{mappings, false, kinds};
    // A NaN base stays NaN through the sum and takes the row's default.
    EXPECT_EQ(control_law::effective_value(narrow, ParameterValue::binary32(nan32), macros, 44100.0f, 0, 0),
              ParameterValue::binary32(1200.0f));
    EXPECT_EQ(control_law::effective_value(narrow, ParameterValue::binary32(1000.0f), macros, 96000.0f, 0, 0),
              ParameterValue::binary32(20000.0f));
    EXPECT_EQ(control_law::effective_value(narrow, ParameterValue::binary32(-30000.0f), macros, 96000.0f, 0, 0),
              ParameterValue::binary32(20.0f));  // -10000 Hz rises to the 20 Hz minimum
}

// Mappings 0 and 2 both name slot 3, and the later 0.5 replaces 0.25 instead of adding to it.
// Slots that no mapping names read 0.
TEST(MacroSelection, LaterMappingOnASlotWins) {
    std::vector<MacroMapping> mappings(3);
    mappings[0] = {{}, MappingValue::binary32(0.25f), 3};
    mappings[1] = {{}, MappingValue::binary32(0.75f), 5};
    mappings[2] = {{}, MappingValue::binary32(0.5f), 3};
    const MacroValues narrow = macros::select_values({mappings, false, {}});
    EXPECT_EQ(narrow.precision, ValuePrecision::Binary32);
    EXPECT_EQ(narrow.values, (std::array<double, 8>{0, 0, 0, 0.5, 0, 0.75, 0, 0}));
    // A wide program may mix precisions: the binary32 values are widened, while 0.1 keeps its full
    // binary64 value.
    mappings[1].value = MappingValue::binary64(0.1);
    const MacroValues wide = macros::select_values({mappings, true, {}});
    EXPECT_EQ(wide.precision, ValuePrecision::Binary64);
    EXPECT_EQ(wide.values, (std::array<double, 8>{0, 0, 0, 0.5, 0, 0.1, 0, 0}));
}

TEST(ControlLawDeathTest, BrokenInvariantsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Valid slots are 0 to 7, so 8 is the first one out of range.
    const std::vector bad_slot{one_route(ParameterValue::binary64(1.0), 8)};
    const MacroValues macros{ValuePrecision::Binary64, {}};
    // No route aims at node 9, column 9, yet the call must stop: the slot is checked even when its
    // mapping adds nothing.
    EXPECT_DEATH((void)control_law::exact_value(bad_slot, ParameterValue::binary64(0.0), macros, 9, 9), "macro slot is below 8");
    EXPECT_DEATH((void)control_law::plain_value(bad_slot, ParameterValue::binary64(0.0), macros, 0, 0), "macro slot is below 8");
    EXPECT_DEATH((void)macros::select_values({bad_slot, true, {}}), "macro slot is below 8");
    // The reverse mix is refused: a binary64 value in a binary32 program stops instead of being
    // rounded silently.
    const std::vector wide_value{MacroMapping{{}, MappingValue::binary64(0.5), 0}};
    EXPECT_DEATH((void)macros::select_values({wide_value, false, {}}), "binary32 program holds binary32 mapping values");
    const std::vector kinds{NodeKind::vca()};
    // With one node in the program, node 1 is already out of range, and column 3 lies past the end
    // of the vca table.
    const ControlProgram program{{}, true, kinds};
    EXPECT_DEATH((void)control_law::effective_value(program, ParameterValue::binary64(0.0), macros, 48000.0f, 1, 0),
                 "macro route node is in the program");
    EXPECT_DEATH((void)control_law::effective_value(program, ParameterValue::binary64(0.0), macros, 48000.0f, 0, 3),
                 "macro route column is in its node's table");
}

}  // namespace
}  // namespace velmora::synth::modular
