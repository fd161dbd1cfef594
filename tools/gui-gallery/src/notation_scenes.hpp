#pragma once

#include <vector>

#include "velmora/gallery/scenes.hpp"

namespace velmora::gallery {

// The notation kit's scenes: the staff view of the demo study.
std::vector<Scene> notation_scenes();

}  // namespace velmora::gallery
