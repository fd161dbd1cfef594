// The streamed separator run through generated models that follow the stem contract.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/stem_test_support.hpp"
#include "velmora/demix/separator.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/onnx/runtime_identity.hpp"

namespace velmora::demix {
namespace {

namespace fs = std::filesystem;
using demix_test::H;
using demix_test::L;

class StemSeparation : public testing::TempDirTest {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test goes on without a
    // bound runtime.
    void SetUp() override { ASSERT_TRUE(demix_test::bind_runtime()); }

    fs::path model(const std::string& name) {
        const fs::path path = temp.file("models") / (name + ".onnx");
        // Generates the model on first request and reuses it for later calls in the same temporary
        // folder, as in a test that runs several lengths.
        if (!fs::exists(path)) {
            EXPECT_TRUE(demix_test::make_models(temp.file("models"), {name}));
        }
        return path;
    }

    std::expected<std::vector<StemFile>, SeparationError> run(const std::string& name, const pcm::AudioBuffer& input,
                                                              const SeparationOptions& options = {}) {
        // Models and scratch live in separate folders, so a check on the scratch folder sees only
        // what the separator put there.
        return universal::separate_recording(UniversalSeparator(model(name)), input, temp.file("scratch"), options);
    }
};

// Every decoded sample of every stem against the blend the model's layout implies.
void expect_blend(const StemFileSet& set, std::uint64_t frames, std::uint64_t model_frames = L) {
    // ASSERT leaves only this helper, not the calling test, so it must come before the indexing
    // below, which relies on the lengths being right.
    ASSERT_EQ(set.frames, frames);
    for (std::size_t s = 0; s < 6; ++s) {
        auto stem = universal::decode_stem(set, StemModelSpec::standard().stem_kinds[s]);
        ASSERT_TRUE(stem) << message(stem.error());
        ASSERT_EQ(stem->audio.samples.size(), 2 * frames);
        // Keeps the largest error and its frame, so a bad stem gives one message instead of one
        // for each of its many samples.
        std::uint64_t worst_at = 0;
        double worst = 0.0;
        for (std::uint64_t n = 0; n < frames; ++n) {
            for (std::size_t c = 0; c < 2; ++c) {
                // Scales the decoded float back to 16-bit steps, the unit of the expected values:
                // 0.5 becomes 16384. Samples are interleaved, so frame n has its channels at 2n
                // and 2n + 1.
                const double got = static_cast<double>(stem->audio.samples[2 * n + c]) * 32768.0;
                const double off = std::abs(got - demix_test::expected_sample(s, c, n, frames, model_frames));
                if (off > worst) {
                    worst = off;
                    worst_at = n;
                }
            }
        }
        // A difference of one 16-bit step is allowed, which leaves room for rounding when the
        // blend is written as PCM.
        EXPECT_LE(worst, 1.0) << "stem " << s << " at frame " << worst_at;
    }
}

TEST_F(StemSeparation, StemsMatchTheModelsLayoutAfterOverlapAdd) {
    const std::uint64_t frames = 2 * H + 1000;  // three segments, the last one short
    auto stems = run("stem_layout", demix_test::stereo_input(frames));
    ASSERT_TRUE(stems) << message(stems.error());
    ASSERT_EQ(stems->size(), 6u);
    const char* names[] = {"drums.wav", "bass.wav", "other.wav", "vocals.wav", "guitar.wav", "piano.wav"};
    const fs::path folder = (*stems)[0].path.parent_path();
    // The separator makes its own folder directly below scratch, and all six files must share it.
    EXPECT_EQ(folder.parent_path(), temp.file("scratch"));
    // The mask drops special bits such as setgid, which a parent folder may pass on. What remains
    // must be owner access only, with nothing for group or others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    for (std::size_t s = 0; s < 6; ++s) {
        EXPECT_EQ((*stems)[s].path, folder / names[s]);
        EXPECT_EQ((*stems)[s].kind, StemModelSpec::standard().stem_kinds[s]);
        // A 44-byte header is followed by two channels of two bytes per frame, so 1000 frames
        // would make a file of 4044 bytes.
        EXPECT_EQ(fs::file_size((*stems)[s].path), 44 + 4 * frames);
    }
    // Confidence follows the gains: the louder the stem, the nearer to 1; the last is loudest.
    EXPECT_FLOAT_EQ(*(*stems)[5].confidence, 1.0f);
    for (std::size_t s = 1; s < 6; ++s) EXPECT_LT(*(*stems)[s - 1].confidence, *(*stems)[s].confidence);

