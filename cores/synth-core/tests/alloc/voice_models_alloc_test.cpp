/*
 * Runs five instrument models in turn through the same pseudo-random event stream and expects
 * neither an allocation nor a free. Each model gets its own instrument, buffers and counter inside
 * the loop, with the counter last, so building a model is not charged to it or to another.
 * Settings updates alternate between the spec and the initial copy, and a reset with one last
 * render closes the counted span.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// Note events, pedal, settings updates, silences and renders of 16 to 600 frames on the
// additive, plucked, guitar, sampler and guitar-string models built by the factory: nothing
// allocates after construction.
TEST(VoiceModelAllocation, EventsAndRenderingAllocateNothing) {
    auto bank = std::make_shared<SampleBank>();
    bank->left.assign(4000, 0.25f);
    bank->right.assign(4000, -0.25f);
    bank->sample_rate = 44100;
    SamplerSettings looping;
    looping.looping = true;
    looping.loop_start = 100;
    looping.loop_end = 3000;
    GuitarStringSettings guitar_string;
    guitar_string.capo = 2;
    GuitarSettings reseeded;
    reseeded.seed = 99;
    GuitarStringSettings moved = guitar_string;
    moved.open_key = 45;

    std::vector<InstrumentSpec> specs(5);
    specs[0].model = InstrumentModel::Additive;
    specs[0].settings = AdditiveSettings{};
    specs[1].model = InstrumentModel::Pluck;
    specs[1].settings = PluckSettings{};
    specs[2].model = InstrumentModel::Guitar;
    specs[2].settings = reseeded;
    specs[3].model = InstrumentModel::Sampler;
    specs[3].settings = looping;
    specs[3].assets.sample_bank = bank;
    specs[4].model = InstrumentModel::GuitarString;
    specs[4].settings = moved;

    for (InstrumentSpec& spec : specs) {
        SCOPED_TRACE(static_cast<int>(spec.model));
        InstrumentSpec initial = spec;
        // Only the guitar string starts from settings other than its spec, so its updates set
        // open_key to 45 and back to the default. For the other four models both sides hold equal
        // settings.
        if (spec.model == InstrumentModel::GuitarString) initial.settings = guitar_string;
        // The keys drawn below span 36 to 75, 40 in all, far more than the polyphony of 8 passed
        // here.
        InstrumentBuild built = instrument_factory::build(44100.0f, initial, 8, nullptr, false);
        // A failed build ends the whole test, so later models are not run.
        ASSERT_TRUE(built.has_value());
        Instrument& instrument = **built;
        std::vector<float> left(600), right(600);

        std::uint32_t state = 777;
        const testing::AllocationCounter counter;
        for (int event = 0; event < 20'000; ++event) {
            state = state * 1664525u + 1013904223u;
            const auto key = static_cast<std::uint8_t>(36 + (state >> 8) % 40);
            if ((state >> 4 & 3) != 0) {
                instrument.note_on(key, static_cast<float>(state >> 28) - 8.0f, static_cast<float>(state >> 24) / 255.0f);
            } else {
                instrument.note_off(key);
            }
            if (event % 499 == 0) instrument.set_sustain((event / 499) % 2 == 0);
            if (event % 1999 == 0) instrument.update_settings(event % 2 == 0 ? spec : initial);
            if (event % 4001 == 0) instrument.silence_all();
            if (event % 7919 == 0) instrument.release_all();
            if (event % 3 == 0) {
                // The remainder is at most 584, so frames stays within 16 to 600 and fits the
                // buffers: a shifted value of 4094 gives 584 and so 600 frames, 4095 gives 0 and
                // so 16.
                const std::size_t frames = 16 + (state >> 20) % 585;
                instrument.render(std::span<float>(left).first(frames), std::span<float>(right).first(frames));
            }
        }
        instrument.reset();
        instrument.render(left, right);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
    }
}

}  // namespace
}  // namespace velmora::synth
