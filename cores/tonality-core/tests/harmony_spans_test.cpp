/*
 * Pins down how a recording is cut into time spans, how tonal frames are averaged over those
 * spans, and which inputs the spectral stage accepts. Spans come first, from beats or from fixed
 * steps, and the summaries then gather short and long frames by their times. Frames are built by
 * hand with one pitch class each, so a mean shows which frames went into it. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velmora/tonality/harmony_spans.hpp"

namespace velmora::harmony {
namespace {

// The size check returns from this helper only, which keeps the loop in range; the calling test
// carries on after a failure.
void expect_spans(const std::vector<Span>& got, std::vector<Span> want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].start, want[i].start) << i;
        EXPECT_FLOAT_EQ(got[i].end, want[i].end) << i;
    }
}

TEST(AnalysisSpans, FixedStepsAndBeats) {
    expect_spans(analysis_spans(std::nullopt, 1.2f, 0.25f), {{0, 0.5f}, {0.5f, 1.0f}, {1.0f, 1.2f}});
    // A tail after the last beat becomes a span of its own only when it is long enough: 0.04 s is
    // dropped at 1.04 s, 0.2 s is kept at 1.2 s. A single beat bounds no span, so that case gives
    // the fixed steps.
    const std::vector<float> beats{0.0f, 0.5f, 1.0f};
    expect_spans(analysis_spans(beats, 1.04f, 0.25f), {{0, 0.5f}, {0.5f, 1.0f}});
    expect_spans(analysis_spans(beats, 1.2f, 0.25f), {{0, 0.5f}, {0.5f, 1.0f}, {1.0f, 1.2f}});
    expect_spans(analysis_spans(std::vector<float>{0.3f}, 1.2f, 0.25f), {{0, 0.5f}, {0.5f, 1.0f}, {1.0f, 1.2f}});
    expect_spans(analysis_spans(std::nullopt, 2.0f, 1.0f), {{0, 1.0f}, {1.0f, 2.0f}});
    EXPECT_TRUE(analysis_spans(std::nullopt, 0.0f, 0.25f).empty());
    EXPECT_TRUE(analysis_spans(std::nullopt, -1.0f, 0.25f).empty());
}

spectrum::TonalFrame frame(float time, int pitch_class, float rms, float peakiness) {
    spectrum::TonalFrame f;
    f.time = time;
    f.chroma[static_cast<std::size_t>(pitch_class)] = 1.0f;
    f.rms = rms;
    f.peakiness = peakiness;
    // The ramp 0.0 to 0.9 shows how the ten values are split up: descriptor_a[3] is value 3,
    // descriptor_b[0] value 4 and descriptor_c[1] value 9.
    for (std::size_t i = 0; i < 10; ++i) f.descriptor[i] = static_cast<float>(i) * 0.1f;
    f.centroid = 1000.0f;
    f.onset = 0.5f;
    return f;
}

TEST(SpanSummaries, MeansOverTheFramesOfEachSpan) {
    // The frame at 0.5 s lies on the end of the first span and must stay out of it: with it the
    // mean level would be (0.2 + 0.4 + 0.9) / 3 = 0.5, not 0.3.
    const std::vector<spectrum::TonalFrame> shorts{frame(0.0f, 0, 0.2f, 0.4f), frame(0.25f, 0, 0.4f, 0.6f),
                                                   frame(0.5f, 0, 0.9f, 0.9f)};
    const std::vector<spectrum::TonalFrame> longs{frame(0.0f, 0, 0.3f, 0.5f), frame(0.2f, 7, 0.3f, 0.5f),
                                                  frame(1.1f, 4, 0.7f, 0.8f)};
    const std::vector<Span> spans{{0.0f, 0.5f}, {0.5f, 0.5005f}, {1.0f, 1.2f}};
    const auto s = span_summaries(shorts, longs, spans);
    ASSERT_EQ(s.size(), 2u);

    EXPECT_EQ(s[0].index, 0u);
    // The short frames hold pitch class 0 only, so the even split with class 7 shows that chroma
    // comes from the long frames.
    EXPECT_FLOAT_EQ(s[0].chroma[0], 0.5f);
    EXPECT_FLOAT_EQ(s[0].chroma[7], 0.5f);
    EXPECT_FLOAT_EQ(s[0].rms, 0.3f);
    EXPECT_FLOAT_EQ(s[0].peakiness, 0.5f);
    EXPECT_FLOAT_EQ(s[0].centroid, 1000.0f);
    EXPECT_FLOAT_EQ(s[0].descriptor_a[3], 0.3f);
    EXPECT_FLOAT_EQ(s[0].descriptor_b[0], 0.4f);
    EXPECT_FLOAT_EQ(s[0].descriptor_c[1], 0.9f);

    // The 0.5 ms span is skipped but counted; the last span has long frames only.
    EXPECT_EQ(s[1].index, 2u);
    EXPECT_FLOAT_EQ(s[1].start, 1.0f);
    EXPECT_FLOAT_EQ(s[1].chroma[4], 1.0f);
    EXPECT_FLOAT_EQ(s[1].rms, 0.7f);
    EXPECT_FLOAT_EQ(s[1].peakiness, 0.8f);
    // The long frame at 1.1 s carries a centroid of 1000 and an onset of 0.5, yet both stay zero:
    // they are not filled from long frames, unlike level and peakiness.
    EXPECT_EQ(s[1].centroid, 0.0f);
    EXPECT_EQ(s[1].onset, 0.0f);
    EXPECT_EQ(s[1].descriptor_a, (std::array<float, 4>{}));
}

TEST(SpanSummaries, EmptySpanHasZeros) {
    const std::vector<Span> spans{{5.0f, 6.0f}};
    const auto s = span_summaries({}, {}, spans);
    // A span without frames is kept with zeros; only too short a span is left out.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].chroma, spectrum::PitchClassVector{});
    EXPECT_EQ(s[0].rms, 0.0f);
}

TEST(FramesInSpan, HalfOpenInterval) {
    const std::vector<spectrum::TonalFrame> frames{frame(0.0f, 0, 0, 0), frame(0.5f, 0, 0, 0), frame(1.0f, 0, 0, 0)};
    const auto got = tonal::frames_in_span(frames, 0.5f, 1.0f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 0.5f);
}

TEST(TonalSpectralInput, Validation) {
    const auto inf = TonalSpectralInput::create({1.0f}, std::nullopt, 44100, INFINITY);
    ASSERT_FALSE(inf.has_value());
    EXPECT_EQ(message(inf.error()), "tonal spectral duration must be finite");
    EXPECT_FALSE(TonalSpectralInput::create({1.0f}, std::nullopt, 44100, NAN).has_value());

    const auto mismatch = TonalSpectralInput::create(std::vector<float>(100), std::vector<float>(99), 44100, 1.0f);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().code, TonalSpectralErrorCode::SideLengthMismatch);
    EXPECT_EQ(mismatch.error().side, 99u);
    EXPECT_EQ(mismatch.error().mono, 100u);
    EXPECT_EQ(message(mismatch.error()), "tonal spectral side length 99 differs from mono length 100");

    // Differing lengths are accepted when mono is empty or the duration is zero.
    EXPECT_TRUE(TonalSpectralInput::create({}, std::vector<float>(5), 44100, 1.0f).has_value());
    EXPECT_TRUE(TonalSpectralInput::create(std::vector<float>(100), std::vector<float>(99), 44100, 0.0f).has_value());
    const auto ok = TonalSpectralInput::create(std::vector<float>(10, 0.5f), std::nullopt, 8000, -2.0f);
    ASSERT_TRUE(ok.has_value());
    // A negative duration is stored as given, not clamped; analysis_spans answers one with no
    // spans.
    EXPECT_EQ(ok->duration, -2.0f);
    EXPECT_EQ(ok->mono.size(), 10u);
}

}  // namespace
}  // namespace velmora::harmony
