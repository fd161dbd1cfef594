/*
 * Drives the trigger delay with scripted input rows and checks its outputs at exact sample
 * positions. Small helpers lay out the control and input slots, and run_delay plays a script
 * through a new clock in two render forms. The cases cover the conversion from milliseconds to
 * samples, the pulse and delay lengths, what a second trigger does to a busy lane, how lanes start
 * one another, and the enable and reset inputs. The last tests read the clock's state directly and
 * check its shape rules.
 */
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "event_script.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;
using testing::ScriptRow;

// The members are written out in this order by delay_controls, so reordering them changes which
// slot a value reaches. The busy modes used below are 0 to ignore a new trigger, 1 to restart and
// 2 to extend; level scales the pulse output.
struct Lane {
    float delay_ms = 0, width_ms = 10, threshold = 0.5f, hysteresis = 0, busy = 1, level = 1;
};

std::vector<float> delay_controls(float coupling, std::vector<Lane> lanes) {
    // Two shared slots come first and six follow for each lane, so lane k starts at slot 2 + 6k.
    // The coupling values used below are 0 for independent lanes, 1 for parallel and 2 for series.
    std::vector<float> c{coupling, 1};
    for (const Lane& l : lanes) c.insert(c.end(), {l.delay_ms, l.width_ms, l.threshold, l.hysteresis, l.busy, l.level});
    return c;
}

// One lane: reset, enable, trigger, delay offset, width offset.
std::vector<double> in1(double trigger, double enable = 1, double reset = 0, double delay_offset = 0, double width_offset = 0) {
    // With more lanes the last three slots repeat, which puts the trigger of lane k at 2 + 3k:
    // slots 2, 5 and 8 for three lanes.
    return {reset, enable, trigger, delay_offset, width_offset};
}

// Outputs of one lane: 0 any busy, 1 any started, 2 level, 3 started, 4 busy.
void run_delay(const char* name, float rate, std::uint8_t lanes, const std::vector<float>& controls,
               std::vector<bool> connected, const std::vector<ScriptRow>& rows) {
    // Room for 32 lanes in the same order as the inputs. Entries the caller leaves out stay false,
    // and a list longer than 98 would write past the array.
    std::array<bool, 2 + 3 * 32> flags{};
    for (std::size_t i = 0; i < connected.size(); ++i) flags[i] = connected[i];
    for (RenderForm form : {RenderForm::Binary32, RenderForm::NarrowedBinary64}) {
        // Made inside the loop so that the second form starts from a clean clock and not from the
        // state the first one left.
        TriggerClock clock = TriggerClock::make(rate, lanes, flags);
        testing::run_script(name, form, 2 + 3 * lanes, rows, [&](std::span<const float> i, std::span<float> o) {
            TriggerDelayAdapter::render(clock, i, controls, o);
        });
    }
}

TEST(TriggerDelay, ExactSamplesFromMilliseconds) {
    struct Case {
        float rate, ms, offset;
        std::uint64_t samples;
    };
    const float nan32 = std::numeric_limits<float>::quiet_NaN();
    // Fractions of a sample round up: 10.5 ms at 44100 Hz is 463.05 samples and gives 464, and the
    // tiny 1e-45 ms still gives 1, while an exact 480 stays 480. The sum of time and offset is
    // held between 0 and 60000 ms, and a NaN offset counts as none, so 50 ms stays 2400 samples.
    for (const Case& c : {Case{48000, 10, 0, 480}, Case{44100, 0.01f, 0, 1}, Case{48000, 50, -100, 0},
                          Case{48000, 60000, 5, 2880000}, Case{48000, 0, 0, 0}, Case{48000, 1e-45f, 0, 1},
                          Case{48000, 50, nan32, 2400}, Case{48000, 50, -1e9f, 0}, Case{48000, 50, 1e9f, 2880000},
                          Case{44100, 10, 0.5f, 464}, Case{1536000, 60000, 0, 92160000}, Case{8000, 0.125f, 0, 1}}) {
        // The cap is rate times 60000, in the same hertz times milliseconds unit as the time
        // product. At 48000 Hz it comes to 2880000 samples.
        const Fixed256 cap = exact_product(c.rate, 60000.0f);
        EXPECT_EQ(exact_samples(c.rate, cap, c.ms, c.offset), c.samples) << c.rate << " Hz, " << c.ms << " ms " << c.offset;
    }
}

