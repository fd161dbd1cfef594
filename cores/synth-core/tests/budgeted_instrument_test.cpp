/*
 * Checks the wrapper that decides whether a new note may start on an instrument, given a voice
 * limit and an optional work budget. The two table tests script the inner instrument's answers,
 * send one event through a wrapper, and compare whether it arrived with the counts of rejected
 * notes. Another test runs a long list of operations through a flush wrapper, which has no limit,
 * to separate what is forwarded from what a default answers. The last one rebuilds the wrapper on
 * each pass of a loop and requires that the loop neither allocates nor frees.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

#include "fake_instruments.hpp"
#include "fake_tracks.hpp"
#include "velmora/synth/engine/budget/budgeted_instrument.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

using test::FakeTracks;
using test::ScriptedInstrument;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A budget that refuses any new voice of a one-component profile.
std::optional<WorkBudget> refusing_budget() {
    // A new voice asks for 1 unit of component 0 while the ceiling is 0, so even the first voice
    // is over. Rows that use this budget therefore show the order of the tests: a note that still
    // gets through, or is rejected with rejected_for_work at 0, was decided before the work was
    // looked at.
    WorkBudget b;
    b.per_voice.components[0] = 1;
    b.limits.ceilings[0] = 0;
    return b;
}

using Answers = ScriptedInstrument::Answers;

// rejected counts refusals for either reason and rejected_for_work the share caused by the budget,
// so a work refusal reads {false, 1, 1} and a voice limit refusal {false, 1, 0}. {false, 0, 0} is
// a note dropped without being counted, such as one whose id is already live.
struct Outcome {
    bool forwarded;
    std::uint32_t rejected;
    std::uint32_t rejected_for_work;
};

TEST(BudgetedInstrumentNoteOn, TestsInTheirFixedOrder) {
    struct Row {
        const char* name;
        Answers inner;
        std::uint64_t elsewhere;
        bool budget_refuses;
        float velocity;
        Outcome expected;
    };
    // The limit of 48 is compared with the voices elsewhere plus the inner instrument's own: 47 +
    // 0 leaves room for one more, while 48 + 0 and 40 + 8 are full. Events that need no new voice
    // pass at 48 even with a refusing budget: a restrike, a reused mono voice, and a velocity that
    // is zero, NaN or rounds to a release.
    const Row rows[] = {
        {"47 elsewhere, silent track", {}, 47, false, 0.8f, {true, 0, 0}},
        {"48 elsewhere", {}, 48, false, 0.8f, {false, 1, 0}},
        {"own voices count", {.voices = 8}, 40, false, 0.8f, {false, 1, 0}},
        {"restrike at the limit", {.voices = 1, .key_sounding = true}, 48, true, 0.8f, {true, 0, 0}},
        {"held key without restrike", {.voices = 1, .key_sounding = true, .restrikes = false}, 48, false, 0.8f,
         {false, 1, 0}},
        {"mono reuse at the limit", {.voices = 1, .mono_reuse = true}, 48, true, 0.8f, {true, 0, 0}},
        {"velocity 0 at the limit", {}, 48, true, 0.0f, {true, 0, 0}},
        {"NaN velocity at the limit", {}, 48, true, nan, {true, 0, 0}},
        {"0.003 rounds to a release", {}, 48, true, 0.003f, {true, 0, 0}},
        {"work budget refuses", {}, 10, true, 0.8f, {false, 1, 1}},
        {"voice limit is tested before the work", {}, 48, true, 0.8f, {false, 1, 0}},
    };
    for (const Row& row : rows) {
        ScriptedInstrument inner;
        inner.answers = row.inner;
        BudgetedInstrument wrapper(row.budget_refuses ? refusing_budget() : std::nullopt, inner, row.elsewhere, 48);
        wrapper.note_on(60, 0.0f, row.velocity);
        EXPECT_EQ(inner.calls("note_on"), row.expected.forwarded ? 1 : 0) << row.name;
        EXPECT_EQ(wrapper.rejected(), row.expected.rejected) << row.name;
        EXPECT_EQ(wrapper.rejected_for_work(), row.expected.rejected_for_work) << row.name;
    }
}

// A note-on to an instrument that neither accepts ids nor reuses a mono voice, or one that repeats
// a live id, returns false with both counters at 0, because it is dropped before either limit is
// tested.
TEST(BudgetedInstrumentHandleEvent, DropsDuplicatesBeforeAnyLimit) {
    const PerformanceEvent::NoteOn start{{}, 9, 0.0f, 0.8f, 60};
    PerformanceEvent::NoteOn silent = start;
    silent.velocity = 0.0f;
    struct Row {
        const char* name;
        PerformanceEvent event;
        Answers inner;
        std::uint64_t elsewhere;
        bool budget_refuses;
        bool answer;
        Outcome expected;
    };
    const Row rows[] = {
        {"note-on to a fixed model", {start}, {}, 0, false, false, {false, 0, 0}},
        {"velocity 0 to a fixed model", {silent}, {}, 48, true, true, {true, 0, 0}},
        {"release by id", {PerformanceEvent::NoteOffById{9}}, {}, 48, true, true, {true, 0, 0}},
        {"live id at the limit", {start}, {.accepts_ids = true, .id_active = true}, 48, true, false, {false, 0, 0}},
        {"voice limit", {start}, {.accepts_ids = true}, 48, false, false, {false, 1, 0}},
        {"extended note-on, voice limit", {PerformanceEvent::NoteOnExtended{start, {}}}, {.accepts_ids = true}, 48,
         false, false, {false, 1, 0}},
        {"work budget", {start}, {.accepts_ids = true}, 0, true, false, {false, 1, 1}},
        {"mono reuse at the limit", {start}, {.mono_reuse = true, .accepts_ids = true}, 48, true, true,
         {true, 0, 0}},
        {"fits", {start}, {.accepts_ids = true}, 47, false, true, {true, 0, 0}},
    };
    for (const Row& row : rows) {
        ScriptedInstrument inner;
        inner.answers = row.inner;
        // Each row gets a new inner instrument and wrapper, so the counters start at 0 and the
        // expected values are absolute. A nullopt budget leaves the voice limit as the one
        // possible ground for a counted rejection.
        BudgetedInstrument wrapper(row.budget_refuses ? refusing_budget() : std::nullopt, inner, row.elsewhere, 48);
        EXPECT_EQ(wrapper.handle_event(row.event), row.answer) << row.name;
        EXPECT_EQ(inner.calls("handle_event"), row.expected.forwarded ? 1 : 0) << row.name;
        EXPECT_EQ(wrapper.rejected(), row.expected.rejected) << row.name;
        EXPECT_EQ(wrapper.rejected_for_work(), row.expected.rejected_for_work) << row.name;
    }
}

// Calls every operation once through the wrapper.
void call_everything(Instrument& i) {
    // The calls go through the base type, so an operation the wrapper does not forward ends in the
    // interface's default. The list is kept by hand: a new operation is not covered until it is
    // added here and to one of the groups in the forwarding test.
    const ProbeRequest request;
    const MappingInstallPlan mapping;
    float l[4] = {};
    float r[4] = {};
    (void)i.control_snapshot();
    (void)i.prepare_staging();
    (void)i.prepare_staging_within(nullptr);
    (void)i.staged_renderer();
    (void)i.observe_compact(request);
    (void)i.observe(request);
    (void)i.work_profile();
    (void)i.preflight_mapping(mapping);
    (void)i.install_mapping(mapping);
    (void)i.accepts_expression();
    (void)i.apply_expression({});
    (void)i.accepts_identified_notes();
    (void)i.handle_event({PerformanceEvent::NoteOffById{1}});
    (void)i.is_note_id_active(1);
    (void)i.latency_frames();
    i.note_on(60, 0.0f, 0.5f);
    i.note_off(60);
    i.set_sustain(true);
    (void)i.handles_sustain();
    (void)i.reuses_mono_voice();
    i.release_all();
    i.silence_all();
    i.update_settings({});
    i.render(l, r);
    i.update_transport({});
    (void)i.is_silent();
    (void)i.active_voice_count();
    (void)i.is_note_active(60);
    (void)i.restrikes_held_key();
    i.reset();
}

TEST(BudgetedInstrumentForwarding, AFlushWrapperForwardsEverythingButStagingProbesMappingAndTransport) {
    ScriptedInstrument inner;
    inner.answers.voices = 1000;  // far beyond any limit: a flush wrapper has none
    BudgetedInstrument flush = BudgetedInstrument::for_flush(inner);
    call_everything(flush);
    EXPECT_EQ(flush.rejected(), 0u);

    for (std::string_view op :
         {"control_snapshot", "work_profile", "accepts_expression", "apply_expression", "handle_event",
          "latency_frames", "note_off", "set_sustain", "handles_sustain", "release_all", "silence_all",
          "update_settings", "render", "is_silent", "reset"}) {
        EXPECT_EQ(inner.calls(op), 1) << op;
    }
    EXPECT_EQ(inner.calls("note_on"), 1);
    // Asked by the wrapper's own note-on tests as well as forwarded.
    for (std::string_view op : {"accepts_identified_notes", "is_note_id_active", "reuses_mono_voice",
                                "active_voice_count", "is_note_active", "restrikes_held_key"}) {
        EXPECT_GE(inner.calls(op), 1) << op;
    }
    for (std::string_view op : {"prepare_staging", "prepare_staging_within", "staged_renderer", "observe_compact",
                                "observe", "preflight_mapping", "install_mapping", "update_transport"}) {
        EXPECT_EQ(inner.calls(op), 0) << op;
    }
    // The defaults stand in for the operations that are not forwarded.
    EXPECT_FALSE(flush.prepare_staging());
    EXPECT_EQ(flush.staged_renderer(), nullptr);
    EXPECT_FALSE(flush.install_mapping(MappingInstallPlan{}));
    // These direct calls come after the counts were checked, because latency_frames is forwarded
    // and this is its second call.
    EXPECT_EQ(flush.latency_frames(), 12.5f);
}

TEST(BudgetedInstrumentAllocation, ASweepAllocatesNothing) {
    FakeTracks tracks;
    tracks.add(test::profile_of({1, 2}), 3);
    tracks.add(test::profile_of({4}), 2);
    WorkLimits limits;
    limits.ceilings[0] = 1000;
    ScriptedInstrument& inner = tracks.tracks[0].instrument;

    // Counting starts once the tracks and limits are built, so their own allocations stay out of
    // the totals.
    const testing::AllocationCounter counter;
    std::uint32_t rejected = 0;
    for (int sweep = 0; sweep < 1000; ++sweep) {
        // Two voices elsewhere out of 48 and a ceiling of 1000 leave ample room. The sum is needed
        // because every new wrapper starts its count at 0, and its final value of 0 shows that no
        // pass skipped work through a counted refusal.
        BudgetedInstrument wrapper(WorkBudget::estimate(tracks, 0, limits), inner, 2, 48);
        wrapper.note_on(static_cast<std::uint8_t>(sweep % 128), 0.0f, 0.7f);
        wrapper.note_off(static_cast<std::uint8_t>(sweep % 128));
        (void)wrapper.handle_event({PerformanceEvent::NoteOn{{}, 5, 0.0f, 0.7f, 64}});
        rejected += wrapper.rejected();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_EQ(rejected, 0u);
}

}  // namespace
}  // namespace velmora::synth
