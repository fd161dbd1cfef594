#include <array>

#include <gtest/gtest.h>

#include "velmora/dsp/delay.hpp"
#include "velmora/dsp/enclosure.hpp"
#include "velmora/dsp/memory.hpp"
#include "velmora/dsp/taylor_batch.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::dsp {
namespace {

// Once a budget exists, accounting moves only counters and handle counts; the kernels and the
// enclosure operations never touch the heap.
TEST(DspAllocation, AccountingKernelsAndEnclosuresAllocateNothing) {
    SynthesisMemoryBudget budget({1000, 10});
    const testing::AllocationCounter counter;
    {
        auto r = budget.reserve(100, 2);
        ASSERT_TRUE(r);
        auto part = r->split(40, 1);
        ASSERT_TRUE(part);
        ASSERT_TRUE(SynthesisReservation::transfer(*part, *r, 10, 0));
        EXPECT_FALSE(budget.reserve(1000, 0));
        SynthesisMemoryBudget::release(std::move(*part));
    }
    const FractionalDelayKernel h = fractional_delay::kaiser_sinc_kernel(0.3f);
    std::array<Enclosure, 8> x{};
    x.fill({1, 2});
    const auto scaled = interval::mul8_unless_zero(x, interval::div(interval::pi(), {3, 4}));
    const auto m = interval::magnitudes8(scaled);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_GT(m[0] + h[31], 0.0);
    EXPECT_EQ(budget.in_use(), (StorageSize{0, 0}));
}

// The trigonometric enclosures and the Taylor batch work in fixed local storage.
TEST(DspAllocation, PeriodicEnclosuresAndTaylorBatchesAllocateNothing) {
    const PeriodicSeries a = fixtures::series({{0.5, 0.25}, {0, 0}, {-0.125, 0.5}}, fixtures::harmonic_rows(3));
    const PeriodicSeries b = fixtures::zero_series();
    const testing::AllocationCounter counter;
    const auto t = periodic::quarter_phase_eval(0.1, 0.1001);
    const auto ball = periodic::argument_ball(a.slope, 3.2, 3.25);
    const auto one = taylor_batch::evaluate_d({a}, 0.3, 0.31);
    const auto four = taylor_batch::evaluate_b({a, b, a, b}, -0.3, -0.29);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(t && ball && one[0] && four[3]);
}

}  // namespace
}  // namespace velmora::dsp
