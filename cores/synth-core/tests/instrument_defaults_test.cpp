/*
 * Pins down how an instrument behaves when its model overrides as little as possible, using
 * MinimalModel from the fakes header as the probe. One test asks a fresh model for its answer to
 * each defaulted operation and compares it as text. The others drive note_on, note_off and render,
 * then read back what the model recorded: the last start, the release count and the samples mixed
 * into the buffers. Together they fix the velocity, key and buffer-length rules that hold between
 * a caller and the model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake_instruments.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth {
namespace {

using test::MinimalModel;

std::string answer(bool b) { return b ? "true" : "false"; }

// Every operation with a default, as a model that keeps them all answers it.
TEST(InstrumentDefaults, AMinimalModelAnswersEveryDefault) {
    // Answers of different types are turned into strings so that one table can hold them; a
    // floating-point latency therefore reads "0.000000", the six decimals std::to_string prints.
    struct Row {
        const char* operation;
        std::function<std::string(Instrument&)> ask;
        const char* expected;
    };
    // The lambdas that take these two capture them by reference, so both must outlive the table.
    const ProbeRequest request;
    const MappingInstallPlan mapping;
    const std::vector<Row> rows = {
        {"control_snapshot", [](Instrument& i) { return i.control_snapshot() ? "some" : "none"; }, "none"},
        {"prepare_staging", [](Instrument& i) { return answer(i.prepare_staging()); }, "false"},
        {"prepare_staging_within",
         [](Instrument& i) {
             // The result has two layers: "success false" means the call did not fail, yet nothing
             // was staged, which an error would not tell apart.
             const auto r = i.prepare_staging_within(nullptr);
             return r ? "success " + answer(*r) : "error";
         },
         "success false"},
        {"staged_renderer", [](Instrument& i) { return i.staged_renderer() ? "some" : "none"; }, "none"},
        {"observe_compact",
         [&](Instrument& i) {
             const auto r = i.observe_compact(request);
             return r ? "reading" : "unavailable " + std::to_string(r.error().reason);
         },
         "unavailable 0"},
        {"observe",
         [&](Instrument& i) {
             const auto r = i.observe(request);
             return r ? "reading" : "unavailable " + std::to_string(r.error().reason);
         },
         "unavailable 0"},
        {"work_profile", [](Instrument& i) { return i.work_profile() ? "some" : "none"; }, "none"},
        {"preflight_mapping",
         [&](Instrument& i) {
             const auto r = i.preflight_mapping(mapping);
             return r ? "success" : debug_form(r.error());
         },
         "UnsupportedInstrument"},
        {"install_mapping",
         [&](Instrument& i) {
             const auto r = i.install_mapping(mapping);
             return r ? "success" : debug_form(r.error());
         },
         "UnsupportedInstrument"},
        {"accepts_expression", [](Instrument& i) { return answer(i.accepts_expression()); }, "false"},
        {"apply_expression", [](Instrument& i) { return answer(i.apply_expression({1, 1, 1, 1})); }, "false"},
        {"accepts_identified_notes", [](Instrument& i) { return answer(i.accepts_identified_notes()); }, "false"},
        {"handle_event",
         [](Instrument& i) {
             // The return value alone would not show whether the event had been turned into an
             // ordinary note, so silence is checked as well.
             const bool taken = i.handle_event({PerformanceEvent::NoteOn{{}, 7, 0.0f, 0.8f, 60}});
             return answer(taken) + (i.is_silent() ? ", ignored" : ", played");
         },
         "false, ignored"},
        {"is_note_id_active", [](Instrument& i) { return answer(i.is_note_id_active(7)); }, "false"},
        {"latency_frames", [](Instrument& i) { return std::to_string(i.latency_frames()); }, "0.000000"},
        {"set_sustain",
         [](Instrument& i) {
             // The pedal goes down before the key is released; the note still ends, which shows
             // that the default set_sustain holds nothing.
             i.note_on(60, 0.0f, 0.8f);
             i.set_sustain(true);
             i.note_off(60);
             return answer(i.is_note_active(60));
         },
         "false"},
        {"handles_sustain", [](Instrument& i) { return answer(i.handles_sustain()); }, "false"},
        {"reuses_mono_voice", [](Instrument& i) { return answer(i.reuses_mono_voice()); }, "false"},
        {"update_transport",
         [](Instrument& i) {
             i.update_transport(TransportState{1000, 4.0, 90.0, 44100.0, 1});
             return answer(i.is_silent());
         },
         "true"},
        {"restrikes_held_key", [](Instrument& i) { return answer(i.restrikes_held_key()); }, "true"},
    };
    ASSERT_EQ(rows.size(), 20u);  // the sixteen defaults every model keeps and the four some replace
    for (const Row& row : rows) {
        // A new model for each row keeps notes started by one row, such as the set_sustain one,
        // out of the next.
        MinimalModel model;
        EXPECT_EQ(row.ask(model), row.expected) << row.operation;
    }
}

TEST(InstrumentNoteOn, VelocityMapsToANoteOrARelease) {
    struct Row {
        float velocity;
        bool plays;
        float played_as;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The boundary lies between 0.003, which releases, and 0.004, which plays unchanged; NaN and
    // negatives release, and 1.7 is clamped to 1.0.
    for (const Row& row : {Row{0.0f, false, 0}, Row{-1.0f, false, 0}, Row{nan, false, 0}, Row{0.003f, false, 0},
                           Row{0.004f, true, 0.004f}, Row{1.7f, true, 1.0f}}) {
        MinimalModel model;
        // The key must already sound, or a release caused by the second note_on would have nothing
        // to end.
        model.note_on(60, 0.0f, 0.9f);
        model.note_on(60, 5.0f, row.velocity);
        EXPECT_EQ(model.is_note_active(60), row.plays) << row.velocity;
        // Striking a held key again with a playable velocity must not count as a release.
        EXPECT_EQ(model.releases, row.plays ? 0 : 1) << row.velocity;
        if (row.plays) {
            EXPECT_EQ(model.last_start.velocity, row.played_as);
            EXPECT_EQ(model.last_start.detune_cents, 5.0f);
        }
    }
}

TEST(InstrumentNoteOn, KeyAbove127PlaysKey127) {
    MinimalModel model;
    model.note_on(200, 0.0f, 0.5f);
    EXPECT_EQ(model.last_start.key, 127);
    EXPECT_TRUE(model.is_note_active(127));
    EXPECT_TRUE(model.is_note_active(200));
    // Key numbers are clamped on release too: 255 becomes 127 and so ends the note started as 200.
    model.note_off(255);
    EXPECT_TRUE(model.is_silent());
}

TEST(InstrumentRender, RendersTheShorterLengthAndAdds) {
    MinimalModel model;
    model.note_on(60, 0.0f, 1.0f);
    std::vector<float> left(300, 1.0f);
    std::vector<float> right(200, -1.0f);
    model.render(left, right);
    for (std::size_t i = 0; i < 200; ++i) {
        // The model adds 0.25 per frame at this velocity, so 1.0 becomes 1.25 and -1.0 becomes
        // -0.75; these values are exact in binary, so plain equality works.
        ASSERT_EQ(left[i], 1.25f) << i;
        ASSERT_EQ(right[i], -0.75f) << i;
    }
    for (std::size_t i = 200; i < 300; ++i) ASSERT_EQ(left[i], 1.0f) << i;

    // A second pass adds to the first instead of overwriting it: 1.25 becomes 1.5, while frames
    // past the shorter buffer stay at 1.0.
    model.render(left, right);
    EXPECT_EQ(left[0], 1.5f);
    EXPECT_EQ(right[199], -0.5f);
    EXPECT_EQ(left[299], 1.0f);
}

}  // namespace
}  // namespace velmora::synth