    // Moving the list out ends its use, so the checks on names, sizes and confidences have to come
    // first.
    auto set = StemFileSet::from_outputs(std::move(*stems));
    ASSERT_TRUE(set) << message(set.error());
    expect_blend(*set, frames);
}

TEST_F(StemSeparation, SegmentEdgesWriteEveryFrameOnce) {
    struct Case {
        std::uint64_t frames;
        std::uint64_t segments;
    };
    // The count steps up just past H: H frames need one segment and H + 1 need two. L frames also
    // take two, and a single frame still takes one.
    for (const Case c : {Case{1, 1}, Case{H, 1}, Case{H + 1, 2}, Case{L, 2}}) {
        SCOPED_TRACE(c.frames);
        std::vector<SeparationProgress> seen;
        SeparationOptions options;
        options.progress = [&](const SeparationProgress& p) { seen.push_back(p); };
        auto stems = run("stem_layout", demix_test::stereo_input(c.frames), options);
        ASSERT_TRUE(stems) << message(stems.error());
        ASSERT_FALSE(seen.empty());
        std::uint64_t separating = 0;
        for (const auto& p : seen) {
            // The other stages carry no segment total, so they are skipped. Each segment must give
            // exactly one report, and the total must be known from the first one on.
            if (p.stage != SeparationStage::Separating) continue;
            EXPECT_EQ(p.total, c.segments);
            ++separating;
        }
        EXPECT_EQ(separating, c.segments);
        auto set = StemFileSet::from_outputs(std::move(*stems));
        ASSERT_TRUE(set) << message(set.error());
        expect_blend(*set, c.frames);
        // Nothing else overlaps the first position, where the window is 0.
        auto drums = universal::decode_stem(*set, StemKind::Drums);
        ASSERT_TRUE(drums);
        EXPECT_EQ(drums->audio.samples[0], 0.0f);
        EXPECT_EQ(drums->audio.samples[1], 0.0f);
    }
}

TEST_F(StemSeparation, ReportsProgressInStageOrder) {
    const fs::path path = model("stem_layout");
    // The generated model has no built-in identity, so its digest is taken from the file just made
    // and then passed to the verification.
    auto digest = onnx_identity::sha256_file(path);
    ASSERT_TRUE(digest);
    std::vector<SeparationProgress> seen;
    SeparationOptions options;
    options.progress = [&](const SeparationProgress& p) { seen.push_back(p); };
    options.cancel = CancelFlag::create();
    // Verification and separation share one options object, so their reports land in one list and
    // can be checked as a single sequence.
    auto verified = universal::verify_model(path, options, *digest);
    ASSERT_TRUE(verified) << message(verified.error());
    auto stems = universal::separate_recording(UniversalSeparator(*verified), demix_test::stereo_input(L + H),
                                               temp.file("scratch"), options);
    ASSERT_TRUE(stems) << message(stems.error());

    using S = SeparationStage;
    struct Step {
        S stage;
        float fraction;
        std::optional<std::uint64_t> processed;
    };
    // Separating runs from 0.4 to 0.86 in equal steps per segment. With three segments the reports
    // are about 0.553, 0.707 and 0.86, each sent after its segment is counted.
    const std::vector<Step> expected{
        {S::VerifyingModel, 0.02f, {}}, {S::VerifyingModel, 0.08f, {}}, {S::PreparingInput, 0.1f, {}},
        {S::PreparingInput, 0.2f, {}},  {S::LoadingModel, 0.3f, {}},    {S::LoadingModel, 0.38f, {}},
        {S::Separating, 0.4f + 0.46f / 3, 1}, {S::Separating, 0.4f + 0.46f * 2 / 3, 2},
        {S::Separating, 0.86f, 3},      {S::Finishing, 0.92f, {}},      {S::Finishing, 0.98f, {}},
        {S::Done, 1.0f, {}}};
    // Checked before the loop, which indexes both lists, and it also catches a doubled or missing
    // report.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].stage, expected[i].stage);
        // The fractions are compared with a tolerance because the same float value can differ in
        // its last digits when computed in another order.
        EXPECT_NEAR(seen[i].fraction, expected[i].fraction, 1e-6);
        EXPECT_EQ(seen[i].processed, expected[i].processed);
        // The total appears together with the processed count: 3 while separating and empty in the
        // other stages.
        EXPECT_EQ(seen[i].total, expected[i].processed ? std::optional<std::uint64_t>(3) : std::nullopt);
    }
}

