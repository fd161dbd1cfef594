#include <gtest/gtest.h>

#include <cmath>

#include "fftw_reference.hpp"
#include "velmora/fft/radix.hpp"

namespace velmora::fft {
namespace {

TEST(RecursiveFft, MatchesTheReferenceOnRandomInput) {
    for (const std::size_t n : {2u, 8u, 256u, 4096u}) {
        SCOPED_TRACE(n);
        auto re = test::random_signal(n, 1);
        auto im = test::random_signal(n, 2);
        const auto ref = test::fftw_forward(re, im);
        recursive_fft(re, im, -1.0f);
        EXPECT_LE(test::relative_error(re, im, ref), 1e-5);
    }
}

TEST(RecursiveFft, PositiveSignIsTheInverseUpToScale) {
    const auto x = test::random_signal(64, 5);
    auto re = x;
    std::vector<float> im(64, 0.0f);
    recursive_fft(re, im, -1.0f);
    recursive_fft(re, im, 1.0f);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(re[i] / 64.0f, x[i], 1e-5f);
        EXPECT_NEAR(im[i] / 64.0f, 0.0f, 1e-5f);
    }
}

TEST(PaddedFft, LengthsAndDegenerateSignals) {
    struct Case {
        std::uint64_t length;
        std::size_t values;
    };
    const auto x = test::random_signal(5000, 9);
    for (const Case c : {Case{2048, 1025}, Case{3000, 2049}, Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(spectrum::padded_fft(x, c.length).size(), c.values);
    }
    for (const float v : spectrum::padded_fft({}, 2048)) EXPECT_EQ(v, 0.0f);
    for (const float v : spectrum::padded_fft(std::vector<float>(2048, 1.0f), 2048)) EXPECT_EQ(v, 0.0f);
    for (const float v : spectrum::padded_fft(std::vector<float>{0.7f}, 2048)) EXPECT_EQ(v, 0.0f);
}

TEST(PaddedFft, SineLandsInItsBin) {
    // 64 cycles over 2048 samples: the peak is bin 64.
    std::vector<float> x(2048);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(6.2831855f * 64.0f * static_cast<float>(i) / 2048.0f);
    const auto mags = spectrum::padded_fft(x, 2048);
    const auto peak = std::max_element(mags.begin(), mags.end()) - mags.begin();
    EXPECT_EQ(peak, 64);
    // A Hann-windowed unit sine of N samples peaks near N / 4.
    EXPECT_NEAR(mags[64], 512.0f, 2.0f);
}

TEST(PaddedFft, WindowSpansTheSamplesNotThePadding) {
    // 1500 samples padded to 2048: the window runs over j / 1499, the rest stays zero.
    const auto x = test::random_signal(1500, 4);
    float sum = -0.0f;
    for (const float v : x) sum += v;
    const float mean = sum / 1500.0f;
    std::vector<float> re(2048, 0.0f), im(2048, 0.0f);
    for (std::size_t j = 0; j < 1500; ++j) {
        re[j] = (x[j] - mean) * (0.5f - std::cos(static_cast<float>(j) * 6.2831855f / 1499.0f) * 0.5f);
    }
    const auto ref = test::fftw_forward(re, im);
    const auto mags = spectrum::padded_fft(x, 2000);
    ASSERT_EQ(mags.size(), 1025u);
    double diff = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < mags.size(); ++k) {
        diff += (mags[k] - std::abs(ref[k])) * (mags[k] - std::abs(ref[k]));
        norm += std::norm(ref[k]);
    }
    EXPECT_LE(std::sqrt(diff / norm), 1e-5);
}

}  // namespace
}  // namespace velmora::fft
