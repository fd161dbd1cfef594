/*
 * Holds the resampler to bit-identical results however the work is carried out. Seeded noise goes
 * through each kernel tier the machine supports, through one large call and many chunk sizes, and
 * through both the whole-buffer and the playback conversion. Comparisons are on bits, not within a
 * tolerance, so a change in the order of summation in one path alone can fail here. The kernel
 * tier is process-wide state, so the fixture resets it after each of its tests.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/resample/finite.hpp"
#include "velmora/resample/prepared.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample {
namespace {

// Deterministic noise in −1..1 with a wide spectrum, so every tap matters.
std::vector<float> noise(std::size_t n, std::uint64_t seed) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The 64-bit product wraps by design, which makes the sequence the same on every machine
        // for a given seed.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly; scaling by 2^−53 gives 0 to 1, then −1 to 1. A
        // shifted value of 2^52 becomes 0.
        v[i] = static_cast<float>(static_cast<double>(seed >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    }
    return v;
}

// Stricter than comparing floats, as 0.0 and −0.0 count as different. The size check comes first
// so that memcmp stays inside both vectors.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class KernelPaths : public testing::Test {
protected:
    void TearDown() override { base::reset_kernel_tier(); }
    // Portable is listed first because the test below takes its reference output from the first
    // tier it runs.
    std::vector<base::KernelTier> paths() const {
        std::vector<base::KernelTier> out;
        for (base::KernelTier p : {base::KernelTier::Portable, base::KernelTier::Avx2, base::KernelTier::Avx512f}) {
            if (base::kernel_tier_supported(p)) {
                out.push_back(p);
            }
        }
        return out;
    }
};

TEST_F(KernelPaths, EveryPathGivesBitIdenticalOutput) {
    // Long enough that the second channel of the stereo cases runs on its own thread.
    const std::vector<float> stereo = noise(2 * 40000, 7);
    // 44100 to 44101 has 44101 residues, above the cache limit of 4096, so it interpolates
    // coefficients per output. The other pairs have 160, 147, 1 and 12 and use the cache.
    const std::uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 22050}, {44100, 44101}, {8000, 96000}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::Message() << pair[0] << " -> " << pair[1]);
        std::vector<float> finite_ref;
        std::vector<float> left_ref;
        for (base::KernelTier path : paths()) {
            ASSERT_TRUE(base::force_kernel_tier(path));
            ASSERT_EQ(base::active_kernel_tier(), path);
            auto f = finite::resample(SampleView{stereo, 2, false, pair[0]}, pair[1]);
            auto p = playback::prepare_source(SampleView{stereo, 2, false, pair[0]}, pair[1]);
            ASSERT_TRUE(f && p);
            if (path == base::KernelTier::Portable) {
                finite_ref = f->samples;
                left_ref = p->left;
                continue;
            }
            EXPECT_TRUE(same_bits(f->samples, finite_ref)) << base::kernel_tier_name(path);
            EXPECT_TRUE(same_bits(p->left, left_ref)) << base::kernel_tier_name(path);
        }
    }
    std::printf("kernel paths on this machine: %zu, best %s\n", paths().size(), base::kernel_tier_name(base::best_kernel_tier()));
}

TEST_F(KernelPaths, ForcingAnUnsupportedPathIsRefused) {
    // On a machine that supports both tiers this loop checks nothing, and only the portable and
    // reset checks below count.
    for (base::KernelTier p : {base::KernelTier::Avx2, base::KernelTier::Avx512f}) {
        if (!base::kernel_tier_supported(p)) {
            EXPECT_FALSE(base::force_kernel_tier(p));
            EXPECT_NE(base::active_kernel_tier(), p);
        }
    }
    EXPECT_TRUE(base::force_kernel_tier(base::KernelTier::Portable));
    EXPECT_EQ(base::active_kernel_tier(), base::KernelTier::Portable);
    base::reset_kernel_tier();
    EXPECT_EQ(base::active_kernel_tier(), base::best_kernel_tier());
}

// The reference comes from one call over the whole padded signal. The same signal is then fed in
// chunks, with history carried from call to call, and must give the same bits.
TEST(ChunkedResampling, AnyChunkSizeGivesTheSameSamplesAsOneCall) {
    const std::vector<float> x = noise(9000, 3);
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{44100, 48000}, {48000, 44100}, {44100, 44101},
                                                             {192000, 8000}, {8000, 192000}, {44100, 22050}};
    for (const auto& pair : pairs) {
        // The 600 zeros let outputs near the end of the noise receive their last taps. For 8000 to
        // 192000 this call completes 9472 × 24 = 227328 outputs, enough to be split between two
        // threads.
        auto whole = SincResampler::create(pair.first, pair.second, x.size() + 600, 1);
        ASSERT_TRUE(whole);
        std::vector<float> padded(x);
        padded.resize(x.size() + 600, 0.0f);
        std::vector<float> ref(whole->output_frames_next());
        const float* ip = padded.data();
        float* op = ref.data();
        ASSERT_TRUE(whole->process(std::span<const float* const>(&ip, 1), std::span<float* const>(&op, 1), ref.size()));

        // 255, 256 and 257 straddle the history length, where process changes from shifting the
        // old history to replacing it. Chunks of 1 and 7 complete nothing in their first calls.
        for (std::size_t chunk : {1u, 7u, 255u, 256u, 257u, 1000u, 4096u}) {
            SCOPED_TRACE(testing::Message() << pair.first << " -> " << pair.second << " in chunks of " << chunk);
            auto r = SincResampler::create(pair.first, pair.second, chunk, 1);
            ASSERT_TRUE(r);
            std::vector<float> got;
            std::vector<float> in(chunk);
            std::vector<float> out(r->output_frames_max());
            // The loop runs until enough output has arrived rather than until the input ends, so
            // zeros are supplied past the padded signal.
            for (std::size_t p = 0; got.size() < ref.size(); p += chunk) {
                for (std::size_t i = 0; i < chunk; ++i) {
                    in[i] = p + i < padded.size() ? padded[p + i] : 0.0f;
                }
                const float* cp = in.data();
                float* cop = out.data();
                const std::uint64_t next = r->output_frames_next();
                auto n = r->process(std::span<const float* const>(&cp, 1), std::span<float* const>(&cop, 1), out.size());
                ASSERT_TRUE(n);
                ASSERT_EQ(*n, next);
                ASSERT_LE(*n, out.size());
                got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
            }
            // The last chunk may reach beyond the reference's input and complete extra outputs,
            // which are cut off before comparing.
            got.resize(ref.size());
            EXPECT_TRUE(same_bits(got, ref));
        }
    }
}

TEST(ChunkedResampling, PlaybackPreparationMatchesTheFiniteConversion) {
    // Both uses run the same filter: the prepared channels equal the whole-buffer conversion
    // wherever both have frames. Long enough that the whole-buffer call splits its outputs
    // between two threads and the preparation runs its channels on two threads.
    const std::vector<float> x = noise(2 * 61000, 11);
    auto f = finite::resample(SampleView{x, 2, false, 44100}, 48000);
    auto p = playback::prepare_source(SampleView{x, 2, false, 44100}, 48000);
    ASSERT_TRUE(f && p);
    // 61000 frames come to 66394.56 at the new rate, which both conversions round to 66395. That
    // is past 2^15, where process starts a second thread.
    ASSERT_GE(f->samples.size() / 2, 1u << 15);
    ASSERT_GE(p->left.size(), 1u << 16);
    const std::size_t frames = f->samples.size() / 2;
    ASSERT_GE(p->left.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(std::memcmp(&p->left[i], &f->samples[2 * i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p->right[i], &f->samples[2 * i + 1], sizeof(float)), 0) << i;
    }
}

}  // namespace
}  // namespace velmora::resample
