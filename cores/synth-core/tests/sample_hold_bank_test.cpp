/*
 * Checks a bank of sample-and-hold lanes and the binary64 state that can stand in for it, frame by
 * frame. Each script row gives a frame's inputs and the outputs expected after it, and run_bank
 * plays the same rows through both number formats, so one table guards both. State lives in the
 * bank between rows, so a row's result depends on the rows before it. Later tests drive the state
 * directly: a reset, a checkpoint copied into a second state, and broken preconditions that must
 * stop the process.
 */
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "event_script.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/wide_value_state.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;
using testing::ScriptRow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Reset on note, then per lane: mode, threshold, hysteresis, gain, offset, reset value.
std::vector<float> bank_controls(std::vector<std::array<float, 6>> lanes) {
    // The leading 1 is the bank's single shared control, so lane n's record starts at index 1 +
    // 6n.
    std::vector<float> c{1};
    for (const auto& lane : lanes) c.insert(c.end(), lane.begin(), lane.end());
    return c;
}

// One lane: shared clock, shared reset, enable, value, own clock, own reset.
std::vector<double> lane_in(double clock, double value, double reset = 0, double enable = 1) {
    // The frame's order differs from the parameters' order: the value comes fourth, after reset
    // and enable. The lane's own clock and reset stay 0, so these scripts act through the shared
    // ones.
    return {clock, reset, enable, value, 0, 0};
}

// Runs a script through the binary32 bank and through the binary64 wide value state.
void run_bank(const char* name, std::uint8_t lanes, const std::vector<float>& controls, std::vector<bool> connected,
              const std::vector<ScriptRow>& rows) {
    // Two shared outputs come first, then four for each lane: 6 for one lane, 10 for two.
    const std::size_t outputs = 2 + 4 * lanes;
    const std::vector<double> controls64(controls.begin(), controls.end());
    std::array<bool, 12> flags{};
    // Flags left out of the list stay false. The list must not exceed the 12 slots, because the
    // index is not checked.
    for (std::size_t i = 0; i < connected.size(); ++i) flags[i] = connected[i];
    HoldBank32 narrow = HoldBank32::make(lanes, flags);
    // The bank is captured by reference, so detector levels and held values carry over from one
    // row to the next.
    testing::run_script(name, RenderForm::Binary32, outputs, rows, [&](std::span<const float> i, std::span<float> o) {
        SampleHoldAdapter::render(narrow, i, controls, o);
    });
    // The state is built from widened controls, while its render below takes the binary32 ones.
    // Widening is exact, so both calls see the same numbers.
    WideValueState wide = WideValueState::build(NodeKind::sample_hold_bank(lanes), controls64, flags);
    testing::run_script(std::string(name) + " (binary64)", RenderForm::Binary64, outputs, rows, {},
                        [&](std::span<const double> i, std::span<double> o) {
                            WideValueAdapter::render(wide, i, std::span<const float>(controls), o);
                        });
}

// In the first script the detector goes high at 0.5 + 0.1 and low again only under 0.5 - 0.1. So
// 0.55 does nothing, 0.75 captures 7 and maps it to 7 * 2 + 1 = 15, and 0.45 leaves the detector
// high, which is why the next 0.75 is no edge. After 0.375 it can fire again and captures 9,
// mapped to 19.
TEST(SampleHoldBank, EdgeCases) {
    // Outputs: 0 any captured, 1 any tracking, 2 held, 3 mapped, 4 captured, 5 tracking.
    run_bank("rising with hysteresis 0.2", 1, bank_controls({{0, 0.5f, 0.2f, 2, 1, -3}}), {false, true},
             {{0, lane_in(0, 5), {{2, -3}, {3, -5}, {4, 0}, {0, 0}}},  // first frame: the reset value
              {1, lane_in(0.55, 7), {{4, 0}, {2, -3}}},
              {2, lane_in(0, 7), {}},
              {3, lane_in(0.75, 7), {{4, 1}, {0, 1}, {2, 7}, {3, 15}}},
              {4, lane_in(0.45, 8), {{4, 0}, {2, 7}}},
              {5, lane_in(0.75, 8), {{4, 0}, {2, 7}}},  // never fell below 0.4
              {6, lane_in(0.375, 8), {}},
              {7, lane_in(0.75, 9), {{4, 1}, {2, 9}, {3, 19}}}});
    // The second lane's outputs start at index 6. The rising clock of frame 1 captures only in the
    // second lane, which takes 4; the fall of frame 2 captures in both, giving 5 and 6.
    run_bank("falling and both", 2, bank_controls({{1, 0.5f, 0, 1, 0, 0}, {2, 0.5f, 0, 1, 0, 0}}), {},
             {{0, {0, 0, 1, 1, 0, 0, 2, 0, 0}, {}},
              {1, {1, 0, 1, 3, 0, 0, 4, 0, 0}, {{4, 0}, {8, 1}, {7, 4}}},
              {2, {0, 0, 1, 5, 0, 0, 6, 0, 0}, {{4, 1}, {2, 5}, {8, 1}, {7, 6}}}});
    // While the clock is high the held value follows the input, 2 and then 3. When the clock
    // falls, the 4 of that frame is not taken and 3 stays. Captured is set on the frame where
    // tracking begins.
    run_bank("track high follows and freezes", 1, bank_controls({{3, 0.5f, 0, 1, 0, 0}}), {},
             {{0, lane_in(0, 1), {{2, 0}, {5, 0}, {1, 0}}},
              {1, lane_in(1, 2), {{2, 2}, {5, 1}, {1, 1}, {4, 1}}},
              {2, lane_in(1, 3), {{2, 3}, {5, 1}}},
              {3, lane_in(0, 4), {{2, 3}, {5, 0}, {4, 0}}},
              {4, lane_in(nan, 5), {{2, 3}, {5, 0}}}});
    // Mode 4 tracks while the clock is low. A NaN clock must count as neither low nor high, or
    // frame 1 would have let the 2 through.
    run_bank("track low; an invalid clock never tracks", 1, bank_controls({{4, 0.5f, 0, 1, 0, 0}}), {},
             {{0, lane_in(0, 1), {{2, 1}, {5, 1}}}, {1, lane_in(nan, 2), {{2, 1}, {5, 0}}}, {2, lane_in(1, 3), {{2, 1}}}});
    // In frame 1 clock and reset rise together: the lane goes to its reset value -2 and reports no
    // capture. The next clean clock edge captures 6.
    run_bank("reset beats capture", 1, bank_controls({{0, 0.5f, 0, 1, 0, -2}}), {false, true},
             {{0, lane_in(0, 1), {}},
              {1, lane_in(1, 4, 1), {{2, -2}, {4, 0}}},
              {2, lane_in(0, 4, 0), {}},
              {3, lane_in(1, 6, 0), {{2, 6}, {4, 1}}}});
    // These are the first two frames of the script above without the reset's flag, so the reset
    // level of 1 has no effect and 4 is captured.
    run_bank("an unconnected reset is ignored", 1, bank_controls({{0, 0.5f, 0, 1, 0, -2}}), {},
             {{0, lane_in(0, 1), {}}, {1, lane_in(1, 4, 1), {{2, 4}, {4, 1}}}});
    // The edge that meets a NaN value is used up without a capture, so the clock has to fall and
    // rise again before 3 is taken.
    run_bank("a non-finite value keeps the held value", 1, bank_controls({{0, 0.5f, 0, 1, 0, 0}}), {},
             {{0, lane_in(0, 1), {}}, {1, lane_in(1, nan), {{2, 0}, {4, 0}}}, {2, lane_in(0, 3), {}}, {3, lane_in(1, 3), {{2, 3}}}});
    // The clock rises while enable is low. In frame 2 it is still high, so raising enable must not
    // produce a late capture.
    run_bank("enable low: no capture, the detector still follows", 1, bank_controls({{0, 0.5f, 0, 1, 0, 0}}), {},
             {{0, lane_in(0, 1), {}}, {1, lane_in(1, 2, 0, 0), {{2, 0}, {4, 0}}}, {2, lane_in(1, 3), {{2, 0}, {4, 0}}}});
    // Only the first lane has a record. The second acts as a rising-edge lane with gain 1 and
    // offset 0: its own clock, flag 7 and input 7, captures 2 and maps it to 2 while the shared
    // clock stays low.
    run_bank("a lane without a record takes the defaults", 2, bank_controls({{1, 0.5f, 0, 3, 0, 0}}), {false, false, false, false, false, false, false, true},
             {{0, {0, 0, 1, 1, 0, 0, 2, 0, 0}, {{6, 0}}},
              {1, {0, 0, 1, 1, 0, 0, 2, 1, 0}, {{6, 2}, {7, 2}, {8, 1}, {4, 0}}}});
}

