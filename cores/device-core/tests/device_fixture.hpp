/*
 * Builds the sources, renderer slots and device specs that the device tests start from. Plain
 * sample vectors become playback sources, which are wrapped as tracks either for a worker start or
 * for a renderer placed directly in a callback slot. The slot route lets a callback be tested
 * without a host, device or worker.
 */
#pragma once

#include <memory>
#include <vector>

#include "velmora/device/device_callback.hpp"
#include "velmora/device/fake_host.hpp"
#include "velmora/device/sample_convert.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/playback/buffer_player.hpp"

namespace velmora::device::test {

// The rate is passed on as given, so a test can hand in zero to provoke the unsupported-rate
// error.
inline std::shared_ptr<const playback::PlaybackSource> mono_source(std::vector<float> samples, std::uint32_t rate) {
    return playback::make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::move(samples), rate, false});
}

inline std::shared_ptr<const playback::PlaybackSource> stereo_source(const std::vector<float>& left,
                                                                     const std::vector<float>& right,
                                                                     std::uint32_t rate) {
    std::vector<float> s;
    // The loop follows the left side's length, so right must hold at least as many samples.
    for (std::size_t i = 0; i < left.size(); ++i) {
        s.push_back(left[i]);
        s.push_back(right[i]);
    }
    return playback::make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::stereo(), std::move(s), rate, false});
}

// Zero frames gives an empty track, which start_playback refuses as having no playable samples.
inline playback::TrackSources constant_track(float value, std::size_t frames, std::uint32_t rate = 48000) {
    playback::TrackSources t;
    t.push_back({std::nullopt, mono_source(std::vector<float>(frames, value), rate)});
    return t;
}

// A playing renderer over the given stereo track, ready to hand to a callback.
inline std::shared_ptr<CallbackSlot> playing_slot(const std::vector<float>& left, const std::vector<float>& right,
                                                  std::uint64_t channels, std::uint64_t n,
                                                  std::uint32_t promote = 0, std::uint32_t rate = 48000) {
    playback::TrackSources sources;
    sources.push_back({std::nullopt, stereo_source(left, right, rate)});
    // The result is dereferenced below without a test, so the samples and rate must be ones that
    // build_tracks accepts.
    auto tracks = playback::BufferPlayer::build_tracks(std::move(sources), rate);
    playback::TransportSettings s;
    s.playing = true;
    s.mode_word = 1;
    auto start = playback::BufferPlayer::create(rate, std::move(*tracks), s, 0);
    auto slot = std::make_shared<CallbackSlot>();
    // The members are filled by position, and channels and n share a type, so swapping them would
    // still compile. Both scratch vectors are n long to match the chunk length passed after them.
    slot->state.emplace(CallbackState{std::move(start.player), fx::PitchShifter(static_cast<float>(rate)),
                                      fx::PitchShifter(static_cast<float>(rate)), std::make_shared<PitchShiftControl>(),
                                      std::vector<float>(n), std::vector<float>(n), channels, n, promote,
                                      static_cast<std::uint32_t>(n), rate});
    return slot;
}

inline FakeDeviceSpec device_named(std::string name, OutputConfig config = {}) {
    FakeDeviceSpec s;
    s.name = std::move(name);
    s.default_config = config;
    return s;
}

}  // namespace velmora::device::test
