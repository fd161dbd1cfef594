#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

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

// A played note in uneven blocks: struck, struck again while sounding, released. The hash
// takes both channels and, after every block, every node's output lanes (so nodes that do not
// reach the output count too).
std::uint64_t hash_of_block_render(const ModularProgram& program, VoicePlanOptions options) {
    constexpr std::size_t frames = 4096;
    ModularVoice voice = make_voice(program, 48000.0f, options);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    const std::size_t sizes[] = {1, 63, 256, 7, 500, 1, 2, 3};
    BitsHash lanes;
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        if (at == 0) voice.start_note(60, 0.0f, 0.8f);
        if (k == 9) voice.start_note(67, 25.0f, 0.5f);
        if (k == 17) voice.release();
        const std::size_t n = std::min(sizes[k % std::size(sizes)], frames - at);
        voice.render_block(std::span<float>(left).subspan(at, n), std::span<float>(right).subspan(at, n));
        lanes.add(voice.lanes());
        at += n;
    }
    BitsHash out;
    out.add(left);
    out.add(right);
    return out.h ^ (lanes.h * 31);
}

struct RecordedRender {
    const char* name;
    ModularProgram (*program)();
    std::uint8_t oversampling;
    bool timed;
    std::uint64_t hash;
};

// Hashes recorded from the block render before the loop was tuned for speed: any change to
// the block loop must keep every sample's bits.
TEST(VoiceRenderHash, BlockRendersKeepTheirRecordedBits) {
    const RecordedRender cases[] = {
        {"sine", cat::sine_to_output, 0, false, 0x559b92b2e1b7d524ull},
        {"sine", cat::sine_to_output, 1, false, 0xcc410fbc3ff4b2fdull},
        {"sine", cat::sine_to_output, 2, false, 0x8ca9d3d0d19b3ab4ull},
        {"every kind", cat::every_kind, 0, false, 0x71353a27dffd4a7full},
        {"every kind", cat::every_kind, 1, false, 0x5aee85622d752cf9ull},
        {"every kind", cat::every_kind, 2, false, 0xd403756a9dd9964aull},
        {"mono glide", cat::mono_glide, 1, false, 0x5aa21a7ddd16283dull},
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

}  // namespace
}  // namespace velmora::synth::modular