// The binary32 bound 0.5 + 0.1 rounds to the binary32 0.6, so 0.6 itself crosses it. In the
// binary64 form the hysteresis is the binary32 0.2 widened and the bound is 0.6 + 1.5e-9, which
// a binary64 0.6 stays below (the script above uses 0.75 in both forms).
TEST(SampleHoldBank, BinaryThirtyTwoCapturesAtSixTenths) {
    const std::vector<float> c = bank_controls({{0, 0.5f, 0.2f, 1, 0, 0}});
    HoldBank32 bank = HoldBank32::make(1, {});
    testing::run_script("0.55 does not capture, 0.6 does", RenderForm::Binary32, 6,
                        {{0, lane_in(0, 1), {}},
                         {1, lane_in(0.55, 2), {{4, 0}}},
                         {2, lane_in(0, 2), {}},
                         {3, lane_in(0.6, 3), {{4, 1}, {2, 3}}},
                         {4, lane_in(0.41, 4), {{4, 0}}},
                         {5, lane_in(0.6, 4), {{4, 0}, {2, 3}}},
                         {6, lane_in(0.39, 4), {}},
                         {7, lane_in(0.6, 5), {{4, 1}, {2, 5}}}},
                        [&](std::span<const float> i, std::span<float> o) { SampleHoldAdapter::render(bank, i, c, o); });
    // The same controls and the same 0.6 clock in binary64: the detector starts low at 0 and must
    // stay low, so the captured output of the second frame is 0.
    WideValueState wide = WideValueState::build(NodeKind::sample_hold_bank(1), c, {});
    std::array<double, 6> out{};
    for (double clock : {0.0, 0.6}) WideValueAdapter::render(wide, std::array<double, 6>{clock, 0, 1, 3, 0, 0}, std::span<const float>(c), out);
    EXPECT_EQ(out[4], 0.0);
}

TEST(SampleHoldBank, ResetClearsDetectorsAndReturnsToResetValues) {
    const std::vector<float> c = bank_controls({{0, 0.5f, 0, 1, 0, -1}});
    HoldBank32 bank = HoldBank32::make(1, {});
    std::array<float, 6> out{};
    // Renders one frame on the shared clock with reset low and enable high. The bank and the
    // output array are shared by the calls, so their order matters.
    const auto frame = [&](float clock, float value) {
        SampleHoldAdapter::render(bank, std::array<float, 6>{clock, 0, 1, value, 0, 0}, c, out);
    };
    frame(1, 4);  // the first frame may capture
    EXPECT_EQ(out[2], 4.0f);
    bank.reset();
    EXPECT_FALSE(bank.lanes[0].clock_level);
    frame(1, 5);  // the detector is low again, so the held clock is an edge
    EXPECT_EQ(out[2], 5.0f);
    // With the clock low nothing is captured after this reset, so the frame shows the reset value
    // -1 instead of the 5 held before.
    bank.reset();
    frame(0, 6);
    EXPECT_EQ(out[2], -1.0f);
    // A lane count of 0 is raised to 1, while one above 32 stops the process, as the death test
    // below checks.
    EXPECT_EQ(HoldBank32::make(0, {}).lane_count, 1);
}

