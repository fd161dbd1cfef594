#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cauchy_tail_oracle.hpp"
#include "velmora/dsp/cauchy/bounds.hpp"

namespace velmora::dsp {
namespace {

using cauchy::FactorRow;

// A random series as the bound sees it (enclosures) and one concrete integrand inside it.
struct RandomSeries {
    std::vector<Enclosure> phase;
    std::vector<std::vector<Enclosure>> rows;
    oracle::TailSeries point;

    std::vector<FactorRow> row_views() const { return {rows.begin(), rows.end()}; }
};

class SeriesSource {
public:
    explicit SeriesSource(std::uint64_t seed) : rng_(seed) {}

    RandomSeries next() {
        RandomSeries s;
        oracle::TailSeries& p = s.point;
        p.e = pick(5) == 0 ? 1.0 : std::ldexp(0.5 + unit(), -static_cast<int>(pick(4)));
        p.order = 1 + pick(64);
        p.d = pick(6);
        p.c = 0.1 + 4.0 * unit();
        p.shift = 2.0 * std::numbers::pi * unit();
        // Coefficients shrink like (γ/e)^k, so the phase majorant stays moderate on |t| <= e.
        const double gamma = 0.05 + 0.4 * unit();
        const std::size_t phase_count = 1 + pick(20);
        for (std::size_t k = 0; k < phase_count; ++k) {
            const double size = k == 0 ? 2.0 : 0.3 * std::pow(gamma / p.e, static_cast<double>(k));
            fill(s.phase, p.phase, size);
        }
        const std::size_t row_count = 1 + pick(3);
        for (std::size_t r = 0; r < row_count; ++r) {
            s.rows.emplace_back();
            p.rows.emplace_back();
            const std::size_t length = 1 + pick(20);
            const double rate = 0.3 + 0.7 * unit();
            for (std::size_t k = 0; k < length; ++k) {
                fill(s.rows.back(), p.rows.back(), std::pow(rate / p.e, static_cast<double>(k)));
            }
        }
        return s;
    }

private:
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

    // An enclosure around a random value of the given size (some exact zeros, some points) and
    // a point inside it: an end or the middle.
    void fill(std::vector<Enclosure>& enclosures, std::vector<double>& points, double size) {
        if (pick(10) == 0) {
            enclosures.push_back({0.0, 0.0});
            points.push_back(0.0);
            return;
        }
        const double x = size * (2.0 * unit() - 1.0);
        const double w = pick(2) == 0 ? 0.0 : std::fabs(x) * 0x1.0p-30 * unit();
        const Enclosure a{x - w, x + w};
        enclosures.push_back(a);
        const std::uint64_t which = pick(3);
        points.push_back(which == 0 ? a.lower : which == 1 ? a.upper : x);
    }

    std::mt19937_64 rng_;
};

bool same_bits(std::optional<double> a, std::optional<double> b) {
    return a.has_value() == b.has_value() &&
           (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

struct Checked {
    int series = -1;
    std::optional<double> bound;
    oracle::TailSum tail;
};

// Every present bound holds the tail of a concrete series summed at 256 bits. The sums run on four
// threads; the oracle keeps no shared state.
TEST(CauchyTailSoundness, BoundHoldsTheTailSummedByMpfr) {
    constexpr int count = 10000;
    constexpr int workers = 4;
    SeriesSource source(2024);
    std::vector<RandomSeries> all;
    for (int i = 0; i < count; ++i) {
        all.push_back(source.next());
    }
    std::vector<Checked> results(count);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = w; i < count; i += workers) {
                const RandomSeries& s = all[static_cast<std::size_t>(i)];
                const oracle::TailSeries& p = s.point;
                Checked& r = results[static_cast<std::size_t>(i)];
                r.series = i;
                r.bound = cauchy::tail_bound_plain(s.phase, s.row_views(), p.c, p.d, p.e, p.order);
                if (r.bound) {
                    r.tail = oracle::cauchy_tail(p);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int present = 0;
    std::size_t most_terms = 0;
    double loosest = 1.0;  // largest bound / tail
    for (const Checked& r : results) {
        if (!r.bound) {
            continue;
        }
        ++present;
        const oracle::TailSeries& p = all[static_cast<std::size_t>(r.series)].point;
        ASSERT_TRUE(r.tail.converged) << "series " << r.series;
        ASSERT_LE(r.tail.up, *r.bound) << "series " << r.series << std::hexfloat << " e " << p.e << " d " << p.d
                                       << " u " << p.order;
        most_terms = std::max(most_terms, r.tail.terms);
        if (r.tail.up > 0.0) {
            loosest = std::max(loosest, *r.bound / r.tail.up);
        }
    }
    EXPECT_GT(present, 8500);
    RecordProperty("present", present);
    RecordProperty("most_terms", static_cast<int>(most_terms));
    RecordProperty("log2_loosest", static_cast<int>(std::log2(loosest)));
}

// Plans and tables are reused across the set the way a trajectory reuses them: the table keeps
// the first e it met (1, which many series share) and every plan is asked twice.
TEST(CauchyTailSoundness, SameBitsWithTableWithPlanWithBothAndWithNeither) {
    SeriesSource source(2024);
    CauchyPowerTable shared_table;
    for (int i = 0; i < 10000; ++i) {
        const RandomSeries s = source.next();
        const oracle::TailSeries& p = s.point;
        const auto views = s.row_views();
        const std::optional<double> plain = cauchy::tail_bound_plain(s.phase, views, p.c, p.d, p.e, p.order);
        CauchyPowerTable table;
        PhasePlan plan(s.phase);
        PhasePlan both_plan(s.phase);
        for (int again = 0; again < 2; ++again) {
            ASSERT_TRUE(same_bits(cauchy::tail_bound_with_table(s.phase, views, p.c, p.d, p.e, p.order, table), plain))
                << i;
            ASSERT_TRUE(same_bits(cauchy::tail_bound_with_table(s.phase, views, p.c, p.d, p.e, 24, shared_table),
                                  cauchy::tail_bound_plain(s.phase, views, p.c, p.d, p.e, 24)))
                << i;
            ASSERT_TRUE(same_bits(cauchy::tail_bound_with_plan(plan, views, p.c, p.d, p.e, p.order), plain)) << i;
            ASSERT_TRUE(
                same_bits(cauchy::tail_bound_with_plan(both_plan, views, p.c, p.d, p.e, p.order, &table), plain))
                << i;
        }
        // The same plan under another harmonic bound.
        ASSERT_TRUE(same_bits(cauchy::tail_bound_with_plan(plan, views, p.c, p.d + 1, p.e, p.order),
                              cauchy::tail_bound_plain(s.phase, views, p.c, p.d + 1, p.e, p.order)))
            << i;
        if (p.order != 24) {
            EXPECT_FALSE(table.key_set()) << i;  // only order 24 reads the table
        }
    }
    EXPECT_TRUE(shared_table.key_set());
}

}  // namespace
}  // namespace velmora::dsp
