/*
 * Shared helpers for the player tests: they build mono tracks and settings that play, then render
 * one block and return it. Tracks are made at the output rate, so output samples can be compared
 * directly with the source.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/playback/buffer_player.hpp"

namespace velmora::playback::test {

// A mono ramp whose frame i holds i / 1000, so an output sample names the frame it read.
inline std::vector<float> ramp(std::size_t frames) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i) / 1000.0f;
    return v;
}

inline std::vector<PlaybackTrack> mono_tracks(std::uint32_t rate, std::vector<std::vector<float>> channels) {
    TrackSources sources;
    for (auto& c : channels)
        sources.push_back({std::nullopt, make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::move(c), rate, false})});
    // The result is unwrapped without a check, so pass only input that build_tracks accepts.
    return std::move(*BufferPlayer::build_tracks(std::move(sources), rate));
}

inline TransportSettings playing_settings() {
    TransportSettings s;
    s.playing = true;
    s.mode_word = 1;
    return s;
}

struct Block {
    std::vector<float> left;
    std::vector<float> right;
};

inline Block render(BufferPlayer& player, std::size_t frames) {
    // The fill of −9 lies outside the tests' sample range, so a frame the player leaves unwritten
    // stands out.
    Block b{std::vector<float>(frames, -9.0f), std::vector<float>(frames, -9.0f)};
    player.render(b.left, b.right);
    return b;
}

}  // namespace velmora::playback::test
