// A keyboard take through the build's own services with the real note model, where set-up
// provided it. Onset refinement and the clock fit pass the notes through until they are built.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::analysis {
namespace {

namespace fs = std::filesystem;

// C4, E4, G4 and C5, one a second, as decaying harmonic tones.
pcm::AudioBuffer arpeggio() {
    pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(), {}, 44'100, false};
    const std::size_t frames = 5 * 44'100;
    audio.samples.assign(2 * frames, 0.0f);
    const int pitches[] = {60, 64, 67, 72};
    for (int n = 0; n < 4; ++n) {
        const double hz = 440.0 * std::pow(2.0, (pitches[n] - 69) / 12.0);
        for (std::size_t i = 0; i < 44'100; ++i) {
            const double t = static_cast<double>(i) / 44'100;
            const double v = 0.3 * std::exp(-2.5 * t) * (std::sin(2 * M_PI * hz * t) + 0.4 * std::sin(4 * M_PI * hz * t));
            const std::size_t frame = static_cast<std::size_t>(n) * 44'100 + 22'050 + i;
            audio.samples[2 * frame] = audio.samples[2 * frame + 1] = static_cast<float>(v);
        }
    }
    return audio;
}

TEST(AnalysisRealModel, KeyboardTakeFindsItsNotes) {
    const fs::path root = velmora::testing::source_dir();
    const fs::path model = root / "resources/models/basic-pitch-onnx/model.onnx";
    auto runtime = onnx_identity::verify_library(root / "resources/onnxruntime/libonnxruntime.so.1");
    if (!runtime || !fs::exists(model)) GTEST_SKIP() << "note model or ONNX Runtime not set up (scripts/setup)";

    AnalysisServices services = default_services();
    services.locate_runtime = [identity = *runtime]() -> std::expected<OnnxRuntimeIdentity, std::string> {
        return identity;
    };
    services.locate_note_model = [model] { return std::optional<fs::path>(model); };
    services.refine_onsets = [](Notes notes, const pitch::KeyActivations&) -> std::expected<Notes, std::string> {
        return notes;
    };
    services.fit_clock = [](project::Project&, std::span<const pitch::TranscribedNote>,
                            const pcm::AudioBuffer&) -> std::expected<void, std::string> { return {}; };

    auto cancel = CancelFlag::create();
    fakes::ProgressLog log;
    auto result = analyze_recording(fakes::recording_of(arpeggio()), "Arpeggio", AnalysisSettings{0.5f, 60, false},
                                    *cancel, log.progress, services);
    ASSERT_TRUE(result) << result.error();
    std::vector<int> pitches;
    for (const auto& n : result->project.notes) pitches.push_back(n.pitch);
    for (const int expected : {60, 64, 67, 72}) {
        EXPECT_NE(std::find(pitches.begin(), pitches.end(), expected), pitches.end()) << expected;
    }
    EXPECT_LE(pitches.size(), 8u);
    // The notes start about half a second into each second, in order.
    ASSERT_FALSE(result->project.notes.empty());
    EXPECT_NEAR(result->project.clock.seconds_at_tick(result->project.notes.front().start), 0.5, 0.06);
    EXPECT_EQ(log.seen.back(), (std::pair<std::uint8_t, float>{3, 1.0f}));
}

}  // namespace
}  // namespace velmora::analysis
