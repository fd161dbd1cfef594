#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "velmora/synth/voice/mono_note_stack.hpp"
#include "velmora/synth/voice/voice_bank.hpp"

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

// A note released with its channel's pedal down stays, sustained on that channel, until that
// pedal lifts; a kept pedal only ends the sustain; compaction removes what is neither held nor
// sustained.
TEST(MonoNoteStackTest, PedalReleasePerChannel) {
    MonoNoteStack s;
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 62, 64}) s.push(note(k), NoteIdentity::by_key(k), {});
    s.release(NoteIdentity::by_key(60), false, true, 1);
    s.release(NoteIdentity::by_key(62), false, true, 2);
    EXPECT_EQ(s.size(), 3u);
    s.pedal_up(3, false);  // another channel
    EXPECT_EQ(s.size(), 3u);
    s.pedal_up(1, true);  // kept: no longer sustained, still in the stack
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

// The mono voice's hold bytes on the same steps: its pedal latches released notes, a note kept
// for its hold group is sustained on the group's channel. The pedal lifting removes every
// released note no group keeps; a group's end with the pedal down only lets its notes go to the
// pedal.
TEST(MonoNoteStackTest, PedalAndHoldGroupsKeepReleasedNotes) {
    MonoNoteStack s;
    for (const std::uint8_t k : std::initializer_list<std::uint8_t>{60, 62, 64, 65}) s.push(note(k), NoteIdentity::by_key(k), {});
    s.release(NoteIdentity::by_key(60), true, false, 0);  // the pedal holds it
    s.release(NoteIdentity::by_key(62), true, true, 2);   // group 2 holds it
    s.release(NoteIdentity::by_key(65), false, true, 3);  // group 3 holds it
    EXPECT_EQ(s.size(), 4u);
    s.release_unheld();  // the pedal lifts
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{62, 64, 65}));
    s.release_group(2, true);  // pedal down again: group 2 lets go, the note stays for the pedal
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{62, 64, 65}));
    s.release_unheld();
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{64, 65}));
    s.release_group(4, false);
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{64, 65}));
    s.release_group(3, false);
    EXPECT_EQ(keys_of(s), (std::vector<std::uint8_t>{64}));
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

TEST(VoiceBankTest, StorageSizes) {
    EXPECT_EQ(voice_bank_storage_size({true, 0, false})->bytes, 14688u);
    EXPECT_EQ(voice_bank_storage_size({true, 0, false})->allocations, 1u);
    const StorageSize poly = *voice_bank_storage_size({false, 8, false});
    EXPECT_EQ(poly.bytes, 8u * (816 + 1 + 16 + 8 + 3));
    EXPECT_EQ(poly.allocations, 5u);
    EXPECT_EQ(voice_bank_storage_size({false, 0, false})->allocations, 0u);
    EXPECT_FALSE(voice_bank_storage_size({false, ~0ull / 100, false}));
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

}  // namespace
}  // namespace velmora::synth
