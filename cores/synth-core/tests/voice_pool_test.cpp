/*
 * Drives a voice pool with note, pedal and release events and checks which voice a start takes,
 * what a release lets go, and that events never allocate. The pool keeps keys, note ids, holds and
 * start stamps in its ledger, while the voice type here only records the calls it gets and its
 * stage. Tests end a voice by setting its stage directly, and the next choice must notice that.
 * Scenario tables spell out the rules and a random run compares the choice with a plain scan. The
 * last test covers start values and needs no pool.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmora/synth/voice/voice_pool.hpp"
#include "velmora/synth/voice/voice_starts.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// A voice that sounds from its start until a test ends it, and keeps what it was given.
struct TestVoice {
    // A releasing voice still counts as sounding: it can be stolen and its note id stays taken
    // until the stage is Idle again.
    enum class Stage : std::uint8_t { Idle, Held, Releasing };
    Stage stage = Stage::Idle;
    std::uint8_t key = 0;
    float velocity = 0.0f;
    // Empty after a plain start, so a test can tell a note without expression from one whose
    // values are all zero.
    std::optional<ExpressionControls> note;
    ExpressionControls ramp;
    NoteExpression alt{};
    NoteExpression alt_end{};
    bool has_expression = false;
    int settings = 0;

    bool sounding() const { return stage != Stage::Idle; }
    bool releasing() const { return stage == Stage::Releasing; }
    // Acts whatever the stage is, so a pool that released a free voice would turn its '.' into 'R'
    // and fail the scenario.
    void release() { stage = Stage::Releasing; }
    void start(std::uint8_t k, float, float v) {
        stage = Stage::Held;
        key = k;
        velocity = v;
        note.reset();
    }
    void start(std::uint8_t k, float cents, float v, const ExpressionControls& expression) {
        // The plain start clears note, so it has to run before the expression is stored.
        start(k, cents, v);
        note = expression;
    }
    void ramp_expression(const ExpressionControls& values) { ramp = values; }
    void ramp_expression_alt(const NoteExpression& values, bool any) {
        alt_end = values;
        has_expression = any;
    }
    // A jump sets the present value and the end together, while a ramp sets the end only;
    // comparing alt with alt_end shows which one the pool used.
    void jump_expression_alt(const NoteExpression& values, bool any) {
        alt = alt_end = values;
        has_expression = any;
    }
    void apply_envelope_settings(int value) { settings = value; }
    // The opposite sign shows which of the two settings calls reached the voice.
    void apply_controls(int value) { settings = -value; }
    void reset() { *this = TestVoice{}; }
};

using Pool = VoicePool<TestVoice>;

// End is the one event that is not a pool call: it sets a voice to Idle as if its sound had run
// out.
enum class Ev : std::uint8_t { On, Off, ReleaseKey, Pedal, OnId, StartWithExpression, ReleaseId, KeepId, Group, End, All };

// One event and the pool after it. `chosen` is the voice a start takes (-1: none started or not
// a start), `steals` whether that voice was sounding before; `stages` shows every voice as
// '.' free, 'H' held or 'R' releasing, `keys_down` every voice's key_down flag.
struct Step {
    Ev ev;
    std::uint64_t a;  // key, note id, voice or pedal state
    std::uint8_t b;   // key of an identified start, or the hold group
    int chosen;
    bool steals;
    const char* stages;
    const char* keys_down = nullptr;
    // Matters only to starts. Taken on a scale of 127 steps, 0.003 is 0.381 and rounds to 0, which
    // acts as a release, while 0.004 is 0.508 and rounds to 1.
    float velocity = 1.0f;
};

// All steps of a scenario act on one pool, so each expectation depends on every step before it.
struct Scenario {
    const char* name;
    bool separate_restrikes;
    std::vector<Step> steps;
};

std::string stages_of(const Pool& pool) {
    std::string s;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const TestVoice& v = pool.voice(i);
        s += v.stage == TestVoice::Stage::Idle ? '.' : v.stage == TestVoice::Stage::Held ? 'H' : 'R';
    }
    return s;
}

// Read from the ledger and not from the voice, because the two can differ: under the pedal a
// released key shows '0' here while its voice is still 'H'.
std::string keys_down_of(const Pool& pool) {
    std::string s;
    for (std::size_t i = 0; i < pool.size(); ++i) s += pool.ledger().slot(i).hold.key_down != 0 ? '1' : '0';
    return s;
}

// Returns a voice only for events that can start one; for the others the empty result matches a
// chosen of -1.
std::optional<std::size_t> apply(Pool& pool, const Step& step) {
    const auto key = static_cast<std::uint8_t>(step.a);
    switch (step.ev) {
        case Ev::On: return pool.note_on(key, 0.0f, step.velocity);
        case Ev::Off: pool.note_off(key); break;
        case Ev::ReleaseKey: pool.release_key(key); break;
        case Ev::Pedal: pool.set(step.a != 0); break;
        // An id that still sounds, even in release, starts nothing. Once voice 0 has ended, id 7
        // starts again but on voice 1, which was never used and so has the older stamp.
        case Ev::OnId: return pool.note_on_identified(step.a, step.b, 0.0f, step.velocity, {});
        case Ev::StartWithExpression: {
            // A start stamps its voice with the next count.
            const std::uint64_t stamp = pool.ledger().stamp_counter();
            pool.start_identified_with_expression(step.a, step.b, 0.0f, step.velocity, {}, {}, 0);
            // This start does not report its voice, so it is found by its stamp. An unchanged
            // count means that nothing started, as with a velocity that rounds to 0.
            if (pool.ledger().stamp_counter() == stamp) break;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                if (pool.ledger().slot(i).stamp == pool.ledger().stamp_counter()) return i;
            }
            break;
        }
        case Ev::ReleaseId: pool.release_identified(step.a, false, step.b); break;
        // Keeps the note sounding until its hold group is released. If the pedal is down at that
        // moment, the note waits for the pedal as well.
        case Ev::KeepId: pool.release_identified(step.a, true, step.b); break;
        case Ev::Group: pool.release_hold_group(step.b); break;
        case Ev::End: pool.voice(static_cast<std::size_t>(step.a)).stage = TestVoice::Stage::Idle; break;
        case Ev::All: pool.release_all(); break;
    }
    return std::nullopt;
}

// Shows the order of choice: a sounding voice of the same key, then a free one, then a releasing
// one, then the oldest. Within a class the start stamp decides, not the time of release or ending.
// In the second scenario voice 2 is released before voice 1, yet key 70 takes voice 1, which
// started earlier. Later voice 3 ends before voice 0, yet key 72 takes voice 0 for the same
// reason.
TEST(VoicePoolTest, FourVoiceScenarios) {
    // The pedal scenario hangs on key_down. Keys 60 and 61 are both let go under the pedal and 60
    // is struck again, so the lift releases voice 1 only. Lowering or lifting the pedal twice
    // changes nothing further.
    const std::vector<Scenario> scenarios = {
        {"fill order, then the oldest is stolen", false,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::On, 61, 0, 1, false, "HH.."},
          {Ev::On, 62, 0, 2, false, "HHH."},
          {Ev::On, 63, 0, 3, false, "HHHH"},
          {Ev::On, 64, 0, 0, true, "HHHH"},
          {Ev::On, 65, 0, 1, true, "HHHH"}}},
        {"releasing before oldest, free before releasing, idle longest first", false,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::On, 61, 0, 1, false, "HH.."},
          {Ev::On, 62, 0, 2, false, "HHH."},
          {Ev::On, 63, 0, 3, false, "HHHH"},
          {Ev::Off, 62, 0, -1, false, "HHRH"},
          {Ev::Off, 61, 0, -1, false, "HRRH"},
          {Ev::On, 70, 0, 1, true, "HHRH"},
          {Ev::End, 2, 0, -1, false, "HH.H"},
          {Ev::On, 71, 0, 2, false, "HHHH"},
          {Ev::End, 3, 0, -1, false, "HHH."},
          {Ev::End, 0, 0, -1, false, ".HH."},
          {Ev::On, 72, 0, 0, false, "HHH."}}},
        {"a struck key reuses its voice; a second note-off finds nothing", false,
         {{Ev::On, 60, 0, 0, false, "H...", "1000"},
          {Ev::On, 61, 0, 1, false, "HH..", "1100"},
          {Ev::On, 60, 0, 0, true, "HH..", "1100"},
          {Ev::Off, 60, 0, -1, false, "RH..", "0100"},
          {Ev::On, 60, 0, 0, true, "HH..", "1100"},
          {Ev::Off, 60, 0, -1, false, "RH..", "0100"},
          {Ev::Off, 60, 0, -1, false, "RH..", "0100"}}},
        {"separate restrikes: a new voice per strike, note-off takes the newest", true,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::On, 60, 0, 1, false, "HH.."},
          {Ev::On, 61, 0, 2, false, "HHH."},
          {Ev::Off, 60, 0, -1, false, "HRH."},
          {Ev::Off, 60, 0, -1, false, "RRH."},
          {Ev::Off, 60, 0, -1, false, "RRH."}}},
        {"piano key release lets go every voice of the key", true,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::On, 60, 0, 1, false, "HH.."},
          {Ev::On, 61, 0, 2, false, "HHH."},
          {Ev::ReleaseKey, 60, 0, -1, false, "RRH.", "0010"},
          {Ev::Pedal, 1, 0, -1, false, "RRH."},
          {Ev::ReleaseKey, 61, 0, -1, false, "RRH.", "0000"},
          {Ev::Pedal, 0, 0, -1, false, "RRR."}}},
        {"the pedal holds released keys; a key down again at the lift keeps sounding", false,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::Pedal, 1, 0, -1, false, "H..."},
          {Ev::Off, 60, 0, -1, false, "H...", "0000"},
          {Ev::On, 61, 0, 1, false, "HH..", "0100"},
          {Ev::Off, 61, 0, -1, false, "HH..", "0000"},
          {Ev::On, 60, 0, 0, true, "HH..", "1000"},
          {Ev::Pedal, 1, 0, -1, false, "HH..", "1000"},
          {Ev::Pedal, 0, 0, -1, false, "HR..", "1000"},
          {Ev::Pedal, 0, 0, -1, false, "HR..", "1000"}}},
        {"release all clears the pedal and releases every held voice", false,
         {{Ev::On, 60, 0, 0, false, "H..."},
          {Ev::On, 61, 0, 1, false, "HH.."},
          {Ev::Pedal, 1, 0, -1, false, "HH.."},
          {Ev::Off, 60, 0, -1, false, "HH..", "0100"},
          {Ev::All, 0, 0, -1, false, "RR..", "0000"},
          {Ev::On, 62, 0, 2, false, "RRH."},
          {Ev::Off, 62, 0, -1, false, "RRR."}}},
        {"keep-held notes wait for their group, and for the pedal", false,
         {{Ev::OnId, 1, 60, 0, false, "H..."},
          {Ev::OnId, 2, 61, 1, false, "HH.."},
          {Ev::KeepId, 1, 5, -1, false, "HH..", "0100"},
          {Ev::ReleaseId, 2, 0, -1, false, "HR..", "0000"},
          {Ev::Group, 0, 4, -1, false, "HR.."},
          {Ev::Group, 0, 5, -1, false, "RR.."},
          {Ev::OnId, 3, 62, 2, false, "RRH."},
          {Ev::KeepId, 3, 6, -1, false, "RRH."},
          {Ev::Pedal, 1, 0, -1, false, "RRH."},
          {Ev::Group, 0, 6, -1, false, "RRH."},
          {Ev::Pedal, 0, 0, -1, false, "RRR."}}},
        {"a sounding note id starts nothing; identified notes never take a voice by key", false,
         {{Ev::OnId, 7, 60, 0, false, "H..."},
          {Ev::OnId, 7, 62, -1, false, "H..."},
          {Ev::ReleaseId, 7, 0, -1, false, "R..."},
          {Ev::OnId, 7, 62, -1, false, "R..."},
          {Ev::End, 0, 0, -1, false, "...."},
          {Ev::OnId, 7, 62, 1, false, ".H.."},
          {Ev::On, 64, 0, 2, false, ".HH."},
          {Ev::OnId, 9, 64, 3, false, ".HHH"},
          {Ev::On, 64, 0, 2, true, ".HHH"},
          {Ev::Off, 64, 0, -1, false, ".HRH"},
          {Ev::Off, 64, 0, -1, false, ".HRH"}}},
        {"a velocity that rounds to 0 releases the identified note", false,
         {{Ev::StartWithExpression, 8, 60, -1, false, "....", nullptr, 0.003f},
          {Ev::OnId, 8, 60, 0, false, "H..."},
          {Ev::StartWithExpression, 8, 60, -1, false, "R...", nullptr, 0.003f},
          {Ev::End, 0, 0, -1, false, "...."},
          {Ev::StartWithExpression, 8, 60, 1, false, ".H..", nullptr, 0.004f}}},
    };
    for (const Scenario& scenario : scenarios) {
        Pool pool(4, scenario.separate_restrikes);
        for (std::size_t n = 0; n < scenario.steps.size(); ++n) {
            const Step& step = scenario.steps[n];
            SCOPED_TRACE(::testing::Message() << scenario.name << ", step " << n);
            // Taken before the event, since the chosen voice sounds afterwards whether or not it
            // was stolen.
            const VoiceStates before = pool.states();
            const std::optional<std::size_t> chosen = apply(pool, step);
            EXPECT_EQ(chosen ? static_cast<int>(*chosen) : -1, step.chosen);
            if (chosen) {
                // Bit i of the mask stands for voice i.
                EXPECT_EQ((before.sounding >> *chosen & 1) != 0, step.steals);
            }
            EXPECT_EQ(stages_of(pool), step.stages);
            if (step.keys_down != nullptr) {
                EXPECT_EQ(keys_down_of(pool), step.keys_down);
            }
        }
    }
}

// The voice choice written as the plain four-candidate scan over the stamps.
std::optional<std::size_t> plain_choice(const Pool& pool, std::uint8_t key, bool allow_same_key) {
    // Four candidates are gathered in one pass. The free, releasing and oldest ones want the
    // lowest stamp, but same_key wants the highest, the latest strike of that key.
    std::optional<std::size_t> same_key, free, releasing, oldest;
    // The comparison is strict, so equal stamps go to the lowest index. That matters for a new
    // pool and after a ledger reset, when many stamps are 0.
    const auto older = [&](std::size_t i, const std::optional<std::size_t>& best) {
        return !best || pool.ledger().slot(i).stamp < pool.ledger().slot(*best).stamp;
    };
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const VoiceSlot s = pool.ledger().slot(i);
        const TestVoice& v = pool.voice(i);
        if (!v.sounding()) {
            if (older(i, free)) free = i;
            // A free voice must not reach the checks below, or an unused slot could count as the
            // oldest sounding one.
            continue;
        }
        // Releasing voices count here too, so striking a key again during its release reuses the
        // voice. Notes with an id are left out, since their owner addresses them by that id and
        // not by key.
        if (allow_same_key && !pool.ledger().separate_restrikes() && !s.has_note_id && s.key == key &&
            (!same_key || s.stamp > pool.ledger().slot(*same_key).stamp))
            same_key = i;
        if (v.releasing() && older(i, releasing)) releasing = i;
        // Includes releasing voices, which does no harm: when there is one, releasing is preferred
        // on the line below.
        if (older(i, oldest)) oldest = i;
    }
    // Stays empty only for a pool with no voices, because each voice is either free or a candidate
    // for oldest.
    return same_key ? same_key : free ? free : releasing ? releasing : oldest;
}

TEST(VoicePoolTest, ChoiceMatchesThePlainScanOverRandomEvents) {
    // 63 and 64 test the top end of the one-bit-per-voice mask, and 1 makes every start compete
    // for the same voice.
    for (const std::size_t size : {1, 2, 4, 5, 63, 64}) {
        for (const bool separate : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << " voices, separate restrikes " << separate);
            Pool pool(size, separate);
            // A fixed seed makes a failure repeatable. It must not be 0, because the shifts and
            // xors would then give 0 for ever.
            std::uint32_t x = 88172645u;
            for (int n = 0; n < 20000; ++n) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // Twelve keys for 20000 events make repeated strikes of a sounding key common,
                // which the same-key rule needs.
                const auto key = static_cast<std::uint8_t>(60 + x % 12);
                const std::uint32_t kind = (x >> 24) % 16;
                if (kind < 6) {
                    // The two choices are compared before the start, because note_on stamps the
                    // voice and so changes the answer.
                    ASSERT_EQ(pool.choose_voice(key, true), plain_choice(pool, key, true));
                    pool.note_on(key, 0.0f, 1.0f);
                } else if (kind < 8) {
                    // Identified starts never reuse a voice by key, hence false for the same-key
                    // argument.
                    ASSERT_EQ(pool.choose_voice(key, false), plain_choice(pool, key, false));
                    pool.note_on_identified(x % 16, key, 0.0f, 1.0f, {});
                } else if (kind < 11) {
                    pool.note_off(key);
                } else if (kind < 12) {
                    pool.release_identified(x % 16, false, 0);
                } else if (kind < 15) {
                    pool.voice(x % size).stage = TestVoice::Stage::Idle;
                } else if (x % 64 == 0) {
                    pool.reset_ledger();  // stamps back to 0 while voices may still sound
                }
            }
        }
    }
}

TEST(VoicePoolTest, IdentifiedNotesCarryClampedExpression) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Pool pool(4, false);
    // Key 200 is held at 127 in both the voice and the ledger. The first expression value is
    // limited to ±120 and the others to 0 to 1, with NaN becoming 0.
    ASSERT_EQ(pool.note_on_identified(11, 200, 0.0f, 1.0f, {130.0f, -2.0f, nan, 0.5f}), 0u);
    EXPECT_EQ(pool.voice(0).key, 127);
    EXPECT_EQ(pool.ledger().slot(0).key, 127);
    EXPECT_EQ(pool.voice(0).note, (ExpressionControls{120.0f, 0.0f, 0.0f, 0.5f}));

    // Infinity becomes 0 as NaN does, and not the upper bound 1, while the finite 2.0 is clamped
    // to 1.
    EXPECT_TRUE(pool.update_expression(11, {-130.0f, 2.0f, inf, 0.25f}));
    EXPECT_EQ(pool.voice(0).ramp, (ExpressionControls{-120.0f, 1.0f, 0.0f, 0.25f}));
    EXPECT_FALSE(pool.update_expression(12, {}));
    EXPECT_FALSE(pool.voice(0).has_expression);
    // An update sets the flag even though its values all come out as zero. A start decides by the
    // values instead, so the all-zero start below leaves the flag false.
    EXPECT_TRUE(pool.update_expression_alt(11, {nan, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(pool.voice(0).alt_end, (NoteExpression{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(pool.voice(0).has_expression);

    // The second set of a start jumps to its values; the flag says whether any is non-zero.
    EXPECT_TRUE(pool.start_identified_with_expression(13, 61, 0.0f, 1.0f, {}, {0.0f, 0.0f, 0.0f, 0.0f}, 0));
    EXPECT_FALSE(pool.voice(1).has_expression);
    EXPECT_TRUE(pool.start_identified_with_expression(14, 62, 0.0f, 1.0f, {}, {200.0f, 0.0f, 3.0f, -1.0f}, 0));
    EXPECT_EQ(pool.voice(2).alt, (NoteExpression{120.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(pool.voice(2).has_expression);
}

TEST(VoicePoolTest, FindIdentifiedAddressesSoundingVoicesOnly) {
    Pool pool(4, false);
    pool.note_on(60, 0.0f, 1.0f);
    pool.note_on_identified(21, 61, 0.0f, 1.0f, {});
    pool.note_on(62, 0.0f, 1.0f);
    pool.note_off(62);

    // The newest is the latest start, even if it is already releasing: voice 2 is found although
    // key 62 has been let go.
    const auto newest = pool.find_identified({PoolVoiceSelector::Kind::NewestSounding, 0});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->index, 2);
    EXPECT_EQ(newest->key, 62);
    EXPECT_TRUE(newest->releasing);
    EXPECT_FALSE(newest->note_id.has_value());
    EXPECT_EQ(newest->voice, &pool.voice(2));

    const auto by_id = pool.find_identified({PoolVoiceSelector::Kind::NoteId, 21});
    ASSERT_TRUE(by_id.has_value());
    EXPECT_EQ(by_id->index, 1);
    EXPECT_EQ(by_id->note_id, 21u);
    EXPECT_FALSE(by_id->releasing);

    EXPECT_TRUE(pool.find_identified({PoolVoiceSelector::Kind::Index, 0}).has_value());
    // Voice 3 exists but is idle, and 1000 is past the end; both give an empty result, whereas
    // pool.voice with a bad index stops the program.
    EXPECT_FALSE(pool.find_identified({PoolVoiceSelector::Kind::Index, 3}).has_value());
    EXPECT_FALSE(pool.find_identified({PoolVoiceSelector::Kind::Index, 1000}).has_value());
    EXPECT_FALSE(pool.find_identified({PoolVoiceSelector::Kind::NoteId, 22}).has_value());
    // A pool without voices is allowed, and a start on it simply finds nothing.
    Pool empty(0, false);
    EXPECT_FALSE(empty.find_identified({PoolVoiceSelector::Kind::NewestSounding, 0}).has_value());
    EXPECT_FALSE(empty.note_on(60, 0.0f, 1.0f).has_value());
}

TEST(VoicePoolTest, SettingsReachEveryVoiceAndResetForgetsTheLedger) {
    Pool pool(3, false);
    pool.note_on(60, 0.0f, 1.0f);
    pool.set(true);
    pool.apply_envelope_settings(5);
    // Idle voices must get the settings as well, since a later start brings none of its own.
    for (std::size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(pool.voice(i).settings, 5);
    pool.apply_controls(2);
    EXPECT_EQ(pool.voice(2).settings, -2);

    // Two separate halves: the first clears stamps, keys and the pedal, the second returns the
    // voices to Idle. Resetting the ledger alone leaves voices sounding.
    pool.reset_ledger();
    pool.reset_voices();
    EXPECT_FALSE(pool.sustain());
    EXPECT_EQ(pool.ledger().stamp_counter(), 0u);
    EXPECT_EQ(pool.ledger().slot(0).stamp, 0u);
    EXPECT_EQ(pool.ledger().slot(0).key, 0);
    EXPECT_EQ(stages_of(pool), "...");
}

TEST(VoicePoolTest, NoteEventsNeverAllocate) {
    Pool pool(64, false);
    std::uint32_t x = 2463534242u;
    // Created after the pool, so that the memory taken by building it is not counted.
    const testing::AllocationCounter counter;
    for (int n = 0; n < 100000; ++n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto key = static_cast<std::uint8_t>(x % 88 + 21);
        // The top four bits choose the event: values 6 to 8 are note-offs and 9 to 15 note-ons.
        // Starts outnumber releases, so the pool stays full and stealing is exercised.
        switch (x >> 28) {
            case 0: pool.set((x & 0x100) != 0); break;
            case 1: pool.voice(x % 64).stage = TestVoice::Stage::Idle; break;
            case 2: pool.note_on_identified(x % 32, key, 0.0f, 1.0f, {}); break;
            case 3: pool.release_identified(x % 32, (x & 0x200) != 0, static_cast<std::uint8_t>(x & 3)); break;
            case 4: pool.release_hold_group(static_cast<std::uint8_t>(x & 3)); break;
            case 5: pool.release_key(key); break;
            case 6:
            case 7:
            case 8: pool.note_off(key); break;
            default: pool.note_on(key, 0.0f, 0.8f); break;
        }
    }
    // Runs before the counts are read, so releasing everything is held to the same rule.
    pool.release_all();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

TEST(VoicePoolDeathTest, IndexPastTheEndAndOversizedPoolsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Pool pool(4, false);
    // Index 4 is one past the last voice, and 65 below is one more than a pool may hold. The
    // anchors in both patterns make the message match as a whole, line end included.
    EXPECT_DEATH((void)pool.voice(4), "^voice index out of range\n$");
    EXPECT_DEATH(Pool(65, false), "^voice pool holds at most 64 voices\n$");
}

TEST(VoiceStartsTest, SamplerAndSubtractiveStartValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3000 cents add 30 semitones, so the reported pitch is 127 + 30 = 157, but the increment is
    // worked out from a pitch held at 150: 2^(90/12), about 181. Velocity 1.5 is clamped to 1.
    const SamplerStart top = sampler_start(127, 3000.0f, 1.5f, 1.0, 60, 0.0f);
    EXPECT_EQ(top.pitch, 157.0f);
    EXPECT_EQ(top.amplitude, 1.0f);
    EXPECT_DOUBLE_EQ(top.increment, std::exp2((150.0 - 60.0) / 12.0));

    // NaN cents count as 0, and the amplitude is the velocity squared, 0.5 × 0.5. The tune held at
    // 9600 cents is eight octaves, a factor of 256.
    const SamplerStart tuned = sampler_start(60, nan, 0.5f, 0.5, 60, 20000.0f);
    EXPECT_EQ(tuned.pitch, 60.0f);
    EXPECT_EQ(tuned.amplitude, 0.25f);
    EXPECT_DOUBLE_EQ(tuned.increment, 0.5 * 256.0);  // the tune held at 9600 cents
    // A NaN velocity gives silence and a NaN tune counts as no tuning, so one bad value cannot
    // spread into the sound.
    EXPECT_EQ(sampler_start(60, 0.0f, nan, 1.0, 60, nan).amplitude, 0.0f);
    EXPECT_EQ(sampler_start(60, 0.0f, -1.0f, 1.0, 60, nan).increment, 1.0);

    // 50 cents are half a semitone. The velocity is kept as given beside its square, the gain, and
    // both come from the clamped value.
    const SubtractiveStart sub = subtractive_start(69, 50.0f, 0.5f);
    EXPECT_EQ(sub.pitch, 69.5f);
    EXPECT_EQ(sub.velocity, 0.5f);
    EXPECT_EQ(sub.velocity_gain, 0.25f);
    const SubtractiveStart loud = subtractive_start(69, nan, 3.0f);
    EXPECT_EQ(loud.pitch, 69.0f);
    EXPECT_EQ(loud.velocity, 1.0f);
    EXPECT_EQ(subtractive_start(69, 0.0f, nan).velocity_gain, 0.0f);
}

}  // namespace
}  // namespace velmora::synth
