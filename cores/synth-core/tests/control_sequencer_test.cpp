/*
 * Drives a four-step control sequencer frame by frame at 48000 Hz and checks its outputs at chosen
 * frames. A Sequence is flattened into the control array, run_sequence builds a fresh sequencer
 * from it for each render form, and script rows then set inputs and state expected outputs. The
 * scripts cover the internal clock, traversal, jumps, selection and an external clock. The last
 * tests call the adapter directly to look at the sequencer's state, its checkpoint and its shape
 * checks.
 */
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "event_script.hpp"
#include "velmora/synth/modular/nodes/control_sequencer.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;
using testing::ScriptRow;

// The multiplier scales the step's length and the gate is the part of it spent high. Mode 0 plays
// the step, 1 skips it and 2 stops on it.
struct Step {
    float multiplier = 1, gate = 0.5f, mode = 0;
};

// At 4 Hz a step with multiplier 1 lasts 48000 / 4 = 12000 frames. Direction 0 runs forward and 2
// is ping-pong.
struct Sequence {
    float rate = 4, active = 4, reset_step = 0, direction = 0, loop = 1;
    std::array<Step, 4> steps{};
};

// Row 1 of step i is 10 i, row 2 is -i and row 3 is 0.5; gains 1, offsets 0 but row 3's 1.
std::vector<float> sequencer_controls(const Sequence& s) {
    // These 14 shared controls come before the steps, and each step then adds six, so field f of
    // step i sits at 14 + 6 * i + f.
    std::vector<float> c{s.rate, s.active, s.reset_step, s.direction, 0.5f, 0, 1, s.loop, 1, 1, 1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        const Step& step = s.steps[static_cast<std::size_t>(i)];
        c.insert(c.end(), {10.0f * static_cast<float>(i), -static_cast<float>(i), 0.5f, step.multiplier, step.gate, step.mode});
    }
    return c;
}

// Inputs: clock, reset, run, select, rate offset, go, stop, jumps 0-3.
std::vector<double> in(double run = 1, double clock = 0, double go = 0, double rate_offset = 0, double select = 0,
                       double reset = 0, double stop = 0, std::array<double, 4> jumps = {}) {
    return {clock, reset, run, select, rate_offset, go, stop, jumps[0], jumps[1], jumps[2], jumps[3]};
}

// The first three slots are the row outputs. One-hot flags for the four steps fill slots 10 to 13,
// which makes 14 outputs in all.
constexpr std::size_t rows_out = 0, index_out = 3, gate_out = 4, entered_out = 5, wrapped_out = 6, idle_out = 7,
                      progress_out = 8, ended_out = 9, hot_out = 10;

ControlSequencer make(const Sequence& s, std::vector<bool> connected) {
    std::array<bool, 11> flags{};
    // Flags follow the input order of in(). A shorter list leaves the remaining inputs
    // unconnected; one longer than 11 would write past the array.
    for (std::size_t i = 0; i < connected.size(); ++i) flags[i] = connected[i];
    return ControlSequencer::make(48000.0f, 4, sequencer_controls(s), flags);
}

// Plays one script in both render forms. A row with {} for its inputs relies on the earlier inputs
// staying in force, so run remains high until a row changes it.
void run_sequence(const char* name, const Sequence& setup, std::vector<bool> connected, const std::vector<ScriptRow>& rows) {
    const std::vector<float> c = sequencer_controls(setup);
    for (RenderForm form : {RenderForm::Binary32, RenderForm::NarrowedBinary64}) {
        // Built inside the loop so that the second form does not start from the state the first
        // one left behind.
        ControlSequencer seq = make(setup, connected);
        testing::run_script(name, form, 14, rows, [&](std::span<const float> i, std::span<float> o) {
            StepSequenceAdapter::render(seq, i, c, o);
        });
    }
}

// Step 0 fills frames 0 to 11999 with its gate high for 6000. Step 1 is half as long, from 12000
// to 17999 with its gate high for 3000, and the wrap follows at 18000 + 2 * 12000 = 42000.
TEST(ControlSequencer, InternalClockLengthsAndGates) {
    Sequence half;
    half.steps[1].multiplier = 0.5f;
    run_sequence("4 Hz, multiplier 0.5 on step 1", half, {},
                 {{0, in(), {{index_out, 0}, {entered_out, 1}, {gate_out, 1}, {rows_out, 0}, {2, 1.5}, {hot_out, 1}}},
                  {1, {}, {{entered_out, 0}}},
                  {3000, {}, {{progress_out, 0.25}}},
                  {5999, {}, {{gate_out, 1}}},
                  {6000, {}, {{gate_out, 0}}},
                  {11999, {}, {{index_out, 0}, {entered_out, 0}}},
                  {12000, {}, {{index_out, 1}, {entered_out, 1}, {gate_out, 1}, {rows_out, 10}, {1, -1}, {hot_out + 1, 1}, {hot_out, 0}}},
                  {14999, {}, {{gate_out, 1}}},
                  {15000, {}, {{gate_out, 0}}},
                  {17999, {}, {{index_out, 1}}},
                  {18000, {}, {{index_out, 2}}},
                  {42000, {}, {{index_out, 0}, {wrapped_out, 1}}}});
    // An offset of -4 brings the 4 Hz rate to 0. Progress stays at 100 / 12000, so after the
    // release at 30001 the step still needs 11900 frames and ends at 41901.
    run_sequence("rate offset -4 freezes", Sequence{}, {},
                 {{0, in(), {{gate_out, 1}}},
                  {100, in(1, 0, 0, -4), {{gate_out, 0}, {index_out, 0}}},
                  {30000, {}, {{index_out, 0}, {gate_out, 0}, {progress_out, static_cast<float>(400.0 / 48000)}}},
                  {30001, in(), {{gate_out, 1}}},
                  {41900, {}, {{index_out, 0}}},
                  {41901, {}, {{index_out, 1}}}});
    // Run is low for the 12000 frames from 100 to 12099, which moves the first step change from
    // 12000 to 24000.
    run_sequence("run low holds, one-hot off", Sequence{}, {},
                 {{0, in(), {}}, {100, in(0), {{gate_out, 0}, {hot_out, 0}, {index_out, 0}}}, {12099, {}, {{index_out, 0}}},
                  {12100, in(), {{gate_out, 1}}}, {23999, {}, {{index_out, 0}}},
                  {24000, {}, {{index_out, 1}}}});
}

