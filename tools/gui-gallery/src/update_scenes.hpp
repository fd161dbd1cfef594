#pragma once

#include <vector>

#include "velmora/gallery/scenes.hpp"

namespace velmora::gallery {

// The update dialog in each of its ten states, one scene per state.
std::vector<Scene> update_scenes();

}  // namespace velmora::gallery
