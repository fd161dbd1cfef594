/*
 * Exercises rendering that attempts one frame at a time and then commits or aborts it, mostly by
 * comparing two instruments built from the same program. One of a pair takes the block path or an
 * undisturbed run, the other the staged path, a failing frame or an aborted one; samples are
 * compared as bit patterns and voices through a hash. Failures are provoked by replacing a
 * wavetable's integrator or by writing to a live voice's level smoother. Programs that do not need
 * checked rendering must have their staging store prepared before begin or take_output. The death
 * tests hold that order of calls, and the storage tests hold what the store takes from a memory
 * budget.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "moment_test_support.hpp"
#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
namespace pr = phase_reconstruction;

// The program is copied, so two builds from one program share nothing through it. No budget is
// passed, which is what lets the tests call prepare_staging afterwards: on an instrument built in
// a budget that call stops the process.
std::unique_ptr<ModularInstrument> staged_build(const ModularProgram& program, std::uint32_t voices = 4,
                                                float rate = 48000.0f) {
    const NodeAssets& assets = synth::testing::stand_in_assets();
    return ModularInstrument::build(std::make_shared<const ModularProgram>(program), rate, voices, &assets);
}

// The same program with its Moment20 sources point-sampled (and so the legacy output return): it
// renders in blocks.
ModularProgram legacy_point(ModularProgram program) {
    // The program came in by value, so the caller's copy keeps its numerics. Setting the field on
    // each node, whatever its kind, saves looking for the sources.
    for (ProgramNode& n : program.nodes) n.numerics = OscillatorNumerics::LegacyPoint;
    program.output_layout.reset();
    return program;
}

// The instrument hands out const voices only. The cast is valid because the instrument behind the
// reference is not itself const, and it lets a test reach into a node or a smoother in the middle
// of a note.
ModularVoice& live_voice(ModularInstrument& instrument, std::size_t index) {
    return const_cast<ModularVoice&>(instrument.voice(index));
}

// FNV-1a over what the instrument and its voices show of their state.
struct StagedStateHash {
    std::uint64_t h = 1469598103934665603ull;
    template <class T>
    void add(const T& v) {
        // Hashing bytes and not values makes +0 and -0 differ and lets a NaN match itself when its
        // bits agree. A struct with padding must not be passed whole, since its padding bytes need
        // not be equal.
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    // Both sides of a comparison go through this one function, so the order of the fields only has
    // to stay fixed within a run. What the nodes hold inside is not hashed; a difference there
    // shows only in later samples, which is why some tests render on after their hashes agree.
    void add_voice(const ModularVoice& v) {
        add(v.active());
        add(v.gate());
        add(v.fading());
        add(v.fade_gain());
        add(v.note_pitch());
        add(v.velocity());
        add(v.frequency());
        add(v.sounded());
        add(v.note_serial());
        for (float lane : v.lanes()) add(lane);
        // An idle voice's clock is set again before it next renders.
        if (v.active()) {
            add(static_cast<std::uint64_t>(v.transport().elapsed_samples));
            add(v.transport().start_position_quarters);
        }
        add(v.level_smoother().current);
        add(v.velocity_smoother().current);
        // Only the number of lanes is added, not their contents, and a voice without a carrier
        // adds nothing here.
        if (v.carrier() != nullptr) add(v.carrier()->lanes.size());
    }
    // Idle voices are hashed as well, so a voice that started or stopped in one instrument alone
    // changes the result.
    static std::uint64_t of(const ModularInstrument& instrument) {
        StagedStateHash s;
        add_transport(s, instrument.transport());
        for (std::uint32_t i = 0; i < instrument.voice_count(); ++i) s.add_voice(instrument.voice(i));
        return s.h;
    }
    // The fields are added one by one so that any padding in the struct stays out of the hash.
    static void add_transport(StagedStateHash& s, const TransportState& t) {
        s.add(static_cast<std::uint64_t>(t.frames));
        s.add(t.anchor_beat);
        s.add(t.tempo_bpm);
        s.add(t.sample_rate);
        s.add(t.running);
    }
};

// The fill marks frames that nothing has written: a test picks a value the sound is unlikely to
// hit and later checks where it is still there.
struct StagedBuffers {
    std::vector<float> left;
    std::vector<float> right;
    explicit StagedBuffers(std::size_t frames, float fill = 0.0f) : left(frames, fill), right(frames, fill) {}
};

// Comparing bits tells +0 from -0 and accepts equal NaNs, which a float comparison would not do. A
// fatal assertion leaves only this helper, so the calling test carries on after a mismatch.
void expect_same_bits(std::span<const float> a, std::span<const float> b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << what << " frame " << i;
}

// The order of the keys matters to tests that name a voice: with {57, 64} on two voices, 57 is
// expected on voice 0 and 64 on voice 1.
void play_chord(ModularInstrument& instrument, std::initializer_list<std::uint8_t> keys) {
    for (std::uint8_t k : keys) instrument.note_on(k, 0.0f, 0.8f);
}

// The staged render gives the block render's bits for programs without a Moment20 source, in
// calls cut into blocks of 256: a 600-frame call ends on a block of 88, whose committed samples
// the store keeps.
TEST(StagedRender, MatchesTheBlockRenderInBlocksOfAtMost256) {
    struct Case {
        std::string name;
        ModularProgram program;
    };
    const std::vector<Case> cases = {{"point-sampled wavetable", legacy_point(cat::wavetable_moments())},
                                     {"envelope times oscillator", cat::envelope_times_oscillator()},
                                     {"every kind, clocked", cat::every_kind()},
                                     {"mono glide", cat::mono_glide()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = staged_build(c.program);
        auto staged = staged_build(c.program);
        // A program that needs checked rendering would go through the staged path in render as
        // well, and the test would then compare that path with itself.
        ASSERT_FALSE(staged->needs_checked_rendering());
        ASSERT_TRUE(staged->prepare_staging());
        ASSERT_NE(staged->staged_renderer(), nullptr);
        for (auto* i : {block.get(), staged.get()}) play_chord(*i, {57, 64, 69});
        // The instruments carry on from call to call, so the calls start at frames 0, 600, 1112
        // and 1113. 512 ends exactly on a full block and 257 leaves a tail of a single frame.
        for (const std::size_t frames : {600u, 512u, 1u, 257u}) {
            // Both sides start from the same non-zero fill, so a frame that only one path writes,
            // or that one adds to and the other replaces, shows as a difference.
            StagedBuffers a(frames, 0.125f), b(frames, 0.125f);
            block->render(a.left, a.right);
            const StagedReport report = StagedRender::render(*staged, b.left, b.right);
            EXPECT_EQ(report.status, staged_complete);
            EXPECT_EQ(report.frames, frames);
            expect_same_bits(a.left, b.left, "left");
            expect_same_bits(a.right, b.right, "right");
            EXPECT_EQ(block->transport(), staged->transport());
            const StagedOutput last = staged->take_output();
            // The remainder is 0 when the last block is full, so 512 frames must give 256 and not
            // 0; 257 frames give 1.
            const std::size_t tail = frames % 256 == 0 ? 256 : frames % 256;
            EXPECT_EQ(last.left.size(), tail) << frames;
            EXPECT_EQ(last.right.size(), tail) << frames;
            EXPECT_FALSE(last.silent);
        }
        // Equal samples say nothing yet about state that has not been heard, so the voices and the
        // transport are compared too.
        EXPECT_EQ(StagedStateHash::of(*block), StagedStateHash::of(*staged));
    }
}

TEST(StagedRender, RendersTheShorterBufferAndASilentStartCommitsZeros) {
    auto instrument = staged_build(cat::envelope_times_oscillator());
    ASSERT_TRUE(instrument->prepare_staging());
    StagedBuffers quiet(300, 0.5f);
    // No note has been played, and the right span is cut to 200 of its 300 frames, so the shorter
    // side sets the length of the call.
    const StagedReport silent = StagedRender::render(*instrument, quiet.left, std::span(quiet.right).first(200));
    EXPECT_EQ(silent.frames, 200u);
    EXPECT_EQ(instrument->transport().frames, 200u);
    // A silent call leaves the caller's buffers as they were, although its 200 frames are
    // committed: the transport has moved on and the store holds zeros for them.
    for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(quiet.left[i], 0.5f) << i;
    const StagedOutput zeros = instrument->take_output();
    EXPECT_TRUE(zeros.silent);
    ASSERT_EQ(zeros.left.size(), 200u);
    for (std::size_t i = 0; i < zeros.left.size(); ++i) ASSERT_EQ(zeros.left[i] + zeros.right[i], 0.0f);

    instrument->note_on(60, 0.0f, 0.9f);
    StagedBuffers sound(300, 0.0f);
    // Now the left side is the shorter one, so the limit is tried from both sides. Frame 200 of
    // the right buffer is the first past the end and must keep its fill.
    const StagedReport played = StagedRender::render(*instrument, std::span(sound.left).first(200), sound.right);
    EXPECT_EQ(played.frames, 200u);
    EXPECT_EQ(sound.right[200], 0.0f);
    EXPECT_NE(sound.left[199], 0.0f);
    // The silent call's 200 frames count as well: 200 + 200.
    EXPECT_EQ(instrument->transport().frames, 400u);
}

// A Moment20 program renders through `render` itself, checked, and keeps its report; in binary64
// the wide frame takes the same checked read.
TEST(StagedRender, AMomentProgramRendersCheckedThroughRender) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        const ModularProgram program =
            wide ? synth::testing::widened(cat::wavetable_moments()) : cat::wavetable_moments();
        auto instrument = staged_build(program, 2);
        EXPECT_TRUE(instrument->needs_checked_rendering());
        // prepare_staging was not called: a program that needs checked rendering comes out of
        // build with its store.
        EXPECT_NE(instrument->staged_renderer(), nullptr);
        instrument->note_on(57, 0.0f, 0.9f);
        StagedBuffers out(300);
        instrument->render(out.left, out.right);
        double energy = 0.0;
        for (float v : out.left) {
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
        // The sum of squares over the left channel rules out a render that reports success but
        // leaves silence.
        EXPECT_GT(energy, 0.01);
        // render was called without taking a report from it, so the report is read back from the
        // instrument.
        const StagedReport* report = StagedRender::last_report(*instrument);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->status, staged_complete);
        EXPECT_EQ(report->frames, 300u);
        EXPECT_GT(report->statistics.counters[0], 0u);
        EXPECT_EQ(instrument->transport().frames, 300u);
    }
}

// The integrator of voice 1's wavetable fails at frame 130 of a 256-frame call: frames 0-129 are
// in the buffers, voice 0 and the transport are as after frame 129, the report names voice 1,
// and the next call renders on with voice 0 alone.
TEST(StagedRender, AFailedFrameIsRolledBackAndItsVoiceReset) {
    const ModularProgram program = cat::wavetable_moments();
    auto failing = staged_build(program, 2);
    auto alone = staged_build(program, 2);  // voice 0's note only
    play_chord(*failing, {57, 64});
    play_chord(*alone, {57});
    ASSERT_EQ(failing->active_voice_count(), 2u);
    // std::get throws if node 0 holds any other kind of state, so this depends on the wavetable
    // coming first in the program. The failure report is checked against the same index below.
    auto& table = std::get<std::unique_ptr<WavetableSourceState>>(live_voice(*failing, 1).nodes()[0].state.value);
    ASSERT_NE(table->moment(), nullptr);
    moment_test::ScriptedIntegrator integrator;
    // Calls 1 to 520 serve frames 0 to 129, so call 521 is the first sub-sample of frame 130. That
    // is why the report must name sub-sample 0.
    integrator.fail_at = 130 * 4 + 1;  // four sub-samples a frame at 4:1
    table->moment()->set_integrator(integrator.hook());

    StagedBuffers got(256, 0.25f);
    const StagedReport report = StagedRender::render(*failing, got.left, got.right);
    // The status repeats the kind of the failure, so both are 1.
    EXPECT_EQ(report.status, 1u);
    EXPECT_EQ(report.failure.kind, 1u);
    EXPECT_EQ(report.failure.voice, std::optional<std::uint8_t>(1));
    EXPECT_EQ(report.failure.sub_sample, std::optional<std::uint8_t>(0));
    EXPECT_EQ(report.failure.node, program.nodes[0].id);
    EXPECT_EQ(report.frames, 130u);
    EXPECT_EQ(failing->transport().frames, 130u);
    // The call stops at the failed frame, so the rest of the buffer, the failed frame included,
    // keeps its fill.
    for (std::size_t i = 130; i < 256; ++i) ASSERT_EQ(got.left[i], 0.25f) << i;
    EXPECT_FALSE(failing->voice(1).active());
    EXPECT_TRUE(failing->voice(0).active());

    // The other instrument renders just the 130 frames that were kept, with voice 0 as its only
    // voice.
    StagedBuffers reference(130);
    alone->render(reference.left, reference.right);
    StagedStateHash a, b;
    // Only voice 0 is hashed: voice 1 was played in one instrument and never in the other, so
    // hashes of the whole instruments need not agree.
    a.add_voice(failing->voice(0));
    b.add_voice(alone->voice(0));
    EXPECT_EQ(a.h, b.h);

    StagedBuffers next(100), more(100);
    const StagedReport after = StagedRender::render(*failing, next.left, next.right);
    EXPECT_EQ(after.status, staged_complete);
    EXPECT_EQ(after.frames, 100u);
    alone->render(more.left, more.right);
    // Equal bits here also show that the reset voice 1 adds nothing more to the sound and that
    // voice 0 did not skip or repeat the failed frame.
    expect_same_bits(next.left, more.left, "left after the failure");
    expect_same_bits(next.right, more.right, "right after the failure");
    // The failed frame is not counted: 130 kept frames and 100 new ones.
    EXPECT_EQ(failing->transport().frames, 230u);
}

// The library's integrator, reporting an enormous 64-bit work figure from call `from` on.
struct SaturatingIntegrator {
    // Counts the calls that succeeded; a call whose integration fails returns before the count
    // moves.
    std::size_t calls = 0;
    std::size_t from = 0;
    static std::expected<void, PhaseMixtureIntegrationError> run(void* self, const pr::IntegrationSettings& settings,
                                                                 const pr::PhaseWindow& window,
                                                                 const pr::WavetableMixturePlan& plan,
                                                                 PhaseMixtureWork& work, pr::MixtureReading& out) {
        // The hook carries a plain function pointer and a context pointer, so the method is static
        // and finds its object through self.
        auto& s = *static_cast<SaturatingIntegrator*>(self);
        // The real reading is computed and handed out unchanged, so the sound stays the library's
        // and only the work figure is altered.
        auto r = pr::mixture_integrator::render_source(settings, window, plan, work);
        if (!r) return std::unexpected(r.error());
        out = *r;
        // The count is raised before the comparison, so the first call is number 1, and a `from`
        // of 0 or 1 alters the work from the first call on. Two figures of 2^63 already add up to
        // more than 64 bits can hold.
        if (++s.calls >= s.from) work.zero_components = std::uint64_t{1} << 63;
        return {};
    }
    // The hook keeps the address of this object, which must therefore stay in place and outlive
    // the renders that use it.
    MomentIntegrator hook() { return {&SaturatingIntegrator::run, this}; }
};

// Counters that saturate at frame 130 fail it with kind 17: the frames before stay.
TEST(StagedRender, SaturatedCountersFailTheFrameWithKind17) {
    auto instrument = staged_build(cat::wavetable_moments(), 1);
    instrument->note_on(57, 0.0f, 0.9f);
    auto& table = std::get<std::unique_ptr<WavetableSourceState>>(live_voice(*instrument, 0).nodes()[0].state.value);
    SaturatingIntegrator integrator;
    // With one voice and four sub-samples a frame, 520 calls pass unchanged and call 521 opens
    // frame 130.
    integrator.from = 130 * 4 + 1;
    table->moment()->set_integrator(integrator.hook());
    StagedBuffers out(200, 0.5f);
    const StagedReport report = StagedRender::render(*instrument, out.left, out.right);
    EXPECT_EQ(report.status, staged_failure_saturated);
    EXPECT_EQ(report.failure.kind, staged_failure_saturated);
    // Unlike a failed integrator or a non-finite output, this failure names no voice.
    EXPECT_FALSE(report.failure.voice.has_value());
    EXPECT_TRUE(report.statistics.saturated);
    EXPECT_EQ(report.frames, 130u);
    EXPECT_EQ(instrument->transport().frames, 130u);
    // Frame 129 is the last one written and frame 130 the first left at its fill.
    EXPECT_NE(out.left[129], 0.5f);
    EXPECT_EQ(out.left[130], 0.5f);
}

// A voice whose output stops being finite fails the frame with kind 16 and names the voice;
// the frames before stay and the next call renders on.
TEST(StagedRender, ANonFiniteFrameFailsWithKind16) {
    auto instrument = staged_build(cat::envelope_times_oscillator());
    auto reference = staged_build(cat::envelope_times_oscillator());
    for (auto* i : {instrument.get(), reference.get()}) {
        ASSERT_TRUE(i->prepare_staging());
        play_chord(*i, {57, 64, 69});
    }
    // Both instruments render 130 frames first, so the failure meets voices in the middle of their
    // notes and the reference stands at the same frame.
    StagedBuffers first(130), reference_first(130);
    ASSERT_EQ(StagedRender::render(*instrument, first.left, first.right).frames, 130u);
    ASSERT_EQ(StagedRender::render(*reference, reference_first.left, reference_first.right).frames, 130u);
    SmootherRow32& level = live_voice(*instrument, 2).level_smoother();
    // Both fields are set so that neither offers the smoother a finite level to work from.
    level.current = level.target = std::numeric_limits<float>::infinity();

    StagedBuffers failed(126, 0.75f);
    const StagedReport report = StagedRender::render(*instrument, failed.left, failed.right);
    EXPECT_EQ(report.status, staged_failure_not_finite);
    EXPECT_EQ(report.failure.kind, staged_failure_not_finite);
    EXPECT_EQ(report.failure.voice, std::optional<std::uint8_t>(2));
    // The level is already infinite when the call begins, so its first frame fails: nothing is
    // committed, the buffer keeps its fill and the transport stays at 130.
    EXPECT_EQ(report.frames, 0u);
    EXPECT_EQ(failed.left[0], 0.75f);
    EXPECT_EQ(instrument->transport().frames, 130u);
    EXPECT_FALSE(instrument->voice(2).active());
    // Whatever voices 0 and 1 moved on while the frame was tried must be undone: they have to
    // match the reference, which never tried it.
    for (std::uint32_t v = 0; v < 2; ++v) {
        StagedStateHash a, b;
        a.add_voice(instrument->voice(v));
        b.add_voice(reference->voice(v));
        EXPECT_EQ(a.h, b.h) << "voice " << v;
    }
    StagedBuffers next(64);
    const StagedReport after = StagedRender::render(*instrument, next.left, next.right);
    EXPECT_EQ(after.status, staged_complete);
    for (float v : next.left) ASSERT_TRUE(std::isfinite(v));

    // The mono voice forgets its held notes with its reset, so that the next note starts it.
    auto mono = staged_build(cat::mono_glide(), 1);
    ASSERT_TRUE(mono->prepare_staging());
    mono->note_on(60, 0.0f, 0.8f);
    SmootherRow32& mono_level = live_voice(*mono, 0).level_smoother();
    // The row is copied before it is spoiled, so that it can be put back after the reset.
    const SmootherRow32 kept = mono_level;
    // A NaN is used here and an infinity above; either one makes the output non-finite.
    mono_level.current = mono_level.target = std::numeric_limits<float>::quiet_NaN();
    StagedBuffers lost(32);
    EXPECT_EQ(StagedRender::render(*mono, lost.left, lost.right).failure.voice, std::optional<std::uint8_t>(0));
    EXPECT_TRUE(mono->is_silent());
    // If the old note still counted as held, the next note_on would take over the running voice
    // and not start it afresh.
    EXPECT_FALSE(mono->reuses_mono_voice());
    live_voice(*mono, 0).level_smoother() = kept;  // the reset keeps the level row; mend the injection
    mono->note_on(60, 0.0f, 0.8f);
    EXPECT_EQ(mono->active_voice_count(), 1u);
    EXPECT_EQ(StagedRender::render(*mono, lost.left, lost.right).status, staged_complete);
}

// Through the engine's steps: an aborted frame leaves the instrument bit for bit as before it,
// so that it renders on exactly as an instrument that never tried the frame.
TEST(StagedRender, AnAbortedFrameLeavesTheStateAsItWas) {
    struct Case {
        std::string name;
        ModularProgram program;
        std::uint32_t voices;
    };
    const std::vector<Case> cases = {{"Moment20 wavetable", cat::wavetable_moments(), 2},
                                     {"every kind, clocked", cat::every_kind(), 3},
                                     {"mono glide", cat::mono_glide(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tried = staged_build(c.program, c.voices);
        auto plain = staged_build(c.program, c.voices);
        for (auto* i : {tried.get(), plain.get()}) {
            ASSERT_TRUE(i->prepare_staging());
            play_chord(*i, {55, 62});
            // A few frames of warm-up bring the voices away from their starting state, so that a
            // state wrongly set back to its start would be noticed.
            StagedBuffers warm(40);
            (void)StagedRender::render(*i, warm.left, warm.right);
        }
        const std::uint64_t before = StagedStateHash::of(*tried);
        ASSERT_EQ(before, StagedStateHash::of(*plain));
        TransportState engine_transport = tried->transport();
        // The tempo differs from the one the instrument has run at so far, so begin has to take
        // the transport it is given.
        engine_transport.tempo_bpm = 96.0;
        for (auto* i : {tried.get(), plain.get()}) {
            // The block is opened for 8 frames, of which this loop commits the first.
            i->begin(engine_transport, 8);
            ASSERT_EQ(i->step().status, staged_step_rendered);
            i->commit();
        }
        const std::uint64_t committed = StagedStateHash::of(*tried);
        // Guards the checks that follow: if a committed frame did not change the hash, equal
        // hashes after the abort would prove nothing.
        EXPECT_NE(committed, before);
        EXPECT_EQ(tried->step().status, staged_step_rendered);
        // Only this instrument tries the second frame. After the abort it must equal both its own
        // last commit and its twin.
        tried->abort();
        EXPECT_EQ(StagedStateHash::of(*tried), committed);
        EXPECT_EQ(StagedStateHash::of(*tried), StagedStateHash::of(*plain));
        for (auto* i : {tried.get(), plain.get()}) {
            // Seven more commits fill the block of 8. An aborted frame that counted towards the
            // block would make the last step stop the process.
            for (int f = 0; f < 7; ++f) {
                ASSERT_EQ(i->step().status, staged_step_rendered);
                i->commit();
            }
        }
        // The store must hold the 8 committed frames in order, with no trace of the attempt that
        // was dropped.
        const StagedOutput a = tried->take_output();
        const StagedOutput b = plain->take_output();
        ASSERT_EQ(a.left.size(), 8u);
        expect_same_bits(a.left, b.left, "left");
        expect_same_bits(a.right, b.right, "right");
        EXPECT_EQ(StagedStateHash::of(*tried), StagedStateHash::of(*plain));
    }
}

// Each frame stands at the engine's transport moved on by the committed frames, rebased to the
// instrument's rate: the last of two frames at 88200 + 1 engine frames, then one rendered frame.
// Frames counted at a rate that is no rate are dropped and the beats kept.
TEST(StagedRender, TheBlockTransportIsRebasedToTheInstrumentRate) {
    struct Case {
        double rate;
        double beats;
    };
    // 88200 frames at 44100 Hz are 2 seconds, or 4 beats at 120 bpm; one frame more and the 2
    // beats of the anchor give about 6.00005. The comparison below is exact, so rewriting this
    // formula can change its rounding and fail the test.
    const Case cases[] = {{44100.0, 2.0 + 88201.0 * 120.0 / (60.0 * 44100.0)},
                          {48000.0, 2.0},
                          {std::nan(""), 2.0},
                          {0.0, 2.0},
                          {-1.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto instrument = staged_build(cat::every_kind());
        ASSERT_TRUE(instrument->prepare_staging());
        instrument->note_on(60, 0.0f, 0.8f);
        TransportState engine;
        engine.frames = 88200;
        engine.anchor_beat = 2.0;
        engine.sample_rate = c.rate;
        instrument->begin(engine, 2);
        for (int f = 0; f < 2; ++f) {
            ASSERT_EQ(instrument->step().status, staged_step_rendered);
            instrument->commit();
        }
        const TransportState& t = instrument->transport();
        EXPECT_EQ(t.sample_rate, 48000.0);
        EXPECT_EQ(t.anchor_beat, c.beats);
        // At a matching rate nothing is rebased and the count runs on: 88200 + 2. Otherwise the
        // elapsed frames go into the anchor, or are dropped, before each frame, which leaves only
        // the last one counted. A NaN rate compares unequal and so expects 1 as well.
        EXPECT_EQ(t.frames, c.rate == 48000.0 ? 88202u : 1u);
    }
}

TEST(StagedStorage, AdmissionMakesTheStoreOnceAndReservesItsShare) {
    const auto program = std::make_shared<const ModularProgram>(cat::envelope_times_oscillator());
    const NodeAssets& assets = synth::testing::stand_in_assets();
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 32, 1u << 20});

    auto unbudgeted = ModularInstrument::build(program, 48000.0f, 4, &assets);
    EXPECT_EQ(unbudgeted->staged_renderer(), nullptr);
    // The instrument was built without a budget, so admission succeeds but takes nothing from the
    // one passed here.
    ASSERT_TRUE(unbudgeted->prepare_staging_within(&budget).has_value());
    EXPECT_NE(unbudgeted->staged_renderer(), nullptr);
    EXPECT_EQ(unbudgeted->staging_reserved(), dsp::StorageSize{});
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});

    auto plain = ModularInstrument::build_in_budget(program, 48000.0f, 4, budget, false, &assets);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE((*plain)->has_staging());
    // Read while this is the only budgeted instrument alive, so it is the cost of one instrument
    // without a store.
    const dsp::StorageSize without = budget.in_use();
    auto asked = ModularInstrument::build_in_budget(program, 48000.0f, 4, budget, true, &assets);
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE((*asked)->has_staging());
    const dsp::StorageSize share = (*asked)->staging_reserved();
    EXPECT_GT(share.bytes, 0u);
    // Two instruments now stand in the budget, and only the second has a store.
    EXPECT_EQ(budget.in_use().bytes, 2 * without.bytes + share.bytes);

    // Admitting later reserves the same share; a second admission reserves nothing more.
    ASSERT_TRUE((*plain)->prepare_staging_within(nullptr).value());
    // The null argument is enough for an instrument that was built in a budget.
    EXPECT_EQ((*plain)->staging_reserved(), share);
    const dsp::StorageSize admitted = budget.in_use();
    ASSERT_TRUE((*plain)->prepare_staging_within(nullptr).value());
    EXPECT_EQ(budget.in_use(), admitted);
    // These calls reset the owning pointers inside the results. Destroying an instrument gives
    // back its own memory and its store's share, whether the store came at build or later.
    asked->reset();
    plain->reset();
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});

    // A Moment20 program reserves its store at build.
    const ModularProgram moments = cat::wavetable_moments();
    const NodeAssets& moment_assets = synth::testing::stand_in_assets();
    auto checked = ModularInstrument::build_in_budget(std::make_shared<const ModularProgram>(moments), 48000.0f, 2,
                                                      budget, false, &moment_assets);
    ASSERT_TRUE(checked.has_value());
    // Staging was not asked for in the call, yet the store is there and accounted for.
    EXPECT_TRUE((*checked)->has_staging());
    EXPECT_GT((*checked)->staging_reserved().bytes, 0u);
}

TEST(StagedStorage, ARefusedAdmissionChangesNothing) {
    const auto program = std::make_shared<const ModularProgram>(cat::envelope_times_oscillator());
    const NodeAssets& assets = synth::testing::stand_in_assets();
    dsp::StorageSize needed;
    {
        // A first build in a large budget measures the instrument without a store. The figure is
        // read before the block ends, because the instrument gives its memory back when it goes.
        const dsp::SynthesisMemoryBudget roomy(dsp::ResourceLimits{1ull << 32, 1u << 20});
        auto built = ModularInstrument::build_in_budget(program, 48000.0f, 4, roomy, false, &assets);
        ASSERT_TRUE(built.has_value());
        needed = roomy.in_use();
    }
    // 64 bytes above the measured size let the instrument in but are too few for its store.
    const dsp::ResourceLimits limits{needed.bytes + 64, 1u << 20};
    const dsp::SynthesisMemoryBudget tight(limits);
    auto built = ModularInstrument::build_in_budget(program, 48000.0f, 4, tight, false, &assets);
    ASSERT_TRUE(built.has_value());
    const auto refused = (*built)->prepare_staging_within(&tight);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, AdmissionErrorCode::LimitExceeded);
    // The error gives what was already held before the refusal, and the budget below must show the
    // same figure, with no part of the store left reserved.
    EXPECT_EQ(refused.error().retained, needed);
    EXPECT_EQ(refused.error().limits, limits);
    EXPECT_EQ(tight.in_use(), needed);
    EXPECT_FALSE((*built)->has_staging());
    EXPECT_EQ((*built)->staged_renderer(), nullptr);
}

// The protocol's misuse stops with its fixed texts.
TEST(StagedRenderDeathTest, ProtocolMisuseStops) {
    // In this style the child process runs the test binary again from the start and does not go on
    // from a bare fork, which suits a program that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(ModularInstrument&)> misuse;
        // Matched as a regular expression against what the dying process prints, so special
        // characters in it would need escaping.
        const char* text;
    };
    const std::vector<Case> cases = {
        {"a block of 257 frames", [](ModularInstrument& i) { i.begin(i.transport(), 257); },
         "!state.attempted && frames <= STAGED_BLOCK_FRAMES"},
        {"begin while a frame is attempted",
         [](ModularInstrument& i) {
             i.begin(i.transport(), 4);
             (void)i.step();
             i.begin(i.transport(), 4);
         },
         "!state.attempted && frames <= STAGED_BLOCK_FRAMES"},
        {"a commit without an attempt",
         [](ModularInstrument& i) {
             i.begin(i.transport(), 4);
             i.commit();
         },
         "state.attempted"},
        {"a step past the block",
         [](ModularInstrument& i) {
             // After one commit the block of one frame is full: the count 1 is not below 1, so the
             // next step must stop.
             i.begin(i.transport(), 1);
             (void)i.step();
             i.commit();
             (void)i.step();
         },
         "!state.attempted && state.count < state.frames"},
        {"two steps without a commit",
         [](ModularInstrument& i) {
             i.begin(i.transport(), 4);
             (void)i.step();
             (void)i.step();
         },
         "!state.attempted && state.count < state.frames"},
        {"a commit after a failed frame",
         [](ModularInstrument& i) {
             i.note_on(60, 0.0f, 0.9f);
             // The spoiled level makes the step fail. The frame has been attempted but did not
             // succeed, so the commit must stop with its own text and not the one for a missing
             // attempt.
             SmootherRow32& level = live_voice(i, 0).level_smoother();
             level.current = level.target = std::numeric_limits<float>::quiet_NaN();
             i.begin(i.transport(), 4);
             (void)i.step();
             i.commit();
         },
         "successful pending frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The instrument is built inside the statement, so each misuse works on a fresh one in the
        // child process and leaves the parent untouched.
        EXPECT_DEATH(
            {
                auto instrument = staged_build(cat::envelope_times_oscillator());
                (void)instrument->prepare_staging();
                c.misuse(*instrument);
            },
            c.text);
    }
    // Without prepare_staging this program has no store, and both begin and take_output must stop
    // before using it.
    EXPECT_DEATH(staged_build(cat::envelope_times_oscillator())->begin({}, 4), "cold staged storage");
    EXPECT_DEATH(staged_build(cat::envelope_times_oscillator())->take_output(), "cold staged storage");
    // An instrument built in a budget must get its store through prepare_staging_within, so that
    // the memory is counted.
    EXPECT_DEATH(
        {
            const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 32, 1u << 20});
            auto built = ModularInstrument::build_in_budget(
                std::make_shared<const ModularProgram>(cat::envelope_times_oscillator()), 48000.0f, 4, budget, false,
                &synth::testing::stand_in_assets());
            (void)(*built)->prepare_staging();
        },
        "staging without a budget");
}

}  // namespace
}  // namespace velmora::synth::modular
