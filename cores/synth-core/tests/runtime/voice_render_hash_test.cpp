#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmora/synth/voice/mono_voice.hpp"
#include "voice_fixture.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
using testing::make_voice;

// FNV-1a over float bits.
struct BitsHash {
    std::uint64_t h = 1469598103934665603ull;
    void add(std::span<const float> values) {
        for (const float v : values) {
            std::uint32_t b = std::bit_cast<std::uint32_t>(v);
            for (int k = 0; k < 4; ++k, b >>= 8) h = (h ^ (b & 0xffu)) * 1099511628211ull;
        }
    }
};

// A played note in uneven blocks: struck, struck again while sounding, released. A mono program
// plays it through its held-note state, the way its instrument does (the second strike moves
// legato, and the release lets both keys go). The hash takes both channels and, after every
// block, every node's output lanes (so nodes that do not reach the output count too).
struct BlockRender {
    std::vector<float> left, right;
    std::uint64_t hash = 0;
};

BlockRender block_render(const ModularProgram& program, VoicePlanOptions options) {
    constexpr std::size_t frames = 4096;
    std::optional<MonoVoice> mono;
    ModularVoice poly;
    if (program.polyphonic()) {
        poly = make_voice(program, 48000.0f, options);
    } else {
        mono.emplace(make_voice(program, 48000.0f, options), program.voice_mode);
    }
    ModularVoice& voice = mono ? mono->voice() : poly;
    const auto strike = [&](std::uint8_t key, float cents, float velocity) {
        if (mono) {
            mono->note_on(key, cents, velocity);
        } else {
            voice.start_note(key, cents, velocity);
        }
    };
    BlockRender out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const std::size_t sizes[] = {1, 63, 256, 7, 500, 1, 2, 3};
    BitsHash lanes;
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        if (at == 0) strike(60, 0.0f, 0.8f);
        if (k == 9) strike(67, 25.0f, 0.5f);
        if (k == 17) {
            if (mono) {
                mono->release_all();
            } else {
                voice.release();
            }
        }
        const std::size_t n = std::min(sizes[k % std::size(sizes)], frames - at);
        voice.render_block(std::span<float>(out.left).subspan(at, n), std::span<float>(out.right).subspan(at, n));
        lanes.add(voice.lanes());
        at += n;
    }
    BitsHash h;
    h.add(out.left);
    h.add(out.right);
    out.hash = h.h ^ (lanes.h * 31);
    return out;
}

std::uint64_t hash_of_block_render(const ModularProgram& program, VoicePlanOptions options) {
    return block_render(program, options).hash;
}

struct RecordedRender {
    const char* name;
    ModularProgram (*program)();
    std::uint8_t oversampling;
    bool timed;
    std::uint64_t hash;
};

// What the recorded mono hash holds: the first strike at key 60's pitch (261.6 Hz), counted by the
// rising zero crossings of the band-limited pulse before the second strike (the first 834 frames).
TEST(VoiceRenderHash, TheMonoRenderPlaysItsKeys) {
    for (const std::uint8_t oversampling : {std::uint8_t{0}, std::uint8_t{1}}) {
        ModularProgram program = cat::mono_glide();
        program.oversampling = oversampling;
        const BlockRender r = block_render(program, {});
        std::vector<double> crossings;
        for (std::size_t i = 201; i < 834; ++i) {
            const float a = r.left[i - 1], b = r.left[i];
            if (a < 0.0f && b >= 0.0f) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
        }
        ASSERT_GE(crossings.size(), 2u);
        const double hz = 48000.0 * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
        EXPECT_NEAR(hz, 440.0 * std::exp2(-9.0 / 12.0), 2.0) << int{oversampling};
    }
}

// Hashes recorded from the block render before the loop was tuned for speed: any change to
// the block loop must keep every sample's bits. The mono hash was recorded again once the mono
// render played its keys (checked above).
TEST(VoiceRenderHash, BlockRendersKeepTheirRecordedBits) {
    const RecordedRender cases[] = {
        {"sine", cat::sine_to_output, 0, false, 0x559b92b2e1b7d524ull},
        {"sine", cat::sine_to_output, 1, false, 0xcc410fbc3ff4b2fdull},
        {"sine", cat::sine_to_output, 2, false, 0x8ca9d3d0d19b3ab4ull},
        {"every kind", cat::every_kind, 0, false, 0x71353a27dffd4a7full},
        {"every kind", cat::every_kind, 1, false, 0x5aee85622d752cf9ull},
        {"every kind", cat::every_kind, 2, false, 0xd403756a9dd9964aull},
        {"mono glide", cat::mono_glide, 1, false, 0xf8727cb89d22b765ull},
        {"unit delay timed", cat::unit_delay_feedback, 1, true, 0x767a130c16011674ull},
        {"envelope times oscillator", cat::envelope_times_oscillator, 0, false, 0xbca2fccb250b64e0ull},
    };
    for (const RecordedRender& c : cases) {
        ModularProgram program = c.program();
        program.oversampling = c.oversampling;
        const std::uint64_t h = hash_of_block_render(program, {.timed = c.timed});
        EXPECT_EQ(h, c.hash) << c.name << " oversampling " << int(c.oversampling) << ": 0x" << std::hex << h;
    }
}

// The block loop reads signal smoothers that sit still without stepping them; every other row
// must step each sub-sample exactly as the one-pole law does (-0 becomes +0, a NaN or an
// infinite coefficient spreads).
TEST(VoiceRenderHash, SignalSmoothersStepAsTheirLawUnlessStill) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const SmootherRow32 rows[] = {
        {0.25f, 0.25f, 0.01f}, {-0.0f, -0.0f, 0.01f}, {0.0f, 0.0f, 0.01f}, {0.1f, 0.9f, 0.01f},
        {std::nanf(""), std::nanf(""), 0.01f}, {0.5f, 0.5f, inf}, {inf, inf, 0.01f}, {0.5f, 0.5f, -0.5f},
    };
    for (const std::uint8_t oversampling : {std::uint8_t{0}, std::uint8_t{2}}) {
        ModularProgram program = cat::sine_to_output();
        program.oversampling = oversampling;
        ModularVoice voice = make_voice(program);
        voice.start_note(60, 0.0f, 0.8f);
        for (const SmootherRow32& row : rows) {
            std::array<SmootherRow32, 4> expected;
            for (std::size_t k = 0; k < 4; ++k) {
                // The row under test in one signal, still rows in the others.
                expected[k] = k == 2 ? row : SmootherRow32{0.5f, 0.5f, 0.01f};
                voice.signals().narrow[k] = expected[k];
            }
            std::vector<float> left(64), right(64);
            voice.render_block(left, right);
            for (std::size_t step = 0; step < 64u * program.rate_factor(); ++step)
                for (SmootherRow32& r : expected) step_binary32_row(r);
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(voice.signals().narrow[k].current),
                          std::bit_cast<std::uint32_t>(expected[k].current))
                    << "row " << &row - rows << " signal " << k;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::synth::modular
