/*
 * Gives each mixer channel a fixed label with static lifetime, and "Original" for a value outside
 * the enum.
 */
#include "velmora/playback/mixer_channel.hpp"

namespace velmora::playback {

const char* channel_label(MixerChannel channel) {
    switch (channel) {
    case MixerChannel::Original: return "Original";
    case MixerChannel::Isolated: return "Isolated";
    case MixerChannel::Backing: return "Backing";
    case MixerChannel::Score: return "Velm";
    case MixerChannel::Click: return "Click";
    }
    return "Original";
}

}  // namespace velmora::playback
