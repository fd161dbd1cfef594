/*
 * Checks a switch that passes one of several signals on and moves between them by clock edges, a
 * reset or a select value. The scripts run through the binary32 state and the binary64 wide state,
 * with four signals whose values show which stage is active. Each row depends on the stage and
 * detector levels left by the rows before it. The remaining tests call the state directly for the
 * limits on its settings, the packed result of a step and spans that are too short.
 */
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "event_script.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"
#include "velmora/synth/modular/nodes/wide_value_state.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;
using testing::ScriptRow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// Four stages: active stages, reset stage, direction, threshold, hysteresis, reset on note,
// output gain and offset, then the channel gains.
std::vector<float> switch_controls(float stages, float reset_stage, float direction, float hysteresis = 0.0f) {
    // Eight fixed values and then one gain per stage. The threshold is 0.5 in all the scripts, and
    // a note resets the switch.
    return {stages, reset_stage, direction, 0.5f, hysteresis, 1, 1, 0, 1, 1, 1, 1};
}

// Inputs: clock, reset, enable, select, then the four signals 10, 20, 30, 40.
std::vector<double> in(double clock, double reset = 0, double enable = 1, double select = 0) {
    // Stage n carries 10 * (n + 1), so output 0 alone identifies the stage that is passed on.
    return {clock, reset, enable, select, 10, 20, 30, 40};
}

// Runs a script through the binary32 node and through the binary64 wide value state.
void run_switch(const char* name, const std::vector<float>& controls, std::array<bool, 4> connected,
                const std::vector<ScriptRow>& rows) {
    const std::vector<double> controls64(controls.begin(), controls.end());
    // The initial stage, direction and detector settings are taken from the controls here, while
    // render gets the controls again for each frame.
    SwitchState narrow = SwitchState::make(controls, connected);
    testing::run_script(name, RenderForm::Binary32, 8, rows, [&](std::span<const float> i, std::span<float> o) {
        SwitchAdapter::render(narrow, i, controls, o);
    });
    WideValueState wide = WideValueState::build(NodeKind::sequential_switch(4), controls64, connected);
    // Outputs are the signal, the stage, whether it changed, whether it wrapped, and then one gate
    // per stage from index 4.
    testing::run_script(std::string(name) + " (binary64)", RenderForm::Binary64, 8, rows, {},
                        [&](std::span<const double> i, std::span<double> o) {
                            WideValueAdapter::render(wide, i, std::span<const double>(controls64), o);
                        });
}

// In the order clock, reset, enable, select. Enable is obeyed without its flag, as the enable
// script below shows, so frames must carry a 1 there.
constexpr std::array<bool, 4> clock_and_reset{true, true, false, false};

TEST(SequentialSwitch, PingPongVisitsEachEndOncePerTurn) {
    std::vector<ScriptRow> rows{{0, in(0), {{0, 10}, {1, 0}, {4, 1}}}};
    const double visits[] = {1, 2, 3, 2, 1, 0, 1};
    // Each visit takes two rows: a high clock that steps and a low one that lets the detector fire
    // again. For k = 2 frame 5 reaches stage 3, with output 40 and gate 7 on. Ends 3 and 0 appear
    // once per turn, and no turn counts as a wrap.
    for (std::size_t k = 0; k < 7; ++k) {
        const double stage = visits[k];
        rows.push_back({2 * k + 1, in(1), {{1, stage}, {2, 1}, {3, 0}, {0, 10 * (stage + 1)}, {4 + static_cast<std::size_t>(stage), 1}}});
        rows.push_back({2 * k + 2, in(0), {{1, stage}, {2, 0}}});
    }
    run_switch("ping-pong over four", switch_controls(4, 0, 2), clock_and_reset, rows);
}