TEST(ControlSequencer, TraversalEndsStopsAndSkips) {
    Sequence once;
    once.loop = 0;
    // Four steps of 12000 frames end at 48000. The ended output lasts one frame, while idle stays
    // high and the index rests on the last step.
    run_sequence("once forward ends with one pulse", once, {},
                 {{0, in(), {}},
                  {47999, {}, {{index_out, 3}, {idle_out, 0}, {ended_out, 0}}},
                  {48000, {}, {{index_out, 3}, {idle_out, 1}, {ended_out, 1}, {gate_out, 0}}},
                  {48001, {}, {{ended_out, 0}, {idle_out, 1}}},
                  {100000, {}, {{index_out, 3}, {ended_out, 0}}}});
    Sequence pingpong = once;
    pingpong.direction = 2;
    run_sequence("ping-pong once ends at the first turn", pingpong, {},
                 {{0, in(), {}}, {48000, {}, {{index_out, 3}, {ended_out, 1}}}});
    Sequence stop;
    stop.steps[1].mode = 2;
    // Go is connected at position 5. The stop step still shows its row value of 10, and go at
    // 20000 gives step 2 a full length, up to 32000.
    run_sequence("a stop step halts until go", stop, {false, false, false, false, false, true},
                 {{0, in(), {}},
                  {12000, {}, {{index_out, 1}, {gate_out, 0}, {idle_out, 1}, {rows_out, 10}}},
                  {19999, {}, {{index_out, 1}, {gate_out, 0}}},
                  {20000, in(1, 0, 1), {{index_out, 2}, {entered_out, 1}, {gate_out, 1}, {idle_out, 0}}},
                  {31999, {}, {{index_out, 2}}},
                  {32000, {}, {{index_out, 3}}}});
    Sequence skips;
    skips.steps[1].mode = 1;
    skips.steps[2].mode = 1;
    run_sequence("skip steps are passed over", skips, {},
                 {{0, in(), {}}, {12000, {}, {{index_out, 3}, {entered_out, 1}}}, {24000, {}, {{index_out, 0}, {wrapped_out, 1}}}});
    Sequence jump = skips;
    // Jump 2 is connected at position 9. Skipping applies to advancing, not to a jump: step 2 is
    // entered with its gate low and lasts its full 12000 frames from 100.
    run_sequence("a jump lands on a skip step", jump, {false, false, false, false, false, false, false, false, false, true},
                 {{0, in(), {}},
                  {100, in(1, 0, 0, 0, 0, 0, 0, {0, 0, 1, 0}), {{index_out, 2}, {entered_out, 1}, {gate_out, 0}, {rows_out, 20}}},
                  {12099, {}, {{index_out, 2}}},
                  {12100, {}, {{index_out, 3}, {gate_out, 1}}}});
    // With select connected at position 3, the index follows the input: 0.6 rounds to step 1 and 7
    // lands on the last step, 3. Steps 1 and 2 are entered although their mode is skip.
    run_sequence("select re-enters without skipping and never advances", jump, {false, false, false, true},
                 {{0, in(1, 0, 0, 0, 2), {{index_out, 2}, {entered_out, 1}}},
                  {1, {}, {{entered_out, 0}}},
                  {30000, {}, {{index_out, 2}}},
                  {30001, in(1, 0, 0, 0, 0.6), {{index_out, 1}, {entered_out, 1}}},
                  {30002, in(1, 0, 0, 0, 7), {{index_out, 3}}}});
}

