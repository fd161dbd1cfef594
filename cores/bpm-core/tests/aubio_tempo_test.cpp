#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "velmora/bpm/tempo.hpp"
#include "velmora/cancel_flag.hpp"

namespace velmora::tempo {
namespace {

constexpr TempoRange engine_range{60.0f, 168.0f};

TEST(AubioTempo, ClickTracksWithinOneBpm) {
    for (const double bpm : {60.0, 90.0, 120.0, 150.0, 165.0}) {
        SCOPED_TRACE(bpm);
        const std::vector<float> x = test::click_track_bpm(bpm, 44100, 30.0);
        const auto result = analyze(x, 44100, engine_range);
        ASSERT_TRUE(result) << message(result.error());
        EXPECT_NEAR(result->bpm, bpm, 1.0);
        EXPECT_GE(result->confidence, 0.12f);
        EXPECT_EQ(result->source, "aubio");
        EXPECT_TRUE(result->grid.monotonic);
        EXPECT_GT(result->grid.beats.size(), 20u);
    }
}

TEST(AubioTempo, PianoPieceWithinTwoPercent) {
    for (const double bpm : {60.0, 72.0, 96.0, 132.0}) {
        SCOPED_TRACE(bpm);
        const std::vector<float> x = test::piano_piece(bpm, 44100, 30.0);
        const auto result = analyze(x, 44100, engine_range);
        ASSERT_TRUE(result) << message(result.error());
        EXPECT_NEAR(result->bpm, bpm, 0.02 * bpm);
    }
}

TEST(AubioTempo, LibraryReportsItsCandidatesWhenAsked) {
    const std::vector<float> x = test::click_track_bpm(120.0, 44100, 20.0);
    const auto plain = aubio_tempo_library().analyze(x, 44100, TempoLibrarySettings{});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->candidates.empty());
    TempoLibrarySettings settings;
    settings.report_candidates = true;
    const auto with_candidates = aubio_tempo_library().analyze(x, 44100, settings);
    ASSERT_TRUE(with_candidates);
    ASSERT_FALSE(with_candidates->candidates.empty());
    EXPECT_TRUE(with_candidates->candidates.front().selected);
}

TEST(AubioTempo, SilenceAndTinyInputsDoNotFail) {
    const std::vector<float> silence(44100 * 3, 0.0f);
    const auto quiet = analyze(silence, 44100, engine_range);
    ASSERT_TRUE(quiet);
    EXPECT_LT(quiet->confidence, 0.12f);
    const std::vector<float> one(1, 0.5f);
    EXPECT_TRUE(analyze(one, 44100, engine_range));
}

TEST(AubioTempo, BadSampleRateIsTheLibrarysFailure) {
    const std::vector<float> x(4096, 0.1f);
    const auto result = analyze(x, 0, engine_range);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), "aubio tempo failed: sample rate is 0");
}

TEST(TempoAnalyze, StopsWhenCancelled) {
    const std::vector<float> x = test::click_track_bpm(120.0, 22050, 20.0);
    auto flag = CancelFlag::create();
    ASSERT_TRUE(analyze(x, 22050, TempoRange{60.0f, 168.0f}, flag.get()).has_value());
    flag->cancel();
    const auto stopped = analyze(x, 22050, TempoRange{60.0f, 168.0f}, flag.get());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().code, TempoErrorCode::Cancelled);
    EXPECT_EQ(message(stopped.error()), "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::tempo