TEST_F(StemSeparation, UsesTheFirstInputAndTheOutputNamedStems) {
    auto stems = run("stem_layout_named", demix_test::stereo_input(5000));
    ASSERT_TRUE(stems) << message(stems.error());
    auto set = StemFileSet::from_outputs(std::move(*stems));
    ASSERT_TRUE(set) << message(set.error());
    // The sample values are compared as well, because reading the wrong output could still give
    // files of the right length.
    expect_blend(*set, 5000);
}

TEST_F(StemSeparation, AShortModelOutputLeavesUnweightedPositionsSilent) {
    // This is the number of frames the short model returns per segment. It has to match the
    // generated model, since the expected blend is computed from it.
    const std::uint64_t t = L - 40000;
    const std::uint64_t frames = L;  // positions t..H of the first segment get no weight
    auto stems = run("stem_layout_short", demix_test::stereo_input(frames));
    ASSERT_TRUE(stems) << message(stems.error());
    auto set = StemFileSet::from_outputs(std::move(*stems));
    ASSERT_TRUE(set) << message(set.error());
    // The files still cover all input frames. Passing t makes the expected blend leave out the
    // positions the model did not return.
    expect_blend(*set, frames, t);
}

TEST_F(StemSeparation, ExtraStemsAreDroppedAndMissingOnesRejected) {
    auto seven = run("stem_layout_7", demix_test::stereo_input(3000));
    ASSERT_TRUE(seven) << message(seven.error());
    // The set accepts exactly six entries, so its success shows that the seventh stem never
    // reached the list.
    auto set = StemFileSet::from_outputs(std::move(*seven));
    ASSERT_TRUE(set) << message(set.error());
    expect_blend(*set, 3000);

    // The sixth file stays empty, which the stem file set refuses.
    auto five = run("stem_layout_5", demix_test::stereo_input(3000));
    // The separation itself succeeds with only five stems; the gap surfaces later, when the set
    // reads the headers.
    ASSERT_TRUE(five) << message(five.error());
    // Index 5 is piano. Its file is the bare 44-byte header with no audio frames, so it exists but
    // cannot match the others.
    EXPECT_EQ(fs::file_size((*five)[5].path), 44u);
    auto refused = StemFileSet::from_outputs(std::move(*five));
    ASSERT_FALSE(refused);
    // A prefix test again, because the path after it depends on the temporary folder.
    EXPECT_EQ(message(refused.error()).rfind("decode failed: universal Piano stem WAV has an invalid or mismatched header: ", 0), 0u)
        << message(refused.error());
}

