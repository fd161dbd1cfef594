#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"

namespace velmora::synth {
namespace {

struct Voicing {
    const char* name;
    std::uint8_t key;
    float cents;
    float lfo_rate_hz, vibrato_cents;
    float detune1, detune2;
    std::int8_t octave1, octave2;
    std::uint8_t wave1, wave2;
};

// A struck, held and released note in uneven blocks; the samples of both channels.
std::vector<float> render(const Voicing& v, float rate) {
    SubtractiveSettings s;
    s.lfo_rate_hz = v.lfo_rate_hz;
    s.vibrato_cents = v.vibrato_cents;
    s.osc1 = {v.detune1, 0.6f, 0.3f, v.octave1, v.wave1};
    s.osc2 = {v.detune2, 0.5f, 0.5f, v.octave2, v.wave2};
    s.noise_level = 0.1f;
    SubtractiveVoice voice;
    voice.prepare(rate, 7, s.sanitized(rate));
    voice.start(v.key, v.cents, 0.8f);
    std::vector<float> left(9000, 0.0f), right(9000, 0.0f);
    std::size_t at = 0;
    for (std::size_t size = 1; at < left.size(); size = size * 5 % 211 + 1) {
        const std::size_t n = std::min(size, left.size() - at);
        if (at >= 6000 && at < 6000 + 211) voice.release();
        voice.render(left.data() + at, right.data() + at, n);
        at += n;
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

const Voicing voicings[] = {
    {"the synth patch's vibrato", 60, 0.0f, 4.6f, 5.0f, -5.5f, 5.5f, 0, 0, 1, 1},
    {"widest vibrato at the top", 127, 49.0f, 12.0f, 100.0f, 100.0f, -100.0f, 3, 3, 2, 3},
    {"lowest octaves", 0, -50.0f, 0.3f, 100.0f, -100.0f, 100.0f, -3, -3, 0, 1},
    // Key 0 in octave 0: the cents alone make the pitch, so no rounding of a larger sum hides them.
    {"around pitch 0", 0, 0.0f, 7.0f, 80.0f, 3.3f, -7.7f, 0, 0, 1, 2},
    {"no vibrato", 69, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1, -1, 3, 2},
};

// The voice's vibrato, pitches and tunings a block at a time on the vector tiers give the
// portable path's bits, for the synth patch's vibrato, the ends of every pitch range and pitches
// near 0.
class SubtractiveTiers : public testing::ForcedTierTest {};

TEST_P(SubtractiveTiers, EveryTierGivesThePortableBits) {
    for (const float rate : {44100.0f, 96000.0f}) {
        for (const Voicing& v : voicings) {
            const std::vector<float> got = render(v, rate);
            base::force_kernel_tier(dsp::KernelTier::Portable);
            const std::vector<float> portable = render(v, rate);
            base::force_kernel_tier(GetParam());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(portable[i]) ? 1 : 0;
            EXPECT_EQ(differ, 0u) << v.name << " at " << rate << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, SubtractiveTiers, testing::forced_tiers, testing::tier_name);

}  // namespace
}  // namespace velmora::synth
