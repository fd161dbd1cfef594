#pragma once

namespace velmora::pcm {

// Test override: true makes the waveform levels use the portable path on every processor.
void force_portable_levels(bool portable);

}  // namespace velmora::pcm