TEST(TriggerDelay, PulsesDelaysAndBusyModes) {
    // Rows give a sample index, the inputs, and pairs of output slot and expected value. The edge
    // at sample 1 starts a 480 sample pulse that fills samples 1 to 480, so 481 is the first low
    // one.
    run_delay("10 ms pulse at 48 kHz", 48000, 1, delay_controls(0, {{0, 10, 0.5f, 0, 1, 0.5f}}), {},
              {{0, in1(0), {{2, 0}, {4, 0}, {0, 0}}},
               {1, in1(1), {{1, 1}, {2, 0.5}, {3, 1}, {4, 1}, {0, 1}}},
               {2, {}, {{3, 0}, {2, 0.5}}},
               {480, {}, {{2, 0.5}, {4, 1}}},
               {481, {}, {{2, 0}, {4, 0}, {0, 0}}}});
    // The start is still reported although the lane is never busy, so listeners to the started
    // output do not miss the trigger.
    run_delay("width 0 starts a pulse of no length", 48000, 1, delay_controls(0, {{0, 0}}), {},
              {{0, in1(0), {}}, {1, in1(1), {{3, 1}, {1, 1}, {2, 0}, {4, 0}}}});
    run_delay("0.01 ms at 44.1 kHz is one sample", 44100, 1, delay_controls(0, {{0, 0.01f}}), {},
              {{0, in1(0), {}}, {1, in1(1), {{2, 1}}}, {2, {}, {{2, 0}, {4, 0}}}});
    run_delay("a -100 ms offset on 50 ms starts at once", 48000, 1, delay_controls(0, {{50, 10}}), {},
              {{0, in1(0), {}}, {1, in1(1, 1, 0, -100), {{3, 1}, {2, 1}}}});
    // 1 ms is 48 samples, so the edge at 1 starts the pulse at 49. The lane already counts as busy
    // during the wait, while level and started stay 0.
    run_delay("1 ms delay", 48000, 1, delay_controls(0, {{1, 10}}), {},
              {{0, in1(0), {}}, {1, in1(1), {{3, 0}, {2, 0}, {4, 1}}}, {48, {}, {{3, 0}, {4, 1}}}, {49, {}, {{3, 1}, {2, 1}}}});
    // The second edge needs the low row at 100 first. It arrives at 101, with the first pulse
    // still due to run until 480.
    const std::vector<ScriptRow> retrigger{{0, in1(0), {}}, {1, in1(1), {{3, 1}}}, {100, in1(0), {}}, {101, in1(1), {}}};
    auto with = [&](std::vector<ScriptRow> tail) {
        std::vector<ScriptRow> rows = retrigger;
        rows.insert(rows.end(), tail.begin(), tail.end());
        return rows;
    };
    // The new pulse covers samples 101 to 580.
    run_delay("restart cuts the pulse", 48000, 1, delay_controls(0, {{0, 10, 0.5f, 0, 1}}), {},
              with({{480, {}, {{2, 1}}}, {581, {}, {{2, 0}}}}));
    run_delay("restart reports the start", 48000, 1, delay_controls(0, {{0, 10, 0.5f, 0, 1}}), {},
              with({{101, {}, {{3, 1}}}, {580, {}, {{2, 1}}}}));
    // The pulse ends at 481, just as if the second edge had not come.
    run_delay("ignore drops it", 48000, 1, delay_controls(0, {{0, 10, 0.5f, 0, 0}}), {}, with({{481, {}, {{2, 0}, {4, 0}}}}));
    // Has the same end as a restart, 480 samples counted from 101, but the started output stays 0
    // because the running pulse goes on.
    run_delay("extend stretches from now", 48000, 1, delay_controls(0, {{0, 10, 0.5f, 0, 2}}), {},
              with({{101, {}, {{3, 0}, {2, 1}}}, {580, {}, {{2, 1}}}, {581, {}, {{2, 0}}}}));
    // The second trigger asks for 1 + 9 = 10 ms. The delay is not begun again, so the start stays
    // at 49 and not 59, and the longer width then fills samples 49 to 528.
    run_delay("extend during the delay keeps the longer width", 48000, 1, delay_controls(0, {{1, 1, 0.5f, 0, 2}}), {},
              {{0, in1(0), {}},
               {1, in1(1), {}},
               {10, in1(0), {}},
               {11, in1(1, 1, 0, 0, 9), {{4, 1}, {3, 0}}},
               {49, {}, {{3, 1}}},
               {528, {}, {{2, 1}}},
               {529, {}, {{2, 0}}}});
}

