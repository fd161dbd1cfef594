#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "velmora/synth/voice/mono_note_stack.hpp"
#include "velmora/synth/voice/voice_bank.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

HeldNoteData note(std::uint8_t key) {
    HeldNoteData d{};
    d[held_note_key_byte] = key;
    return d;
}

MonoNoteStack stack_of(const std::vector<std::uint8_t>& keys) {
    MonoNoteStack s;
    for (const std::uint8_t k : keys) EXPECT_TRUE(s.push(note(k), NoteIdentity::by_id(1000 + k * 10 + s.size()), {}));
    return s;
}

std::vector<std::uint8_t> keys_of(const MonoNoteStack& s) {
    std::vector<std::uint8_t> keys;
    for (std::size_t i = 0; i < s.size(); ++i) keys.push_back(s.slot(i).key());
    return keys;
}

TEST(MonoNoteStackTest, PriorityTable) {
    struct Case {
        std::vector<std::uint8_t> keys;
        NotePriority priority;
        std::size_t chosen_slot;
    };
    const std::vector<Case> cases{
        {{60, 67, 64}, NotePriority::LastPlayed, 2}, {{60, 67, 64}, NotePriority::HighestKey, 1},
        {{60, 67, 64}, NotePriority::LowestKey, 0},  {{64, 60, 64}, NotePriority::HighestKey, 2},
        {{60, 64, 60}, NotePriority::LowestKey, 2},
    };
    for (const Case& c : cases) {
        const MonoNoteStack s = stack_of(c.keys);
        const std::optional<HeldNote> top = s.top(c.priority);
        ASSERT_TRUE(top);
        EXPECT_TRUE(top->identity.matches(s.slot(c.chosen_slot).identity));
    }
    EXPECT_FALSE(MonoNoteStack{}.top(NotePriority::LastPlayed));
}

TEST(MonoNoteStackTest, HeldNotesWinOverSustainedOnes) {
    MonoNoteStack s;
    s.push(note(72), NoteIdentity::by_key(72), {});
    s.push(note(60), NoteIdentity::by_key(60), {});
    EXPECT_TRUE(s.release(NoteIdentity::by_key(72), false, true, 0));  // sustained, not held
    EXPECT_EQ(s.top(NotePriority::HighestKey)->key(), 60);
    s.release(NoteIdentity::by_key(60), false, true, 0);
    EXPECT_EQ(s.top(NotePriority::HighestKey)->key(), 72);  // nothing held: all notes count
}

TEST(MonoNoteStackTest, RepressMovesToTopAndReleaseRemoves) {
    MonoNoteStack s;
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 62, 64}) s.push(note(k), NoteIdentity::by_key(k), {});
    s.push(note(60), NoteIdentity::by_key(60), {});
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{62, 64, 60}));
    EXPECT_TRUE(s.release(NoteIdentity::by_key(64), false, false, 0));
    EXPECT_FALSE(s.release(NoteIdentity::by_key(65), false, false, 0));
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{62, 60}));
    EXPECT_FALSE(s.slot(2).occupied);
}

TEST(MonoNoteStackTest, PedalReleasePerChannel) {
    MonoNoteStack s;
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 62, 64}) s.push(note(k), NoteIdentity::by_key(k), {});
    s.release(NoteIdentity::by_key(60), false, true, 1);
    s.release(NoteIdentity::by_key(62), false, true, 2);
    EXPECT_EQ(s.size(), 3u);
    s.pedal_up(3, false);
    EXPECT_EQ(s.size(), 3u);
    s.pedal_up(1, true);  // keep: no longer sustained, still in the stack
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.slot(0).sustained, 0);
    s.pedal_up(2, false);
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{60, 64}));
    s.compact();  // 60 is neither held nor sustained
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{64}));
}

