#pragma once

// The waveform preview's level picture: a mirrored peak envelope with the RMS inside it
// on a dBFS scale, with reference lines at 0, −24 and −48 dBFS. UI thread.

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/painter.hpp"

#include <span>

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

namespace WaveformPreview {

// `rms` is drawn only when it has as many entries as `peaks`; `visible_start` and
// `visible_end` are fractions of the whole recording. Labels need fonts.
void paint_envelope(gui::Painter& painter, gui::Fonts* fonts, gui::Rect widget, gui::Rect plot,
                    std::span<const float> peaks, std::span<const float> rms, double visible_start,
                    double visible_end, bool active, const vantle::Theme& theme);

}  // namespace WaveformPreview
}  // namespace velmora::waveform_preview