TEST(ControlSequencer, ExternalClockResetAndStop) {
    Sequence pingpong;
    pingpong.direction = 2;
    std::vector<ScriptRow> rows{{0, in(1, 0), {{index_out, 0}, {gate_out, 0}, {entered_out, 0}}}};
    // The end steps are not repeated at a turn, and turning does not count as a wrap.
    const double visits[] = {0, 1, 2, 3, 2, 1, 0, 1};
    for (std::size_t k = 0; k < 8; ++k) {
        // The clock is high on odd frames and low on even ones, because another advance needs a
        // new rising edge. The gate falls with the clock.
        rows.push_back({2 * k + 1, in(1, 1), {{index_out, visits[k]}, {gate_out, 1}, {wrapped_out, 0}, {progress_out, 0}}});
        rows.push_back({2 * k + 2, in(1, 0), {{gate_out, 0}}});
    }
    run_sequence("external ping-pong; the first edge starts", pingpong, {true}, rows);
    // The high clock on frame 0 already counts as the starting edge, so the edge on frame 2 moves
    // to step 1. Go on frame 5 only clears the stop; the next edge moves the index. The edge
    // shared with reset on frame 8 is used up, since frame 10 gives step 1 and not 2.
    run_sequence("reset, stop and go", Sequence{}, {true, true, false, false, false, true, true},
                 {{0, in(1, 1), {{index_out, 0}}},
                  {1, in(1, 0), {}},
                  {2, in(1, 1), {{index_out, 1}}},
                  {3, in(1, 0, 0, 0, 0, 0, 1), {{idle_out, 1}}},
                  {4, in(1, 1), {{index_out, 1}, {gate_out, 0}}},  // stopped: the clock does not advance
                  {5, in(1, 0, 1), {{idle_out, 0}}},
                  {6, in(1, 1), {{index_out, 2}, {gate_out, 1}}},
                  {7, in(1, 0), {{index_out, 2}}},
                  {8, in(1, 1, 0, 0, 0, 1), {{index_out, 0}, {entered_out, 1}}},  // reset beats the clock
                  {9, in(1, 0), {}},
                  {10, in(1, 1), {{index_out, 1}}}});
}

TEST(ControlSequencer, AllSkipGivesUpAndGoRetries) {
    Sequence all;
    for (Step& s : all.steps) s.mode = 1;
    std::vector<float> c = sequencer_controls(all);
    std::array<bool, 11> connected{};
    connected[5] = true;
    ControlSequencer seq = ControlSequencer::make(48000.0f, 4, c, connected);
    std::array<float, 14> out{};
    // Captures the controls by reference, so later edits to c take effect on the next frame.
    // Clearing the outputs first keeps old values from passing a check.
    const auto frame = [&](float go) {
        out.fill(0);
        StepSequenceAdapter::render(seq, std::array<float, 11>{0, 0, 1, 0, 0, go, 0, 0, 0, 0, 0}, c, out);
    };
    frame(0);
    EXPECT_EQ(seq.run_state, ControlRunState::NoPlayableStep);
    EXPECT_EQ(seq.index, 0);  // 2n moves around the loop come back to the reset step
    EXPECT_EQ(out[idle_out], 1.0f);
    EXPECT_EQ(out[wrapped_out], 0.0f);
    c[14 + 6 * 2 + 5] = 0;  // step 2 becomes playable
    // The changed mode is tested together with go, which starts a new search and finds step 2.
    frame(1);
    EXPECT_EQ(seq.run_state, ControlRunState::Playing);
    EXPECT_EQ(seq.index, 2);
    EXPECT_EQ(out[idle_out], 0.0f);

    // Lowering the active steps below the index re-enters index mod n at once.
    c[1] = 2;
    // Two active steps turn index 2 into 2 % 2 = 0, and the move counts as an entry.
    frame(0);
    EXPECT_EQ(seq.index, 0);
    EXPECT_EQ(out[entered_out], 1.0f);

    ControlSequencer twin = ControlSequencer::make(48000.0f, 4, c, connected);
    // The destination comes first; both sequencers must have the same step count.
    ControlSequencer::copy_checkpoint(twin, seq);
    EXPECT_EQ(twin.index, seq.index);
    EXPECT_EQ(twin.step_length, seq.step_length);
    EXPECT_EQ(twin.steps[2].mode(), StepMode::Normal);

    // Reset clears the playback state but leaves the step records as the last frame set them.
    seq.reset(c);
    EXPECT_FALSE(seq.started);
    EXPECT_TRUE(seq.running);
    EXPECT_EQ(seq.run_state, ControlRunState::Playing);
    EXPECT_EQ(seq.steps[2].mode(), StepMode::Normal);  // records are kept
}

TEST(ControlSequencerDeathTest, ShortSpansStop) {
    ControlSequencer seq = make(Sequence{}, {});
    // Four steps need 14 outputs, so 13 is one short.
    std::array<float, 13> few_outputs{};
    const std::array<float, 11> inputs{};
    EXPECT_DEATH(StepSequenceAdapter::render(seq, inputs, sequencer_controls(Sequence{}), few_outputs), "control sequencer slots");
    // A three-step sequencer accepts the longer control array, but copying between three and four
    // steps must stop.
    ControlSequencer other = ControlSequencer::make(48000.0f, 3, sequencer_controls(Sequence{}), {});
    EXPECT_DEATH(ControlSequencer::copy_checkpoint(other, seq), "checkpoint control sequencer shape");
}

}  // namespace
}  // namespace velmora::synth::modular
