#include <gtest/gtest.h>

#include <cmath>

#include "fftw_reference.hpp"
#include "velmora/fft/stft.hpp"

namespace velmora::fft {
namespace {

// Windowed magnitudes by FFTW in double precision.
std::vector<double> reference_magnitudes(const std::vector<float>& samples, std::size_t n) {
    const auto window = hann_window(n);
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    for (std::size_t i = 0; i < std::min(n, samples.size()); ++i) re[i] = samples[i] * window[i];
    const auto spectrum = test::fftw_forward(re, im);
    std::vector<double> mags(n / 2 + 1);
    for (std::size_t k = 0; k < mags.size(); ++k) mags[k] = std::abs(spectrum[k]);
    return mags;
}

double relative_error(const std::vector<float>& ours, const std::vector<double>& ref) {
    double diff = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        diff += (ours[k] - ref[k]) * (ours[k] - ref[k]);
        norm += ref[k] * ref[k];
    }
    return std::sqrt(diff / norm);
}

TEST(StftPlan, FrameMagnitudesMatchTheReference) {
    for (const std::size_t n : {64u, 1000u, 4096u, 8192u}) {
        SCOPED_TRACE(n);
        const auto plan = StftPlan::create(n);
        ASSERT_TRUE(plan.has_value());
        const auto x = test::random_signal(n, static_cast<std::uint32_t>(n));
        const auto mags = plan->frame_magnitudes(x, n);
        ASSERT_TRUE(mags.has_value());
        ASSERT_EQ(mags->size(), n / 2 + 1);
        EXPECT_LE(relative_error(*mags, reference_magnitudes(x, n)), 1e-5);
    }
}

TEST(StftPlan, ShortInputIsZeroPadded) {
    const auto plan = StftPlan::create(256);
    ASSERT_TRUE(plan.has_value());
    const auto x = test::random_signal(300, 7);
    // Only the first 100 samples are taken, windowed by the first 100 window entries.
    const auto mags = plan->frame_magnitudes(x, 100);
    ASSERT_TRUE(mags.has_value());
    std::vector<float> first(x.begin(), x.begin() + 100);
    const auto window = hann_window(256);
    std::vector<float> re(256, 0.0f), im(256, 0.0f);
    for (std::size_t i = 0; i < 100; ++i) re[i] = first[i] * window[i];
    const auto ref = test::fftw_forward(re, im);
    std::vector<double> ref_mags(129);
    for (std::size_t k = 0; k < 129; ++k) ref_mags[k] = std::abs(ref[k]);
    EXPECT_LE(relative_error(*mags, ref_mags), 1e-5);
}

TEST(StftPlan, Errors) {
    const auto zero = StftPlan::create(0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().code, StftErrorCode::ZeroFrameSize);
    EXPECT_EQ(message(zero.error()), "STFT frame size must be nonzero");
    EXPECT_EQ(debug_form(zero.error()), "ZeroFrameSize");

    const auto plan = StftPlan::create(8192);
    ASSERT_TRUE(plan.has_value());
    const auto over = plan->frame_magnitudes(std::vector<float>(16384, 0.0f), 16384);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, StftErrorCode::InputLimitExceedsPlan);
    EXPECT_EQ(message(over.error()), "STFT input limit 16384 exceeds planned frame size 8192");
    EXPECT_EQ(debug_form(over.error()), "InputLimitExceedsPlan { requested: 16384, planned: 8192 }");

    EXPECT_EQ(message(StftError{StftErrorCode::Transform, 0, 0, "bad length"}), "FFT failed: bad length");
}

TEST(Stft, OneSpectrumPerSlicedFrame) {
    const auto plan = StftPlan::create(512);
    ASSERT_TRUE(plan.has_value());
    const auto x = test::random_signal(3000, 3);
    const FrameParams params{512, 256, 1000};
    const auto frames = spectrum::stft(*plan, x, params);
    ASSERT_TRUE(frames.has_value());
    const auto slices = slice_frames(x, params);
    ASSERT_EQ(frames->size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        EXPECT_FLOAT_EQ((*frames)[i].time, slices[i].time);
        EXPECT_LE(relative_error((*frames)[i].magnitudes, reference_magnitudes(slices[i].samples, 512)), 1e-5);
    }
}

TEST(Stft, FrameLengthAbovePlanFailsBeforeAnyWork) {
    const auto plan = StftPlan::create(8192);
    ASSERT_TRUE(plan.has_value());
    const auto frames = spectrum::stft(*plan, std::vector<float>(100, 0.0f), {16384, 512, 44100});
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error().requested, 16384u);
    EXPECT_EQ(frames.error().planned, 8192u);
}

TEST(Stft, ShorterFrameLengthUsesTheLeadingWindowPart) {
    // frame_len 100 on a plan of 128: every frame reads 100 samples, padded to 128 points.
    const auto plan = StftPlan::create(128);
    ASSERT_TRUE(plan.has_value());
    const auto x = test::random_signal(250, 11);
    const auto frames = spectrum::stft(*plan, x, {100, 100, 0});
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ((*frames)[0].magnitudes.size(), 65u);
    EXPECT_EQ((*frames)[2].time, 0.0f);
    const auto direct = plan->frame_magnitudes(std::vector<float>(x.begin() + 100, x.begin() + 200), 100);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ((*frames)[1].magnitudes, *direct);
}

}  // namespace
}  // namespace velmora::fft

namespace velmora::fft {
namespace {

TEST(StftPlan, MagnitudeOfNonFiniteInput) {
    const auto plan = StftPlan::create(8);
    ASSERT_TRUE(plan.has_value());
    std::vector<float> x(8, 0.0f);
    x[3] = INFINITY;
    const auto mags = plan->frame_magnitudes(x, 8);
    ASSERT_TRUE(mags.has_value());
    EXPECT_TRUE(std::isinf((*mags)[0]));
}

}  // namespace
}  // namespace velmora::fft

#include <thread>

namespace velmora::fft {
namespace {

TEST(StftPlan, PlansMadeAndRunOnSeveralThreadsAgree) {
    const auto x = test::random_signal(2048, 77);
    const auto reference = StftPlan::create(2048)->frame_magnitudes(x, 2048);
    ASSERT_TRUE(reference.has_value());
    std::vector<std::vector<float>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const auto other = StftPlan::create(512 + 64 * t);  // plans of other sizes made meanwhile
                const auto plan = StftPlan::create(2048);
                if (!plan || !other) return;
                auto m = plan->frame_magnitudes(x, 2048);
                if (m) results[t] = std::move(*m);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, *reference);
}

}  // namespace
}  // namespace velmora::fft
