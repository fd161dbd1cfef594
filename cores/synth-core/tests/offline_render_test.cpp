/*
 * Drives the offline renderer from end to end and checks the length, the samples and the failures
 * it returns. `request_of` turns note lists into prepared tracks, and `render` queues a fake
 * instrument for each track in the shared `FakeFactory` before calling
 * `EngineControl::render_offline`; the tests with real models and effect graphs call that
 * directly. Expected lengths follow from content end, latency and tail, the cap, the stop at a
 * silent block and the trim after the last audible sample. The threading tests render one request
 * in several ways and demand identical samples, with the environment's hooks and thread starters
 * used to watch, refuse or cancel.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/fx/graph/parameter_keys.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/instruments/fm/fm_settings.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_settings.hpp"

namespace velmora::synth {
namespace {

using test::FakeFactory;
using test::RecordingInstrument;
using test::StagedFake;
using test::note;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Sounds `level` while a key is held, and logs its note-ons into fixed storage.
class ToneInstrument final : public Instrument {
public:
    struct NoteOn {
        std::uint8_t key;
        float detune;
        float velocity;
    };
    // What the engine handed over, kept past the instrument's life.
    struct Record {
        std::array<NoteOn, 16> log{};
        // Counts every note-on, also those past the sixteen that `log` can keep, so a test can
        // tell when entries are missing.
        std::size_t ons = 0;
        // The sum of the block lengths asked for, which shows whether the engine rendered more or
        // fewer frames than it returned.
        std::uint64_t frames = 0;
    };
    void note_on(std::uint8_t key, float detune, float velocity) override {
        // Notes past the end of the log are counted but not stored, so the instrument never
        // allocates during a render. The key indexes 128 flags below and must not exceed 127,
        // which `NoteList::prepare` ensures.
        if (record->ons < record->log.size()) record->log[record->ons] = {key, detune, velocity};
        ++record->ons;
        held[key] = true;
    }
    void note_off(std::uint8_t key) override { held[key] = false; }
    void release_all() override { held.fill(false); }
    void silence_all() override { held.fill(false); }
    void update_settings(const InstrumentSpec&) override {}
    // A ramp from the frames rendered so far, so that renders can be compared bit by bit.
    void render(std::span<float> left, std::span<float> right) override {
        // The ramp does not look at `held`, so a silent stretch depends on the engine leaving out
        // an instrument that reports `is_silent()`. The values run from 0.25 to 0.3499 and are
        // never 0, so a nonzero sample means a sounding frame. Adding to the buffers keeps what
        // they already hold.
        record->frames += left.size();
        for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
            const float v = 0.25f + 0.0001f * static_cast<float>(frame % 1000);
            left[i] += v;
            right[i] -= v;
        }
    }
    // With `always_sounding` set the tone never falls silent, so a render cannot stop early and
    // must run to its natural end or its cap.
    bool is_silent() const override { return !always_sounding && active_voice_count() == 0; }
    // Held keys stand in for voices: a second note-on for a key already down adds none, and one
    // note-off ends both.
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (bool h : held) n += h ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return held[key]; }
    // Clears the keys only; the ramp position and the log run on.
    void reset() override { held.fill(false); }
    float latency_frames() const override { return latency; }

    // Shared because the render takes over the instrument and destroys it, while the test reads
    // the record afterwards.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::array<bool, 128> held{};
    std::uint64_t frame = 0;
    bool always_sounding = false;
    // Reported to the engine only; the tone itself starts without delay.
    float latency = 0.0f;
};

struct Render {
    std::expected<pcm::AudioBuffer, OfflineRenderError> result;
    std::vector<std::shared_ptr<ToneInstrument::Record>> records;  // of the tones the render built
};

// One track per note list, each played by a ToneInstrument; master gain 1 so levels pass as they are.
EngineRequest request_of(std::vector<std::vector<ScheduledNote>> tracks, PlaybackAction action = {}) {
    EngineRequest request;
    request.initial_action = action;
    request.master_gain = 1.0f;
    // The notes go through the same preparation as in real use, so the tracks are sorted and in
    // range. A test that needs a longer render overwrites `content_end_frame` afterwards.
    for (auto& notes : tracks) {
        TrackSpec& t = request.tracks.emplace_back();
        PreparedNotes prepared = NoteList::prepare(std::move(notes));
        t.content_end_frame = prepared.content_end_frame;
        t.notes = std::move(prepared.notes);
    }
    return request;
}

Render render(EngineRequest request, OfflineRenderOptions options, float rate = 44100.0f,
              std::vector<std::unique_ptr<Instrument>> instruments = {}, const CancelFlag* cancel = nullptr,
              OfflineRenderEnvironment environment = {}) {
    // The factory's queue is shared by all tests, so it is emptied before use and again after the
    // render, when instruments that were never claimed would otherwise reach the next test.
    FakeFactory::reset();
    Render out;
    for (auto& i : instruments) FakeFactory::queue.push_back(std::move(i));
    // Starts at the number of instruments given, so only the tracks left over get a tone.
    // `records` lists just these tones; a test that passes its own instrument must keep that
    // record itself.
    for (std::size_t i = FakeFactory::queue.size(); i < request.tracks.size(); ++i) {
        auto tone = std::make_unique<ToneInstrument>();
        out.records.push_back(tone->record);
        FakeFactory::queue.push_back(std::move(tone));
    }
    environment.factory = &FakeFactory::build;
    out.result = EngineControl::render_offline(rate, std::move(request), std::nullopt, options, cancel, environment);
    FakeFactory::reset();
    return out;
}

// Samples are interleaved stereo, two per frame. The result must hold audio, so tests check it
// first.
std::uint64_t frames_of(const Render& r) { return r.result->samples.size() / 2; }

TEST(OfflineRenderPlan, OptionsAreBroughtIntoRange) {
    struct Case {
        OfflineRenderOptions options;
        double rate;
        bool looping;
        // The expected plan reads block, tail frames, cap frames, natural end, frame limit. The
        // limit is the smaller of the last two, as in 1000 + 0 + 44100 = 45100 under a cap of
        // 441000, but a looping render takes the cap itself: 4800000 against a natural end of
        // 9000.
        OfflineRenderPlan expected;
    };
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        // block 0 and above 65536; tail 1 s at 44100 with D = 1000 and L = 0
        {{0, 1.0f, 10.0f}, 44100, false, {512, 44100, 441000, 45100, 45100}},
        {{100000, 1.0f, 10.0f}, 44100, false, {65536, 44100, 441000, 45100, 45100}},
        // tails: NaN → 8 s, −1 → 0, 1000 → 600 s
        {{512, nan, 1000.0f}, 44100, false, {512, 352800, 44100000, 353800, 353800}},
        {{512, -1.0f, 10.0f}, 44100, false, {512, 0, 441000, 1000, 1000}},
        {{512, 1000.0f, 40000.0f}, 8000, false, {512, 4800000, 288000000, 4801000, 4801000}},
        // caps: 0 → 0.1 s, 50000 → 36000 s, NaN → 600 s; the cap bounds the natural end
        {{512, 1.0f, 0.0f}, 44100, false, {512, 44100, 4410, 45100, 4410}},
        {{512, 1.0f, 50000.0f}, 8000, false, {512, 8000, 288000000, 9000, 9000}},
        {{512, 1.0f, nan}, 8000, true, {512, 8000, 4800000, 9000, 4800000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OfflineRenderPlan::make(c.options, c.rate, 1000, 0, c.looping), c.expected)
            << c.options.block_frames << " " << c.options.tail_seconds << " " << c.options.cap_seconds;
    }
    // E = D + L + T saturates; an empty render still renders a frame.
    EXPECT_EQ(OfflineRenderPlan::make({512, 600.0f, 36000.0f}, 384000, most, 5, false).natural_end, most);
    // Content, latency and tail of 0 add up to 0 frames, which the plan raises to 1.
    EXPECT_EQ(OfflineRenderPlan::make({512, 0.0f, 1.0f}, 44100, 0, 0, false).frame_limit, 1u);
    EXPECT_EQ(OfflineRenderPlan::make({512, 0.0f, 1.0f}, 44100, 1000, 37, false).natural_end, 1037u);
}

TEST(NoteListPrepare, ClampsSortsStablyAndFindsTheEnd) {
    std::vector<ScheduledNote> notes{
        {500, 0, nan, 1.7f, 200},      // duration 0, NaN detune, loud, key out of range
        {100, 50, 3000.0f, -1.0f, 64},  // detune and velocity clamped
        {100, 10, -3000.0f, nan, 60},   // the same start: kept after the previous note
        {std::numeric_limits<std::uint64_t>::max() - 1, 5, 0.0f, 0.5f, 1},
    };
    // Spare room on purpose, so that the capacity of 4 checked below proves the storage was cut to
    // size.
    notes.reserve(64);
    const PreparedNotes p = NoteList::prepare(std::move(notes));
    ASSERT_EQ(p.notes.size(), 4u);
    EXPECT_EQ(p.notes.capacity(), 4u);
    // Detune is held to 1200 either way and velocity to 0 through 1, with NaN as 0 for both.
    // Duration rises to at least 1 and keys stop at 127.
    EXPECT_EQ(p.notes[0], (ScheduledNote{100, 50, 1200.0f, 0.0f, 64}));
    EXPECT_EQ(p.notes[1], (ScheduledNote{100, 10, -1200.0f, 0.0f, 60}));
    EXPECT_EQ(p.notes[2], (ScheduledNote{500, 1, 0.0f, 1.0f, 127}));
    // The last note would end at the maximum - 1 + 5, which wraps to a small number unless the sum
    // saturates.
    EXPECT_EQ(p.content_end_frame, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(NoteList::prepare({}).content_end_frame, 0u);
}

TEST(OfflineRender, EmptyNoteListRendersOneBlockOfSilence) {
    const Render r = render(request_of({{}}), {512, 1.35f, 10.0f});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->layout, pcm::ChannelLayout::stereo());
    EXPECT_FALSE(r.result->planar);
    EXPECT_EQ(r.result->sample_rate, 44100u);
    // The content end is 0, so the first boundary already finds silence: one block of 512 frames,
    // two samples each. The tail of 1.35 s is only an upper limit and adds nothing.
    ASSERT_EQ(r.result->samples.size(), 1024u);
    for (float s : r.result->samples) EXPECT_EQ(s, 0.0f);
}

TEST(OfflineRender, BlockSizeZeroAndOversizedBlocks) {
    // An always-sounding instrument with tail 0 runs to E; the blocks show in the frames its
    // render was asked for beyond a block boundary.
    for (const auto& [requested, block] : {std::pair<std::uint64_t, std::uint64_t>{0, 512}, {100000, 65536}}) {
        auto tone = std::make_unique<ToneInstrument>();
        tone->always_sounding = true;
        // Taken before the tone is moved into the render, which destroys it.
        const auto record = tone->record;
        std::vector<std::uint64_t> seen;
        OfflineRenderEnvironment env;
        env.hook_context = &seen;
        // The hook reaches the vector through its context pointer, so the lambda captures nothing.
        env.block_hook = [](void* c, std::uint64_t f) { static_cast<std::vector<std::uint64_t>*>(c)->push_back(f); };
        std::vector<std::unique_ptr<Instrument>> instruments;
        instruments.push_back(std::move(tone));
        const Render r = render(request_of({{note(0, 70000)}}), {requested, 0.0f, 10.0f}, 44100.0f,
                                std::move(instruments), nullptr, env);
        ASSERT_TRUE(r.result);
        // The natural end is 70000 + 0 + 0, which is no multiple of either block size, so the last
        // block must be shortened. The instrument's own count shows that nothing was rendered
        // beyond it.
        EXPECT_EQ(frames_of(r), 70000u);
        EXPECT_EQ(record->frames, 70000u);
        ASSERT_GE(seen.size(), 2u);
        // The second call comes after one whole block, so its frame count is the block size
        // actually used.
        EXPECT_EQ(seen[1], block);
    }
}

TEST(OfflineRender, NoStopBeforeTheContentEndThenStopAtTheFirstSilentBlock) {
    const Render r = render(request_of({{note(0, 100), note(20000, 100)}}), {512, 1.0f, 10.0f});
    ASSERT_TRUE(r.result);
    // Content end 20100; the first block boundary after it, 20480, is silent.
    ASSERT_EQ(frames_of(r), 20480u);
    // The left sample of frame f sits at 2 * f. Frame 10000 lies in the gap between the notes,
    // where silence must not end the render. No trim applies at the end: the last audible frame
    // would allow 20099 + 1 + 2205 = 22305 frames, more than were rendered.
    const auto& s = r.result->samples;
    EXPECT_NE(s[2 * 50], 0.0f);
    EXPECT_EQ(s[2 * 10000], 0.0f);
    EXPECT_NE(s[2 * 20050], 0.0f);
    EXPECT_EQ(s[2 * 20100], 0.0f);
}

TEST(OfflineRender, TheLastAudibleSampleKeepsFiftyMillisecondsAfterIt) {
    // Audible through frame 1000; content end declared at 5000 so that enough is rendered.
    EngineRequest request = request_of({{note(0, 1001)}});
    // Left at 1001, the render would stop at the silent boundary 1024 and the trim could not show.
    // With 5000 it runs to 5120 and is then cut back.
    request.tracks[0].content_end_frame = 5000;
    const Render r = render(std::move(request), {512, 1.0f, 10.0f});
    ASSERT_TRUE(r.result);
    // Frame 1000 is the last audible one, and 50 ms at 44100 Hz are 2205 frames, giving 3206.
    EXPECT_EQ(frames_of(r), 1000u + 1 + 2205);
}

TEST(OfflineRender, TheNaturalEndIsContentPlusLatencyPlusTail) {
    // Two tracks of latency 100 and 0: the second plays through a 100-frame line, L = 100.
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (float latency : {100.0f, 0.0f}) {
        auto tone = std::make_unique<ToneInstrument>();
        // Without this both tones would fall silent after their notes, and the render could stop
        // at a block boundary before the natural end.
        tone->always_sounding = true;
        tone->latency = latency;
        instruments.push_back(std::move(tone));
    }
    const Render r =
        render(request_of({{note(0, 1000)}, {note(0, 10)}}), {512, 0.0f, 10.0f}, 44100.0f, std::move(instruments));
    ASSERT_TRUE(r.result);
    // The longer track's 1000 frames, plus the largest latency of 100, plus a tail of 0.
    EXPECT_EQ(frames_of(r), 1100u);
}

TEST(OfflineRender, LoopingRendersExactlyTheCapUntrimmed) {
    const Render r =
        render(request_of({{note(0, 10)}}, PlaybackAction::loop(0, 1000)), {512, 1.0f, 0.5f}, 8000.0f);
    ASSERT_TRUE(r.result);
    // The cap of 0.5 s at 8000 Hz is 4000 frames. The loop is 1000 frames long with 10 of them
    // sounding, so frame 3005 falls inside the note of the fourth pass, and frame 3999 is silence
    // that stays in the output.
    EXPECT_EQ(frames_of(r), 4000u);
    EXPECT_NE(r.result->samples[2 * 3005], 0.0f);
    EXPECT_EQ(r.result->samples[2 * 3999], 0.0f);
    // Tail 0: the expected length is 10 frames, so the output grows between blocks to the cap,
    // holding the same audio.
    const Render grown =
        render(request_of({{note(0, 10)}}, PlaybackAction::loop(0, 1000)), {512, 0.0f, 0.5f}, 8000.0f);
    ASSERT_TRUE(grown.result);
    EXPECT_EQ(grown.result->samples, r.result->samples);
    // A cap of 0 is 0.1 s.
    const Render short_cap =
        render(request_of({{note(0, 10)}}, PlaybackAction::loop(0, 1000)), {512, 1.0f, 0.0f}, 44100.0f);
    ASSERT_TRUE(short_cap.result);
    EXPECT_EQ(frames_of(short_cap), 4410u);
}

TEST(OfflineRender, NotesArePlayedAsPrepared) {
    std::vector<ScheduledNote> notes{{0, 0, nan, 1.7f, 200}, {0, 5, 0.0f, 0.5f, 64}, {0, 5, 0.0f, 0.5f, 60}};
    const Render r = render(request_of({notes}), {512, 1.0f, 10.0f});
    ASSERT_TRUE(r.result);
    // `records` has a single entry here because no instrument was passed in, so `render` built the
    // tone itself.
    const ToneInstrument::Record& t = *r.records[0];
    ASSERT_EQ(t.ons, 3u);
    EXPECT_EQ(t.log[0].key, 127);
    EXPECT_EQ(t.log[0].velocity, 1.0f);
    EXPECT_EQ(t.log[0].detune, 0.0f);
    EXPECT_EQ(t.log[1].key, 64);  // equal starts in input order
    EXPECT_EQ(t.log[2].key, 60);
    // A note of duration 0 sounds for one frame.
    EngineRequest single = request_of({{{0, 0, 0.0f, 0.5f, 60}}});
    // Moves the silent stop far enough out for the 50 ms after the last audible sample to be
    // rendered at all.
    single.tracks[0].content_end_frame = 5000;
    const Render one = render(std::move(single), {512, 1.0f, 10.0f});
    ASSERT_TRUE(one.result);
    EXPECT_NE(one.result->samples[0], 0.0f);
    EXPECT_EQ(one.result->samples[2], 0.0f);
    // Frame 0 is the last audible one, so one frame and the 2205 after it remain.
    EXPECT_EQ(frames_of(one), 1u + 2205);
}

TEST(OfflineRender, RateIsTheEnginesAndRendersRepeatExactly) {
    const Render fast = render(request_of({{}}), {512, 1.0f, 10.0f}, 1e6f);
    ASSERT_TRUE(fast.result);
    // A rate of 1e6 is brought down to 384000, and the buffer must carry the rate that was used
    // and not the one asked for.
    EXPECT_EQ(fast.result->sample_rate, 384000u);

    const auto notes = std::vector<ScheduledNote>{note(0, 3000), note(700, 5000, 64), note(900, 10, 67)};
    const Render a = render(request_of({notes}), {512, 0.2f, 10.0f});
    const Render b = render(request_of({notes}), {512, 0.2f, 10.0f});
    ASSERT_TRUE(a.result);
    ASSERT_TRUE(b.result);
    ASSERT_EQ(a.result->samples.size(), b.result->samples.size());
    // Compares bytes, which is stricter than float equality: 0.0 and -0.0 would count as
    // different.
    EXPECT_EQ(std::memcmp(a.result->samples.data(), b.result->samples.data(), a.result->samples.size() * 4), 0);
}

TEST(OfflineRender, ACancelFlagStopsWithinOneBlock) {
    auto flag = CancelFlag::create();
    struct Seen {
        CancelFlag* flag;
        std::uint64_t last = 0;
    } seen{flag.get()};
    OfflineRenderEnvironment env;
    env.hook_context = &seen;
    env.block_hook = [](void* c, std::uint64_t frames) {
        auto& s = *static_cast<Seen*>(c);
        s.last = frames;
        // Cancels from inside the render at a known block. The last count seen staying at 1024
        // shows that no further block reached the hook.
        if (frames >= 1024) s.flag->cancel();
    };
    const Render r = render(request_of({{note(0, 100000)}}), {512, 1.0f, 10.0f}, 44100.0f, {}, flag.get(), env);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(message(r.result.error()), "invalid input: operation cancelled");
    EXPECT_EQ(seen.last, 1024u);
}

TEST(OfflineRender, OutputReservationIsCheckedAndSizedToTheExpectedLength) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers stop the program on a huge allocation instead of failing it";
#endif
    // A looping render of the longest cap at the highest rate cannot be held in memory.
    EngineRequest request = request_of({{note(std::uint64_t{1} << 62, 10)}}, PlaybackAction::loop(0, 1000));
    const Render huge = render(std::move(request), {512, 1.0f, 36000.0f}, 384000.0f);
    ASSERT_FALSE(huge.result);
    EXPECT_EQ(huge.result.error().code, OfflineRenderErrorCode::AllocationFailed);
    // The size is 36000 s * 384000 Hz = 13824000000 frames, times two channels of four bytes each.
    EXPECT_EQ(message(huge.result.error()),
              "audio allocation failed for offline render output (110592000000 bytes requested)");
    // The same cap without a loop ends on silence and reserves only what it expects.
    const Render ends_early = render(request_of({{note(0, 100)}}), {512, 1.0f, 36000.0f}, 384000.0f);
    ASSERT_TRUE(ends_early.result);
    // The note is over at frame 100, so the render stops at the first boundary. Reserving for the
    // 36000 s cap would have failed just as the looping request did.
    EXPECT_EQ(frames_of(ends_early), 512u);
}

TEST(OfflineRender, AStagedFailureEndsTheRenderNamingTrackAndFrame) {
    auto staged = std::make_unique<StagedFake>();
    staged->fail_at = 700;
    std::vector<std::unique_ptr<Instrument>> instruments;
    instruments.push_back(std::move(staged));
    const Render r = render(request_of({{note(0, 5000)}}), {512, 1.0f, 10.0f}, 44100.0f, std::move(instruments));
    ASSERT_FALSE(r.result);
    // The frame named is where the instrument failed, 700, and not the start of its block at 512.
    EXPECT_EQ(message(r.result.error()),
              "invalid input: track 0 stopped rendering at frame 700 (status 5, reason 3, detail 65261)");
}

// A thread for the sources, as the sound service gives one.
bool detached_thread(std::move_only_function<void()> body) {
    // Nobody joins the thread, so the render itself has to wait until the work no longer touches
    // the caller's data.
    std::thread(std::move(body)).detach();
    return true;
}

// A detached thread counted in `running` while its body runs.
bool counted_thread(std::atomic<int>& running, std::move_only_function<void()> body) {
    // Counted before the thread exists, so `all_ended` cannot read 0 while a thread is still about
    // to start. The thread refers to the counter until its last step, so the counter must outlive
    // it; callers pass a static one.
    running.fetch_add(1);
    std::thread([&running, body = std::move(body)]() mutable {
        body();
        running.fetch_sub(1);
    }).detach();
    return true;
}

// Whether every counted thread has ended within two seconds.
bool all_ended(const std::atomic<int>& running) {
    // A detached thread cannot be joined and may count itself out a moment after the render has
    // returned, hence the polling in place of a single look.
    for (int i = 0; i < 2000 && running.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return running.load() == 0;
}

// The thread each sources' block ran on.
struct SourcesSeen {
    // Filled without a lock from the thread of the sources, so a test reads it only once the
    // render has returned.
    std::vector<std::thread::id> threads;
    std::uint64_t last = 0;
};

// The environment keeps a pointer to `seen`, which therefore has to outlive the render. The hook
// casts the context back to `SourcesSeen`, so a test that changes the context must change the hook
// as well.
OfflineRenderEnvironment split_environment(SourcesSeen& seen) {
    OfflineRenderEnvironment env;
    env.start_thread = detached_thread;
    env.hook_context = &seen;
    env.sources_hook = [](void* c, std::uint64_t frames) {
        auto& s = *static_cast<SourcesSeen*>(c);
        s.threads.push_back(std::this_thread::get_id());
        s.last = frames;
    };
    return env;
}

// Each way the block loop ends, with the sources on the caller's thread and on a second one:
// the same samples bit for bit, or the same failure.
TEST(OfflineRender, TheSourcesOnASecondThreadGiveTheSameResult) {
    struct Case {
        const char* name;
        // The request and the instruments are made by functions because a render consumes both,
        // and every case is rendered twice.
        std::function<EngineRequest()> request;
        OfflineRenderOptions options;
        float rate;
        std::function<std::vector<std::unique_ptr<Instrument>>()> instruments;
    };
    const auto none = [] { return std::vector<std::unique_ptr<Instrument>>{}; };
    const auto sounding = [](std::vector<float> latencies) {
        // The list is captured by value, since the returned function runs after `sounding` has
        // ended.
        return [latencies] {
            std::vector<std::unique_ptr<Instrument>> out;
            for (const float latency : latencies) {
                auto tone = std::make_unique<ToneInstrument>();
                tone->always_sounding = true;
                tone->latency = latency;
                out.push_back(std::move(tone));
            }
            return out;
        };
    };
    const Case cases[] = {
        {"silent after the content end", [] { return request_of({{note(0, 100), note(20000, 100)}}); },
         {512, 1.0f, 10.0f}, 44100.0f, none},
        {"empty note list", [] { return request_of({{}}); }, {512, 1.35f, 10.0f}, 44100.0f, none},
        {"chords and repeats", [] {
             return request_of({{note(0, 3000), note(700, 5000, 64), note(900, 10, 67), note(900, 40000, 72),
                                 note(30000, 600, 64)}});
         }, {512, 0.2f, 10.0f}, 44100.0f, none},
        {"natural end past two latencies", [] { return request_of({{note(0, 1000)}, {note(0, 10)}}); },
         {512, 0.0f, 10.0f}, 44100.0f, sounding({100.0f, 0.0f})},
        {"the cap cuts a sounding render", [] { return request_of({{note(0, 1000)}}); }, {512, 8.0f, 0.5f},
         44100.0f, sounding({0.0f})},
        {"largest blocks", [] { return request_of({{note(0, 70000)}}); }, {100000, 0.0f, 10.0f}, 44100.0f,
         sounding({0.0f})},
        {"looping to the cap", [] { return request_of({{note(0, 10)}}, PlaybackAction::loop(0, 1000)); },
         {512, 1.0f, 0.5f}, 8000.0f, none},
        {"a staged failure", [] { return request_of({{note(0, 5000)}}); }, {512, 1.0f, 10.0f}, 44100.0f, [] {
             // The fake is built afresh for each call, so both renders meet the failure at frame
             // 700 from the same starting state.
             auto staged = std::make_unique<StagedFake>();
             staged->fail_at = 700;
             std::vector<std::unique_ptr<Instrument>> out;
             out.push_back(std::move(staged));
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Render alone = render(c.request(), c.options, c.rate, c.instruments());
        SourcesSeen seen;
        const Render split = render(c.request(), c.options, c.rate, c.instruments(), nullptr, split_environment(seen));
        ASSERT_EQ(alone.result.has_value(), split.result.has_value());
        // Rules out a false pass in which the second render quietly ran everything on the caller's
        // thread; `back()` also needs at least one entry.
        ASSERT_FALSE(seen.threads.empty());
        EXPECT_NE(seen.threads.back(), std::this_thread::get_id());
        // The failure text names the track and the frame, so equal texts mean that both renders
        // stopped at the same point. There are no samples left to compare.
        if (!alone.result) {
            EXPECT_EQ(message(split.result.error()), message(alone.result.error()));
            continue;
        }
        const auto& a = alone.result->samples;
        const auto& b = split.result->samples;
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        EXPECT_EQ(split.result->sample_rate, alone.result->sample_rate);
    }
}

// A dense passage for a real model: chords of four over held bass notes, more keys than the
// pool has voices so voices are stolen, two tracks so two pools share one crew.
EngineRequest model_request(const InstrumentSpec& instrument, std::uint64_t polyphony) {
    EngineRequest request;
    request.master_gain = 0.8f;
    for (int t = 0; t < 2; ++t) {
        std::vector<ScheduledNote> notes;
        for (std::uint64_t chord = 0; chord < 24; ++chord) {
            // Chords come every 2205 frames, 50 ms at 44100 Hz, and the second track lags by 37
            // frames, so the note starts of the two tracks do not coincide.
            const std::uint64_t start = chord * 2205 + static_cast<std::uint64_t>(t) * 37;
            for (std::uint8_t k = 0; k < 4; ++k) {
                // Track 0 uses keys 36 to 65 and track 1 keys 60 to 89. The remainder keeps the
                // moving pattern in its range: chord 5 with k = 2 gives (25 + 8) % 30 = 3, hence
                // key 39 on track 0.
                const auto key = static_cast<std::uint8_t>(36 + t * 24 + (chord * 5 + k * 4) % 30);
                // The notes of a chord start 3 frames apart and last 1, 2, 3 and 1 chord steps, so
                // notes overlap into later chords. Velocities rise from 0.35 to 0.8.
                notes.push_back({start + k * 3u, 2205u * (1u + k % 3u), 0.0f, 0.35f + 0.15f * static_cast<float>(k), key});
            }
        }
        PreparedNotes prepared = NoteList::prepare(std::move(notes));
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument = instrument;
        track.polyphony = polyphony;
        track.content_end_frame = prepared.content_end_frame;
        track.notes = std::move(prepared.notes);
    }
    return request;
}

// The real models' voices rendered by helper threads beside the thread of the sources, with
// and without the sources on a second thread: the same samples bit for bit as one thread.
TEST(OfflineRender, TheVoicesOnHelperThreadsGiveTheSameResult) {
    struct Model {
        const char* name;
        InstrumentSpec instrument;
    };
    const Model models[] = {
        {"piano", {InstrumentModel::Piano, acoustic_piano_settings, {}}},
        {"fm", {InstrumentModel::Fm, electric_fm_settings, {}}},
        {"subtractive", {InstrumentModel::Subtractive, synth_subtractive_settings, {}}},
        {"additive", {InstrumentModel::Additive, {}, {}}},
        {"pluck", {InstrumentModel::Pluck, {}, {}}},
        {"guitar", {InstrumentModel::Guitar, {}, {}}},
    };
    struct Threads {
        const char* name;
        bool split;
        std::size_t helpers;
        std::uint64_t polyphony;
    };
    // The number of helpers, a separate sources thread and the pool size vary together, so that
    // both a small pool with stealing and a large one are shared out.
    const Threads ways[] = {
        {"one helper beside the caller", false, 1, 12},
        {"three helpers beside a sources thread", true, 3, 12},
        {"six helpers, a pool of 64", true, 6, 64},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        // Without an environment no thread starter is given, so this render is the reference on
        // one thread.
        const auto alone = EngineControl::render_offline(44100.0f, model_request(m.instrument, 12), std::nullopt,
                                                         {256, 0.5f, 10.0f});
        ASSERT_TRUE(alone);
        // More than 22050 frames of audio, so the comparisons below cannot pass on an almost empty
        // buffer.
        ASSERT_GT(alone->samples.size(), 44100u);
        for (const Threads& w : ways) {
            SCOPED_TRACE(w.name);
            OfflineRenderEnvironment env;
            if (w.split) env.start_thread = detached_thread;
            env.voice_helpers = w.helpers;
            env.start_voice_thread = detached_thread;
            // The pool size can change the sound, because a small pool steals voices. A pool of 64
            // therefore gets its own reference on one thread, while the ways with 12 voices reuse
            // the render above.
            const auto reference = w.polyphony == 12 ? std::expected<pcm::AudioBuffer, OfflineRenderError>(*alone)
                                                     : EngineControl::render_offline(
                                                           44100.0f, model_request(m.instrument, w.polyphony),
                                                           std::nullopt, {256, 0.5f, 10.0f});
            ASSERT_TRUE(reference);
            const auto shared = EngineControl::render_offline(44100.0f, model_request(m.instrument, w.polyphony),
                                                              std::nullopt, {256, 0.5f, 10.0f}, nullptr, env);
            ASSERT_TRUE(shared);
            const auto& a = reference->samples;
            const auto& b = shared->samples;
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        }
    }
}

// Input → gain → chorus → plate → gain, a line cut before the chorus, before the plate and
// after it.
fx::EffectGraphDocument chorus_and_plate() {
    fx::EffectGraphDocument d;
    // The ids 0, 4, 7, 2, 9 are out of numeric order, so the line has to be found by following the
    // inputs and not by sorting ids.
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    d.add_node(4, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(0, 1.0);
    d.add_node(7, fx::EffectNodeKind::of(fx::EffectNodeTag::Chorus)).add_input(4, 1.0);
    d.add_node(2, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb)).add_input(7, 1.0);
    d.add_node(9, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(2, 1.0);
    d.output = 9;
    // Taken last, once every node and input is in place.
    d.schema = d.required_schema();
    return d;
}

// A master graph cut into stages on threads of their own, on the calling thread when their
// threads do not start, or not cut when it is no line: the samples of the whole graph on one
// thread, bit for bit, and the same length.
TEST(OfflineRender, AMasterGraphCutIntoStagesGivesTheSameResult) {
    fx::EffectGraphDocument branching = chorus_and_plate();
    // `nodes` is indexed by position and not by id: entry 3 is the fourth node added, the plate
    // with id 2.
    branching.nodes[3].add_input(4, 0.5);  // the plate hears the gain beside the chorus
    struct Case {
        const char* name;
        fx::EffectGraphDocument graph;
        int starts_allowed;
        // Four starts are one for the sources and three for stages of the graph; the remaining
        // part needs no thread of its own. The graph that is not cut starts only the sources'
        // thread.
        int expected_starts;
    };
    const Case cases[] = {
        {"every stage on its own thread", chorus_and_plate(), 10, 4},
        {"the second stage's thread does not start", chorus_and_plate(), 2, 2},
        {"only the sources' thread starts", chorus_and_plate(), 1, 1},
        {"no thread starts", chorus_and_plate(), 0, 0},
        {"a graph that is no line stays whole", branching, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = EngineControl::render_offline(
            44100.0f, model_request({InstrumentModel::Piano, acoustic_piano_settings, {}}, 12), c.graph,
            {512, 2.0f, 10.0f});
        ASSERT_TRUE(whole);
        int starts = 0;
        OfflineRenderEnvironment env;
        env.cut_master_graph = true;
        // Grants the first `allowed` threads and refuses the rest, which lets a case fail at a
        // chosen stage. The sources ask first, as the cases with one and two starts show.
        env.start_thread = [&starts, allowed = c.starts_allowed](std::move_only_function<void()> body) {
            if (starts >= allowed) return false;
            ++starts;
            return detached_thread(std::move(body));
        };
        const auto cut = EngineControl::render_offline(
            44100.0f, model_request({InstrumentModel::Piano, acoustic_piano_settings, {}}, 12), c.graph,
            {512, 2.0f, 10.0f}, nullptr, env);
        ASSERT_TRUE(cut);
        EXPECT_EQ(starts, c.expected_starts);
        const auto& a = whole->samples;
        const auto& b = cut->samples;
        ASSERT_EQ(a.size(), b.size());
        // The samples must match even where a thread was refused, so the choice of threads may
        // never be heard.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    }
}

// Input → gain → tremolo (half-beat cycle) → stereo chorus (one-beat cycle) → plate → gain: the
// first stage holds the gain and the tempo-synced tremolo, the second the synced chorus.
fx::EffectGraphDocument synced_line() {
    fx::EffectGraphDocument d;
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    d.add_node(1, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(0, 1.0);
    // The tremolo sits in the first stage and the synced chorus in the next, so a tempo change has
    // to reach two stages at the same frame.
    d.add_node(5, fx::EffectNodeKind::of(fx::EffectNodeTag::Tremolo))
        .add_input(1, 1.0)
        .set_parameter(fx::keys::tremolo::kCycleInBeats0Hz, 0.5)
        .set_parameter(fx::keys::tremolo::kDepth, 0.9);
    d.add_node(2, fx::EffectNodeKind::of(fx::EffectNodeTag::StereoChorus))
        .add_input(5, 1.0)
        .set_parameter(fx::keys::stereo_chorus::kCycleInBeats0Hz, 1.0)
        .set_parameter(fx::keys::stereo_chorus::kDryWet, 0.8);
    d.add_node(3, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb)).add_input(2, 1.0);
    d.add_node(4, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(3, 1.0);
    d.output = 4;
    d.schema = d.required_schema();
    return d;
}

// A tempo change, parameter commands for the first two stages and the last part, a reset of
// the whole chain and gain commands, all between block edges: cut into stages on threads of
// their own, on the calling thread, or whole, the same bits; and each command is heard.
TEST(OfflineRender, CommandsReachEveryStageOfACutMasterGraphAtTheirFrame) {
    using C = EngineCommand;
    const auto master = EffectTarget::master_chain();
    // In rising order of frame. The two commands at 15000 go to nodes 1 and 2, which belong to
    // different stages, and the one at 30007 goes to node 4 behind the last cut.
    const std::vector<TimedEngineCommand> commands = {
        {9001, C{C::Transport{std::nullopt, 93.0, true}}},
        {15000, C{C::EffectParameter{1, fx::keys::gain::kLevel, 0.5, master}}},
        {15000, C{C::EffectParameter{2, fx::keys::stereo_chorus::kCycleInBeats0Hz, 2.0, master}}},
        {21111, C{C::TrackGain{0.6f, 1}}},
        {26000, C{C::EffectReset{master}}},
        {30007, C{C::EffectParameter{4, fx::keys::gain::kLevel, 1.5, master}}},
        {33333, C{C::MasterGain{0.5f}}},
        {36000, C{C::Transport{std::nullopt, 171.0, true}}},
    };
    const auto request = [] { return model_request({InstrumentModel::Subtractive, synth_subtractive_settings, {}}, 12); };
    const auto run = [&](std::span<const TimedEngineCommand> list, bool cut, int starts_allowed, int* starts) {
        OfflineRenderEnvironment env;
        // The environment holds only a view of the list, so the caller's vector must live until
        // the render returns.
        env.commands = list;
        env.cut_master_graph = cut;
        env.start_thread = [starts, starts_allowed](std::move_only_function<void()> body) {
            if (*starts >= starts_allowed) return false;
            ++*starts;
            return detached_thread(std::move(body));
        };
        auto audio = EngineControl::render_offline(44100.0f, request(), synced_line(), {512, 1.0f, 10.0f}, nullptr, env);
        EXPECT_TRUE(audio);
        // A failed render is reported just above and yields an empty vector, so the size checks
        // that follow fail instead of reading missing audio.
        return audio ? audio->samples : std::vector<float>{};
    };
    int unused = 0;
    // The reference: the graph is not cut and no thread is allowed to start.
    const std::vector<float> whole = run(commands, false, 0, &unused);
    // The last command falls on frame 36000, so 40000 frames leave sound after it in which its
    // effect can show.
    ASSERT_GT(whole.size(), 2u * 40000);
    struct Case {
        const char* name;
        int starts_allowed;
        int expected_starts;
    };
    for (const Case c : {Case{"every stage on its own thread", 10, 4}, Case{"one stage's thread", 2, 2},
                         Case{"only the sources' thread", 1, 1}, Case{"no thread", 0, 0}}) {
        SCOPED_TRACE(c.name);
        int starts = 0;
        const std::vector<float> cut = run(commands, true, c.starts_allowed, &starts);
        EXPECT_EQ(starts, c.expected_starts);
        ASSERT_EQ(cut.size(), whole.size());
        EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0);
    }
    // Each command, against a no-op at its frame (the same blocks), changes the sound from its
    // frame on and not before.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<TimedEngineCommand> without = commands;
        // A no-op in place of the command, and not its removal, keeps the block split at that
        // frame, so any difference comes from the command's effect alone.
        without[i].command = C{C::Nop{}};
        int starts = 0;
        const std::vector<float> other = run(without, true, 10, &starts);
        // Turns the frame into an index of interleaved samples: for the first command, frame 9001,
        // the 18002 samples before it must be equal.
        const std::size_t at = 2 * static_cast<std::size_t>(commands[i].frame);
        ASSERT_GT(std::min(other.size(), whole.size()), at);
        EXPECT_EQ(std::memcmp(other.data(), whole.data(), at * sizeof(float)), 0);
        // Compares only the length that both share, since a render without one of the commands may
        // end elsewhere.
        EXPECT_NE(std::memcmp(other.data() + at, whole.data() + at, (std::min(other.size(), whole.size()) - at) * sizeof(float)), 0);
    }
}

// Cancelled with the piano's voices on helpers and the master graph cut into stages: the
// render stops within one block and its helpers end.
TEST(OfflineRender, WithTheVoicesOnHelpersACancelFlagStopsWithinOneBlock) {
    auto flag = CancelFlag::create();
    // Static, because detached helpers may still refer to it when the render returns, and because
    // the starter below can then use it without a capture.
    static std::atomic<int> running{0};
    struct Seen {
        CancelFlag* flag;
        std::uint64_t last = 0;
    } seen{flag.get()};
    OfflineRenderEnvironment env;
    env.start_thread = detached_thread;
    env.cut_master_graph = true;
    env.voice_helpers = 3;
    // Only the voice helpers are counted; the threads of the sources and the stages go through the
    // plain starter.
    env.start_voice_thread = [](std::move_only_function<void()> body) {
        return counted_thread(running, std::move(body));
    };
    env.hook_context = &seen;
    env.block_hook = [](void* c, std::uint64_t frames) {
        auto& s = *static_cast<Seen*>(c);
        s.last = frames;
        if (frames >= 1024) s.flag->cancel();
    };
    const auto r = EngineControl::render_offline(
        44100.0f, model_request({InstrumentModel::Piano, acoustic_piano_settings, {}}, 32), chorus_and_plate(),
        {512, 1.0f, 10.0f}, flag.get(), env);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "invalid input: operation cancelled");
    EXPECT_EQ(seen.last, 1024u);
    // Checked after the cancelled result is in hand: stopping early must not leave helpers waiting
    // for work that never comes.
    EXPECT_TRUE(all_ended(running));
}

TEST(OfflineRender, WithTheSourcesOnASecondThreadACancelFlagStopsWithinOneBlock) {
    auto flag = CancelFlag::create();
    struct Seen {
        SourcesSeen sources;
        CancelFlag* flag;
        std::uint64_t last = 0;
    } seen{{}, flag.get()};
    OfflineRenderEnvironment env = split_environment(seen.sources);
    // Both hooks share one context pointer. It now points to this larger struct, so the sources
    // hook set by `split_environment` would cast it to the wrong type and has to be replaced as
    // well.
    env.hook_context = &seen;
    env.sources_hook = [](void* c, std::uint64_t frames) { static_cast<Seen*>(c)->sources.last = frames; };
    env.block_hook = [](void* c, std::uint64_t frames) {
        auto& s = *static_cast<Seen*>(c);
        s.last = frames;
        if (frames >= 1024) s.flag->cancel();
    };
    const Render r = render(request_of({{note(0, 100000)}}), {512, 1.0f, 10.0f}, 44100.0f, {}, flag.get(), env);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(message(r.result.error()), "invalid input: operation cancelled");
    EXPECT_EQ(seen.last, 1024u);
    // The sources ran at most their hand-over's depth of blocks ahead, and had stopped by the return.
    EXPECT_LE(seen.sources.last, 1024u + 9 * 512);
}

// Outputs of 8 MiB and more are faulted in ahead on a thread of their own: the same samples as
// alone when the render ends, grows past its reservation while that thread runs, or is
// cancelled, and the thread always ends.
TEST(OfflineRender, ALongOutputFaultedInAheadGivesTheSameResult) {
    // At 8 bytes per stereo frame this makes 9600000 bytes, while 8 MiB are 8388608 bytes or
    // 1048576 frames.
    constexpr std::uint64_t long_end = 1'200'000;  // frames, over 8 MiB of stereo floats
    struct Case {
        const char* name;
        std::function<EngineRequest()> request;
        OfflineRenderOptions options;
        std::uint64_t cancel_at;  // 0: none
    };
    // The looping case expects 1200010 + 44100 = 1244110 frames but runs to its cap of 70 s,
    // 3087000 frames, so the output has to grow while the fault-in thread may still be at work.
    const Case cases[] = {
        {"ends on silence", [] { return request_of({{note(0, 3000), note(long_end, 500, 64)}}); }, {512, 1.0f, 60.0f}, 0},
        {"loops past its reservation",
         [] { return request_of({{note(0, 10), note(long_end, 10)}}, PlaybackAction::loop(0, long_end + 100)); },
         {512, 1.0f, 70.0f}, 0},
        {"cancelled", [] { return request_of({{note(0, long_end)}}); }, {512, 1.0f, 60.0f}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared by all cases, since a static is set up once. Each case leaves it at 0 again,
        // which the check after the render confirms.
        static std::atomic<int> running{0};
        auto flag = CancelFlag::create();
        struct Seen {
            CancelFlag* flag;
            std::uint64_t cancel_at;
        } seen{flag.get(), c.cancel_at};
        int starts = 0;
        OfflineRenderEnvironment env;
        env.start_thread = [&starts](std::move_only_function<void()> body) {
            ++starts;
            return counted_thread(running, std::move(body));
        };
        env.hook_context = &seen;
        env.block_hook = [](void* context, std::uint64_t frames) {
            auto& s = *static_cast<Seen*>(context);
            // The count of 0 has to be tested first, or the other cases would be cancelled in
            // their first block.
            if (s.cancel_at != 0 && frames >= s.cancel_at) s.flag->cancel();
        };
        const Render split = render(c.request(), c.options, 44100.0f, {}, flag.get(), env);
        // Checked before the result is looked at, so a thread left behind is reported for the
        // cancelled case too.
        EXPECT_TRUE(all_ended(running));
        EXPECT_EQ(starts, 2);  // the sources and the fault-in
        if (c.cancel_at != 0) {
            ASSERT_FALSE(split.result);
            EXPECT_EQ(message(split.result.error()), "invalid input: operation cancelled");
            continue;
        }
        const Render alone = render(c.request(), c.options);
        ASSERT_TRUE(alone.result);
        ASSERT_TRUE(split.result);
        // Confirms that the render really went past the size at which the fault-in thread is used,
        // so the equality below is about a long output.
        EXPECT_GT(frames_of(alone), long_end);
        EXPECT_EQ(alone.result->samples, split.result->samples);
    }
}

TEST(OfflineRender, AThreadThatDoesNotStartLeavesEveryBlockToTheCaller) {
    SourcesSeen seen;
    OfflineRenderEnvironment env = split_environment(seen);
    // Refuses every thread and drops the body unrun, so the render has to fall back to producing
    // the sources itself.
    env.start_thread = [](std::move_only_function<void()>) { return false; };
    const auto notes = std::vector<ScheduledNote>{note(0, 3000), note(700, 5000, 64)};
    const Render a = render(request_of({notes}), {512, 0.2f, 10.0f});
    const Render b = render(request_of({notes}), {512, 0.2f, 10.0f}, 44100.0f, {}, nullptr, env);
    ASSERT_TRUE(a.result);
    ASSERT_TRUE(b.result);
    EXPECT_EQ(a.result->samples, b.result->samples);
    // The sources hook reports only blocks made on a separate sources thread, so an empty list
    // shows that none of the work was handed over.
    EXPECT_TRUE(seen.threads.empty());
}

// An error holds a code, a text, a system error and a number, and the code decides which of them
// is printed: an io error takes its words from the system error, and an unsupported rate prints
// the number.
TEST(OfflineRenderError, MessageTexts) {
    EXPECT_EQ(message({OfflineRenderErrorCode::Io, "", std::make_error_code(std::errc::no_such_file_or_directory)}),
              "io error: No such file or directory");
    EXPECT_EQ(message({OfflineRenderErrorCode::DecodeFailed, "x"}), "decode failed: x");
    EXPECT_EQ(message({OfflineRenderErrorCode::EncodeFailed, "y"}), "encode failed: y");
    EXPECT_EQ(message({OfflineRenderErrorCode::UnsupportedSampleRate, "", {}, 7}), "unsupported sample rate: 7");
    EXPECT_EQ(message(OfflineRenderError::invalid_input("z")), "invalid input: z");
    EXPECT_EQ(message(OfflineRenderError::allocation_failed("audio", 12)),
              "audio allocation failed for audio (12 bytes requested)");
    EXPECT_EQ(message({OfflineRenderErrorCode::BackendUnavailable, "w"}), "backend unavailable: w");
}

}  // namespace
}  // namespace velmora::synth