TEST(SequentialSwitch, EdgeCases) {
    // The switch starts on its reset stage 2. In frame 3 clock and reset rise together from stage
    // 3: it goes to 2, and the clock adds no further step.
    run_switch("reset beats clock", switch_controls(4, 2, 0), clock_and_reset,
               {{0, in(0), {{1, 2}}},
                {1, in(1), {{1, 3}}},
                {2, in(0), {}},
                {3, in(1, 1), {{1, 2}, {2, 1}, {0, 30}}},
                {4, in(0, 0), {}},
                {5, in(1), {{1, 3}}}});
    // With no hysteresis the high bound is 0.5 itself and includes it, so 0.49 is low and the next
    // 0.5 is a new edge.
    run_switch("hysteresis 0: resting at the threshold is high", switch_controls(4, 0, 0), clock_and_reset,
               {{0, in(0), {}}, {1, in(0.5), {{1, 1}}}, {2, in(0.49), {{1, 1}}}, {3, in(0.5), {{1, 2}}}});
    // The bounds are 0.6 and 0.4: 0.55 is too low to step, and 0.45 is too high to let the
    // detector fall, so the 0.7 after it is no edge. Only after 0.3 does the clock step again.
    run_switch("hysteresis 0.2", switch_controls(4, 0, 0, 0.2f), clock_and_reset,
               {{0, in(0), {}}, {1, in(0.55), {{1, 0}}}, {2, in(0.7), {{1, 1}}}, {3, in(0.45), {}}, {4, in(0.7), {{1, 1}}},
                {5, in(0.3), {}}, {6, in(0.7), {{1, 2}}}});
    run_switch("enable low loses edges", switch_controls(4, 0, 0), clock_and_reset,
               {{0, in(0), {}},
                {1, in(1, 0, 0), {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                {2, in(1, 0, 1), {{0, 10}, {1, 0}, {4, 1}}},  // the detector followed: no edge
                {3, in(0), {}},
                {4, in(1), {{1, 1}, {0, 20}}}});
    // With a single stage each step wraps back to the same place, so wrapped is reported while
    // changed stays 0.
    run_switch("one stage forward wraps", switch_controls(1, 0, 0), clock_and_reset,
               {{0, in(0), {}}, {1, in(1), {{1, 0}, {3, 1}, {2, 0}}}, {2, in(0), {{3, 0}}}, {3, in(1), {{3, 1}}}});
    run_switch("one stage reverse wraps", switch_controls(1, 0, 1), clock_and_reset, {{0, in(0), {}}, {1, in(1), {{3, 1}}}});
    run_switch("one stage ping-pong never wraps", switch_controls(1, 0, 2), clock_and_reset,
               {{0, in(0), {}}, {1, in(1), {{1, 0}, {3, 0}}}});
    run_switch("reverse wraps at 0", switch_controls(4, 0, 1), clock_and_reset,
               {{0, in(0), {}}, {1, in(1), {{1, 3}, {3, 1}}}, {2, in(0), {}}, {3, in(1), {{1, 2}, {3, 0}}}});
    // A connected select sets the stage directly: 2.5 rounds up to 3, 1.4 rounds to 1, NaN gives
    // 0, and values past the ends are limited to 3 and 0.
    run_switch("select follows the rounded value", switch_controls(4, 0, 0), {true, true, false, true},
               {{0, in(0, 0, 1, 2.5), {{1, 3}, {0, 40}, {7, 1}}},
                {1, in(1, 0, 1, 1.4), {{1, 1}, {2, 1}}},  // the clock is not used
                {2, in(0, 0, 1, nan), {{1, 0}}},
                {3, in(1, 0, 1, 9), {{1, 3}}},
                {4, in(0, 0, 1, -3), {{1, 0}}}});
    // Clock edges arrive with the clock's flag false, and the stage must stay at 0.
    run_switch("an unconnected clock never steps", switch_controls(4, 0, 0), {false, false, false, false},
               {{0, in(0), {}}, {1, in(1), {{1, 0}}}, {2, in(0), {}}, {3, in(1), {{1, 0}, {2, 0}}}});
}

TEST(SequentialSwitch, SettingsAndFolding) {
    // Stage count 0 gives one stage; a reset stage past the end is the last stage.
    const std::vector<float> c = switch_controls(0, 9, 0);
    SwitchState s = SwitchState::make(c, clock_and_reset);
    EXPECT_EQ(s.stages, 1);
    EXPECT_EQ(s.reset_stage, 0);
    // Reset stage 9 becomes the last of four, and the new state starts there.
    s = SwitchState::make(switch_controls(4, 9, 0), clock_and_reset);
    EXPECT_EQ(s.index, 3);
    // At most 16 stages. The list ends after the offset, so leaving out the channel gains is
    // accepted.
    EXPECT_EQ(SwitchState::make(std::vector<float>{200, 1, 2, nan32, nan32, 1, 1, 0}, {}).stages, 16);
    // Decoding only brings the values into a byte's range, with NaN as 0: -3 gives 0 and 300 gives
    // 255. The limits on the stage count are applied later in make, which is why a count of 0 is
    // still possible here.
    const SwitchControls d = ControlValues::decode_discrete(std::vector<float>{-3, 300, nan32, 1e9f, -1});
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.start, 255);
    EXPECT_EQ(d.direction, 0);
    // NaN falls back to the defaults, a threshold of 0.5 and a hysteresis of 0.
    s = SwitchState::make(std::vector<float>{4, 0, 0, nan32, nan32, 1, 1, 0}, {});
    EXPECT_EQ(s.threshold, 0.5f);
    EXPECT_EQ(s.hysteresis, 0.0f);

    // Lowering the active stages below the index folds it at the next frame and reports it.
    s = SwitchState::make(switch_controls(4, 3, 0), clock_and_reset);
    std::array<float, 8> out{};
    const std::vector<double> i64 = in(0);
    const std::vector<float> i32(i64.begin(), i64.end());
    // The state was made with four stages and stands on 3, but this frame's controls allow only
    // two, so stage 1 is used and its signal 20 comes out.
    SwitchAdapter::render(s, i32, switch_controls(2, 0, 0), out);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[0], 20.0f);

    // A voice reset returns to the reset stage, moving up, detectors low.
    s.index = 2;
    s.moving_up = false;
    s.clock_level = true;
    // The reset reads its controls afresh: stage 1 and ping-pong come from this call and not from
    // the earlier make.
    s.reset(switch_controls(4, 1, 2));
    EXPECT_EQ(s.index, 1);
    EXPECT_TRUE(s.moving_up);
    EXPECT_FALSE(s.clock_level);
    EXPECT_EQ(s.direction, SwitchDirection::PingPong);
}

