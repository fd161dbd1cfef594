#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/geometry.hpp"

namespace velmora::gui {
class Ui;
}
namespace velmora::strip_fader {
struct StripFaderResult;
}

// The mixer pane: the listening presets over five fader strips (four channels and the master).
// Every change becomes a command; the panel keeps nothing but its controls' GUI memory.
namespace velmora::app::mixer {

using Commands = std::vector<WorkspaceCommand>;

inline constexpr std::uint8_t master = 5;
inline constexpr float kGainMax = 1.5f;
inline constexpr float kMinStripWidth = 56.0f;
inline constexpr float kMinStripHeight = 108.0f;
inline constexpr float kStripGap = 4.0f;

// The presets in display order with their label keys.
struct Preset {
    MixMode mode;
    std::string_view label_key;
};
inline constexpr std::array<Preset, 5> kPresets{{
    {MixMode::Original, "mixer.original"},
    {MixMode::Backing, "mixer.preset_backing"},
    {MixMode::BackingKeys, "mixer.backing_keys"},
    {MixMode::Isolated, "mixer.isolated"},
    {MixMode::Score, "mixer.score"},
}};

struct StripGeometry {
    float width = 0.0f;
    float height = 0.0f;
};
// Five strips over an inner size of W × H: at least 56 wide (overflowing a narrow pane) and
// at least 108 high.
StripGeometry strip_geometry(float width, float height);

// The channels left to right, the master (5) last: the keyboard stem leads when both stems
// are there, else the original.
std::array<std::uint8_t, 5> strip_order(const ViewContext& vc);
bool channel_available(const ViewContext& vc, std::uint8_t channel);
std::string_view channel_label_key(std::uint8_t channel);

// The preset shown selected: the first available one the mixer is in; none when a manual
// change left every preset.
std::optional<std::size_t> selected_preset(const ViewContext& vc);

// What a channel's meter shows: sqrt(overview column at the playhead × effective gain) while
// playing, else 0.
float meter_value(const ViewContext& vc, std::uint8_t channel);

// A strip's results as commands, in this order: gain, solo, mute (the metronome for the click).
void strip_commands(std::uint8_t channel, const strip_fader::StripFaderResult& result, float gain,
                    Commands& commands);
// The master's: the new gain, or exactly 1 when its unity caption is clicked.
void master_commands(const strip_fader::StripFaderResult& result, float gain, Commands& commands);

// The whole panel, and its parts.
void frame(gui::Ui& ui, const ViewContext& vc, const ViewState& view, Commands& commands);
void preset_control(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, Commands& commands);
void channels(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, Commands& commands);
void panel(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, StripGeometry geometry,
           Commands& commands);
void channel_strip(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, std::uint8_t channel,
                   StripGeometry geometry, Commands& commands);

}  // namespace velmora::app::mixer