TEST(MonoNoteStackTest, LatchKeepsReleasedNotesUntilCompacted) {
    MonoNoteStack s;
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 61, 62, 63, 64}) s.push(note(k), NoteIdentity::by_key(k), {});
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{61, 63}) s.release(NoteIdentity::by_key(k), true, false, 0);
    EXPECT_EQ(s.size(), 5u);
    s.compact();
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{60, 62, 64}));  // order kept
}

TEST(MonoNoteStackTest, LimitsRefusePushes) {
    MonoNoteStack s;
    for (std::uint64_t id = 0; id < 64; ++id) ASSERT_TRUE(s.push(note(60), NoteIdentity::by_id(id), {}));
    EXPECT_FALSE(s.push(note(60), NoteIdentity::by_id(64), {}));
    EXPECT_TRUE(s.push(note(61), NoteIdentity::by_id(3), {}));  // a re-press frees its own slot first
    for (std::uint8_t k = 0; s.size() < MonoNoteStack::capacity; ++k) ASSERT_TRUE(s.push(note(k), NoteIdentity::by_key(k), {}));
    EXPECT_FALSE(s.push(note(200), NoteIdentity::by_key(200), {}));
    EXPECT_TRUE(s.holds_identified(3));
    EXPECT_FALSE(s.holds_identified(64));
}

// A stand-in modular voice: a decaying tone whose state is a few numbers.
struct StandInVoice {
    double phase = 0.0;
    double step = 0.0;
    float level = 0.0f;
    float velocity = 0.0f;
    std::uint8_t gate = 0;
    std::uint8_t idle = 1;
    std::uint8_t code = 0;
    std::array<float, 12> parameters{};  // the 48-byte block
    TransportState transport;
    int layout = 7;

    bool sounding() const { return idle == 0; }
    bool releasing() const { return idle == 0 && gate == 0; }
    bool active() const { return idle == 0; }
    bool gate_open() const { return gate != 0; }
    bool envelope_idle() const { return idle != 0; }
    std::uint8_t resolution_code() const { return code; }
    bool same_layout(const StandInVoice& o) const { return layout == o.layout; }
    void release() { close_gate(); }
    void close_gate() { gate = 0; }
    void start(std::uint8_t key, float, float v) {
        step = 440.0 * std::exp2((key - 69) / 12.0) / 48000.0;
        velocity = v;
        level = 1.0f;
        gate = 1;
        idle = 0;
    }
    void start(std::uint8_t key, float cents, float v, const ExpressionControls&) { start(key, cents, v); }
    bool copy_state_from(const StandInVoice& o) {
        if (layout != o.layout) return false;
        *this = o;
        return true;
    }
    void copy_transport_from(const StandInVoice& o) { transport = o.transport; }
    void set_transport(const TransportState& t) { transport = t; }
    float render() {
        if (idle != 0) return 0.0f;
        const float out = level * velocity * static_cast<float>(std::sin(6.283185307179586 * phase));
        phase += step;
        phase -= std::floor(phase);
        level *= gate != 0 ? 0.9999f : 0.99f;
        if (level < 1e-6f) idle = 1;
        return out;
    }
};

std::array<double, 128> tuning() {
    std::array<double, 128> t{};
    for (std::size_t k = 0; k < 128; ++k) t[k] = 440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
    return t;
}

