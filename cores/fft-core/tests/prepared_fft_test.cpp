/*
 * Tests PreparedFft, whose process call does a limited amount of work and resumes from an
 * FftProgress. The tests cover its tables, its accuracy against FFTW, its budget accounting, and
 * its freedom from allocations. Others require bit-identical output however the work is split and
 * whichever kernels run it. full_budget gives the exact cost that most of them build on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fftw_reference.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/fft/prepared_fft.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fft {
namespace {

// One unit pays for one swap or one butterfly, with n / 2 butterflies in each of log2(n) stages.
// For n = 8 that is 2 + 4 · 3 = 14. It builds a PreparedFft of its own.
std::uint64_t full_budget(std::uint64_t n) {
    const PreparedFft fft(n);
    return fft.swaps().size() + n / 2 * static_cast<std::uint64_t>(std::countr_zero(n));
}

TEST(PreparedFft, SizeTwoHasOneTwiddleAndNoSwaps) {
    const PreparedFft fft(2);
    ASSERT_EQ(fft.cosines().size(), 1u);
    EXPECT_EQ(fft.cosines()[0], 1.0f);
    EXPECT_EQ(fft.sines()[0], 0.0f);
    EXPECT_TRUE(fft.swaps().empty());
}

TEST(PreparedFft, TablesFollowTheStageLayout) {
    for (const std::uint64_t n : {8u, 16u, 1024u, 2048u}) {
        SCOPED_TRACE(n);
        const PreparedFft fft(n);
        ASSERT_EQ(fft.cosines().size(), n - 1);
        for (std::uint64_t h = 1; h < n; h *= 2) {
            for (std::uint64_t v = 0; v < h; ++v) {
                const std::uint64_t base = v * (n / (2 * h));
                // The stage with half-span h starts at n - 2h, largest stage first. For n = 8, h =
                // 4 takes entries 0..3, h = 2 takes 4..5 and h = 1 takes 6. Entry 5 (h = 2, v = 1)
                // must equal entry 2.
                EXPECT_EQ(fft.cosines()[n - 2 * h + v], fft.cosines()[base]);
                EXPECT_EQ(fft.sines()[n - 2 * h + v], fft.sines()[base]);
            }
        }
        // root counts the indices that equal their own bit reversal; the others pair up. For n = 8
        // it is 4, which leaves 2 swaps; for 1024 it is 32, which leaves 496.
        const auto root = std::uint64_t{1} << ((std::countr_zero(n) + 1) / 2);
        EXPECT_EQ(fft.swaps().size(), (n - root) / 2);
        // i < r lists each pair once; a second swap would undo the first.
        for (const auto& [i, r] : fft.swaps()) EXPECT_LT(i, r);
    }
    const PreparedFft eight(8);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps(eight.swaps().begin(), eight.swaps().end());
    EXPECT_EQ(swaps, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 4}, {3, 6}}));
}

TEST(PreparedFftDeathTest, BadSizesStopTheProgram) {
    EXPECT_DEATH(PreparedFft{0}, "FFT size must be a power of two >= 2");
    EXPECT_DEATH(PreparedFft{1}, "FFT size must be a power of two >= 2");
    EXPECT_DEATH(PreparedFft{12}, "FFT size must be a power of two >= 2");
    // 2^33 is a power of two, so it passes the first check and reaches the table limit.
    EXPECT_DEATH(PreparedFft{std::uint64_t{1} << 33}, "FFT size must fit the bit-reversal table");
}

TEST(PreparedFftDeathTest, WrongBufferLengthStopsTheProgram) {
    const PreparedFft fft(8);
    std::vector<float> re(8), im(4);
    FftProgress progress;
    EXPECT_DEATH(fft.process(re, im, progress, 100), "buffers");
}

TEST(PreparedFft, ImpulseGivesAllOnes) {
    const PreparedFft fft(16);
    std::vector<float> re(16, 0.0f), im(16, 0.0f);
    re[0] = 1.0f;
    FftProgress progress;
    EXPECT_TRUE(fft.process(re, im, progress, full_budget(16)));
    for (std::size_t k = 0; k < 16; ++k) {
        // Exact equality holds because the b input of every butterfly is zero here, so nothing is
        // rounded.
        EXPECT_EQ(re[k], 1.0f);
        EXPECT_EQ(im[k], 0.0f);
    }
}

TEST(PreparedFft, MatchesTheReferenceOnRandomInput) {
    for (const std::uint64_t n : {2u, 4u, 64u, 512u, 4096u}) {
        SCOPED_TRACE(n);
        const PreparedFft fft(n);
        auto re = test::random_signal(n, 21);
        auto im = test::random_signal(n, 22);
        // Taken before process, which overwrites re and im.
        const auto ref = test::fftw_forward(re, im);
        FftProgress progress;
        EXPECT_TRUE(fft.process(re, im, progress, full_budget(n)));
        EXPECT_LE(test::relative_error(re, im, ref), 1e-5);
    }
}

TEST(PreparedFft, BudgetZeroDoesNothing) {
    const PreparedFft fft(64);
    auto re = test::random_signal(64, 1);
    auto im = test::random_signal(64, 2);
    const auto re0 = re, im0 = im;
    FftProgress progress;
    EXPECT_FALSE(fft.process(re, im, progress, 0));
    EXPECT_EQ(re, re0);
    EXPECT_EQ(im, im0);
    EXPECT_EQ(progress.swap_index, 0u);
    EXPECT_EQ(progress.butterfly_index, 0u);
}

TEST(PreparedFft, OneUnitShortOfTheFullBudgetIsNotComplete) {
    const PreparedFft fft(256);
    std::vector<float> re(256, 0.0f), im(256, 0.0f);
    FftProgress progress;
    // For 256 points the full cost is 120 swaps plus 1024 butterflies, 1144 units; 1143 must leave
    // exactly one.
    EXPECT_FALSE(fft.process(re, im, progress, full_budget(256) - 1));
    EXPECT_TRUE(fft.process(re, im, progress, 1));
}

TEST(PreparedFft, SplitBudgetsAreBitIdenticalToOneCall) {
    for (const std::uint64_t n : {2u, 8u, 1024u, 4096u}) {
        const PreparedFft fft(n);
        const auto x_re = test::random_signal(n, 31);
        const auto x_im = test::random_signal(n, 32);
        auto one_re = x_re, one_im = x_im;
        FftProgress one;
        ASSERT_TRUE(fft.process(one_re, one_im, one, full_budget(n)));
        for (const std::uint64_t budget : {1u, 3u, 7u, 128u, 1000u}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " budget " << budget);
            auto re = x_re, im = x_im;
            FftProgress progress;
            std::uint64_t calls = 0;
            while (!fft.process(re, im, progress, budget)) ++calls;
            // calls counts the unfinished calls, so calls + 1 is the full budget divided by the
            // budget, rounded up. With n = 8 and budget 3 that is 5. It holds only if each call
            // spends its whole budget, even across the change from swaps to butterflies, and the
            // call that spends the last unit returns true.
            EXPECT_EQ(calls + 1, (full_budget(n) + budget - 1) / budget);
            // memcmp also tells -0 from +0, which float comparison does not.
            EXPECT_EQ(std::memcmp(re.data(), one_re.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(im.data(), one_im.data(), n * sizeof(float)), 0);
            // A finished transform stays finished and untouched.
            EXPECT_TRUE(fft.process(re, im, progress, budget));
            EXPECT_EQ(re, one_re);
        }
    }
}

TEST(PreparedFft, ProcessNeverAllocates) {
    const PreparedFft fft(4096);
    auto re = test::random_signal(4096, 41);
    auto im = test::random_signal(4096, 42);
    FftProgress progress;
    const std::uint64_t whole = full_budget(4096);
    // Counting starts after the buffers exist and after full_budget has built its temporary
    // PreparedFft, so only process is measured.
    const velmora::testing::AllocationCounter counter;
    while (!fft.process(re, im, progress, 128)) {
    }
    // A cleared progress starts a new transform on the previous output; the values do not matter
    // here.
    progress = {};
    fft.process(re, im, progress, whole);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace
}  // namespace velmora::fft

namespace velmora::fft {
namespace {

// Restores the default kernels when a test ends.
struct PortableKernels {
    // With on false the current kernel choice stays as it is; the destructor resets it either way.
    explicit PortableKernels(bool on) {
        if (on) base::force_kernel_tier(base::KernelTier::Portable);
    }
    ~PortableKernels() { base::reset_kernel_tier(); }
};

TEST(PreparedFft, PortableAndVectorPathsAreBitIdentical) {
    // Size 2 has only the stage h = 1, and 4, 8 and 16 add h = 2, 4 and 8 in turn, so each
    // small-stage layout and the first full-vector stage appear early.
    for (const std::uint64_t n : {2u, 4u, 8u, 16u, 64u, 4096u}) {
        const PreparedFft fft(n);
        const auto x_re = test::random_signal(n, 51);
        const auto x_im = test::random_signal(n, 52);
        // Odd budgets stop and resume inside a group or vector. 100000 exceeds the 26592 units of
        // the largest size, so that call does the whole transform.
        for (const std::uint64_t budget : {1u, 3u, 5u, 128u, 100000u}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " budget " << budget);
            std::vector<float> results[2][2];
            for (const bool portable : {false, true}) {
                // Lives for one pass only, so the kernels are reset before the next. Index 0 holds
                // the default kernels' result, index 1 the portable one.
                const PortableKernels kernels(portable);
                auto re = x_re, im = x_im;
                FftProgress progress;
                while (!fft.process(re, im, progress, budget)) {
                }
                results[portable][0] = re;
                results[portable][1] = im;
            }
            EXPECT_EQ(std::memcmp(results[0][0].data(), results[1][0].data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(results[0][1].data(), results[1][1].data(), n * sizeof(float)), 0);
        }
    }
}

// Bit-identity only shows that two paths agree; this ties the portable one to FFTW directly.
TEST(PreparedFft, PortablePathMatchesTheReference) {
    const PortableKernels kernels(true);
    const PreparedFft fft(1024);
    auto re = test::random_signal(1024, 61);
    auto im = test::random_signal(1024, 62);
    const auto ref = test::fftw_forward(re, im);
    FftProgress progress;
    while (!fft.process(re, im, progress, 128)) {
    }
    EXPECT_LE(test::relative_error(re, im, ref), 1e-5);
}

}  // namespace
}  // namespace velmora::fft
