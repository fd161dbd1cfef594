// The finished project's tempo of rendered click and piano pieces, through the build's own
// analysis with the real note model where set-up provided it.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/testing/rendered_piece.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::analysis {
namespace {

using velmora::testing::SteadyPiece;

TEST(RenderedTempo, PiecesAt96To132BpmIn4And3KeepTheirTempo) {
    if (!velmora::testing::can_render_pieces()) VELMORA_SKIP_UNLESS_CI("FluidSynth, its General MIDI font or mido");
    // The final 0 keeps a VELMORA_RESOURCES value that is already set; the source tree's resources
    // directory is only the fallback, put in place before the two lookups below.
    setenv("VELMORA_RESOURCES", (velmora::testing::source_dir() / "resources").c_str(), 0);
    if (!resources::find_onnx_runtime() || !resources::find_note_model()) VELMORA_SKIP_UNLESS_CI("note model or ONNX Runtime");

    // Two kinds, four tempos and two meters give 16 pieces. They are rendered in one call, and the
    // index i later picks each piece's samples out of that rendering, so the order must not change
    // in between.
    std::vector<SteadyPiece> pieces;
    for (const SteadyPiece::Kind kind : {SteadyPiece::Kind::Click, SteadyPiece::Kind::Piano})
        for (const double bpm : {96.0, 110.0, 115.0, 132.0})
            for (const int meter : {4, 3}) pieces.push_back({kind, bpm, meter, 12.0});
    velmora::testing::TempDir dir;
    const auto rendering = velmora::testing::render_steady_pieces(pieces, 44'100, dir.path());
    ASSERT_EQ(rendering.tool.exit_code, 0) << rendering.tool.output;

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const SteadyPiece& piece = pieces[i];
        SCOPED_TRACE(::testing::Message() << (piece.kind == SteadyPiece::Kind::Click ? "click " : "piano ")
                                          << piece.bpm << " BPM in " << piece.beats_per_measure << "/4");
        pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(), velmora::testing::piece_samples(rendering, pieces, i, 44'100),
                               44'100, false};
        auto cancel = CancelFlag::create();
        fakes::ProgressLog log;
        auto result = analyze_recording(fakes::recording_of(std::move(audio)), "Piece", AnalysisSettings{0.5f, 60, false},
                                        *cancel, log.progress);
        // Stops the whole test at the first failed analysis, because the lines below dereference
        // the result. The tempo checks use EXPECT, so one wrong tempo still lets the remaining
        // pieces be measured.
        ASSERT_TRUE(result) << result.error().detail;
        const double bpm = result->project.clock.bpm_at(0);
        // The tolerance is 2 % of the piece's own tempo: 1.92 BPM at 96, 2.64 at 132. A half or
        // double tempo therefore fails.
        EXPECT_NEAR(bpm, piece.bpm, 0.02 * piece.bpm);
        // Checked separately from closeness: 192 for a 96 BPM piece fails both checks, 66 for a
        // 132 BPM piece only the one above.
        EXPECT_TRUE(60.0 <= bpm && bpm <= 168.0) << bpm;
    }
}

}  // namespace
}  // namespace velmora::analysis