TEST(VoiceBankTest, DispatchChecksTheTuningTableAndVelocity) {
    SharedProgramCount program;
    auto bank = VoiceBank<StandInVoice>::build({false, 4, false}, program);
    std::array<double, 128> table = tuning();
    table[61] = 0.0;
    EXPECT_EQ(bank.note_on(NoteIdentity::by_key(200), 1.0f, table).key, 127);
    EXPECT_TRUE(bank.note_on(NoteIdentity::by_key(200), 1.0f, table).taken);
    EXPECT_FALSE(bank.note_on(NoteIdentity::by_key(61), 0.5f, table).taken);
    EXPECT_TRUE(bank.note_on(NoteIdentity::by_key(61), 0.001f, table).taken);  // velocity 0: a note-off
    EXPECT_TRUE(bank.is_note_active(255));
    EXPECT_FALSE(bank.is_note_active(61));
    // A NaN velocity scales to 0, so the unplayable key is not judged and the note-on is a note-off.
    EXPECT_TRUE(bank.note_on(NoteIdentity::by_key(61), std::numeric_limits<float>::quiet_NaN(), table).taken);
    EXPECT_TRUE(bank.note_on(NoteIdentity::by_id(9), 0.8f, table).taken);
    EXPECT_TRUE(bank.is_identified_note_active(9));
    EXPECT_EQ(program.strong.load(), 1);
}

TEST(VoiceBankTest, NewestActiveVoicePicksTheLargestStampLaterOnTies) {
    SharedProgramCount program;
    auto bank = VoiceBank<StandInVoice>::build({false, 4, false}, program);
    const std::array<double, 128> table = tuning();
    EXPECT_FALSE(bank.apply_note_update({}));
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 62, 64}) bank.note_on(NoteIdentity::by_key(k), 1.0f, table);
    auto& pool = bank.pool();
    const std::size_t newest = *pool.choose_voice(64, true);  // same-key reuse finds the voice of 64
    EXPECT_EQ(bank.apply_note_update({})->index, newest);
    pool.voice(newest).idle = 1;  // no longer active: passed over
    EXPECT_EQ(bank.apply_note_update({})->key, 62);
    // Equal stamps go to the later voice.
    const auto tie = newest_active_voice(pool, 0, std::optional<NewestCandidate<StandInVoice>>{{~0ull, 0, nullptr}});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->stamp, ~0ull);
    EXPECT_EQ(tie->voice, nullptr);  // no active stamp reaches the kept one
    const std::uint64_t s1 = pool.ledger().slot(1).stamp;
    const auto later = newest_active_voice(pool, 0, std::optional<NewestCandidate<StandInVoice>>{{s1, 99, nullptr}});
    EXPECT_GE(later->index, 1u);
    for (std::size_t i = 0; i < pool.size(); ++i) pool.voice(i).idle = 1;
    EXPECT_FALSE(bank.apply_note_update({}));
}

TEST(VoiceBankTest, MonoFollowsTheStackAndReleasesAll) {
    SharedProgramCount program;
    auto bank = VoiceBank<StandInVoice>::build({true, 1, false}, program);
    EXPECT_EQ(program.strong.load(), 2);
    const std::array<double, 128> table = tuning();
    bank.note_on(NoteIdentity::by_key(60), 1.0f, table);
    bank.note_on(NoteIdentity::by_id(5), 1.0f, table);
    EXPECT_TRUE(bank.is_identified_note_active(5));
    EXPECT_EQ(bank.apply_note_update({PoolVoiceSelector::Kind::NoteId, 5})->kind, 1);
    EXPECT_FALSE(bank.apply_note_update({PoolVoiceSelector::Kind::Index, 1}));
    bank.note_off(NoteIdentity::by_id(5), false);
    EXPECT_EQ(bank.mono().current_key, 60);
    EXPECT_TRUE(bank.is_note_active(60));
    bank.note_off(NoteIdentity::by_key(60), true, 4);  // pedal holds it
    EXPECT_EQ(bank.mono().stack.size(), 1u);
    bank.release_sustain(3);
    EXPECT_EQ(bank.mono().stack.size(), 1u);
    bank.release_sustain(4);
    EXPECT_EQ(bank.mono().stack.size(), 0u);
    EXPECT_FALSE(bank.mono().voice.gate_open());

    bank.note_on(NoteIdentity::by_key(62), 1.0f, table);
    bank.mono().latch = 1;
    bank.release_all_voices();
    EXPECT_EQ(bank.mono().stack.size(), 0u);
    EXPECT_EQ(bank.mono().latch, 0);
    EXPECT_TRUE(bank.mono().voice.releasing());
}

