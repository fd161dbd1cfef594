#pragma once

// The waveform preview's level picture: a mirrored peak envelope with the RMS inside it
// on a dBFS scale, with reference lines at 0, −24 and −48 dBFS. UI thread.

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/painter.hpp"

#include <span>

#include "velmora/waveform_preview/preview.hpp"

namespace velmora::gui {
class Fonts;
}
namespace velmora::vantle {
struct Theme;
}

namespace velmora::waveform_preview {

// Distance from the centre line of a level x for a half height u: 0 dBFS reaches u,
// −72 dBFS and below (and x ≤ 0) collapse onto the centre.
float level_distance(float x, float u) noexcept;

}  // namespace velmora::waveform_preview
