/*
 * Pins down how bad input and failed allocations are reported: the error code, the label and the
 * exact text. The refusals cover zero rates, unsupported channel counts, sizes no machine can
 * reserve and an output buffer that is too short. The allocation tests use extreme rate pairs, so
 * that a tiny input asks for an enormous buffer.
 */
#include <vector>

#include <gtest/gtest.h>

#include "velmora/resample/finite.hpp"
#include "velmora/resample/prepared.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample {
namespace {

// The sanitizers stop the program on an allocation beyond their limits instead of failing it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_HUGE_ALLOCATIONS() GTEST_SKIP() << "huge allocations abort under the sanitizers"
#else
// GTEST_SKIP returns from the test body, so the macro has to come before the first large request.
// Here it expands to an empty statement.
#define SKIP_HUGE_ALLOCATIONS() (void)0
#endif

TEST(ResampleErrors, FiniteConversionRefusals) {
    const std::vector<float> four(40, 0.1f);
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::uint64_t channels;
        ResampleErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {44100, 0, 1, ResampleErrorCode::UnsupportedSampleRate, "unsupported sample rate: 0"},
        {0, 48000, 2, ResampleErrorCode::UnsupportedSampleRate, "unsupported sample rate: 0"},
        {44100, 48000, 4, ResampleErrorCode::UnsupportedChannelLayout,
         "unsupported channel layout: the sinc resampler supports only mono and stereo, not 4 channels"},
        {44100, 48000, 0, ResampleErrorCode::UnsupportedChannelLayout,
         "unsupported channel layout: the sinc resampler supports only mono and stereo, not 0 channels"},
    };
    // A zero rate is reported with the same text whether it is the source or the target rate.
    for (const Case& c : cases) {
        auto r = finite::resample(SampleView{four, c.channels, false, c.from}, c.to);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(message(r.error()), c.text);
    }
}

TEST(ResampleErrors, PlaybackSourceRefusals) {
    const std::vector<float> samples(8, 0.0f);
    auto no_rate = playback::prepare_source(SampleView{samples, 2, false, 0}, 48000);
    ASSERT_FALSE(no_rate);
    EXPECT_EQ(message(no_rate.error()), "unsupported sample rate: 0");
    auto no_channels = playback::prepare_source(SampleView{samples, 0, false, 44100}, 48000);
    ASSERT_FALSE(no_channels);
    EXPECT_EQ(message(no_channels.error()), "unsupported channel layout: playback needs at least one source channel");
    // Six channels are accepted for playback although the finite conversion stops at two. Eight
    // samples do not fill whole frames of six, and that is no error here.
    EXPECT_TRUE(prepared::validate_source(SampleView{samples, 6, true, 8000}));
    // The rate is checked before the channels.
    EXPECT_EQ(prepared::validate_source(SampleView{samples, 0, false, 0}).error().code,
              ResampleErrorCode::UnsupportedSampleRate);
}

TEST(ResampleErrors, UnreservableWorkspaceIsReportedWithItsLabel) {
    SKIP_HUGE_ALLOCATIONS();
    // 1 Hz to 4,294,967,295 Hz: one chunk could return ~3.5e13 frames, far more than memory.
    const std::vector<float> samples(1, 0.5f);
    std::vector<float> left;
    std::vector<float> right;
    // Only one output frame is asked for, so it is the workspace that cannot be reserved. The
    // bytes are 4 × (8192 × 4294967295 + 10), the 10 being the margin that output_frames_max adds.
    auto r = prepared::resample_stereo(SampleView{samples, 1, false, 1}, 4294967295u, 1, left, right);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ResampleErrorCode::AllocationFailed);
    EXPECT_EQ(r.error().label, "resampler left output workspace");
    EXPECT_EQ(message(r.error()),
              "audio allocation failed for resampler left output workspace (140737488322600 bytes requested)");
}

TEST(ResampleErrors, UnreservableOutputIsReportedWithItsLabel) {
    SKIP_HUGE_ALLOCATIONS();
    // 2^20 mono frames at 1 Hz need 4294967295 × 2^20 output frames, so reserving the left channel
    // fails first.
    const std::vector<float> samples(1u << 20, 0.5f);
    auto r = playback::prepare_source(SampleView{samples, 1, false, 1}, 4294967295u);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ResampleErrorCode::AllocationFailed);
    EXPECT_EQ(r.error().label, "left playback channel");
    // The cast comes first because the product of the two 32-bit operands would wrap.
    EXPECT_EQ(r.error().bytes, static_cast<uint128>(4294967295u) * (1u << 20) * 4);
}

TEST(ResampleErrors, ResamplerRefusesBadSettingsAndShortOutput) {
    EXPECT_FALSE(SincResampler::create(0, 48000, 16, 1));
    EXPECT_FALSE(SincResampler::create(44100, 48000, 0, 1));
    EXPECT_FALSE(SincResampler::create(44100, 48000, 16, 0));
    // A first chunk of 1024 completes 976 frames, far more than the 10 the output holds.
    auto r = SincResampler::create(44100, 48000, 1024, 1);
    ASSERT_TRUE(r);
    std::vector<float> in(1024, 0.0f);
    std::vector<float> out(10, 0.0f);
    const float* ip = in.data();
    float* op = out.data();
    auto made = r->process(std::span<const float* const>(&ip, 1), std::span<float* const>(&op, 1), out.size());
    ASSERT_FALSE(made);
    // The refused call leaves the stream position alone, so output_frames_next still returns the
    // count quoted in the message.
    EXPECT_EQ(made.error(), "output holds 10 frames but the chunk completes " + std::to_string(r->output_frames_next()));
}

}  // namespace
}  // namespace velmora::resample
