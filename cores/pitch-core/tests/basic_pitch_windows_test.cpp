/*
 * Checks the window arithmetic and output trimming of Basic Pitch without ONNX Runtime.
 * plan_windows pads the signal, run_windows passes each window to a callback that appends note and
 * onset rows, and a fake model stands in for that callback while recording what it was given.
 * Since its outputs encode the window's first sample and the row number, the tests can tell which
 * windows ran and which rows were kept. Further cases cover cancellation, callback errors, unequal
 * outputs and the shape rules of append_rows.
 */
#include "velmora/pitch/basic_pitch_windows.hpp"

#include <gtest/gtest.h>

#include "velmora/cancel_flag.hpp"

namespace velmora::pitch::basic_pitch {
namespace {

// A stand-in model: 172 rows per window; every value of a row is the window's first sample
// plus the row index, so the test can see which window and which rows were kept.
struct FakeModel {
    // Copies of the windows in call order, since the span handed to the callback need not stay
    // valid afterwards.
    std::vector<std::vector<float>> windows;
    // Optional hook, called with the 1-based number of the window after it is recorded and before
    // its output is built.
    std::function<void(std::size_t)> during_run;

    // The returned callback holds `this`, so the model must outlive the run that uses it.
    WindowRun runner() {
        return [this](std::span<const float> window, std::vector<float>& note, std::vector<float>& onset)
                   -> std::expected<void, PitchError> {
            windows.emplace_back(window.begin(), window.end());
            if (during_run) during_run(windows.size());
            std::vector<float> out(172 * key_count);
            for (std::size_t r = 0; r < 172; ++r) {
                // Index leading_zeros skips the padding. In the first window that is audio sample
                // 0, and in window w it is audio sample w * 36164, as each window starts one hop
                // later.
                for (std::size_t k = 0; k < key_count; ++k) out[r * key_count + k] = window[leading_zeros] + static_cast<float>(r);
            }
            const std::int64_t shape[] = {1, 172, 88};
            // Both outputs share the same values. append_rows cuts the 172 rows to 142, and an
            // error on the note output returns before onset is touched.
            if (auto a = tensor_output::append_rows(note_output, shape, out, note); !a) return a;
            return tensor_output::append_rows(onset_output, shape, out, onset);
        };
    }
};

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

TEST(WindowPlan, ExpectedFramesAndPadding) {
    // 22050 * 142 / 36164 is 86.58, rounded down to 86. One full hop of 36164 samples gives
    // exactly 142 frames.
    EXPECT_EQ(expected_frames(22050), 86u);
    EXPECT_EQ(expected_frames(36164), 142u);
    EXPECT_EQ(expected_frames(0), 0u);
    // Multiplying the largest 64-bit count by 142 directly would overflow. Splitting it into whole
    // hops and a remainder gives the same rounded-down result within range.
    EXPECT_EQ(expected_frames(std::uint64_t(-1)), std::uint64_t(-1) / 36164 * 142 + std::uint64_t(-1) % 36164 * 142 / 36164);
    const auto plan = plan_windows(ramp(5));
    // 3840 leading zeros plus 5 samples. Index 3840 is also 0 because the ramp itself starts at 0,
    // so the last index, 3844, is the one that proves the offset.
    ASSERT_EQ(plan.samples.size(), 3845u);
    EXPECT_EQ(plan.samples[3839], 0.0f);
    EXPECT_EQ(plan.samples[3840], 0.0f);
    EXPECT_EQ(plan.samples[3844], 4.0f);
    EXPECT_EQ(plan.hop, 36164u);
    EXPECT_EQ(plan.next_start, 0u);
}

TEST(WindowPlan, IntraOpThreads) {
    struct Case {
        std::optional<unsigned> n;
        unsigned threads;
    };
    // The cases fit half the core count, rounded down and held between 2 and 6: 5 gives 2, 7 gives
    // 3, 11 gives 5 and 64 gives 6. An unknown count gets the minimum.
    for (const auto& c : {Case{std::nullopt, 2}, Case{1, 2}, Case{5, 2}, Case{6, 3}, Case{7, 3}, Case{8, 4},
                          Case{11, 5}, Case{12, 6}, Case{64, 6}}) {
        EXPECT_EQ(intra_op_threads(c.n), c.threads) << c.n.value_or(0);
    }
}

TEST(WindowRun, OneSecondGivesOneWindowCutTo86Frames) {
    FakeModel model;
    auto plan = plan_windows(std::vector<float>(22050, 0.25f));
    auto flag = CancelFlag::create();
    std::vector<float> reported;
    auto got = run_windows(plan, *flag, model.runner(), [&](float f) { reported.push_back(f); });
    ASSERT_TRUE(got.has_value()) << message(got.error());
    EXPECT_EQ(model.windows.size(), 1u);
    EXPECT_EQ(got->frames(), 86u);
    EXPECT_EQ(got->onset.size(), 86u * 88);
    // The first kept row is row 15, so the value is the sample 0.25 plus 15.
    EXPECT_EQ(got->note[0], 15.25f);  // rows 0..14 dropped
    // One window brings two reports, one for the window and a closing 1.0. The three-window test
    // below likewise sees four.
    EXPECT_EQ(reported, (std::vector<float>{1.0f, 1.0f}));
    // The window holds the zeros, then the signal, then zeros past its end.
    EXPECT_EQ(model.windows[0][3839], 0.0f);
    EXPECT_EQ(model.windows[0][3840], 0.25f);
    EXPECT_EQ(model.windows[0][3840 + 22049], 0.25f);
    EXPECT_EQ(model.windows[0][3840 + 22050], 0.0f);
}

TEST(WindowRun, WindowsHopAndStopWhenFramesAreGathered) {
    FakeModel model;
    // 108392 samples give 425 frames, while three windows yield 3 * 142 = 426, so the last row has
    // to be cut.
    const std::size_t n = 3 * hop_samples - 100;  // 3 windows' worth of frames
    auto plan = plan_windows(ramp(n));
    const auto expected = plan.expected_frames;
    auto flag = CancelFlag::create();
    std::vector<float> reported;
    auto got = run_windows(plan, *flag, model.runner(), [&](float f) { reported.push_back(f); });
    ASSERT_TRUE(got.has_value());
    // Padded length 3840 + n allows a fourth window start, but three give the frames.
    EXPECT_EQ(model.windows.size(), 3u);
    EXPECT_EQ(got->frames(), expected);
    for (std::size_t w = 0; w < 3; ++w) {
        const float first = static_cast<float>(w * hop_samples);  // padded sample s + 3840 = ramp[s]
        // The ramp stays below 2^24, so floats hold each index exactly and strict equality works.
        EXPECT_EQ(model.windows[w][leading_zeros], first) << w;
        // Window w's kept rows begin at frame w * 142, and their first row is model row 15.
        EXPECT_EQ(got->note[w * 142 * 88], first + 15.0f) << w;
    }
    ASSERT_EQ(reported.size(), 4u);
    // After the first window 142 of 425 frames are done, about 0.334. Reports must never fall, and
    // the last must be exactly 1.0 although 426 rows were gathered.
    EXPECT_FLOAT_EQ(reported[0], 142.0f / static_cast<float>(expected));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0f);
}

TEST(WindowRun, CancelDuringTheSecondWindow) {
    FakeModel model;
    auto flag = CancelFlag::create();
    model.during_run = [&](std::size_t call) {
        // The fake run still succeeds after setting the flag, so the cancellation must be noticed
        // by run_windows itself and not through a callback error.
        if (call == 2) flag->cancel();
    };
    auto plan = plan_windows(ramp(3 * hop_samples));
    auto got = run_windows(plan, *flag, model.runner(), {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, PitchErrorCode::Cancelled);
    // Three full hops need three windows. A count of two shows that the third was never started.
    EXPECT_EQ(model.windows.size(), 2u);
}

TEST(WindowRun, FailedRunIsReturned) {
    auto flag = CancelFlag::create();
    // 100 samples earn no frames, as 100 * 142 / 36164 rounds down to 0, yet the window must still
    // run for its error to come back.
    auto plan = plan_windows(ramp(100));
    auto got = run_windows(plan, *flag,
                           [](std::span<const float>, std::vector<float>&, std::vector<float>&)
                               -> std::expected<void, PitchError> { return std::unexpected(PitchError::analysis_failed("x")); },
                           {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(message(got.error()), "analysis failed: x");
}

TEST(WindowRun, UnequalOutputsAreRejected) {
    auto flag = CancelFlag::create();
    // 3840 + 30000 padded samples are less than one hop, so there is a single window and the
    // lengths compared are those of one callback.
    auto plan = plan_windows(ramp(30000));
    auto got = run_windows(plan, *flag,
                           [](std::span<const float>, std::vector<float>& note, std::vector<float>& onset)
                               -> std::expected<void, PitchError> {
                               // Writes the vectors directly, past the checks in append_rows, to
                               // make 10 note rows against 9 onset rows: 880 and 792 values.
                               note.assign(88 * 10, 0.0f);
                               onset.assign(88 * 9, 0.0f);
                               return {};
                           },
                           {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(message(got.error()), "analysis failed: Basic Pitch note/onset activation lengths differ: 880 != 792");
}

TEST(OutputRows, ShapesAndCounts) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::size_t values;
        const char* error;   // nullptr: accepted
        std::size_t kept;    // frames appended
    };
    // Each batch item loses 15 rows at both ends, so two items of 40 rows keep 2 * (40 - 30) = 20,
    // and 31 rows is the least that leaves one. The overflow shape multiplies to 2^60 * 88, beyond
    // 64 bits, and must be refused before the value count is compared.
    const Case cases[] = {
        {"three dimensions", {1, 172, 88}, 172 * 88, nullptr, 142},
        {"two dimensions", {172, 88}, 172 * 88, nullptr, 142},
        {"two batch items", {2, 40, 88}, 2 * 40 * 88, nullptr, 20},
        {"fewest frames", {1, 31, 88}, 31 * 88, nullptr, 1},
        {"30 frames", {1, 30, 88}, 30 * 88, "Basic Pitch output StatefulPartitionedCall:1 shape is not a note matrix", 0},
        {"wrong bins", {1, 172, 87}, 172 * 87, "Basic Pitch output StatefulPartitionedCall:1 shape is not a note matrix", 0},
        {"zero batch", {0, 172, 88}, 0, "Basic Pitch output StatefulPartitionedCall:1 has zero batch dimension", 0},
        {"one dimension", {88}, 88, "Basic Pitch output StatefulPartitionedCall:1 has invalid shape [88]", 0},
        {"four dimensions", {1, 1, 172, 88}, 172 * 88, "Basic Pitch output StatefulPartitionedCall:1 has invalid shape [1, 1, 172, 88]", 0},
        {"short data", {1, 172, 88}, 100, "Basic Pitch output StatefulPartitionedCall:1 contains 100 values, expected 15136", 0},
        {"overflow", {std::int64_t{1} << 40, std::int64_t{1} << 20, 88}, 0,
         "Basic Pitch output StatefulPartitionedCall:1 shape overflows buffer size", 0},
    };
    for (const auto& c : cases) {
        std::vector<float> values(c.values);
        // Every value is its row number counted across all batch items, which makes the kept rows
        // recognisable.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i / 88);
        std::vector<float> target(88, -1.0f);  // appends after what is there
        auto got = tensor_output::append_rows(note_output, c.shape, values, target);
        if (c.error != nullptr) {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().code, PitchErrorCode::AnalysisFailed) << c.name;
            EXPECT_EQ(got.error().detail, c.error) << c.name;
            // A rejected output must leave the target as it was, with only the one row put there
            // beforehand.
            EXPECT_EQ(target.size(), 88u) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name;
        ASSERT_EQ(target.size(), 88 + c.kept * 88) << c.name;
        EXPECT_EQ(target[88], 15.0f) << c.name;
        // The last kept row is 15 before the final one. With 172 rows the final index is 171, so
        // 156 is expected; with two items of 40 it is 79 - 15 = 64.
        EXPECT_EQ(target.back(), static_cast<float>(c.values / 88 - 16)) << c.name;
    }
}

}  // namespace
}  // namespace velmora::pitch::basic_pitch
