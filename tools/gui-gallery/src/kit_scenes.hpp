#pragma once

#include <vector>

#include "velmora/gallery/scenes.hpp"

namespace velmora::gallery {

// The kit's scenes, in display order.
std::vector<Scene> kit_scenes();

}  // namespace velmora::gallery