TEST_F(StemSeparation, RejectsAnOutputOfTheWrongShape) {
    auto stems = run("stem_layout_bad_shape", demix_test::stereo_input(3000));
    ASSERT_FALSE(stems);
    // The message quotes the whole shape the model returned, so a wrongly exported model can be
    // recognised from the error alone.
    EXPECT_EQ(message(stems.error()), "inference failed: unexpected HTDemucs output shape: [1, 6, 343980, 2]");
}

TEST_F(StemSeparation, InsufficientScratchStopsBeforeAnythingIsWritten) {
    const std::uint64_t frames = 44'100;
    auto estimate = universal::storage_estimate(frames, 44'100);
    ASSERT_TRUE(estimate);
    // One byte below the estimate tests the exact limit: any shortfall, however small, must stop
    // the run.
    const std::uint64_t short_by_one = estimate->required_bytes - 1;
    bool asked = false;
    // Replaces the query for free space, so the outcome does not depend on the disk of the machine
    // running the test.
    auto probe = [&](const fs::path& folder) -> std::expected<std::uint64_t, std::error_code> {
        asked = true;
        EXPECT_EQ(folder, temp.file("scratch"));
        return short_by_one;
    };
    auto stems = universal::separate_recording(UniversalSeparator(model("stem_layout")), demix_test::stereo_input(frames),
                                               temp.file("scratch"), {}, probe);
    ASSERT_FALSE(stems);
    // Shows that the refusal came from asking the probe, and the comparison inside it shows that
    // the scratch folder was the one asked about.
    EXPECT_TRUE(asked);
    EXPECT_EQ(stems.error().code, SeparationErrorCode::InsufficientScratch);
    EXPECT_EQ(message(stems.error()), "insufficient scratch storage at " + temp.file("scratch").string() + ": " +
                                          std::to_string(estimate->required_bytes) + " bytes required, " +
                                          std::to_string(short_by_one) + " available");
    // The scratch folder itself must exist here, as is_empty throws on a missing path, but no stem
    // folder may have been made in it.
    EXPECT_TRUE(fs::is_empty(temp.file("scratch")));
}

TEST_F(StemSeparation, CancellingDuringASegmentRunEndsItAsCancelled) {
    const fs::path slow = model("stem_layout_slow");
    SeparationOptions options;
    options.cancel = CancelFlag::create();
    // Atomic because the progress callback sets it while the canceller thread polls it.
    std::atomic<bool> loaded{false};
    options.progress = [&](const SeparationProgress& p) {
        // The stage reports 0.3 at its start and 0.38 at its end, so the 0.35 limit picks out the
        // second report, when the model is loaded.
        if (p.stage == SeparationStage::LoadingModel && p.fraction > 0.35f) loaded = true;
    };
    // Lets the canceller stop waiting if the separation ends before the load is reported. Without
    // it a failed load would leave the loop running and join() would block for good.
    std::atomic<bool> finished{false};
    // Cancels 300 ms into the segment run. The load is waited for however long a loaded or
    // instrumented build takes: a cancel during the load would measure the load, not the run.
    bool load_seen = false;
    std::thread canceller([&] {
        while (!loaded && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A plain bool is enough, since the test reads it only after join(), which orders the
        // write before the read.
        load_seen = loaded;
        if (!load_seen) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        options.cancel->cancel();
    });
    auto stems = universal::separate_recording(UniversalSeparator(slow), demix_test::stereo_input(1000),
                                               temp.file("scratch"), options);
    // Set before the join, because the waiting loop ends only on one of the two flags.
    finished = true;
    // The join must come before the ASSERT lines: returning early with a joinable thread would end
    // the whole process through std::terminate.
    canceller.join();
    // Checked first, so that a failed load is reported as such and not mistaken for a cancel that
    // did not work.
    ASSERT_TRUE(load_seen) << "the model load reported no progress past 35 %";
    ASSERT_FALSE(stems);
    // The chain runs for many seconds: only the terminate request ends it as cancelled.
    EXPECT_EQ(stems.error().code, SeparationErrorCode::Cancelled) << message(stems.error());
}

}  // namespace
}  // namespace velmora::demix
