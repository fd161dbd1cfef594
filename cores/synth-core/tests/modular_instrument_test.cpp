/*
 * Builds modular instruments from small programs and checks them from the host's side: rendering,
 * memory budgets, latency, parameters and macros, notes and pedal, transport, probing, reset, and
 * the way the factory and the engine wrap them. Most tests go through filter_patch and
 * build_plain, then drive the instrument by calls and render blocks to let time pass, since
 * envelopes, smoothers and the transport move with rendered frames. Programs are shared by
 * pointer, so several tests use reference counts to show that a build or a refusal has let go of
 * its program. The cutoff figures come from a default of 1200 Hz plus 1000 Hz times the macro.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"
#include "velmora/synth/modular/host/instrument_plan.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/sample/prepared_sample.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "runtime/voice_access.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
using synth::testing::ModularProgramBuilder;
using synth::testing::widened;

// A role, not a slot: ParameterAddress takes it together with a node id, while base_value and
// effective_value want the slot that parameter_slot derives from it.
constexpr std::uint8_t cutoff_role = 15;

// Oscillator into a lowpass filter whose cutoff macro slot 3 drives (default 0.25, +1000 Hz per
// unit), into the output.
struct FilterPatch {
    ModularProgram program;
    // The id belongs in parameter addresses and probe slots; filter_node is the position in
    // program.nodes, which base_value and effective_value take. The two numberings must not be
    // mixed.
    std::uint32_t filter_id = 0;
    std::size_t filter_node = 1;
    std::uint32_t mapping_id = 0;
};

FilterPatch filter_patch(bool mono = false) {
    ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
    b.edge(osc, filter).edge(filter, b.node(NodeKind::output()));
    const std::size_t slot = *NodeKind::parameter_slot(NodeKind::filter(FilterMode::Lowpass).node_type(), cutoff_role, 0);
    // At the default of 0.25 the route adds 250 Hz, so an untouched patch has a base cutoff of
    // 1200 Hz and an effective one of 1450 Hz. The 1 is the filter's position, fixed by adding it
    // after the oscillator.
    b.mapping(3, 0.25, {MacroRoute{ParameterValue::binary32(1000.0f), 1, slot}});
    b.keys(40, 90);
    if (mono) b.mono(0);
    FilterPatch p{b.build().value()};
    // The ids are read back from the finished program rather than assumed, so the tests hold
    // however the builder numbers them.
    p.filter_id = p.program.nodes[1].id.value;
    p.mapping_id = p.program.mappings[0].id;
    return p;
}

std::shared_ptr<const ModularProgram> shared(ModularProgram program) {
    return std::make_shared<const ModularProgram>(std::move(program));
}

// Builds without a budget and takes the program by value, so the caller's copy can go on serving
// as the reference for expected values.
std::unique_ptr<ModularInstrument> build_plain(ModularProgram program, float rate = 48000.0f, std::uint32_t voices = 4) {
    return ModularInstrument::build(shared(std::move(program)), rate, voices, &synth::testing::stand_in_assets());
}

TEST(ModularInstrumentRender, EveryKindRendersASecondFiniteAndBoundedInBothPrecisions) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        ModularProgram program = cat::every_kind();
        if (wide) program = widened(program);
        auto instrument = build_plain(program, 48000.0f, 4);
        instrument->note_on(60, 0.0f, 0.8f);
        instrument->note_on(67, 25.0f, 0.5f);
        std::vector<float> left(480), right(480);
        float peak = 0.0f;
        bool finite = true;
        // 100 blocks of 480 frames make the one second at 48000 Hz; releasing key 60 halfway
        // brings held and released notes into the same run.
        for (int block = 0; block < 100; ++block) {
            // Clearing the buffers keeps each block's peak its own, whether render overwrites or
            // adds.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (block == 50) instrument->note_off(60);
            instrument->render(left, right);
            for (std::size_t i = 0; i < left.size(); ++i) {
                // The flag is needed beside the peak: a NaN compares false, so std::max keeps the
                // old peak and would hide it. One bad sample anywhere leaves the flag false to the
                // end.
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, 1e6f);
        // Without this lower bound a silent instrument would pass the two checks above.
        EXPECT_GT(peak, 0.0f);
        EXPECT_EQ(instrument->transport().frames, 48000u);
        std::printf("every kind, %s: peak %.6g over 48000 frames\n", wide ? "binary64" : "binary32", peak);
    }
}

TEST(ModularInstrumentBuild, BudgetedBuildsReserveEverythingAndGiveItBack) {
    // Limits of 4 GiB and about a million allocations, wide enough that the build is not refused
    // for space and the test can look at the accounting.
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 32, 1u << 20});
    const auto program = shared(cat::every_kind());
    {
        auto built = ModularInstrument::build_in_budget(program, 48000.0f, 8, budget, false,
                                                        &synth::testing::stand_in_assets());
        ASSERT_TRUE(built.has_value());
        const dsp::StorageSize in_use = budget.in_use();
        EXPECT_GT((*built)->reserved().bytes, 0u);
        EXPECT_GT(in_use.bytes, (*built)->reserved().bytes);  // the resources hold the rest
        EXPECT_EQ((*built)->voice_count(), 8u);
        std::printf("budgeted every-kind build, 8 voices: %llu bytes in %llu allocations\n",
                    static_cast<unsigned long long>(in_use.bytes), static_cast<unsigned long long>(in_use.allocations));
    }
    // The instrument went out of scope at the brace above, so the budget must be back at zero, and
    // the count of 1 is the local pointer alone.
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
    EXPECT_EQ(program.use_count(), 1);

    // The same program and voice count without a budget: the instrument reports nothing reserved
    // and the earlier budget is left untouched.
    auto plain = ModularInstrument::build(program, 48000.0f, 8, &synth::testing::stand_in_assets());
    EXPECT_EQ(plain->reserved(), dsp::StorageSize{});
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
}

// Works in two passes: a roomy budget measures what the build takes, then a second budget offers
// one byte less. Program, rate and voice count must be the same in both, or the measured figure is
// no longer the exact boundary.
TEST(ModularInstrumentBuild, ARefusedBudgetKeepsNothing) {
    const auto program = shared(cat::every_kind());
    dsp::StorageSize needed;
    {
        const dsp::SynthesisMemoryBudget roomy(dsp::ResourceLimits{1ull << 32, 1u << 20});
        auto built = ModularInstrument::build_in_budget(program, 48000.0f, 8, roomy, false, &synth::testing::stand_in_assets());
        ASSERT_TRUE(built.has_value());
        needed = roomy.in_use();
    }
    // The allocation limit stays generous, so the missing byte is the sole reason for the refusal.
    const dsp::ResourceLimits limits{needed.bytes - 1, 1u << 20};
    const dsp::SynthesisMemoryBudget tight(limits);
    auto refused = ModularInstrument::build_in_budget(program, 48000.0f, 8, tight, false, &synth::testing::stand_in_assets());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, AdmissionErrorCode::LimitExceeded);
    // The error reports the full need, not the part reached when space ran out, so a caller can
    // size a new budget from it.
    EXPECT_EQ(refused.error().required, needed);
    EXPECT_EQ(refused.error().retained, dsp::StorageSize{});
    EXPECT_EQ(refused.error().limits, limits);
    EXPECT_EQ(tight.in_use(), dsp::StorageSize{});
    // The refused result is still alive here, so a count of 1 also shows that the error holds no
    // handle to the program.
    EXPECT_EQ(program.use_count(), 1);
}

TEST(ModularInstrumentBuild, TheLatencyFollowsTheOversamplingAndTheOutputDelay) {
    struct Row {
        std::uint8_t oversampling;
        std::optional<std::uint32_t> delay;
        float frames;
    };
    // The 640 delay is worth 20, 10 and 5 frames as the oversampling setting goes from 0 to 2,
    // halving at each step, and it adds to the oversampling's own latency: 19 + 10 = 29 and 24.5 +
    // 5 = 29.5. Latencies can be fractional, hence the float.
    const Row rows[] = {{0, {}, 0.0f}, {1, {}, 19.0f}, {2, {}, 24.5f}, {0, 640, 20.0f}, {1, 640, 29.0f}, {2, 640, 29.5f}};
    for (const Row& r : rows) {
        ModularProgram program = cat::sine_to_output();
        program.oversampling = r.oversampling;
        // An empty delay leaves the program's output layout as it was built, which is not the same
        // as setting a delay of zero.
        if (r.delay) program.output_layout = OutputLayout{.delay = *r.delay};
        EXPECT_EQ(build_plain(program)->latency_frames(), r.frames) << int(r.oversampling);
    }
}

TEST(ModularInstrumentControls, ParametersAreAdmittedAtTheInstrumentRate) {
    const FilterPatch p = filter_patch();
    // 32000 Hz brings the ceiling down within reach: the cutoff is capped at 14400 Hz, 0.45 times
    // the rate, so a request for 20000 has to be limited.
    auto instrument = build_plain(p.program, 32000.0f);
    const std::size_t slot = *NodeKind::parameter_slot(p.program.nodes[1].kind.node_type(), cutoff_role, 0);
    const auto key = ParameterAddress::make(p.filter_id, cutoff_role);
    // A value out of range is still accepted and limited, and set_parameter returns true; false is
    // kept for a wrong width or an unknown address.
    EXPECT_TRUE(instrument->set_parameter(key, ParameterValue::binary32(20000.0f)));
    EXPECT_EQ(instrument->base_value(1, slot), ParameterValue::binary32(14400.0f));
    EXPECT_EQ(instrument->effective_value(1, slot), ParameterValue::binary32(14400.0f));  // 14400 + 250 capped
    // NaN has no place in the range, so it puts the base back to 1200 instead of keeping the 14400
    // set just before; the macro's 250 Hz then makes 1450.
    EXPECT_TRUE(instrument->set_parameter(key, ParameterValue::binary32(std::nanf(""))));
    EXPECT_EQ(instrument->base_value(1, slot), ParameterValue::binary32(1200.0f));  // the row's default
    EXPECT_EQ(instrument->effective_value(1, slot), ParameterValue::binary32(1450.0f));

    // Refusals leave every row alone.
    EXPECT_FALSE(instrument->set_parameter(key, ParameterValue::binary64(500.0)));
    // The first refusal above is for a binary64 value in a binary32 program, this one for an
    // unknown node id, the next for a role the filter does not have.
    EXPECT_FALSE(instrument->set_parameter(ParameterAddress::make(999, cutoff_role), ParameterValue::binary32(500.0f)));
    EXPECT_FALSE(instrument->set_parameter(ParameterAddress::make(p.filter_id, 200), ParameterValue::binary32(500.0f)));
    // Still the 1200 left by the NaN, so none of the three refused calls wrote its 500.
    EXPECT_EQ(instrument->base_value(1, slot), ParameterValue::binary32(1200.0f));
}

// An indexed role's key reaches the row of its own index: the second partial's ratio changes, the
// first's and the third's stay.
TEST(ModularInstrumentControls, AnIndexedRoleSetsOnlyItsOwnItem) {
    ModularProgramBuilder b;
    const auto partials = b.node(NodeKind::additive(3));
    b.edge(partials, b.node(NodeKind::output()));
    const ModularProgram program = b.build().value();
    auto instrument = build_plain(program);
    const NodeType type = program.nodes[0].kind.node_type();
    constexpr std::uint8_t ratio_role = 171;
    const std::size_t slots[] = {*NodeKind::parameter_slot(type, ratio_role, 0),
                                 *NodeKind::parameter_slot(type, ratio_role, 1),
                                 *NodeKind::parameter_slot(type, ratio_role, 2)};
    // The neighbours are remembered before the write, so a key that ignored its index and hit the
    // first or third partial would be noticed.
    const ParameterValue before[] = {instrument->base_value(0, slots[0]), instrument->base_value(0, slots[2])};
    // If the default were already 3.5, the write below would prove nothing, so the test stops here
    // in that case.
    ASSERT_NE(instrument->base_value(0, slots[1]), ParameterValue::binary32(3.5f));
    EXPECT_TRUE(instrument->set_parameter(ParameterAddress::make(static_cast<std::uint32_t>(program.nodes[0].id.value), ratio_role, 1),
                                          ParameterValue::binary32(3.5f)));
    EXPECT_EQ(instrument->base_value(0, slots[1]), ParameterValue::binary32(3.5f));
    EXPECT_EQ(instrument->base_value(0, slots[0]), before[0]);
    EXPECT_EQ(instrument->base_value(0, slots[2]), before[1]);
    // Three partials have the indices 0 to 2, so index 3 is one past the end and must be refused.
    EXPECT_FALSE(instrument->set_parameter(ParameterAddress::make(static_cast<std::uint32_t>(program.nodes[0].id.value), ratio_role, 3),
                                           ParameterValue::binary32(3.5f)));
}

TEST(ModularInstrumentControls, MacrosAreClampedAndRoutedToTheirTargets) {
    const FilterPatch p = filter_patch();
    auto instrument = build_plain(p.program);
    const std::size_t slot = *NodeKind::parameter_slot(p.program.nodes[1].kind.node_type(), cutoff_role, 0);
    // A macro is read by its slot number, 3 in this patch, but set by its mapping's id.
    EXPECT_EQ(instrument->macro_value(3), 0.25);
    EXPECT_EQ(instrument->effective_value(1, slot), ParameterValue::binary32(1450.0f));
    struct Row {
        double sent;
        double stored;
    };
    // The order matters for NaN: it follows a row that stored 0.0, so reading 0.25 shows a return
    // to the mapping's default and not a value held over.
    for (const Row r : {Row{1.5, 1.0}, Row{-2.0, 0.0}, Row{std::nan(""), 0.25}, Row{0.5, 0.5}}) {
        EXPECT_TRUE(instrument->set_macro(p.mapping_id, ParameterValue::binary32(static_cast<float>(r.sent))));
        EXPECT_EQ(instrument->macro_value(3), r.stored) << r.sent;
        // The route is applied again at each change, without a render in between: the rows give
        // 2200, 1200, 1450 and 1700 Hz.
        EXPECT_EQ(instrument->effective_value(1, slot).as_f64(), 1200.0 + 1000.0 * r.stored) << r.sent;
    }
    // A binary64 value and an unknown mapping id are both refused, and the 0.5 of the last row
    // survives.
    EXPECT_FALSE(instrument->set_macro(p.mapping_id, ParameterValue::binary64(0.1)));
    EXPECT_FALSE(instrument->set_macro(p.mapping_id + 7, ParameterValue::binary32(0.1f)));
    EXPECT_EQ(instrument->macro_value(3), 0.5);
}

TEST(ModularInstrumentNotes, VelocityIsSevenBitAndUnmappedKeysAreIgnored) {
    auto instrument = build_plain(filter_patch().program);
    instrument->note_on(30, 0.0f, 1.0f);  // outside the key table
    EXPECT_TRUE(instrument->is_silent());
    // The velocity becomes a whole number from 0 to 127: 0.003 x 127 is about 0.38 and rounds to
    // 0, so no voice starts.
    instrument->note_on(60, 0.0f, 0.003f);  // rounds to 0
    EXPECT_TRUE(instrument->is_silent());
    // A velocity above 1 is not a reason to refuse; the note starts like another.
    instrument->note_on(60, 0.0f, 1.7f);
    EXPECT_EQ(instrument->active_voice_count(), 1u);
    EXPECT_TRUE(instrument->is_note_active(60));
    instrument->note_on(62, 0.0f, 0.5f);
    EXPECT_EQ(instrument->active_voice_count(), 2u);
    // With key 60 already sounding, the same zero velocity now releases it.
    instrument->note_on(60, 0.0f, 0.003f);  // a note-off
    // One second of frames lets the release run out. Key 62 got no note-off and must outlast it,
    // so the release has gone to the right key.
    std::vector<float> left(48000), right(48000);
    instrument->render(left, right);
    EXPECT_FALSE(instrument->is_note_active(60));
    EXPECT_TRUE(instrument->is_note_active(62));
}

// The pedal holds a released key in both banks until it lifts.
TEST(ModularInstrumentNotes, ThePedalHoldsReleasedKeysInBothBanks) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        auto instrument = build_plain(filter_patch(mono).program);
        EXPECT_TRUE(instrument->handles_sustain());
        std::vector<float> left(9600), right(9600);
        instrument->note_on(60, 0.0f, 1.0f);
        // The pedal goes down before the key comes up; in the other order the key would already be
        // in its release.
        instrument->set_sustain(true);
        instrument->note_off(60);
        for (int i = 0; i < 10; ++i) instrument->render(left, right);  // two seconds, far past the release
        EXPECT_TRUE(instrument->is_note_active(60));
        // While the pedal holds the note, the mono bank reports a voice it would reuse; the pool
        // does not.
        EXPECT_EQ(instrument->reuses_mono_voice(), mono);
        // Lifting the pedal starts the release that the earlier note-off asked for, and another
        // two seconds let it end. The mono bank then has no voice left to reuse.
        instrument->set_sustain(false);
        for (int i = 0; i < 10; ++i) instrument->render(left, right);
        EXPECT_TRUE(instrument->is_silent());
        EXPECT_FALSE(instrument->reuses_mono_voice());
    }
}

TEST(ModularInstrumentTransport, IncomingRecordsAreRebasedToTheInstrumentRate) {
    // The instrument runs at 44100 Hz and the record below counts at 48000 Hz, so its frame count
    // cannot be taken over as it is.
    auto instrument = build_plain(cat::sine_to_output(), 44100.0f);
    TransportState t;
    t.frames = 96000;
    t.anchor_beat = 3.0;
    t.tempo_bpm = 90.0;
    t.sample_rate = 48000.0;
    instrument->update_transport(t);
    EXPECT_EQ(instrument->transport().frames, 0u);
    // The elapsed frames are folded into the anchor: 96000 frames at 48000 Hz are 2 seconds, at 90
    // bpm 3 beats, so the anchor moves from 3 to 6 and the frame count restarts at 0.
    EXPECT_DOUBLE_EQ(instrument->transport().anchor_beat, 3.0 + 96000.0 * 90.0 / (60.0 * 48000.0));
    EXPECT_EQ(instrument->transport().sample_rate, 44100.0);

    // With a rate that is NaN, zero or negative the frames cannot be turned into beats; the anchor
    // stays at 3, the frames are dropped and the instrument's own rate stands.
    for (const double rate : {std::nan(""), 0.0, -1.0}) {
        t.sample_rate = rate;
        instrument->update_transport(t);
        EXPECT_EQ(instrument->transport().frames, 0u) << rate;
        EXPECT_EQ(instrument->transport().anchor_beat, 3.0) << rate;
        EXPECT_EQ(instrument->transport().sample_rate, 44100.0) << rate;
    }
    t.sample_rate = 44100.0;
    instrument->update_transport(t);
    EXPECT_EQ(instrument->transport().frames, 96000u);  // same rate: kept as given
    // The buffers differ in length on purpose: the transport advances by the shorter one, 200
    // frames, from 96000 to 96200.
    std::vector<float> left(300), right(200);
    instrument->render(left, right);
    EXPECT_EQ(instrument->transport().frames, 96200u);
    // Sending the record again puts the count back to 96000, and with running at 0 the render
    // leaves it there.
    t.running = 0;
    instrument->update_transport(t);
    instrument->render(left, right);
    EXPECT_EQ(instrument->transport().frames, 96000u);
}

// Walks one request through the probe's errors by mending one cause at a time, which also pins the
// order of the checks. An error holds a code and, for a bad slot, the slot's index.
TEST(ModularInstrumentProbe, ReadsAndItsFiveErrors) {
    const FilterPatch p = filter_patch();
    auto instrument = build_plain(p.program);
    ProbeRequest request;
    // A request with no slot filled in is error 1.
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{1, 0}));
    // Slot errors come before the voice is looked at: no note is playing yet, but the answer is 2
    // with index 2, not 3.
    request.slots[2] = ProbeSlot{0, 999, 0, 0};
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{2, 2}));
    request.slots[2] = ProbeSlot{0, p.filter_id, 5, 0};  // one output only
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{2, 2}));
    request.slots[2] = ProbeSlot{0, p.filter_id, 0, 0};
    // A slot starting with 1 reads a parameter by address, one starting with 0 a node's output.
    // Slot 2 is valid by now, so the error moves on to index 5, whose role is unknown.
    request.slots[5] = ProbeSlot{1, 0, 0, ParameterAddress::make(p.filter_id, 200)};
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{2, 5}));
    request.slots[5] = ProbeSlot{1, 0, 0, ParameterAddress::make(p.filter_id, cutoff_role)};
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{3, 0}));  // no voice
    instrument->note_on(60, 0.0f, 1.0f);
    // A started note is not enough: until a block has been rendered the voice has nothing to read,
    // which is error 4.
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{4, 0}));  // not rendered yet
    std::vector<float> left(64), right(64);
    instrument->render(left, right);
    const auto read = instrument->observe(request);
    ASSERT_TRUE(read.has_value());
    // Slots left empty in the request come back empty at the same index, so results can be matched
    // to requests by position.
    EXPECT_FALSE(read->entries[0].has_value());
    ASSERT_TRUE(read->entries[2].has_value());
    EXPECT_TRUE(std::isfinite(read->entries[2]->first->as_binary32()));
    ASSERT_TRUE(read->entries[5].has_value());
    // For a parameter, second is the base value the host set and third the effective one with the
    // macro's 250 Hz added.
    EXPECT_EQ(read->entries[5]->second->as_binary32(), 1200.0f);
    EXPECT_EQ(read->entries[5]->third, 1450.0);
    // The voice's own value: at its target once the note has started.
    EXPECT_EQ(read->entries[5]->first->as_binary32(), 1450.0f);
    EXPECT_EQ(read->note, (ProbeNote{0, 0, 60, 1}));
    // The compact form answers the same request with plain floats in place of the tagged values.
    const auto compact = instrument->observe_compact(request);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(compact->entries[5].third, 1450.0f);

    // A note serial that wraps leaves the voice's note unknown to the probe.
    ModularVoice& voice = const_cast<ModularVoice&>(instrument->voice(0));
    // Set through the test access, since counting notes up to the largest 64-bit value is out of
    // reach; the next note's increment then wraps.
    ModularVoiceTestAccess::serial(voice) = std::numeric_limits<std::uint64_t>::max();
    instrument->note_on(60, 0.0f, 1.0f);
    instrument->render(left, right);
    // Selects the voice whose serial was changed; the voice exists and has rendered, so the
    // remaining obstacle is its unknown note.
    request.voice = VoiceSelector{1, 0, 0};
    EXPECT_EQ(instrument->observe(request).error(), (ObservationUnavailable{5, 0}));
}

// Mid-glide the parameter probe reads the voice's smoothed value, step by step on the smoother's
// law (the 5 ms cutoff smoother from 1450 Hz to 2450 Hz); the base and effective values are the
// host's. An identified note gives its identity.
TEST(ModularInstrumentProbe, AParameterProbeReadsTheVoiceMidGlide) {
    // The binary64 run widens the same patch, so both precisions are held to the same glide, each
    // against its own arithmetic.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        const FilterPatch p = filter_patch();
        auto instrument = build_plain(wide ? widened(p.program) : p.program);
        const PerformanceEvent::NoteOn on{{0.0f, 0.0f, 0.0f, 0.0f}, 77, 0.0f, 0.9f, 62};
        ASSERT_TRUE(instrument->handle_event({on}));
        // One-frame buffers make a render call move the smoother by a single step, so the law
        // below can be advanced in lockstep.
        std::vector<float> left(1), right(1);
        // The first frame starts the note with its cutoff at 1450 Hz. The change must come after
        // it, so that there is a settled value to glide from.
        instrument->render(left, right);
        const auto key = ParameterAddress::make(p.filter_id, cutoff_role);
        // The value has to match the program's width or it would be refused; 2200 plus the macro's
        // 250 sets the glide's target of 2450 Hz.
        ASSERT_TRUE(instrument->set_parameter(key, wide ? ParameterValue::binary64(2200.0) : ParameterValue::binary32(2200.0f)));
        ProbeRequest request;
        // Finds the voice by the identity 77 given in the note-on, not by key or index.
        request.voice = VoiceSelector{2, 0, 77};
        request.slots[0] = ProbeSlot{1, 0, 0, key};
        // The smoother's law at 48000 Hz and 5 ms.
        const float coefficient32 = 1.0f - std::exp(-1.0f / (48000.0f * (5.0f / 1000.0f)));
        // 5 ms at 48000 Hz are 240 frames, so a step covers about 0.416 percent of the remaining
        // distance, from 1450 to about 1454.16 Hz on the first. The two precisions use different
        // forms, exp and expm1; the checks are for exact equality, so a rewrite that is equal on
        // paper can fail in the last bits.
        const double coefficient64 = -std::expm1(-1.0 / (48000.0 * (5.0 * 0.001)));
        float law32 = 1450.0f;
        double law64 = 1450.0;
        // Kept outside the loop, so the checkpoints are totals since the change: after 1 and 2,
        // reaching 10 takes 8 more renders.
        std::size_t frame = 0;
        for (const std::size_t at : {1u, 2u, 10u, 100u, 240u, 1000u}) {
            for (; frame < at; ++frame) {
                instrument->render(left, right);
                law32 = (2450.0f - law32) * coefficient32 + law32;
                law64 = coefficient64 * (2450.0 - law64) + law64;
            }
            const auto read = instrument->observe(request);
            ASSERT_TRUE(read.has_value());
            const ProbeReading& r = *read->entries[0];
            ASSERT_TRUE(r.first.has_value());
            // The reading must carry the program's own precision; a converted value could look
            // right and still not come from the voice's arithmetic.
            EXPECT_EQ(r.first->binary64, wide) << at;
            if (wide) {
                EXPECT_EQ(r.first->wide, law64) << "after " << at << " frames";
            } else {
                EXPECT_EQ(r.first->narrow, law32) << "after " << at << " frames";
            }
            // Base and effective value jump to the new setting at once; the glide shows in first
            // alone.
            EXPECT_EQ(r.second->as_binary32(), 2200.0f);
            EXPECT_EQ(r.third, 2450.0);
            EXPECT_EQ(read->note.kind, 1);
            EXPECT_EQ(read->note.identifier, 77u);
            EXPECT_EQ(read->note.key, 62);
        }
        // After 1000 frames about 1.5 percent of the distance is left, so the last checkpoint
        // still lies inside the glide and the comparisons were not made against a settled value.
        EXPECT_GT(law32, 1450.0f);
        EXPECT_LT(law32, 2450.0f);
    }
}

TEST(ModularInstrumentLifecycle, ResetSilencesAndRestartsTheTransport) {
    for (const bool mono : {false, true}) {
        auto instrument = build_plain(filter_patch(mono).program);
        EXPECT_EQ(instrument->is_mono(), mono);
        instrument->note_on(60, 0.0f, 1.0f);
        instrument->note_on(64, 0.0f, 1.0f);
        std::vector<float> left(256), right(256);
        instrument->render(left, right);
        // Anchor and tempo are moved off their starting values first; otherwise comparing with a
        // fresh TransportState after the reset would show little.
        TransportState t;
        t.anchor_beat = 5.0;
        t.tempo_bpm = 140.0;
        instrument->update_transport(t);
        instrument->reset();
        EXPECT_TRUE(instrument->is_silent());
        EXPECT_EQ(instrument->transport(), TransportState{});
        std::fill(left.begin(), left.end(), 0.0f);
        instrument->render(left, right);
        EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0f);
        instrument->note_on(60, 0.0f, 1.0f);  // plays again after the reset
        // The two earlier notes were still held at the reset. A count of 1 in the pool as well
        // shows that they have gone and that only the new one sounds.
        EXPECT_EQ(instrument->active_voice_count(), 1u);
    }
}

// Model 0 through the factory: a mono program gets one voice whatever is asked, a polyphonic one
// 16 for 0 and at most 64.
TEST(ModularInstrumentFactory, ModelZeroBuildsTheModularInstrument) {
    // asked is the voice count passed to the factory, voices what the instrument must end up with:
    // 0 means the default of 16, 65 is cut to 64 and 3 is taken as it is.
    struct Row {
        bool mono;
        std::uint32_t asked;
        std::uint32_t voices;
    };
    for (const Row r : {Row{true, 8, 1}, Row{true, 0, 1}, Row{false, 0, 16}, Row{false, 65, 64}, Row{false, 3, 3}}) {
        InstrumentSpec spec;
        spec.model = InstrumentModel::ModularPatch;
        spec.assets.modular_program = shared(filter_patch(r.mono).program);
        InstrumentBuild built = instrument_factory::build(48000.0f, spec, r.asked, nullptr, false);
        ASSERT_TRUE(built.has_value());
        // The factory hands out the instrument inside a SustainAdapter, so the voice count is read
        // through two casts. A cast to a reference throws if the type is another, which fails the
        // test.
        const auto& adapter = dynamic_cast<const SustainAdapter&>(**built);
        const auto& inner = dynamic_cast<const ModularInstrument&>(adapter.inner());
        EXPECT_EQ(inner.voice_count(), r.voices) << r.asked;
        EXPECT_EQ(inner.is_mono(), r.mono);
        // Destroys the instrument and leaves adapter and inner dangling, so nothing may read them
        // from here on; the spec's own pointer is then the last owner.
        built->reset();
        EXPECT_EQ(spec.assets.modular_program.use_count(), 1);
    }
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.assets.modular_program = shared(filter_patch().program);
    // 16 bytes and one allocation cannot hold an instrument, so the factory must pass the budget's
    // refusal on and drop its handle to the program.
    const dsp::SynthesisMemoryBudget tiny(dsp::ResourceLimits{16, 1});
    InstrumentBuild refused = instrument_factory::build(48000.0f, spec, 4, &tiny, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, AdmissionErrorCode::LimitExceeded);
    EXPECT_EQ(spec.assets.modular_program.use_count(), 1);
}

// The engine reads both answers of the program through the instrument contract: the descriptor
// it keeps at the head of the track and budgets voices by, and the settings snapshot, which
// tells the program's own tuning, remembered values, mono settings, envelope and reference.
TEST(ModularInstrumentEngine, TheEngineKeepsTheProgramsDescriptorAndSettings) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "poly");
        ModularProgram program = filter_patch(mono).program;
        WorkProfile descriptor;
        // A voice costs 40 in component 0, the figure that the ceiling of 60 further down is
        // chosen against.
        descriptor.components[0] = 40;
        descriptor.components[7] = 3;
        program.engine_descriptor = descriptor;
        program.reference_hz = 432.0;
        program.tuning.master_transpose = -2.0f;
        program.tuning.master_fine_tune = 15.0f;
        program.envelope.attack = 30.0f;
        program.envelope.release = 700.0f;
        program.remembered = RememberedSettings{};
        if (mono) {
            // Moves the mono record away from the glide law of 0 that the patch was built with, so
            // the snapshot has to carry the program's own values.
            program.voice_mode.glide_law = 2;
            program.voice_mode.rise = program.voice_mode.fall = 90.0f;
            program.voice_mode.note_priority = 2;
        }
        EngineRequest request;
        request.initial_action = PlaybackAction::play();
        TrackSpec track;
        track.instrument.model = InstrumentModel::ModularPatch;
        // shared() receives a copy, so the local program remains the reference for the comparisons
        // after the request has been moved away.
        track.instrument.assets.modular_program = shared(program);
        track.polyphony = 4;
        request.tracks.push_back(track);
        auto built = InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &instrument_factory::build);
        ASSERT_TRUE(built.has_value());
        Engine& engine = *built;
        // The descriptor is kept in two places, on the track and in the shared state, and both
        // must agree with the program.
        EXPECT_EQ(engine.tracks()[0].work_profile, descriptor);
        EXPECT_EQ(engine.shared()->work_profiles[0], descriptor);

        const std::optional<ControlSnapshot> snapshot = engine.tracks()[0].instrument->control_snapshot();
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->program_reference, 432.0);
        EXPECT_EQ(snapshot->tuning.master_transpose, -2.0f);
        EXPECT_EQ(snapshot->tuning.master_fine_tune, 15.0f);
        // The envelope is compared after sanitizing, the form in which the snapshot reports it,
        // and not with the raw fields set above.
        EXPECT_EQ(snapshot->envelope, sanitize_envelope(program.envelope));
        EXPECT_EQ(snapshot->remembered, program.remembered);
        // A polyphonic program reports default mono settings, whatever its voice_mode holds.
        EXPECT_EQ(snapshot->mono, mono ? program.voice_mode : MonoSettings{});

        // Work ceilings of one and a half voices admit the first note and refuse the second.
        WorkLimits limits;
        // The first note brings component 0 to 40, under 60; a second pool voice would make 80 and
        // is refused. In mono the second note stays at 40.
        limits.ceilings[0] = 60;
        engine.set_work_limits(limits);
        for (const std::uint8_t key : {std::uint8_t{60}, std::uint8_t{64}}) {
            engine.apply_command({EngineCommand::RoutedEvent{TrackEvent::note_on(key, 0.0f, 0.8f), 0}});
            std::vector<float> left(256), right(256);
            // A block is rendered after each note, so the second is judged with the first already
            // sounding.
            engine.render(left, right);
        }
        EXPECT_EQ(engine.rejected_for_work(), mono ? 0u : 1u);  // a mono note reuses its one voice
    }
}

// The count kept with the program counts the handles its users hold: the instrument's own, the
// mono bank's and a staging twin's, given back when they go. A shared program whose count is at
// its limit stops the factory's build.
TEST(ModularInstrumentFactory, TheProgramCountsTheHandlesItsUsersHold) {
    // held is the count expected while the instrument lives. The pool takes one handle, mono a
    // second for its bank, and staging doubles either figure because the twin takes its own, which
    // gives 4 for a staged mono instrument.
    struct Row {
        bool mono;
        bool staged;
        std::int64_t held;
    };
    for (const Row r : {Row{false, false, 1}, Row{true, false, 2}, Row{false, true, 2}, Row{true, true, 4}}) {
        InstrumentSpec spec;
        spec.model = InstrumentModel::ModularPatch;
        spec.assets.modular_program = shared(filter_patch(r.mono).program);
        // A plain reference into the spec's program, so looking at the count does not change it.
        const ModularProgram& program = *spec.assets.modular_program;
        {
            InstrumentBuild built = instrument_factory::build(48000.0f, spec, 4, nullptr, false);
            ASSERT_TRUE(built.has_value());
            if (r.staged) {
                ASSERT_TRUE((*built)->prepare_staging());
            }
            EXPECT_EQ(program.handles.strong.load(), r.held) << r.mono << r.staged;
        }
        // Zero although the spec still owns the program: this count is separate from the
        // shared_ptr's and covers the handles of the instrument's parts, not the pointers
        // themselves.
        EXPECT_EQ(program.handles.strong.load(), 0);
    }
}

// The DeathTest ending makes GoogleTest run this suite ahead of the ordinary ones. The dying build
// runs in a child process, so the count stored here in the parent stays as set and can be replaced
// for the second case.
TEST(ModularInstrumentFactoryDeathTest, AProgramCountAtItsLimitStops) {
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.assets.modular_program = shared(filter_patch().program);
    // At the largest value the very first handle would overflow, so the build stops there.
    spec.assets.modular_program->handles.strong.store(std::numeric_limits<std::int64_t>::max());
    EXPECT_DEATH((void)instrument_factory::build(48000.0f, spec, 4, nullptr, false),
                 "shared strong-reference count overflow");
    // One below the limit: the factory's handle takes the last step and the instrument's stops.
    spec.assets.modular_program->handles.strong.store(std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_DEATH((void)instrument_factory::build(48000.0f, spec, 4, nullptr, false),
                 "shared strong-reference count overflow");
}

// A sample player built through the engine plays the sample the track's node assets bind: at the
// sample's root key its output follows the sample's two partials; without the assets the plan,
// the budgeted build and the engine refuse the program.
TEST(ModularInstrumentAssets, ASamplePlayerThroughTheEnginePlaysItsSample) {
    // One second of sample. The test renders about 0.6 s and compares up to 0.5 s, so the player
    // does not reach the end of the sample.
    constexpr std::size_t frames = 48000;
    std::vector<float> tone(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        // The partials at 440 and 1210 Hz are not in a whole-number ratio, so matching the output
        // takes the sample itself and not just a tone at the right pitch.
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.3 * std::sin(2.0 * std::numbers::pi * 1210.0 * t));
    }
    auto assets = std::make_shared<NodeAssets>();
    // The root is 440 Hz and key 69 sounds at 440 Hz, so the sample plays at its own speed and can
    // be compared frame by frame. It is the one sample here, which the player's SampleId{1} has to
    // resolve to.
    assets->samples.push_back({*PreparedSample::create(tone, tone, 48000.0), 440.0f});
    ModularProgramBuilder b;
    const auto perf = b.node(NodeKind::performance());
    const auto gain = b.node(NodeKind::constant());
    const auto player = b.node(NodeKind::sample_player(SampleId{1}));
    b.set(gain, RoleId::ConstantValue, 1.0);
    // The voice's frequency and gate, and a gain of 1, into the player.
    b.edge(perf, player, 0, 0).edge(perf, player, 5, 2).edge(gain, player, 8).edge(player, b.node(NodeKind::output()));
    b.keys(0, 127);
    const ModularProgram program = b.build().value();

    auto engine = synth::testing::modular_engine(program, 48000.0f, 4, assets);
    ASSERT_TRUE(engine.has_value());
    engine->apply_command({EngineCommand::RoutedEvent{TrackEvent::note_on(69, 0.0f, 0.8f), 0}});
    std::vector<float> out;
    std::vector<float> left(256), right(256);
    // Whole blocks of 256 are appended, so out ends at 28928 frames, well past the last one read
    // below, 19200 + 4800 + 63 - 1.
    while (out.size() < 28800) {
        engine->render(left, right);
        out.insert(out.end(), left.begin(), left.end());
    }
    // Where the envelope holds: the output against the sample, normalised over 100 ms from 0.4 s on.
    const std::size_t from = 19200, count = 4800;
    // These are computed afresh for each lag; after the loop they hold the last lag's figures, not
    // the best one's.
    double cross = 0.0, power_out = 0.0, power_tone = 0.0;
    std::size_t best_lag = 0;
    double best = -1.0;
    // The search allows the player up to 63 frames of delay. That is less than one cycle of 440
    // Hz, about 109 frames, so a match cannot come from being a whole cycle off.
    for (std::size_t lag = 0; lag < 64; ++lag) {
        cross = power_out = power_tone = 0.0;
        for (std::size_t i = from; i < from + count; ++i) {
            cross += static_cast<double>(out[i + lag]) * tone[i];
            power_out += static_cast<double>(out[i + lag]) * out[i + lag];
            power_tone += static_cast<double>(tone[i]) * tone[i];
        }
        // Dividing by both powers takes the level out, so a gain difference does not lower the
        // result; shape and timing do. Silence would give NaN, which fails the comparison and
        // leaves best at -1.
        const double correlation = cross / std::sqrt(power_out * power_tone);
        if (correlation > best) {
            best = correlation;
            best_lag = lag;
        }
    }
    EXPECT_GT(best, 0.999) << "at a lag of " << best_lag << " frames";
    EXPECT_GT(power_out, 0.0);

    // The same program with no assets bound, so the sample id cannot be resolved. The plan already
    // reports InvalidShape, before a voice is built.
    const BuildInputs unbound{4, nullptr, false};
    EXPECT_EQ(ModularInstrument::plan_build(program, 48000.0f, unbound).error(), dsp::StorageError::InvalidShape);
    // 1 GiB is ample for four voices, so the refusal below is about the missing sample and not
    // about space.
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{std::uint64_t{1} << 30, 1u << 20});
    const auto refused = ModularInstrument::build_in_budget(shared(program), 48000.0f, 4, budget, false);
    ASSERT_FALSE(refused.has_value());
    // Each layer wraps the cause: the budgeted build reports Layout around InvalidShape, and the
    // engine puts that inside a Resource error.
    EXPECT_EQ(refused.error().code, AdmissionErrorCode::Layout);
    EXPECT_EQ(refused.error().layout, dsp::StorageError::InvalidShape);
    const auto engine_refused = synth::testing::modular_engine(program, 48000.0f, 4, {}, budget);
    ASSERT_FALSE(engine_refused.has_value());
    EXPECT_EQ(engine_refused.error().code, InstrumentBuildErrorCode::Resource);
    EXPECT_EQ(engine_refused.error().resource.code, AdmissionErrorCode::Layout);
    EXPECT_EQ(engine_refused.error().resource.layout, dsp::StorageError::InvalidShape);
    // The factory refuses it without a budget too, rather than stopping at the node's asset.
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.assets.modular_program = shared(program);
    const auto unbudgeted = instrument_factory::build(48000.0f, spec, 4, nullptr, false);
    ASSERT_FALSE(unbudgeted.has_value());
    EXPECT_EQ(unbudgeted.error().layout, dsp::StorageError::InvalidShape);
    // The refused build and the refused engine both drew on this budget, and neither may leave a
    // reservation behind.
    EXPECT_EQ(budget.in_use(), (dsp::StorageSize{}));
}

}  // namespace
}  // namespace velmora::synth::modular