TEST(TriggerDelay, CouplingAndFreezing) {
    // Only the trigger of lane 0 is ever high here, so a start on lane 1 or 2, seen in slots 6 and
    // 9, must come from the coupling.
    const std::vector<double> three_lanes_on{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<double> three_lanes_off{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    run_delay("a series chain fires within one sample", 48000, 3, delay_controls(2, {{0, 1}, {0, 1}, {0, 1}}), {},
              {{0, three_lanes_off, {}}, {1, three_lanes_on, {{3, 1}, {6, 1}, {9, 1}, {1, 1}}}, {2, {}, {{6, 0}, {7, 1}}}});
    // Lane 1 waits 48 samples and starts at 49; lane 2 has no delay and follows in that same
    // sample.
    run_delay("series carries through a delay", 48000, 3, delay_controls(2, {{0, 1}, {1, 1}, {0, 1}}), {},
              {{0, three_lanes_off, {}}, {1, three_lanes_on, {{3, 1}, {6, 0}, {9, 0}}}, {49, {}, {{6, 1}, {9, 1}}}});
    run_delay("independent lanes wait for their own trigger", 48000, 3, delay_controls(0, {{0, 1}, {0, 1}, {0, 1}}), {},
              {{0, three_lanes_off, {}}, {1, three_lanes_on, {{3, 1}, {6, 0}, {9, 0}}}});
    // The one true flag is index 8, the trigger of lane 2. That lane starts with lane 0 at sample
    // 1 and also on its own edge at 100, where lane 1 stays quiet.
    run_delay("parallel: lane 0 starts every lane, others keep their own", 48000, 3,
              delay_controls(1, {{0, 1}, {0, 1}, {0, 1}}), {false, false, false, false, false, false, false, false, true},
              {{0, three_lanes_off, {}},
               {1, three_lanes_on, {{3, 1}, {6, 1}, {9, 1}}},
               {100, {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {{3, 0}, {6, 0}, {9, 1}}}});
    // By sample 100 the pulse has used 99 of its 480 samples. It stands still until 200 with the
    // level output at 0 and busy held high, then plays the other 381 up to 580. The edge at 150 is
    // lost: the trigger is already high when enable returns, so no start follows.
    run_delay("enable low freezes and loses edges", 48000, 1, delay_controls(0, {{0, 10}}), {},
              {{0, in1(0), {}},
               {1, in1(1), {{2, 1}}},
               {100, in1(0, 0), {{2, 0}, {4, 1}, {0, 1}, {1, 0}}},
               {150, in1(1, 0), {{3, 0}}},
               {200, in1(1, 1), {{2, 1}, {3, 0}}},
               {580, {}, {{2, 1}}},
               {581, {}, {{2, 0}, {4, 0}}}});
    // Flag 0 marks the reset input as connected. At 101 reset is still held, so the lane stays
    // idle even with enable and trigger high.
    run_delay("reset clears while enable is low", 48000, 1, delay_controls(0, {{0, 10}}), {true},
              {{0, in1(0), {}}, {1, in1(1), {}}, {100, in1(1, 0, 1), {{4, 0}, {0, 0}}}, {101, in1(1, 1, 1), {{4, 0}}}});
}

TEST(TriggerDelay, ResetAndSettings) {
    // A NaN rate falls back to 48000 and a count of 0 becomes one lane. The trigger of lane 0
    // counts as connected even without its flag, which is why the single lane scripts can pass an
    // empty list.
    TriggerClock clock = TriggerClock::make(std::numeric_limits<float>::quiet_NaN(), 0, {});
    EXPECT_EQ(clock.sample_rate, 48000.0f);
    EXPECT_EQ(clock.lane_count, 1);
    EXPECT_TRUE(clock.lanes[0].trigger_connected);
    EXPECT_EQ(TriggerClock::make(1e9f, 1, {}).sample_rate, 1536000.0f);
    std::array<float, 5> out{};
    // The 5 ms delay keeps the lane waiting after one frame, so there is pending state to copy and
    // to reset.
    const std::vector<float> c = delay_controls(0, {{5, 10}});
    TriggerDelayAdapter::render(clock, std::array<float, 5>{0, 1, 1, 0, 0}, c, out);
    EXPECT_TRUE(clock.lanes[0].pending);
    TriggerClock twin = TriggerClock::make(48000, 1, {});
    // The destination comes first. Both clocks have one lane, as the copy requires equal shapes.
    TriggerClock::copy_checkpoint(twin, clock);
    EXPECT_TRUE(twin.lanes[0].pending);
    EXPECT_EQ(twin.lanes[0].delay_left, clock.lanes[0].delay_left);
    clock.reset();
    EXPECT_FALSE(clock.lanes[0].pending);
    EXPECT_FALSE(clock.lanes[0].trigger_level);
    EXPECT_EQ(clock.lanes[0].delay_left, 0u);
}

TEST(TriggerDelayDeathTest, ShortSpansStop) {
    TriggerClock clock = TriggerClock::make(48000, 2, {});
    std::array<float, 5> out{};
    // Two lanes need 2 + 3 * 2 = 8 slots, but both spans hold 5. The controls have the full
    // length, so the spans are what stops the call.
    EXPECT_DEATH(TriggerDelayAdapter::render(clock, std::array<float, 5>{}, delay_controls(0, {{}, {}}), out),
                 "trigger delay slots");
    TriggerClock one = TriggerClock::make(48000, 1, {});
    EXPECT_DEATH(TriggerClock::copy_checkpoint(one, clock), "checkpoint trigger delay shape");
}

}  // namespace
}  // namespace velmora::synth::modular
