/*
 * Checks the arithmetic that decides whether a new voice fits the work limits. An estimate for one
 * track commits the other tracks' voices and all tails, and admission adds that track's own voices
 * plus the new one, comparing each component with its ceiling. Sums and products saturate instead
 * of wrapping, so an overflow can't pass as a small load. An absent optional means no budget or no
 * known estimate, which differs from a work vector of zeros.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fake_tracks.hpp"
#include "velmora/synth/engine/budget/work_budget.hpp"

namespace velmora::synth {
namespace {

using test::FakeTracks;
using test::profile_of;

constexpr std::uint64_t max_work = std::numeric_limits<std::uint64_t>::max();

// Built through profile_of, so the components not listed match those of a profile written the same
// way.
WorkVector vector_of(std::initializer_list<std::uint64_t> first) {
    WorkVector v;
    v.components = profile_of(first).components;
    return v;
}

// Ceilings on the first components only; the others stay unlimited.
WorkLimits ceilings(std::initializer_list<std::optional<std::uint64_t>> first) {
    // The list must not be longer than the ceilings array, as nothing checks the index. An empty
    // list still yields limits, and so a budget, unlike std::nullopt.
    WorkLimits limits;
    std::size_t i = 0;
    for (const auto& c : first) limits.ceilings[i++] = c;
    return limits;
}

struct Counters {
    std::uint32_t rejected = 0;
    std::uint32_t rejected_for_work = 0;
};

// The counters are passed by reference and go up on a refusal, so a test can share one Counters
// across several calls and check the total.
bool admit(const std::optional<WorkBudget>& budget, const Instrument& instrument, Counters& c) {
    return WorkBudget::admit_voice(budget, instrument, c.rejected, c.rejected_for_work);
}

TEST(WorkBudget, WithoutLimitsThereIsNoBudgetAndEveryVoiceIsAdmitted) {
    FakeTracks tracks;
    tracks.add(profile_of({max_work}), 1000);
    tracks.add(std::nullopt, 3);  // not modelled: no limits, so no stop either
    const auto budget = WorkBudget::estimate(tracks, 0, std::nullopt);
    EXPECT_FALSE(budget);
    Counters c;
    EXPECT_TRUE(admit(budget, tracks.tracks[0].instrument, c));
    EXPECT_EQ(c.rejected, 0u);
    EXPECT_FALSE(WorkBudget::estimate(tracks, 2, ceilings({1})));  // no such track
}

// Two tracks sounding 3 and 5 voices: the first track's estimate commits 5 × the second profile
// and all tails; a new voice on the first track is tested as committed + 4 × the first profile.
TEST(WorkBudget, TwoTrackEstimateAndTheCeilingEdge) {
    // The references to both tracks stay in use after later add calls, so FakeTracks must not move
    // its tracks.
    FakeTracks tracks;
    FakeTracks::Track& first = tracks.add(profile_of({10, 1, 0, 7}), 3);
    FakeTracks::Track& second = tracks.add(profile_of({100, 2, 5}), 5);
    tracks.add_tail(first, OldTailKind::Modelled, profile_of({1000}), 2);
    tracks.add_tail(second, OldTailKind::Modelled, profile_of({0, 0, 0, 3}), 4);

    const auto budget = WorkBudget::estimate(tracks, 0, ceilings({}));
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->committed, vector_of({5 * 100 + 2000, 5 * 2, 5 * 5, 4 * 3}));
    EXPECT_EQ(budget->per_voice, profile_of({10, 1, 0, 7}));

    // The first track's 3 voices are not in committed; they come in here with the new one as 3 + 1
    // = 4. Component 0 needs 2500 + 40 = 2540 and component 3 needs 12 + 28 = 40.
    const WorkVector need = vector_of({2500 + 4 * 10, 10 + 4 * 1, 25, 12 + 4 * 7});
    struct Row {
        std::size_t component;
        std::uint64_t ceiling;
        bool admitted;
    };
    for (const Row& row : {Row{0, need.components[0], true}, Row{0, need.components[0] - 1, false},
                           Row{1, need.components[1], true}, Row{1, need.components[1] - 1, false},
                           Row{3, need.components[3], true}, Row{3, need.components[3] - 1, false}}) {
        // Only one ceiling is set per row, so a refusal can come from no other component. Work
        // equal to the ceiling is admitted, and one less refuses it.
        WorkLimits limits;
        limits.ceilings[row.component] = row.ceiling;
        const auto b = WorkBudget::estimate(tracks, 0, limits);
        Counters c;
        EXPECT_EQ(admit(b, first.instrument, c), row.admitted) << row.component << " " << row.ceiling;
        EXPECT_EQ(c.rejected, row.admitted ? 0u : 1u);
        EXPECT_EQ(c.rejected_for_work, row.admitted ? 0u : 1u);
    }
}

// Four voices of 2^63 saturate component 0, which matters only once it has a ceiling. Component 1
// needs 4, so it passes a ceiling of 4 and fails one of 3.
TEST(WorkBudget, AnAbsentCeilingNeverRefusesEvenWhenSaturated) {
    FakeTracks tracks;
    FakeTracks::Track& track = tracks.add(profile_of({std::uint64_t{1} << 63, 1}), 3);
    Counters c;
    EXPECT_TRUE(admit(WorkBudget::estimate(tracks, 0, ceilings({std::nullopt, 4})), track.instrument, c));
    EXPECT_FALSE(admit(WorkBudget::estimate(tracks, 0, ceilings({max_work - 1, 4})), track.instrument, c));
    EXPECT_FALSE(admit(WorkBudget::estimate(tracks, 0, ceilings({std::nullopt, 3})), track.instrument, c));
    EXPECT_EQ(c.rejected, 2u);
    EXPECT_EQ(c.rejected_for_work, 2u);
}

TEST(WorkBudget, ArithmeticSaturatesAtTheLargestValue) {
    // max_work / 2 + 1 is 2^63, so doubling it would wrap to 0 without saturation. The other
    // components are scaled as usual.
    EXPECT_EQ(WorkVector::scaled(profile_of({max_work / 2 + 1, 3, 0}), 2), vector_of({max_work, 6, 0}));
    EXPECT_EQ(WorkVector::scaled(profile_of({1}), max_work), vector_of({max_work}));
    WorkVector sum = vector_of({max_work - 1, 5});
    sum += vector_of({2, 5});
    EXPECT_EQ(sum, vector_of({max_work, 10}));

    // Voices at the largest count: n + 1 saturates as well instead of wrapping to 0.
    FakeTracks tracks;
    // If n + 1 wrapped to 0, the need would be 0 and the first check below would admit the voice.
    // Saturated, it is max_work, which only a ceiling of max_work allows.
    FakeTracks::Track& track = tracks.add(profile_of({1}), max_work);
    Counters c;
    EXPECT_FALSE(admit(WorkBudget::estimate(tracks, 0, ceilings({max_work - 1})), track.instrument, c));
    EXPECT_TRUE(admit(WorkBudget::estimate(tracks, 0, ceilings({max_work})), track.instrument, c));
}

TEST(WorkLimits, FirstExceededNamesTheFirstComponentInOrder) {
    const WorkLimits limits = ceilings({5, std::nullopt, 2, 1});
    EXPECT_FALSE(limits.first_exceeded(vector_of({5, 900, 2, 1})));
    // The excess holds the component index, its ceiling and the work. Component 3 is over as well,
    // 2 against 1, but the lowest index is reported.
    EXPECT_EQ(limits.first_exceeded(vector_of({5, 900, 3, 2})), (WorkExcess{2, 2, 3}));
    EXPECT_EQ(limits.first_exceeded(vector_of({6, 0, 3})), (WorkExcess{0, 5, 6}));
    WorkLimits last;
    // A ceiling of 0 is a real limit and not an absent one, so work of 1 exceeds it.
    last.ceilings[18] = 0;
    EXPECT_EQ(last.first_exceeded(WorkVector{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}),
              (WorkExcess{18, 0, 1}));
}

// The expected sum is 2 × {3, 1} + 5 × {0, 4} = {6, 22}; the track's own profile is not part of
// it. One unmodelled tail makes the whole sum absent, while having no tails gives zeros.
TEST(OldTailsWork, SumsOccupiedSlotsAndIsAbsentForAnUnmodelledTail) {
    FakeTracks tracks;
    FakeTracks::Track& track = tracks.add(profile_of({1}), 0);
    EXPECT_EQ(OldTails::work(tracks, 0), WorkVector{});
    track.tails.push_back(std::nullopt);  // an empty slot is skipped
    tracks.add_tail(track, OldTailKind::Modelled, profile_of({3, 1}), 2);
    tracks.add_tail(track, OldTailKind::Modelled, profile_of({0, 4}), 5);
    EXPECT_EQ(OldTails::work(tracks, 0), vector_of({6, 22}));
    tracks.add_tail(track, OldTailKind::NotModelled, {}, 1);
    EXPECT_FALSE(OldTails::work(tracks, 0));
}

TEST(EngineWorkEstimate, SumsTracksAndTailsOrIsAbsent) {
    FakeTracks tracks;
    EXPECT_EQ(work_estimate(tracks), WorkVector{});
    tracks.add(profile_of({2, 1}), 3);
    FakeTracks::Track& second = tracks.add(profile_of({10}), 1);
    tracks.add_tail(second, OldTailKind::Modelled, profile_of({0, 100}), 2);
    // Component 0 is 3 × 2 + 10 = 16, and component 1 is 3 × 1 + 2 × 100 = 203.
    EXPECT_EQ(work_estimate(tracks), vector_of({16, 203}));

    // An unmodelled tail makes the estimate absent even with a count of 0, and so does an
    // unmodelled track with no voices.
    tracks.add_tail(second, OldTailKind::NotModelled, {}, 0);
    EXPECT_FALSE(work_estimate(tracks));
    // The tail is removed so that the next check can fail only because of the added track.
    second.tails.pop_back();
    tracks.add(std::nullopt, 0);
    EXPECT_FALSE(work_estimate(tracks));
}

}  // namespace
}  // namespace velmora::synth
