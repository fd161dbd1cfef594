/*
 * Renders two ready-made patches offline and checks the sound in two ways. A short phrase must be
 * finite, audible, exactly silent once its release is over and the same when rendered again; a
 * longer passage must hash to fixed values on each tier. Both go through one helper that prepares
 * the notes, builds a one-track request and hands back the frame where the note content ends, from
 * which the silence is timed.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "tests/sample_bits_hash.hpp"

#include "velmora/synth/engine/offline_render.hpp"

namespace velmora::synth {
namespace {

struct Patch {
    const char* name;
    InstrumentSpec spec;
    std::uint64_t polyphony;
    float release_s;  // the longest release of the patch
};

std::vector<Patch> patches() {
    // The order is relied on: the fixed hashes further down are matched to the patches by index.
    std::vector<Patch> list(2);
    list[0] = {"Electric", {InstrumentModel::Fm, electric_fm_settings, {}}, electric_fm_polyphony, 0.42f};
    list[1] = {"Synth", {InstrumentModel::Subtractive, synth_subtractive_settings, {}}, synth_subtractive_polyphony, 0.38f};
    return list;
}

constexpr float rate = 44100.0f;

// Notes through the offline render with the sound service's limits.
pcm::AudioBuffer render(const Patch& patch, const std::vector<ScheduledNote>& notes, std::uint64_t& last_release) {
    const PreparedNotes prepared = NoteList::prepare(notes);
    last_release = prepared.content_end_frame;
    EngineRequest request;
    request.voice_limit = 48;
    request.master_gain = 0.88f;
    // This reference points into request.tracks, so the track must be filled before the request is
    // moved into the render.
    TrackSpec& track = request.tracks.emplace_back();
    track.instrument = patch.spec;
    track.polyphony = patch.polyphony;
    track.notes = prepared.notes;
    track.content_end_frame = prepared.content_end_frame;
    OfflineRenderOptions options;
    // Longer than either patch's release (0.42 s at most) plus the margins the silence check adds,
    // so the tail limit does not cut the sound short.
    options.tail_seconds = 1.35f;
    auto audio = EngineControl::render_offline(rate, std::move(request), std::nullopt, options);
    EXPECT_TRUE(audio.has_value());
    // A failed render comes back as an empty buffer, which the caller's own check on emptiness
    // then stops at.
    return audio ? std::move(*audio) : pcm::AudioBuffer{};
}

// A short two-hand phrase.
pcm::AudioBuffer render(const Patch& patch, std::uint64_t& last_release) {
    std::vector<ScheduledNote> notes;
    const int keys[] = {48, 64, 67, 72, 55, 71, 74, 79};
    // Notes start 5000 frames apart and last 9000, so neighbours overlap by 4000; the last runs
    // from 35000 to 44000.
    for (int i = 0; i < 8; ++i) notes.push_back({i * 5000ull, 9000, 0.0f, 0.5f + 0.05f * static_cast<float>(i), static_cast<std::uint8_t>(keys[i])});
    return render(patch, notes, last_release);
}

TEST(PatchRender, ElectricAndSynthRenderFiniteSoundThatEndsAfterTheRelease) {
    for (const Patch& patch : patches()) {
        SCOPED_TRACE(patch.name);
        std::uint64_t end = 0;
        const pcm::AudioBuffer first = render(patch, end);
        // Has to stop the test here, because the peak below dereferences max_element, which is not
        // valid on an empty range.
        ASSERT_FALSE(first.samples.empty());
        EXPECT_TRUE(std::all_of(first.samples.begin(), first.samples.end(), [](float s) { return std::isfinite(s); }));
        const float peak = *std::max_element(first.samples.begin(), first.samples.end());
        EXPECT_GT(peak, 0.01f);
        // Silent from release + 50 ms after the last note-off; the render keeps 0.05 s of it.
        const auto quiet_from = end + static_cast<std::uint64_t>((patch.release_s + 0.05f) * rate);
        // Samples are interleaved in pairs, so frame f begins at index 2 * f and i / 2 reports the
        // frame. The comparison is with exact zero: even a minute residue from an envelope or
        // filter fails.
        for (std::size_t i = 2 * quiet_from; i < first.samples.size(); ++i) ASSERT_EQ(first.samples[i], 0.0f) << i / 2;
        EXPECT_LE(first.samples.size() / 2, quiet_from + static_cast<std::uint64_t>(0.05f * rate) + 512);

        std::uint64_t again_end = 0;
        EXPECT_EQ(render(patch, again_end).samples, first.samples) << "bit-identical twice";
    }
}

// Held chords under a running melody, with notes long enough for every envelope stage, from
// the bottom of the keyboard to the top and at every loudness.
std::vector<ScheduledNote> passage() {
    std::vector<ScheduledNote> notes;
    const int chords[4][3] = {{36, 52, 55}, {45, 60, 64}, {29, 57, 65}, {43, 62, 71}};
    for (int bar = 0; bar < 4; ++bar) {
        // Bars begin every 66150 frames (1.5 s) but chords last 88200 (2 s), so each chord but the
        // last sounds on into the next bar.
        for (int k : chords[bar]) notes.push_back({bar * 66150ull, 88200, 0.0f, 0.45f, static_cast<std::uint8_t>(k)});
        for (int i = 0; i < 6; ++i) {
            // Keeps the melody within keys 72 to 107: bar 3, i = 5 gives 50 % 36 = 14, key 86.
            const int key = 72 + (bar * 5 + i * 7) % 36;
            // Seven loudness steps from 0.1 to 1.0; the top one is reached at bar 1, i = 5.
            const float velocity = 0.1f + 0.15f * static_cast<float>((bar + i) % 7);
            const float cents = i % 3 == 0 ? 7.5f : 0.0f;
            notes.push_back({bar * 66150ull + i * 11025ull, (i % 2 == 0 ? 5000ull : 30000ull), cents, velocity,
                             static_cast<std::uint8_t>(key)});
        }
    }
    // The two extreme keys strike together while the last chord, which ends at frame 286650, is
    // still held.
    notes.push_back({270000, 4000, 0.0f, 1.0f, 127});
    notes.push_back({270000, 4000, 0.0f, 1.0f, 0});
    return notes;
}

// The passage's bits are fixed: every tier, the portable one included, gives them.
class PatchRenderBits : public testing::ForcedTierTest {};

TEST_P(PatchRenderBits, ElectricAndSynthRenderTheFixedBits) {
    const std::uint64_t expected[] = {0x1ca55b084867b5e3ull, 0xfa98dd7dfc076e3dull};
    const std::vector<Patch> list = patches();
    for (std::size_t p = 0; p < list.size(); ++p) {
        std::uint64_t end = 0;
        // Hashing the bits leaves no tolerance, so a change in the rounding of one sample shows;
        // the message prints the new value in hex.
        const std::uint64_t hash = testing::bits_hash(render(list[p], passage(), end).samples);
        EXPECT_EQ(hash, expected[p]) << list[p].name << " 0x" << std::hex << hash;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, PatchRenderBits, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth
