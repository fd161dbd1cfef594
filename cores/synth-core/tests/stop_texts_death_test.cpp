/*
 * Pins the messages written when the engine stops on a broken precondition. Each test builds a
 * small set of fake tracks with one forbidden property, then expects the estimate to end the
 * process with the given text. EXPECT_DEATH runs the call in a child process, so the test itself
 * carries on.
 */
#include <gtest/gtest.h>

#include "fake_tracks.hpp"
#include "velmora/synth/engine/budget/work_budget.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {
namespace {

using test::FakeTracks;
using test::profile_of;

WorkLimits some_limits() {
    WorkLimits limits;
    limits.ceilings[0] = 100;
    return limits;
}

class StopTextsDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test program anew for each death check instead of continuing
    // from a bare fork, which matters if other threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopTextsDeathTest, FatalWritesItsTextAndAborts) {
    // The anchors and the newline demand this text and nothing else on stderr.
    EXPECT_DEATH(fatal("consumed grain storage layout"), "^consumed grain storage layout\n$");
}

TEST_F(StopTextsDeathTest, ABudgetRequiresModelledTracks) {
    FakeTracks unmodelled_candidate;
    unmodelled_candidate.add(std::nullopt, 0);
    EXPECT_DEATH((void)WorkBudget::estimate(unmodelled_candidate, 0, some_limits()), "budget requires modelled tracks");

    // Here the candidate, track 0, has a profile and only its neighbour lacks one.
    FakeTracks unmodelled_other;
    unmodelled_other.add(profile_of({1}), 0);
    unmodelled_other.add(std::nullopt, 0);
    EXPECT_DEATH((void)WorkBudget::estimate(unmodelled_other, 0, some_limits()), "budget requires modelled tracks");
}

TEST_F(StopTextsDeathTest, ABudgetRequiresModelledTails) {
    FakeTracks tracks;
    FakeTracks::Track& candidate = tracks.add(profile_of({1}), 0);
    tracks.add_tail(candidate, OldTailKind::NotModelled, {}, 0);  // the candidate's own tails count too
    EXPECT_DEATH((void)WorkBudget::estimate(tracks, 0, some_limits()), "budget requires modelled tails");
}

TEST_F(StopTextsDeathTest, MappingOwnersNeverEnterOldTailStorage) {
    FakeTracks tracks;
    FakeTracks::Track& track = tracks.add(profile_of({1}), 0);
    tracks.add_tail(track, OldTailKind::MappingOwner, {}, 0);
    // All three entry points must stop with the same text.
    const char* text = "internal error: entered unreachable code: mapping owners never enter old-tail storage";
    EXPECT_DEATH((void)OldTails::work(tracks, 0), text);
    EXPECT_DEATH((void)WorkBudget::estimate(tracks, 0, some_limits()), text);
    EXPECT_DEATH((void)work_estimate(tracks), text);
}

}  // namespace
}  // namespace velmora::synth