TEST(VoiceBankTest, StorageSizes) {
    EXPECT_EQ(voice_bank_storage_size({true, 0, false})->bytes, 14688u);
    EXPECT_EQ(voice_bank_storage_size({true, 0, false})->allocations, 1u);
    const StorageSize poly = *voice_bank_storage_size({false, 8, false});
    EXPECT_EQ(poly.bytes, 8u * (816 + 1 + 16 + 8 + 3));
    EXPECT_EQ(poly.allocations, 5u);
    EXPECT_EQ(voice_bank_storage_size({false, 0, false})->allocations, 0u);
    EXPECT_FALSE(voice_bank_storage_size({false, ~0ull / 100, false}));
}

TEST(VoiceBankTest, StrongCountOverflowStops) {
    SharedProgramCount program;
    program.strong = std::numeric_limits<std::int64_t>::max();
    EXPECT_DEATH(VoiceBank<StandInVoice>::build({true, 1, false}, program), "shared strong-reference count overflow");
}

TEST(MusicalTransportTest, RescaleFactorsAndOverflow) {
    const TransportState engine{1000, 2.0, 120.0, 48000.0, 1};
    const std::array<std::uint64_t, 7> factors{1, 2, 4, 4, 3, 5, 8};
    for (std::uint8_t k = 0; k < 7; ++k) {
        const TransportState v = rescale_transport(engine, k);
        EXPECT_EQ(v.frames, static_cast<uint128>(1000 * factors[k]));
        EXPECT_EQ(v.sample_rate, 48000.0 * static_cast<double>(factors[k]));
        EXPECT_EQ(v.anchor_beat, 2.0);
        EXPECT_EQ(v.current_beat(), engine.current_beat());
    }
    TransportState huge = engine;
    huge.frames = ~uint128{0} / 3;  // times 4 overflows
    const TransportState v = rescale_transport(huge, 2);
    EXPECT_EQ(v.frames, 0u);
    EXPECT_DOUBLE_EQ(v.current_beat(), huge.current_beat());
    EXPECT_EQ(v.tempo_bpm, 120.0);
    EXPECT_EQ(v.running, 1);
}

void render(VoiceBank<StandInVoice>& bank, std::vector<float>& out) {
    for (float& s : out) {
        s = 0.0f;
        bank.for_each_voice([&](StandInVoice& v) { s += v.render(); });
    }
}

TEST(VoiceBankTest, CheckpointCopyAndBackRenderIdentically) {
    const std::array<double, 128> table = tuning();
    for (const bool mono : {true, false}) {
        SharedProgramCount program;
        auto live = VoiceBank<StandInVoice>::build({mono, 4, false}, program);
        auto twin = VoiceBank<StandInVoice>::build({mono, 4, false}, program);
        ASSERT_TRUE((VoiceBank<StandInVoice>::same_topology(live, twin)));
        std::vector<float> a(256), b(256);
        live.note_on(NoteIdentity::by_key(60), 1.0f, table);
        live.note_on(NoteIdentity::by_key(67), 0.5f, table);
        render(live, a);
        VoiceBank<StandInVoice>::copy_checkpoint(twin, live);
        render(live, a);  // the live bank moves on
        VoiceBank<StandInVoice>::copy_checkpoint(live, twin);
        render(live, a);
        render(twin, b);
        EXPECT_EQ(a, b) << mono;

        // The frame copy: an active voice whole; an idle one only its transport, and only when
        // asked; its parameters never. Restoring with the same marks brings the frame back.
        for (const bool idle_transport : {false, true}) {
            SCOPED_TRACE(idle_transport ? "idle transport" : "no idle transport");
            auto frame = VoiceBank<StandInVoice>::build({mono, 4, false}, program);
            frame.for_each_voice([](StandInVoice& v) { v.parameters[0] = 7.0f; });
            live.for_each_voice([](StandInVoice& v) {
                v.parameters[0] = 3.0f;
                v.transport.frames = 99;
            });
            std::array<std::uint8_t, 4> active{};
            CheckpointFrame::copy_bank(frame, live, active, idle_transport);
            EXPECT_EQ(active[0], 1);
            if (mono) {
                EXPECT_EQ(frame.mono().voice.parameters[0], 3.0f);
                continue;
            }
            EXPECT_EQ(active[3], 0);
            const StandInVoice& idle = frame.pool().voice(3);
            EXPECT_EQ(idle.parameters[0], 7.0f);
            EXPECT_EQ(idle.transport.frames, idle_transport ? 99u : 0u);
            EXPECT_EQ(frame.pool().voice(0).parameters[0], 3.0f);

            live.pool().voice(0).parameters[0] = 5.0f;
            live.pool().voice(3).transport.frames = 5;
            CheckpointFrame::restore_bank(live, frame, active, idle_transport);
            EXPECT_EQ(live.pool().voice(0).parameters[0], 3.0f);
            EXPECT_EQ(live.pool().voice(3).transport.frames, idle_transport ? 99u : 5u);
        }
    }
}

