/*
 * Runs the tempo analysis on generated and rendered audio and checks the tempo, confidence and
 * beats it gives back. Samples are built or rendered first, mixed to mono where they are stereo,
 * and passed to analyze with their sample rate and the range of tempos asked for; a few tests call
 * the aubio library object directly to reach its own settings and errors. Tempo limits scale with
 * the BPM in the musical tests, and a confidence of 0.12 separates audio with a beat from audio
 * without one. The two tests that need rendered pieces check first that the tools for rendering
 * are there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "velmora/bpm/tempo.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/testing/rendered_piece.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

#include <vector>

namespace velmora::tempo {
namespace {

// The highest bound is less than three times the lowest, so a reading at half or double the beat
// often falls outside: 110 BPM read as 55 is below 60.
constexpr TempoRange engine_range{60.0f, 168.0f};

TEST(AubioTempo, ClickTracksWithinOneBpm) {
    for (const double bpm : {60.0, 90.0, 120.0, 150.0, 165.0}) {
        SCOPED_TRACE(bpm);
        const std::vector<float> x = test::click_track_bpm(bpm, 44100, 30.0);
        const auto result = analyze(x, 44100, engine_range);
        // The text streamed into the assertion is evaluated just when the check fails, so error()
        // is not called on a result that holds a value.
        ASSERT_TRUE(result) << message(result.error());
        EXPECT_NEAR(result->bpm, bpm, 1.0);
        EXPECT_GE(result->confidence, 0.12f);
        EXPECT_EQ(result->source, "aubio");
        EXPECT_TRUE(result->grid.monotonic);
        // Even at 60 BPM a 30 s track has 30 clicks, from 0.25 s to 29.25 s, so the limit of 20
        // leaves room for beats missed while the tracker settles.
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

// The engine analyses at 22,050 Hz. The tracker's periods are counted in steps, so the frame
// counts of 44.1 kHz at half the rate look for beats twice as long: rendered piano pieces at
// 110, 115 and 132 BPM then read as 55, 57.5 and 66 BPM, below the range asked for.
TEST(AubioTempo, RenderedPiecesAtTheAnalysisRateKeepTheirBeat) {
    if (!testing::can_render_pieces()) VELMORA_SKIP_UNLESS_CI("FluidSynth, its General MIDI font or mido");
    using Kind = testing::SteadyPiece::Kind;
    // Two kinds, four tempos and two meters make 16 pieces of 14 s. They are rendered in one call,
    // and the index into this list later picks the samples of a piece, so the list must not change
    // after rendering.
    std::vector<testing::SteadyPiece> pieces;
    for (const Kind kind : {Kind::Click, Kind::Piano})
        for (const double bpm : {96.0, 110.0, 115.0, 132.0})
            for (const int meter : {4, 3}) pieces.push_back({kind, bpm, meter, 14.0});
    // Lives until the end of the test, because the rendering is given its path and the samples are
    // fetched inside the loop below.
    testing::TempDir dir;
    const testing::Rendering rendering = testing::render_steady_pieces(pieces, 22'050, dir.path());
    ASSERT_EQ(rendering.tool.exit_code, 0) << rendering.tool.output;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const testing::SteadyPiece& piece = pieces[i];
        SCOPED_TRACE(::testing::Message() << (piece.kind == Kind::Click ? "click " : "piano ") << piece.bpm
                                          << " BPM in " << piece.beats_per_measure << "/4");
        const std::vector<float> stereo = testing::piece_samples(rendering, pieces, i, 22'050);
        std::vector<float> mono(stereo.size() / 2);
        // The samples are interleaved left and right. Halving the sum keeps the mix within the
        // range of the two channels, so it cannot clip.
        for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
        const auto result = analyze(mono, 22'050, engine_range);
        ASSERT_TRUE(result) << message(result.error());
        // At 110 BPM the limit is 2.2 BPM, so a reading of 55 cannot pass.
        EXPECT_NEAR(result->bpm, piece.bpm, 0.02 * piece.bpm);
    }
}

// A recording ends in a held chord and some quiet. The tracker's own confidence describes only
// its last few seconds, so read after the last hop it fell below the 0.12 the engine asks for
// once a few seconds of quiet followed the music; the confidence of the tracked tempo does not.
// Nor does the tempo follow the beats the tracker goes on placing there: it stays within the
// clock fit's 1.2 % of the written one.
TEST(AubioTempo, TempoAndConfidenceOfTheMusicNotOfTheQuietAfterIt) {
    if (!testing::can_render_pieces()) VELMORA_SKIP_UNLESS_CI("FluidSynth, its General MIDI font or mido");
    using Kind = testing::SteadyPiece::Kind;
    constexpr double quiet_seconds = 6.0;
    std::vector<testing::SteadyPiece> pieces = {testing::written_piece(Kind::MelodyChords, 87.0, 4, 8),
                                                testing::written_piece(Kind::MelodyChords, 90.0, 3, 8),
                                                testing::written_piece(Kind::Counterpoint, 87.0, 4, 8),
                                                testing::written_piece(Kind::Arpeggio, 132.0, 3, 9),
                                                testing::written_piece(Kind::MelodyChords, 96.0, 4, 8),
                                                testing::written_piece(Kind::Counterpoint, 120.0, 4, 8),
                                                testing::written_piece(Kind::Arpeggio, 87.0, 3, 8)};
    // The pieces must be lengthened before they are rendered, since the same list is used for
    // rendering and for finding the samples afterwards.
    for (testing::SteadyPiece& piece : pieces) piece.seconds += quiet_seconds;
    testing::TempDir dir;
    const testing::Rendering rendering = testing::render_steady_pieces(pieces, 22'050, dir.path());
    ASSERT_EQ(rendering.tool.exit_code, 0) << rendering.tool.output;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const testing::SteadyPiece& piece = pieces[i];
        SCOPED_TRACE(::testing::Message() << testing::kind_name(piece.kind) << ' ' << piece.bpm << " BPM in "
                                          << piece.beats_per_measure << "/4");
        const std::vector<float> stereo = testing::piece_samples(rendering, pieces, i, 22'050);
        std::vector<float> mono(stereo.size() / 2);
        for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
        // 6 s at 22,050 Hz are 132,300 frames. A piece has to be longer than that, because the
        // subtraction below is unsigned and would wrap round.
        const auto quiet_frames = static_cast<std::size_t>(quiet_seconds * 22'050);
        // Both readings come from one rendering: a view that stops before the added quiet, and the
        // whole signal. Any difference between them is therefore due to the quiet alone.
        const auto ending = analyze(std::span<const float>(mono).first(mono.size() - quiet_frames), 22'050, engine_range);
        const auto with_quiet = analyze(mono, 22'050, engine_range);
        ASSERT_TRUE(ending && with_quiet);
        // The limit is 1.2 %, about 1.04 BPM at 87 BPM, tighter than the 2 % of the other rendered
        // pieces.
        EXPECT_NEAR(ending->bpm, piece.bpm, 0.012 * piece.bpm);
        EXPECT_NEAR(with_quiet->bpm, piece.bpm, 0.012 * piece.bpm);
        EXPECT_GE(ending->confidence, 0.12f);
        EXPECT_GE(with_quiet->confidence, 0.12f);
        // Passing 0.12 is not enough: the quiet may cost at most half of the confidence. A piece
        // read at 0.6 without it must keep at least 0.3.
        EXPECT_GE(with_quiet->confidence, 0.5f * ending->confidence);
    }
}

// Without a beat to follow the tracker never holds a period: one chord held for ten seconds.
TEST(AubioTempo, NoConfidenceWithoutABeat) {
    std::vector<float> x(10 * 22'050, 0.0f);
    for (const int key : {48, 52, 55, 60, 64}) {
        // Equal temperament with key 69 at 440 Hz: key 60 lies nine semitones lower and gives
        // about 261.6 Hz.
        const float f = 440.0f * std::pow(2.0f, static_cast<float>(key - 69) / 12.0f);
        // The chord enters after 2,205 frames, 0.1 s, so the signal has one onset and no second
        // one to measure an interval from.
        for (std::size_t i = 2'205; i < x.size(); ++i) {
            const float t = static_cast<float>(i - 2'205) / 22'050.0f;
            // Five sines of 0.15 add up to 0.75 at most, so the sum stays below full scale. The
            // decay is slow, leaving about 5 % of the level at the end, which keeps the chord
            // sounding throughout.
            x[i] += 0.15f * std::sin(6.2831855f * f * t) * std::exp(-0.3f * t);
        }
    }
    const auto result = analyze(x, 22'050, engine_range);
    ASSERT_TRUE(result);
    EXPECT_LT(result->confidence, 0.12f);
}

TEST(AubioTempo, WindowAndHopFollowTheSampleRate) {
    struct Case {
        std::uint32_t rate, window, hop;
    };
    // The expected windows are powers of two with a hop of half the window. Between 8 and 96 kHz
    // they last from about 21 to 32 ms: 1024 frames at 44.1 kHz and 512 at 22.05 kHz are both 23.2
    // ms. A rate of 1 shows that the window does not shrink to nothing but stays at 32 frames.
    for (const Case c : {Case{44'100, 1024, 512}, Case{48'000, 1024, 512}, Case{22'050, 512, 256},
                         Case{96'000, 2048, 1024}, Case{8'000, 256, 128}, Case{1, 32, 16}}) {
        SCOPED_TRACE(c.rate);
        const AnalysisFrames frames = analysis_frames(TempoLibrarySettings{}, c.rate);
        EXPECT_EQ(frames.window, c.window);
        EXPECT_EQ(frames.hop, c.hop);
    }
    // Sizes set by the caller win over those derived from the rate, which would be 512 and 256 at
    // 22,050 Hz.
    TempoLibrarySettings own;
    own.window_frames = 2048;
    own.hop_frames = 256;
    EXPECT_EQ(analysis_frames(own, 22'050).window, 2048u);
    EXPECT_EQ(analysis_frames(own, 22'050).hop, 256u);
    // The hop of 256 is still set from above, so the hop is now longer than the window. The
    // library must refuse this and name both numbers.
    own.window_frames = 128;
    const std::vector<float> x(4096, 0.1f);
    const auto refused = aubio_tempo_library().analyze(x, 22'050, own);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid window of 128 and hop of 256 frames");
}

TEST(AubioTempo, LibraryReportsItsCandidatesWhenAsked) {
    const std::vector<float> x = test::click_track_bpm(120.0, 44100, 20.0);
    // Candidates are left out unless the settings ask for them, so a caller that needs them has to
    // set report_candidates.
    const auto plain = aubio_tempo_library().analyze(x, 44100, TempoLibrarySettings{});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->candidates.empty());
    TempoLibrarySettings settings;
    settings.report_candidates = true;
    const auto with_candidates = aubio_tempo_library().analyze(x, 44100, settings);
    ASSERT_TRUE(with_candidates);
    // Must stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(with_candidates->candidates.empty());
    EXPECT_TRUE(with_candidates->candidates.front().selected);
}

TEST(AubioTempo, SilenceAndTinyInputsDoNotFail) {
    const std::vector<float> silence(44100 * 3, 0.0f);
    const auto quiet = analyze(silence, 44100, engine_range);
    ASSERT_TRUE(quiet);
    // Silence is a valid result with low confidence, not an error, so callers have to look at the
    // confidence before they use the tempo.
    EXPECT_LT(quiet->confidence, 0.12f);
    // A single sample is far less than one window, yet the analysis still returns a value.
    const std::vector<float> one(1, 0.5f);
    EXPECT_TRUE(analyze(one, 44100, engine_range));
}

TEST(AubioTempo, BadSampleRateIsTheLibrarysFailure) {
    // The audio is not empty on purpose: empty audio has an error of its own, which would hide the
    // one about the rate.
    const std::vector<float> x(4096, 0.1f);
    const auto result = analyze(x, 0, engine_range);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), "aubio tempo failed: sample rate is 0");
}

TEST(TempoAnalyze, StopsWhenCancelled) {
    const std::vector<float> x = test::click_track_bpm(120.0, 22050, 20.0);
    auto flag = CancelFlag::create();
    // The same samples and the same flag succeed before the cancel, so the failure below can come
    // from nothing but the flag.
    ASSERT_TRUE(analyze(x, 22050, TempoRange{60.0f, 168.0f}, flag.get()).has_value());
    // The flag is set before the call starts, so this covers a request that is already cancelled
    // on entry.
    flag->cancel();
    const auto stopped = analyze(x, 22050, TempoRange{60.0f, 168.0f}, flag.get());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().code, TempoErrorCode::Cancelled);
    EXPECT_EQ(message(stopped.error()), "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::tempo
