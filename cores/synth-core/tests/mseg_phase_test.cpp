/*
 * Steps a segment envelope engine sample by sample and checks its phase, value and flags. Table
 * rows give a string of inputs and the phase expected after each sample; run feeds them to a fresh
 * engine in binary64 and again in binary32, then compares the whole phase string. The other tests
 * step an engine by hand to check outputs, changes made while it runs or holds, and the limits put
 * on rows and configuration. Scenario values are compared exactly, which works because the chosen
 * times and targets give steps such as 0.25 that both formats hold without rounding.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/envelope/mseg_state.hpp"

namespace velmora::synth::envelope {
namespace {

// At 8 kHz a 0.5 ms segment lasts 4 samples.
constexpr double rate = 8000.0;
constexpr float four = 0.5f;

// inputs and phases pair up by position, so a row needs as many letters in one as in the other.
// value and segment describe the last sample alone, and both precisions must meet them, so value
// has to be a number that binary32 holds exactly.
struct Scenario {
    const char* name;
    bool gated;
    std::vector<SegmentRow<double>> rows;
    MsegConfig<double> config;
    // One character a sample: '.' all low, 'G' gate, 'T' trigger, 'R' reset with the gate,
    // 'F' gate under freeze, 'X' trigger with the gate low.
    std::string inputs;
    // The phase after each sample: I idle, R running, H holding, S stalled, F finished.
    std::string phases;
    double value;  // after the last sample; NaN: not checked
    int segment = -1;  // output segment after the last sample; -1: not checked
};

// The enumerator's number picks the letter, so the string follows the order in which MsegPhase
// declares its phases; a change of that order needs the same change here.
char phase_char(MsegPhase p) { return "IRHSF"[static_cast<int>(p)]; }

MsegConfig<double> loop_config(std::uint8_t mode, std::uint8_t first, std::uint8_t last, std::uint8_t release = 0) {
    MsegConfig<double> c;
    c.loop_mode = mode;
    c.first_loop = first;
    c.last_loop = last;
    c.release_segment = release;
    return c;
}

// Casts rows and settings to Real field by field, so a setting added to MsegConfig reaches the
// engine here once it is copied too.
template <class Real>
void run(const Scenario& s) {
    std::vector<SegmentRow<Real>> rows;
    for (const auto& r : s.rows) rows.push_back({static_cast<Real>(r.duration_ms), static_cast<Real>(r.target), static_cast<Real>(r.curvature)});
    MsegConfig<Real> c;
    c.initial_value = static_cast<Real>(s.config.initial_value);
    c.time_multiplier = static_cast<Real>(s.config.time_multiplier);
    c.first_loop = s.config.first_loop;
    c.last_loop = s.config.last_loop;
    c.release_segment = s.config.release_segment;
    c.loop_mode = s.config.loop_mode;
    c.hold_enabled = s.config.hold_enabled;
    c.hold_segment = s.config.hold_segment;
    c.restart_at_initial = s.config.restart_at_initial;
    auto engine = MsegState<Real>::make(rate, s.gated, rows, c);
    std::string phases;
    MsegStepOutput out;
    for (const char ch : s.inputs) {
        // T and X make the same call, trigger high with the gate low; X marks the row where the
        // gate falls on that same sample.
        const bool gate = ch == 'G' || ch == 'R' || ch == 'F';
        out = engine.step(gate, ch == 'T' || ch == 'X', ch == 'R', ch == 'F');
        phases += phase_char(engine.phase());
    }
    const char* form = sizeof(Real) == 8 ? "binary64" : "binary32";
    EXPECT_EQ(phases, s.phases) << s.name << " " << form;
    if (!std::isnan(s.value)) {
        EXPECT_EQ(out.value, s.value) << s.name << " " << form;
    }
    if (s.segment >= 0) {
        EXPECT_EQ(out.segment, s.segment) << s.name << " " << form;
    }
}

TEST(MsegPhases, Scenarios) {
    const double any = std::nan("");
    MsegConfig<double> hold_first;
    hold_first.hold_enabled = true;
    hold_first.hold_segment = 0;
    hold_first.release_segment = 1;
    // Two rows have the indexes 0 and 1, so hold segment 2 names neither of them and the envelope
    // runs straight through.
    MsegConfig<double> hold_past = hold_first;
    hold_past.hold_segment = 2;
    const std::vector<SegmentRow<double>> two = {{four, 1, 0}, {four, 0, 0}};
    // Each segment of `two` moves 0.25 a sample. In "start beats a falling gate" GG reaches 0.5,
    // and X starts again from there, not from the initial value: 0.5 + (1 - 0.5) / 4 = 0.625. In
    // "loop mode 1" the gate falls on sample 9, the first of the second pass, which still runs to
    // its end on sample 16.
    const Scenario scenarios[] = {
        {"a zero-length loop stalls after one visit per index", false, {{0, 1, 0}, {0, 2, 0}}, loop_config(2, 0, 1), "T", "S", 2.0},
        {"a falling gate leaves the stall in one-shot mode", false, {{0, 1, 0}, {0, 2, 0}}, loop_config(1, 0, 1), "G.", "SF", 2.0},
        {"reset beats the gate and consumes its edge", false, two, {}, "RG", "II", 0.0},
        {"start beats a falling gate", true, two, loop_config(0, 0, 0, 1), "GGX", "RRR", 0.625, 0},
        {"a start under freeze waits", false, two, {}, "F", "R", 0.0, 0},
        {"the first step after freeze", false, two, {}, "FFG", "RRR", 0.25},
        {"freeze holds the value", false, two, {}, "GGFF", "RRRR", 0.5},
        {"segment N gives its target and moves on", false, two, {}, "TTTT", "RRRR", 1.0, 1},
        {"one-shot runs all segments once", false, two, {}, "T.......", "RRRRRRRF", 0.0},
        {"release segment = count ends at the fall", true, two, loop_config(0, 0, 0, 2), "GG.", "RRF", 0.5},
        {"gated: the fall jumps to the release segment", true, {{four, 1, 0}, {four, 0, 0}, {four, 5, 0}}, loop_config(2, 0, 1, 2),
         "GGG.....", "RRRRRRFF", 5.0},
        {"loop mode 1 ends at the loop end after the fall", false, two, loop_config(1, 0, 1),
         "GGGGGGGG.........", "RRRRRRRRRRRRRRRFF", 0.0},
        {"loop mode 2 never ends in one-shot mode", false, two, loop_config(2, 0, 1),
         "GGGGGGGG....................", std::string(28, 'R'), any},
        {"hold after the first segment until the gate falls", false, two, hold_first, "GGGGGG.", "RRRHHHR", 0.75, 1},
        {"gated hold: the fall jumps to the release", true, two, hold_first, "GGGGG.", "RRRHHR", 0.75, 1},
        {"a hold past the count is off", false, two, hold_past, "GGGGG", "RRRRR", 0.75, 1},
        {"no segments: a start finishes at once", false, {}, {}, "T", "F", 0.0},
    };
    for (const Scenario& s : scenarios) {
        run<double>(s);
        run<float>(s);
    }
}

TEST(MsegPhases, OutputsByPhase) {
    const std::vector<SegmentRow<double>> rows = {{four, 1, 0}};
    auto engine = MsegState<double>::make(rate, false, rows, {});
    MsegStepOutput idle = engine.step(false, false, false, false);
    EXPECT_FALSE(idle.active);
    EXPECT_EQ(idle.progress, 0.0);
    const MsegStepOutput first = engine.step(false, true, false, false);
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.progress, 0.25);
    // Samples 2 and 3 bring progress to 0.75, so the next step is the fourth, which ends the
    // segment and the envelope together.
    for (int i = 0; i < 2; ++i) engine.step(false, false, false, false);
    const MsegStepOutput last = engine.step(false, false, false, false);
    EXPECT_TRUE(last.segment_ended);
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.progress, 1.0);
    EXPECT_EQ(last.value, 1.0);
    const MsegStepOutput after = engine.step(false, false, false, false);
    EXPECT_FALSE(after.segment_ended);
}

TEST(MsegChanges, SegmentsAndConfiguration) {
    // A 100-sample straight segment; halfway the multiplier doubles: the rest (50 samples)
    // becomes 150, from the current value.
    const std::vector<SegmentRow<double>> rows = {{12.5, 1, 0}};
    auto engine = MsegState<double>::make(rate, false, rows, {});
    engine.step(false, true, false, false);
    // The trigger stays high here without starting the segment again, since a start needs its
    // rise. With the step above this makes 50 samples of 1/100 each.
    for (int i = 1; i < 50; ++i) engine.step(false, true, false, false);
    EXPECT_EQ(engine.value(), 0.5);
    MsegConfig<double> slower;
    slower.time_multiplier = 2.0;
    engine.apply_configuration(slower);
    EXPECT_EQ(engine.length(), 200u);
    int samples = 0;
    while (engine.phase() == MsegPhase::Running) engine.step(false, true, false, false), ++samples;
    EXPECT_EQ(samples, 150);
    // Only the initial value changed: nothing until the next start.
    MsegConfig<double> initial = slower;
    initial.initial_value = 3.0;
    engine.apply_configuration(initial);
    EXPECT_EQ(engine.value(), 1.0);
    // A held segment's new target glides over its full length and is held again.
    MsegConfig<double> hold;
    hold.hold_enabled = true;
    auto held = MsegState<double>::make(rate, false, std::vector<SegmentRow<double>>{{four, 1, 0}, {four, 0, 0}}, hold);
    for (int i = 0; i < 6; ++i) held.step(true, false, false, false);
    ASSERT_EQ(held.phase(), MsegPhase::Holding);
    EXPECT_TRUE(held.set_segment(0, {four, 2, 0}));
    EXPECT_FALSE(held.set_segment(5, {four, 2, 0}));
    EXPECT_EQ(held.phase(), MsegPhase::Running);
    for (int i = 0; i < 4; ++i) held.step(true, false, false, false);
    EXPECT_EQ(held.phase(), MsegPhase::Holding);
    EXPECT_EQ(held.value(), 2.0);
    // Sanitising: rows and configuration.
    EXPECT_EQ(held.segment(0).target, 2.0);
    held.set_segment(1, {std::nan(""), 1e9, -100});
    EXPECT_EQ(held.segment(1).duration_ms, 100.0);
    EXPECT_EQ(held.segment(1).target, 1000000.0);
    EXPECT_EQ(held.segment(1).curvature, -8.0);
    MsegConfig<float> c;
    c.time_multiplier = -5.0f;
    c.first_loop = 9;
    c.release_segment = 9;
    c.initial_value = std::nanf("");
    const auto s = c.sanitized(3);
    EXPECT_EQ(s.time_multiplier, 0.001f);
    EXPECT_EQ(s.first_loop, 2);
    // With three segments a loop index can be 2 at most, but the release index may be 3, one past
    // the end: that value ends the envelope when the gate falls, as the "release segment = count"
    // row shows.
    EXPECT_EQ(s.release_segment, 3);
    EXPECT_EQ(s.initial_value, 0.0f);
    EXPECT_EQ(c.sanitized(0).last_loop, 0) << "min(0, 255)";
}

}  // namespace
}  // namespace velmora::synth::envelope
