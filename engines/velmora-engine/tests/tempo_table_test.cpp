// The finished tempo of written piano pieces (a melody over block chords, a melody over a broken-
// chord accompaniment, two voices in counterpoint) at eleven tempos in 4/4 and 3/4, rendered by
// FluidSynth and analysed as keyboard takes by the analysis job with the build's own services and
// the real note model. Each piece ends with a closing chord held over its last measure and four
// seconds of quiet, as a recording does.
//
// CTest runs a rotation of 22 cases: every tempo in both meters, the kinds taking turns. The whole
// table of 66 cases (about three CPU minutes) runs with
//   ctest -C tempo-table -L tempo-table
// or the test program's --gtest_also_run_disabled_tests --gtest_filter='TempoTable.*'.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "src/service/analysis/analysis_steps.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/testing/rendered_piece.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::analysis {
namespace {

using velmora::testing::SteadyPiece;
using Kind = SteadyPiece::Kind;
using namespace std::chrono_literals;

constexpr double written_tempos[] = {72, 84, 87, 90, 96, 100, 110, 115, 120, 132, 150};
constexpr int meters[] = {4, 3};
constexpr Kind kinds[] = {Kind::MelodyChords, Kind::Arpeggio, Kind::Counterpoint};
constexpr double quiet_after_seconds = 4.0;

// Eight measures, more in a fast 3/4 so that the music lasts 12 s: the tracker needs a few
// seconds before it holds a period, and the clock fit wants 8 s of onsets.
SteadyPiece table_piece(Kind kind, double bpm, int meter) {
    const double measure_seconds = meter * 60.0 / bpm;
    const int measures = std::clamp(static_cast<int>(std::ceil(12.0 / measure_seconds)), 8, 12);
    SteadyPiece piece = velmora::testing::written_piece(kind, bpm, meter, measures);
    piece.seconds += quiet_after_seconds;
    return piece;
}

std::vector<SteadyPiece> full_table() {
    std::vector<SteadyPiece> pieces;
    for (const Kind kind : kinds)
        for (const double bpm : written_tempos)
            for (const int meter : meters) pieces.push_back(table_piece(kind, bpm, meter));
    return pieces;
}

// Every tempo in both meters; the kind turns with the tempo, the other way round in 3/4, so each
// kind meets most tempos once and the block-chord melody takes 87 BPM in 4/4 and 90 in 3/4.
std::vector<SteadyPiece> rotation() {
    std::vector<SteadyPiece> pieces;
    for (std::size_t t = 0; t < std::size(written_tempos); ++t)
        for (std::size_t m = 0; m < std::size(meters); ++m)
            pieces.push_back(table_piece(kinds[(t + 4 - m) % 3], written_tempos[t], meters[m]));
    return pieces;
}

// The tempo estimate the analysis asked for, as its own service returned it.
struct SeenEstimate {
    std::mutex mutex;
    std::optional<std::expected<TempoEstimate, engine::EngineError>> estimate;
};

// The build's job services with the tempo estimate of each analysis recorded on its way.
engine::JobServices recording_services(std::shared_ptr<SeenEstimate> seen) {
    engine::JobServices services = engine::default_job_services();
    services.analyze_recording = [seen](pcm::RecordingSet recordings, std::string title, AnalysisSettings settings,
                                        const CancelFlag& cancel, engine::JobProgress& progress) {
        AnalysisServices steps = default_services();
        steps.estimate_tempo = [seen](const pcm::AudioBuffer& mix, const CancelFlag& flag) {
            auto estimate = default_services().estimate_tempo(mix, flag);
            const std::lock_guard lock(seen->mutex);
            seen->estimate = estimate;
            return estimate;
        };
        return analyze_recording(std::move(recordings), std::move(title), settings, cancel, progress, steps);
    };
    return services;
}

struct Outcome {
    std::expected<TempoEstimate, engine::EngineError> estimate = engine::fail(engine::ErrorKind::Internal, "no estimate");
    double finished_bpm = 0.0;
};

std::expected<Outcome, engine::EngineError> analyse(pcm::AudioBuffer audio) {
    auto seen = std::make_shared<SeenEstimate>();
    auto job = engine::worker::start_analysis(fakes::recording_of(std::move(audio)), "Piece", project::Patch::Acoustic,
                                              AnalysisSettings{0.5f, 60, false}, recording_services(seen));
    if (!job) return engine::fail(engine::ErrorKind::Internal, "the analysis job did not start");
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    std::optional<engine::JobResult<engine::LoadedDocument>> result;
    while (!(result = engine::worker::join_result(*job)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    if (!result) return engine::fail(engine::ErrorKind::Internal, "no result within five minutes");
    if (!*result) return std::unexpected((*result).error());
    Outcome outcome;
    const std::lock_guard lock(seen->mutex);
    if (seen->estimate) outcome.estimate = *seen->estimate;
    outcome.finished_bpm = (*result)->project.clock.bpm_at(0);
    return outcome;
}

// How the finished tempo relates to the written one under the analysis rules; empty when it
// breaks them.
std::string verdict(const SteadyPiece& piece, const Outcome& outcome) {
    const double written = piece.bpm;
    const double finished = outcome.finished_bpm;
    // A tempo estimate below the confidence floor gives the 120 BPM clock: every piece here has
    // a steady beat, so a fallback is a fault of the estimate.
    if (!outcome.estimate || clock_bpm(outcome.estimate) != outcome.estimate->bpm) return {};
    if (std::abs(finished - written) <= 0.01 * written) return "written tempo";
    // The estimate may read the eighth notes where they lie inside the 60..168 BPM range the
    // analysis asks for (the tracker's own reading, or the half/double correction taking an
    // onset-interval tempo at twice the tracker's); the clock fit searches only ±1.2 % of the
    // estimate, so the finished tempo keeps that level.
    const double twice = 2.0 * written;
    if (twice <= 168.0 && std::abs(outcome.estimate->bpm - twice) <= 0.012 * twice &&
        std::abs(finished - twice) <= 0.01 * twice)
        return "eighth notes: the estimate's level, kept by the clock fit";
    return {};
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void run_table(const std::vector<SteadyPiece>& pieces) {
    if (!velmora::testing::can_render_pieces()) VELMORA_SKIP_UNLESS_CI("FluidSynth, its General MIDI font or mido");
    setenv("VELMORA_RESOURCES", (velmora::testing::source_dir() / "resources").c_str(), 0);
    if (!resources::find_onnx_runtime() || !resources::find_note_model())
        VELMORA_SKIP_UNLESS_CI("note model or ONNX Runtime");

    const double cpu_at_start = process_cpu_seconds();
    velmora::testing::TempDir dir;
    const auto rendering = velmora::testing::render_steady_pieces(pieces, 44'100, dir.path());
    ASSERT_EQ(rendering.tool.exit_code, 0) << rendering.tool.output;
    const double cpu_rendered = process_cpu_seconds();

    std::printf("%-12s %5s %7s | %-16s | %8s | %s\n", "kind", "meter", "written", "estimate (conf.)", "finished",
                "verdict");
    std::size_t found = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const SteadyPiece& piece = pieces[i];
        SCOPED_TRACE(::testing::Message() << velmora::testing::kind_name(piece.kind) << ' ' << piece.bpm << " BPM in "
                                          << piece.beats_per_measure << "/4");
        pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(),
                               velmora::testing::piece_samples(rendering, pieces, i, 44'100), 44'100, false};
        const auto outcome = analyse(std::move(audio));
        ASSERT_TRUE(outcome) << outcome.error().detail;
        const std::string why = verdict(piece, *outcome);
        char estimate[40];
        if (outcome->estimate)
            std::snprintf(estimate, sizeof estimate, "%7.2f (%.3f)", outcome->estimate->bpm,
                          outcome->estimate->confidence);
        else
            std::snprintf(estimate, sizeof estimate, "none");
        std::printf("%-12s %3d/4 %7.0f | %-16s | %8.2f | %s\n", velmora::testing::kind_name(piece.kind),
                    piece.beats_per_measure, piece.bpm, estimate, outcome->finished_bpm,
                    why.empty() ? "LOST" : why.c_str());
        std::fflush(stdout);
        if (!why.empty()) ++found;
        EXPECT_FALSE(why.empty()) << "finished at " << outcome->finished_bpm << " BPM from the estimate " << estimate;
    }
    const double cpu_at_end = process_cpu_seconds();
    std::printf("%zu of %zu found; CPU %.1f s (rendering %.1f s, analysis %.1f s)\n", found, pieces.size(),
                cpu_at_end - cpu_at_start, cpu_rendered - cpu_at_start, cpu_at_end - cpu_rendered);
}

TEST(TempoTable, RotationOfKindsOverEveryTempoAndMeter) { run_table(rotation()); }

TEST(TempoTable, DISABLED_FullTable) { run_table(full_table()); }

}  // namespace
}  // namespace velmora::analysis
