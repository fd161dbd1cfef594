#pragma once

#include <vector>

#include "velmora/gallery/scenes.hpp"

namespace velmora::gallery {

// The studio kit's scenes: the piano roll's painters and the waveform envelope.
std::vector<Scene> studio_scenes();

}  // namespace velmora::gallery
