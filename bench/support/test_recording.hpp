#pragma once

#include <cmath>

#include "velmora/pcm/recording_set.hpp"

namespace velmora::bench {

// A mono recording of `seconds`: a tone whose level ramps up every 9,000 samples.
inline pcm::RecordingSet test_recording(double seconds) {
    pcm::AudioBuffer audio;
    audio.sample_rate = 44'100;
    const auto frames = static_cast<std::size_t>(seconds * audio.sample_rate);
    audio.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        audio.samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05) *
                                              (0.2 + 0.7 * static_cast<double>(i % 9000) / 9000.0));
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    return set;
}

}  // namespace velmora::bench
