/*
 * Holds the vector kernels that compute noise filter sections to the results of the scalar one.
 * One fixture forces a processor tier and checks which kernel each section count selects. The
 * other tests run the selected kernel on that tier. Random jobs start from equal tables, go
 * through both kernels and must leave identical bytes in cache and sections. A job either rebuilds
 * the cache from its poles or reuses what an earlier run left there, so the cache must be filled
 * before it is reused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "forced_tier.hpp"

namespace velmora::synth::noise {
namespace {

using dsp::KernelTier;

// Poles are the input; cache and sections are what a kernel writes. All start at zero, so entries
// past the section count compare equal as long as neither kernel touches them.
struct Tables {
    NoisePoleTable poles{};
    NoisePoleCacheTable cache{};
    PhysicalNoiseSections sections{};
};

// Compares bytes, not values, so +0 and -0 count as different. The poles are left out because they
// are only input.
bool same_bits(const Tables& a, const Tables& b) {
    return std::memcmp(&a.cache, &b.cache, sizeof a.cache) == 0 &&
           std::memcmp(&a.sections, &b.sections, sizeof a.sections) == 0;
}

class NoiseKernelTest : public ::testing::TestWithParam<KernelTier> {
protected:
    void SetUp() override {
        if (!base::force_kernel_tier(GetParam())) {
            VELMORA_SKIP_NOT_AVAILABLE("this processor lacks the " << dsp::kernel_tier_name(GetParam()) << " tier");
        }
    }
    // Without the reset, the forced tier would stay in effect for tests that run later in the same
    // process.
    void TearDown() override { base::reset_kernel_tier(); }
};

TEST_P(NoiseKernelTest, ChoiceFollowsSectionCountAndTier) {
    const KernelTier tier = GetParam();
    EXPECT_EQ(NoiseRetuner::choose(3), NoiseKernel::Scalar);
    const NoiseKernel ten = NoiseRetuner::choose(10);
    const NoiseKernel seven = NoiseRetuner::choose(7);
    switch (tier) {
    case KernelTier::Portable:
        EXPECT_EQ(ten, NoiseKernel::Scalar);
        EXPECT_EQ(seven, NoiseKernel::Scalar);
        break;
    case KernelTier::Avx2:
        EXPECT_EQ(ten, NoiseKernel::Lanes4);
        EXPECT_EQ(seven, NoiseKernel::Lanes4);
        break;
    case KernelTier::Avx512f:
        EXPECT_EQ(ten, NoiseKernel::Lanes8);
        // Seven sections cannot fill eight lanes, so the widest tier falls back to the four-lane
        // kernel here.
        EXPECT_EQ(seven, NoiseKernel::Lanes4);
        break;
    }
    EXPECT_EQ(PhysicalNoiseSpectrum(48000.0f, 10, {}).kernel(), ten);
}

using NoiseKernelTier = velmora::synth::testing::ForcedTierTest;

// Random jobs over the whole accepted domain, half of them reading the pole cache: the forced
// tier's vector kernel must reproduce the scalar kernel bit for bit. Section counts the tier
// leaves to the scalar kernel are no comparison and are drawn again.
TEST_P(NoiseKernelTier, RandomJobsMatchTheScalarKernelBitForBit) {
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> count_of(1, 32);
    for (int job_index = 0; job_index < 100000; ++job_index) {
        Tables scalar;
        const std::size_t count = static_cast<std::size_t>(count_of(gen));
        // The index still advances on a skip, so fewer than 100000 jobs are compared, and none on
        // a tier that always chooses the scalar kernel.
        if (NoiseRetuner::choose(count) == NoiseKernel::Scalar) continue;
        // Spreads the rate evenly on a logarithmic scale from 8000 to 1536000, the bounds the laws
        // clamp to.
        const double rate = 8000.0 * std::pow(192.0, unit(gen));
        // The first pole lies between 0.03 and 300, and each next one is up to about 2.01 times
        // higher, so poles never descend.
        double pole = 0.03 * std::pow(1.0e4, unit(gen));
        const double ratio = std::exp(unit(gen) * 0.7);
        for (std::size_t k = 0; k < count; ++k, pole *= ratio) scalar.poles[k] = pole;
        // Every fourth job has slope 0: the exact identity branch.
        const double g = job_index % 4 == 0 ? 1.0 : std::exp((unit(gen) - 0.5) * 2.0);
        const double s = std::sin(3.141592653589793 * unit(gen) * 0.45);
        NoiseRetuneJob job{&scalar.poles, rate, g, s * s, count, true};
        // Odd jobs use the cache and slope 0 falls on multiples of four, so the identity ratio is
        // tried only with rebuilt poles.
        const bool from_cache = job_index % 2 == 1;
        if (from_cache) {
            // Fills the cache from the poles; the job is then changed to a new ratio that must be
            // applied from the cache alone.
            NoiseRetuner::retune_all(job, scalar.cache, scalar.sections);
            job.zero_ratio = std::exp((unit(gen) - 0.5) * 2.0);
            job.poles_rebuilt = false;
        }
        // Copied only now, so both kernels begin with the same cache contents.
        Tables wide = scalar;
        // The job points at its poles, so the pointer has to follow whichever table set is in use.
        job.poles = &wide.poles;
        NoiseRetuner::run(NoiseRetuner::choose(count), job, wide.cache, wide.sections);
        job.poles = &scalar.poles;
        NoiseRetuner::retune_all(job, scalar.cache, scalar.sections);
        ASSERT_TRUE(same_bits(scalar, wide)) << "job " << job_index << " with " << count << " sections";
    }
}

TEST_P(NoiseKernelTest, RatioOneGivesTheIdentitySections) {
    Tables t;
    for (std::size_t k = 0; k < 32; ++k) t.poles[k] = 10.0 * std::pow(1.3, static_cast<double>(k));
    const NoiseRetuneJob job{&t.poles, 48000.0, 1.0, 0.01, 32, true};
    // All 32 entries are computed, which lets the loop below check the whole array; an entry left
    // at zero would fail on b0.
    NoiseRetuner::run(NoiseRetuner::choose(32), job, t.cache, t.sections);
    for (const PhysicalNoiseSection& s : t.sections) {
        // With ratio 1 the zeros fall on the poles, so numerator and denominator are equal and the
        // section passes its input unchanged.
        EXPECT_EQ(s.b0, 1.0);
        EXPECT_EQ(s.b1, s.a1);
        EXPECT_EQ(s.b2, s.a2);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, NoiseKernelTier, velmora::synth::testing::forced_tiers, velmora::synth::testing::tier_name);
INSTANTIATE_TEST_SUITE_P(Tiers, NoiseKernelTest,
                         ::testing::Values(KernelTier::Portable, KernelTier::Avx2, KernelTier::Avx512f),
                         [](const auto& tier) { return std::string(dsp::kernel_tier_name(tier.param)); });

}  // namespace
}  // namespace velmora::synth::noise
