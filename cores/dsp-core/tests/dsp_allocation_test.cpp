/*
 * Proves that the audio-side operations leave the heap alone. In each test the inputs that may
 * allocate are built first, then an allocation counter is created, the operations run, and the
 * count must still be zero. The covered work is memory accounting, the delay kernel, enclosures,
 * Taylor batches, packed steps and affine-moment cells.
 */
#include <array>

#include <gtest/gtest.h>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/delay.hpp"
#include "velmora/dsp/enclosure.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/memory.hpp"
#include "velmora/dsp/packed_horner.hpp"
#include "velmora/dsp/taylor_batch.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::dsp {
namespace {

// Once a budget exists, accounting moves only counters and handle counts; the kernels and the
// enclosure operations never touch the heap.
TEST(DspAllocation, AccountingKernelsAndEnclosuresAllocateNothing) {
    // The budget is made before the counter because only its later use has to be free of
    // allocation.
    SynthesisMemoryBudget budget({1000, 10});
    const testing::AllocationCounter counter;
    {
        auto r = budget.reserve(100, 2);
        ASSERT_TRUE(r);
        auto part = r->split(40, 1);
        ASSERT_TRUE(part);
        ASSERT_TRUE(SynthesisReservation::transfer(*part, *r, 10, 0));
        // With 100 bytes already reserved out of 1000, another 1000 cannot fit. The refusal path
        // must not allocate either.
        EXPECT_FALSE(budget.reserve(1000, 0));
        // One handle is given back explicitly and the other goes at the closing brace. The budget
        // has to read zero after both, so the inner scope must end before in_use is checked.
        SynthesisMemoryBudget::release(std::move(*part));
    }
    const FractionalDelayKernel h = fractional_delay::kaiser_sinc_kernel(0.3f);
    std::array<Enclosure, 8> x{};
    x.fill({1, 2});
    const auto scaled = interval::mul8_unless_zero(x, interval::div(interval::pi(), {3, 4}));
    const auto m = interval::magnitudes8(scaled);
    EXPECT_EQ(counter.allocations(), 0u);
    // Reading one value from each result gives the calculations a visible use. Slot 0 holds about
    // 2π/3, the magnitude of [1, 2] times π/[3, 4].
    EXPECT_GT(m[0] + h[31], 0.0);
    EXPECT_EQ(budget.in_use(), (StorageSize{0, 0}));
}

// The trigonometric enclosures and the Taylor batch work in fixed local storage.
TEST(DspAllocation, PeriodicEnclosuresAndTaylorBatchesAllocateNothing) {
    // Both series are built ahead of the counter, so whatever storage they need is not counted.
    const PeriodicSeries a = fixtures::series({{0.5, 0.25}, {0, 0}, {-0.125, 0.5}}, fixtures::harmonic_rows(3));
    const PeriodicSeries b = fixtures::zero_series();
    const testing::AllocationCounter counter;
    const auto t = periodic::quarter_phase_eval(0.1, 0.1001);
    const auto ball = periodic::argument_ball(a.slope, 3.2, 3.25);
    const auto one = taylor_batch::evaluate_d({a}, 0.3, 0.31);
    // A batch of four mixes the ordinary series with the zero series, next to the batch of one
    // above.
    const auto four = taylor_batch::evaluate_b({a, b, a, b}, -0.3, -0.29);
    EXPECT_EQ(counter.allocations(), 0u);
    // The results must also be present, since a call that refused its input early would pass the
    // allocation check without doing the work.
    EXPECT_TRUE(t && ball && one[0] && four[3]);
}

// The packed steps and the affine-moment cells work on the caller's arrays only.
TEST(DspAllocation, PackedStepsAndAffineMomentsAllocateNothing) {
    const AffineMomentTable table = AffineMomentTable::build();
    const AffineMomentCell cell{{0.5, -1, 0.25, 0, 2, 0, 0, 0.125}};
    std::array<Enclosure, 9> acc{};
    std::array<Enclosure, 9> coef{};
    coef.fill({0.5, 0.75});
    const testing::AllocationCounter counter;
    for (bool packed : {false, true}) {
        EXPECT_TRUE(cell.evaluate(table, {0.1, 0.1}, {0.7, 0.7}, {0.0, 0.0}, {1.0, 1.0}, packed));
        EXPECT_TRUE(cell.evaluate(table, {0.1, 0.1}, {0.7, 0.7}, {0.2, 0.2}, {0.3, 0.3}, packed));
        // The packed steps are told to use AVX2 only when this machine supports it. In the first
        // pass, or without that support, they run with the flag false.
        const bool avx2 = packed && kernel_tier_supported(KernelTier::Avx2);
        // acc carries over from call to call and its contents are not checked, as only the
        // allocation count matters here.
        packed::real_enclosure(avx2, {0.5, 0.5}, coef, acc);
        packed::complex_enclosure(avx2, {0.5, 0.5}, coef, acc);
        packed::point_enclosure(avx2, 0.5, coef, coef, acc);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
}  // namespace velmora::dsp