TEST(SequentialSwitch, AdvanceStepPacksItsResult) {
    SwitchState s = SwitchState::make(switch_controls(4, 0, 0), clock_and_reset);
    EXPECT_EQ(WideValueAdapter::advance_step(s, 0, 0, 1, 0), switch_step::enabled);
    // A forward step from the last stage returns to 0. Index 0 adds no bits to the packed word, so
    // the flags can be compared directly.
    s.index = 3;
    const std::uint32_t step = WideValueAdapter::advance_step(s, 1, 0, 1, 0);
    EXPECT_EQ(step, switch_step::enabled | switch_step::changed | switch_step::wrapped);
    EXPECT_EQ(switch_step::index(step), 0);
    EXPECT_EQ(switch_step::index(WideValueAdapter::advance_step(s, 0, 1, 0, 0)), 0);
}

TEST(SequentialSwitchDeathTest, ShortSpansStop) {
    SwitchState s = SwitchState::make(switch_controls(4, 0, 0), clock_and_reset);
    std::array<float, 8> out{};
    // Four control inputs and one signal: enough for stage 0, but stage 2 reads past the end and
    // has to stop.
    std::array<float, 5> few{0, 0, 1, 0, 10};
    s.index = 2;
    EXPECT_DEATH(SwitchAdapter::render(s, few, switch_controls(4, 0, 0), out), "sequential switch stage");
    // Decoding needs five values, so four stop the process.
    EXPECT_DEATH(ControlValues::decode_discrete(std::array<float, 4>{}), "discrete switch controls");
}

}  // namespace
}  // namespace velmora::synth::modular
