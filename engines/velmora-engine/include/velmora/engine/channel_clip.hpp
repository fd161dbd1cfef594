#pragma once

#include <vector>

#include "velmora/pcm/recording_set.hpp"
#include "velmora/playback/mixer_channel.hpp"

namespace velmora::sound {

// One input of live playback: a clip (shared samples and overview) on its mixer channel.
struct ChannelClip {
    playback::MixerChannel channel = playback::MixerChannel::Original;
    pcm::AudioClip clip;
};

// Ordered by channel.
using ChannelClips = std::vector<ChannelClip>;

}  // namespace velmora::sound
