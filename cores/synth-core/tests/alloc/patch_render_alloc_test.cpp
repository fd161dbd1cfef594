/*
 * Builds an FM, a subtractive and a piano engine in turn, renders a long overlapping phrase
 * through each and expects no heap use. Notes are scheduled in the request, while the pedal is
 * worked directly on the track's instrument between render calls.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// The "Electric", "Synth" and "Acoustic" engines of the sound service, rendering a dense phrase
// with the pedal (through the sustain adapter, or the piano's own): nothing allocates once the
// engine is built.
TEST(PatchRenderAllocation, EveryPatchEngineAllocatesNothingWhileRendering) {
    const InstrumentSpec specs[] = {{InstrumentModel::Fm, electric_fm_settings, {}},
                                    {InstrumentModel::Subtractive, synth_subtractive_settings, {}},
                                    {InstrumentModel::Piano, acoustic_piano_settings, {}}};
    for (const InstrumentSpec& spec : specs) {
        EngineRequest request;
        request.initial_action = PlaybackAction::play();
        request.voice_limit = 48;
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument = spec;
        track.polyphony = spec.model == InstrumentModel::Piano ? acoustic_piano_polyphony : 40;
        std::vector<ScheduledNote> notes;
        // Notes start 300 frames apart and last 2000 to 7400 frames, so many overlap. For i = 7
        // the start is 2100, the length 2000 and the key 36 + 49 % 48 = 37.
        for (std::uint64_t i = 0; i < 400; ++i) notes.push_back({i * 300, 2000 + i % 7 * 900, 0.0f, 0.7f, static_cast<std::uint8_t>(36 + i * 7 % 48)});
        track.notes = notes;
        // The latest note end is 119400 + 7400 = 126800, for i = 398, which lies before this limit
        // of 128000.
        track.content_end_frame = 400 * 300 + 8000;
        auto engine = InstrumentContract::construct(std::move(request), 44100.0f, std::nullopt, &instrument_factory::build);
        ASSERT_TRUE(engine.has_value());
        std::vector<float> left(512), right(512);
        const testing::AllocationCounter counter;
        // 260 blocks of 512 frames are 133120 frames, so rendering runs past the end of the
        // content.
        for (int block = 0; block < 260; ++block) {
            // The pedal stays down for 20 blocks, 10240 frames, in which about 34 notes start.
            if (block % 40 == 10) engine->tracks()[0].instrument->set_sustain(true);
            if (block % 40 == 30) engine->tracks()[0].instrument->set_sustain(false);
            engine->render(left, right);
        }
        EXPECT_EQ(counter.allocations(), 0u) << static_cast<int>(spec.model);
        EXPECT_EQ(counter.frees(), 0u);
    }
}

}  // namespace
}  // namespace velmora::synth