TEST(WideValueState, SampleHoldUnitDelayAndCheckpoints) {
    // This node takes the value first and the clock second, and needs no controls. Its threshold
    // of 0.5 counts as high, so the last row captures.
    const std::vector<double> none;
    WideValueState hold = WideValueState::build(NodeKind::sample_hold(), none, {});
    testing::run_script("wide sample and hold", RenderForm::Binary64, 1,
                        {{0, {3, 0}, {{0, 0}}},
                         {1, {4, 1}, {{0, 4}}},
                         {2, {5, 1}, {{0, 4}}},  // held at 1: captured once
                         {3, {6, 0.25}, {{0, 4}}},
                         {4, {0.1, 0.5}, {{0, 0.1}}}},
                        {}, [&](std::span<const double> i, std::span<double> o) {
                            WideValueAdapter::render(hold, i, std::span<const double>(none), o);
                        });

    WideValueState delay = WideValueState::build(NodeKind::unit_delay(), none, {});
    testing::run_script("a unit delay render writes nothing", RenderForm::Binary64, 2, {{0, {0.5, 0.5}, {{0, 0}, {1, 0}}}},
                        {}, [&](std::span<const double> i, std::span<double> o) {
                            WideValueAdapter::render(delay, i, std::span<const double>(none), o);
                        });
    // The delay's value goes in and out through this pair of calls and not through render. Storing
    // replaces NaN with 0 and limits the size, so -3e6 becomes -1000000.
    delay.store_unit_delay(0.5);
    EXPECT_EQ(delay.unit_delay_output(), 0.5);
    delay.store_unit_delay(nan);
    EXPECT_EQ(delay.unit_delay_output(), 0.0);
    delay.store_unit_delay(-3e6);
    EXPECT_EQ(delay.unit_delay_output(), -1000000.0);

    WideValueState twin = WideValueState::build(NodeKind::sample_hold(), none, {});
    WideValueState::copy_checkpoint(hold, twin);
    // 0.1 has no exact binary32 form, so this equality also fails if the value was narrowed to
    // binary32 on the way.
    EXPECT_EQ(std::get<WideSampleHold>(twin.value).held, 0.1);
    hold.reset(none);
    EXPECT_EQ(std::get<WideSampleHold>(hold.value).held, 0.0);

    const std::vector<double> c{1, 0, 0.5, 0, 1, 0, -7};
    WideValueState bank = WideValueState::build(NodeKind::sample_hold_bank(1), c, {});
    WideValueState bank_twin = WideValueState::build(NodeKind::sample_hold_bank(1), c, {});
    std::array<double, 6> out{};
    // The clock is already high in the first frame, which counts as an edge, so the bank holds 0.1
    // before the copy.
    WideValueAdapter::render(bank, std::array<double, 6>{1, 0, 1, 0.1, 0, 0}, std::span<const double>(c), out);
    WideValueState::copy_checkpoint(bank, bank_twin);
    EXPECT_EQ(std::get<std::unique_ptr<HoldBank64>>(bank_twin.value)->lanes[0].held, 0.1);
    // The wide bank sits behind a unique_ptr. The copy must carry over the lanes' contents and
    // leave each state with a bank of its own, or a later render of one would change the other.
    EXPECT_NE(std::get<std::unique_ptr<HoldBank64>>(bank_twin.value), std::get<std::unique_ptr<HoldBank64>>(bank.value));
}

TEST(WideValueStateDeathTest, BrokenInvariantsStop) {
    const std::vector<double> none;
    const WideValueState hold = WideValueState::build(NodeKind::sample_hold(), none, {});
    WideValueState delay = WideValueState::build(NodeKind::unit_delay(), none, {});
    // A checkpoint copies only between states of the same kind, and the last check below asks the
    // same of the lane count. Each statement runs in a child process, so the objects here are
    // unchanged afterwards.
    EXPECT_DEATH(WideValueState::copy_checkpoint(hold, delay), "checkpoint wide value family");
    EXPECT_DEATH(WideValueState::build(NodeKind::mixer(), none, {}), "compiled wide value family");
    EXPECT_DEATH(HoldBank32::make(33, {}), "slice of length 32");
    HoldBank32 two = HoldBank32::make(2, {});
    EXPECT_DEATH(HoldBank32::copy_checkpoint(two, HoldBank32::make(1, {})), "checkpoint sample and hold bank shape");
}

}  // namespace
}  // namespace velmora::synth::modular
