/*
 * Checks four small contract types by value: a reading narrowed to a compact form, the beat a
 * transport stands at, the tag and note-on access of a performance event, and the text of an
 * error. The tests are independent; they build records, make a call and compare the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/synth/instrument/contract/errors.hpp"
#include "velmora/synth/instrument/contract/observation.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instrument/contract/transport_state.hpp"

namespace velmora::synth {
namespace {

// The first field tells which of the two numbers counts: the double when true, the float when
// false.
ProbeNumber wide(double v) { return ProbeNumber{true, v, 0.0f}; }
ProbeNumber narrow(float v) { return ProbeNumber{false, 0.0, v}; }

TEST(ObservationCapture, NarrowsEveryValueAndKeepsPresence) {
    Observation reading;
    reading.entries[0] = ProbeReading{wide(0.1), narrow(0.25f), 1e300};
    reading.entries[2] = ProbeReading{std::nullopt, wide(-2.5), -0.0};
    reading.entries[7] = ProbeReading{narrow(3.0f), std::nullopt, 1.0 / 3.0};

    // Doubles are narrowed to float, so 1e300 becomes infinity and 0.1 becomes 0.1f, while a
    // missing number leaves flag 0 and value 0.
    const CompactObservation compact = ObservationProbe::capture(reading);

    EXPECT_EQ(compact.entries[0], (CompactProbeReading{1, 0.1f, 1, 0.25f, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(compact.entries[2], (CompactProbeReading{0, 0.0f, 1, -2.5f, -0.0f}));
    // As floats -0.0f equals 0.0f, so equality would let a lost sign pass.
    EXPECT_TRUE(std::signbit(compact.entries[2].third));
    EXPECT_EQ(compact.entries[7], (CompactProbeReading{1, 3.0f, 0, 0.0f, static_cast<float>(1.0 / 3.0)}));
    // An entry that was not filled in gets 2 as its first flag, which sets it apart from a reading
    // whose first number is absent, flagged 0.
    for (std::size_t i : {1u, 3u, 4u, 5u, 6u}) {
        EXPECT_EQ(compact.entries[i], (CompactProbeReading{2, 0.0f, 0, 0.0f, 0.0f})) << i;
    }
}

TEST(TransportState, CurrentBeatCountsFramesFromTheAnchor) {
    // 96000 frames at 48000 Hz are 2 s, which is 4 beats at 120 bpm, added to the anchor beat 2.
    EXPECT_EQ((TransportState{96000, 2.0, 120.0, 48000.0, 1}.current_beat()), 6.0);
    const uint128 frames = static_cast<uint128>(1) << 100;  // beyond every 64-bit count
    const double beats = TransportState{frames, 0.0, 30.0, 1.0, 1}.current_beat();
    EXPECT_EQ(beats, std::ldexp(1.0, 99));
}

TEST(TransportState, RebaseFoldsFramesIntoTheAnchorBeat) {
    struct Row {
        TransportState in;
        double rate;
        TransportState out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        // the same rate: unchanged
        {{4800, 1.0, 120.0, 48000.0, 1}, 48000.0, {4800, 1.0, 120.0, 48000.0, 1}},
        // 48000 frames at 120 bpm are two beats
        {{48000, 1.0, 120.0, 48000.0, 0}, 44100.0, {0, 3.0, 120.0, 44100.0, 0}},
        // a rate that measures no time: the frames are dropped, the beat stays finite
        {{48000, 1.0, 120.0, nan, 1}, 44100.0, {0, 1.0, 120.0, 44100.0, 1}},
        {{48000, 1.0, 120.0, 0.0, 1}, 44100.0, {0, 1.0, 120.0, 44100.0, 1}},
    };
    // After a rate change the frame count restarts at 0, as frames counted at the old rate would
    // be misread at the new one.
    for (const Row& row : rows) {
        EXPECT_EQ(row.in.rebased_to(row.rate), row.out) << row.in.sample_rate;
    }
}

TEST(PerformanceEvent, TagsFollowTheAlternativesAndOnlyNoteOnsCarryNoteOnFields) {
    const PerformanceEvent::NoteOn start{{}, 42, 0.0f, 0.5f, 60};
    const PerformanceEvent events[] = {
        {start},
        {PerformanceEvent::NoteOffById{42}},
        {PerformanceEvent::Expression{42, {}}},
        {PerformanceEvent::NoteOnExtended{start, {}}},
        {PerformanceEvent::NoteRecord{42, {}}},
        {PerformanceEvent::NoteOffExtended{1, 0, 42}},
        {PerformanceEvent::SustainRelease{3}},
    };
    // The index is the expected tag, so the array has to keep the order of the alternatives. Both
    // the plain and the extended note-on expose a note-on record.
    for (std::size_t tag = 0; tag < 7; ++tag) {
        const PerformanceEvent& e = events[tag];
        EXPECT_EQ(static_cast<std::size_t>(e.tag()), tag);
        const bool note_on_kind = tag == 0 || tag == 3;
        ASSERT_EQ(e.note_on() != nullptr, note_on_kind) << tag;
        if (note_on_kind) {
            EXPECT_EQ(e.note_on()->note_id, 42u);
        }
    }
}

TEST(ContractErrors, DebugFormsNameTheVariant) {
    EXPECT_EQ(debug_form(AdmissionError{AdmissionErrorCode::UnadmittedAssets}), "UnadmittedAssets");
    EXPECT_EQ(debug_form(InstrumentBuildError{InstrumentBuildErrorCode::WrongSource, {}}), "WrongSource");
    // A Resource error prints its inner error in parentheses; the WrongSource form above leaves
    // its empty one out.
    EXPECT_EQ(debug_form(InstrumentBuildError{InstrumentBuildErrorCode::Resource,
                                              AdmissionError{AdmissionErrorCode::UnsupportedInstrument}}),
              "Resource(UnsupportedInstrument)");
}

}  // namespace
}  // namespace velmora::synth
