#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/pitch/key_activations.hpp"

namespace velmora::attacks {

struct OnsetPeak {
    std::size_t frame = 0;
    float value = 0.0f;
};

// The frame of the largest onset activation of `midi_note` in frames first..last (inclusive,
// first <= last); an activation that cannot be read counts as 0 and the later frame wins ties.
OnsetPeak peak_frame(const pitch::KeyActivations& activations, int midi_note, std::size_t first, std::size_t last);

// Milliseconds of model frame `frame`: the 256-sample hop at 22,050 Hz less the shift the model
// windows add every 172 frames, rounded and never below 0.
std::uint64_t frame_millis(std::size_t frame);

}  // namespace velmora::attacks
