/*
 * Plays a repeatable pseudo-random stream of note events into the factory-built piano and checks
 * that the heap counter stays at zero. The specs, both buffers and the piano are made before the
 * counter, so their own allocations are not charged. The closing release, render and reset fall
 * inside the counted span as well.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// 10^5 note events between renders of 16 frames, with pedal and settings changes, steals and
// re-strikes among them: the piano built by the factory allocates nothing after construction.
TEST(PianoAllocation, NoteEventsAndRenderingAllocateNothing) {
    InstrumentSpec spec;
    spec.model = InstrumentModel::Piano;
    spec.settings = acoustic_piano_settings;
    InstrumentBuild built = instrument_factory::build(44100.0f, spec, acoustic_piano_polyphony, nullptr, false);
    ASSERT_TRUE(built.has_value());
    Instrument& piano = **built;
    InstrumentSpec brighter = spec;
    PianoSettings settings = acoustic_piano_settings;
    settings.brightness = 0.9f;
    brighter.settings = settings;
    std::vector<float> left(16), right(16);

    std::uint32_t state = 12345;
    const testing::AllocationCounter counter;
    for (int event = 0; event < 100'000; ++event) {
        // Unsigned overflow wraps, so every run sees the same sequence. Keys span 21 to 108, and
        // bits 4 and 5 make three events in four a strike.
        state = state * 1664525u + 1013904223u;
        const auto key = static_cast<std::uint8_t>(21 + (state >> 8) % 88);
        if ((state >> 4 & 3) != 0) {
            piano.note_on(key, 0.0f, static_cast<float>(state >> 24) / 255.0f);
        } else {
            piano.note_off(key);
        }
        if (event % 997 == 0) piano.set_sustain((event / 997) % 2 == 0);
        // 5003 is odd, so its multiples alternate in parity: event 0 brightens, 5003 restores,
        // 10006 brightens again.
        if (event % 5003 == 0) piano.update_settings(event % 2 == 0 ? brighter : spec);
        if (event % 20011 == 0) piano.silence_all();
        if (event % 4 == 0) piano.render(left, right);
    }
    piano.release_all();
    piano.render(left, right);
    piano.reset();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace
}  // namespace velmora::synth