TEST(VoiceBankDeathTest, MismatchedTwinsStop) {
    SharedProgramCount program;
    auto mono = VoiceBank<StandInVoice>::build({true, 1, false}, program);
    auto poly = VoiceBank<StandInVoice>::build({false, 2, false}, program);
    EXPECT_FALSE((VoiceBank<StandInVoice>::same_topology(mono, poly)));
    EXPECT_DEATH(VoiceBank<StandInVoice>::copy_checkpoint(mono, poly), "checkpoint bank modes must match");
    std::array<std::uint8_t, 2> active{};
    EXPECT_DEATH(VoiceBank<StandInVoice>::copy_bank(mono, poly, active, false),
                 "internal error: entered unreachable code: cold frame twins retain one bank topology");
    auto other = VoiceBank<StandInVoice>::build({true, 1, false}, program);
    other.mono().voice.layout = 8;
    mono.mono().voice.idle = 0;
    EXPECT_DEATH(VoiceBank<StandInVoice>::copy_bank(other, mono, active, false), "private frame twins retain exact resources");
}

TEST(VoiceBankTest, EventsAndCopiesAllocateNothing) {
    const std::array<double, 128> table = tuning();
    SharedProgramCount program;
    auto mono = VoiceBank<StandInVoice>::build({true, 1, false}, program);
    auto poly = VoiceBank<StandInVoice>::build({false, 16, false}, program);
    auto twin = VoiceBank<StandInVoice>::build({false, 16, false}, program);
    std::array<std::uint8_t, 16> active{};
    std::vector<float> out(64);
    const testing::AllocationCounter counter;
    for (int i = 0; i < 2000; ++i) {
        const auto key = static_cast<std::uint8_t>(40 + i % 37);
        for (auto* bank : {&mono, &poly}) {
            bank->note_on(NoteIdentity::by_key(key), 0.7f, table);
            bank->note_on(NoteIdentity::by_id(static_cast<std::uint64_t>(i)), 0.7f, table);
            if (i % 3 == 0) bank->note_off(NoteIdentity::by_key(key), i % 2 == 0, 1);
            if (i % 5 == 0) bank->note_off(NoteIdentity::by_id(static_cast<std::uint64_t>(i - 4)), false);
            if (i % 7 == 0) bank->release_sustain(1);
            bank->apply_note_update({});
            bank->rescale(TransportState{});
            render(*bank, out);
            if (i % 97 == 0) bank->release_all_voices();
        }
        VoiceBank<StandInVoice>::copy_bank(twin, poly, active, true);
        VoiceBank<StandInVoice>::copy_checkpoint(twin, poly);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
}  // namespace velmora::synth
