/*
 * Draws the listening presets and, below them, five mixer strips, and turns the user's changes
 * into commands. Each call works out what to show from the ViewContext: which strips are
 * available, their gains, and the meter level at the playhead. Faders edit a local copy of the
 * gain, so the transport is not changed here and a new value lasts only once the caller has
 * applied the command. Control runs from frame to the presets and then through channels, which
 * sizes the strips, to panel, which places them.
 */
#include "velmora/app/views/workspace/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/device/player.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/strip_fader/strip_fader.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::mixer {
namespace {

using gui::Rect;
using strip_fader::StripFader;
using strip_fader::StripFaderResult;

// Both recordings are needed, not just one: this decides what the first strip stands for and how
// presets are matched.
bool both_stems(const ViewContext& vc) {
    if (vc.session == nullptr) return false;
    const pcm::RecordingSet& rec = vc.session->recording();
    return rec.keyboard.has_value() && rec.backing.has_value();
}

const device::TransportState* transport_state(const ViewContext& vc) {
    return vc.transport != nullptr ? &vc.transport->state() : nullptr;
}

// The clip the session holds for a channel; the score and the click have none.
const pcm::AudioClip* channel_clip(const ViewContext& vc, std::uint8_t channel) {
    // Relies on the numbering: recorded channels come up to backing, with score and click above
    // it.
    if (vc.session == nullptr || channel > channel::backing) return nullptr;
    return vc.session->recording().clip(channel);
}

gui::Color32 channel_colour(const vantle::Theme& t, std::uint8_t channel) {
    switch (channel) {
        case channel::backing: return t.success;
        case channel::score: return t.dark ? gui::Color32::from_rgb(0x70, 0xA8, 0xE2) : gui::Color32::from_rgb(0x2E, 0x6C, 0xB2);
        case channel::click: return t.muted_text;
        default: return t.accent;
    }
}

StripFader base_strip(gui::WidgetId id, std::string_view name, float* value, StripGeometry geometry) {
    StripFader s;
    s.id = id;
    s.name = name;
    // The fader writes through this pointer, so the caller's float must outlive the call that
    // shows the strip.
    s.value = value;
    s.minimum = 0.0f;
    s.maximum = kGainMax;
    s.reference = 1.0f;
    s.with_min_size(geometry.width, geometry.height);
    return s;
}

}  // namespace

StripGeometry strip_geometry(float width, float height) {
    // Takes off 16 and shares the rest among five strips, rounded down: a width of 516 gives 100
    // before the minimum applies. A width that is not finite counts as 0 and so ends at the
    // minimum.
    const float w = std::isfinite(width) ? std::floor((width - 16.0f) / 5.0f) : 0.0f;
    return {std::max(w, kMinStripWidth), std::max(std::isfinite(height) ? height : 0.0f, kMinStripHeight)};
}

// The first place goes to the keyboard stem when both stems exist and to the original recording
// otherwise. Master comes last and is a marker for panel, not a channel to look up in the state
// arrays.
std::array<std::uint8_t, 5> strip_order(const ViewContext& vc) {
    return {both_stems(vc) ? channel::keyboard : channel::original, channel::backing, channel::score, channel::click,
            master};
}

bool channel_available(const ViewContext& vc, std::uint8_t channel) {
    if (vc.session == nullptr) return false;
    switch (channel) {
        case channel::original: return vc.session->has_recording();
        case channel::keyboard: return vc.session->recording().keyboard.has_value();
        case channel::backing: return vc.session->recording().backing.has_value();
        case channel::score: return !vc.session->project().notes.empty();
        case channel::click: return vc.session->has_content();
        default: return false;
    }
}

std::string_view channel_label_key(std::uint8_t channel) {
    switch (channel) {
        case channel::original: return "mixer.original";
        case channel::keyboard: return "mixer.ch_stem";
        case channel::backing: return "mixer.backing";
        case channel::score: return "mixer.ch_score";
        case channel::click: return "mixer.click";
        default: return "mixer.master";
    }
}

// Returns the first available preset whose mode matches the transport state. No match, as after a
// custom mix, gives nullopt, and the control then shows no selection.
std::optional<std::size_t> selected_preset(const ViewContext& vc) {
    const device::TransportState* state = transport_state(vc);
    if (state == nullptr) return std::nullopt;
    const bool stems = both_stems(vc);
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
        const MixMode mode = kPresets[i].mode;
        if (vc.mix_mode_available(mode) && device::Mixer::is_in_mode(static_cast<std::uint8_t>(mode), *state, stems))
            return i;
    }
    return std::nullopt;
}

float meter_value(const ViewContext& vc, std::uint8_t channel) {
    const device::TransportState* state = transport_state(vc);
    // The meter rests at 0 when nothing plays, and master has no level of its own.
    if (state == nullptr || !vc.transport->playing() || channel >= master) return 0.0f;
    const auto mixer_channel = static_cast<device::MixerChannel>(channel);
    float column = 0.0f;
    if (vc.sources != nullptr) {
        // What plays: the recordings, the rendered score and the click.
        column = device::WaveformSet::column_at(vc.sources->overviews, mixer_channel, vc.playhead);
    } else if (const pcm::AudioClip* clip = channel_clip(vc, channel)) {
        // Wraps the session's clip as a list of one for the same lookup. Score and click have no
        // clip, so they stay at 0 on this path.
        const device::ChannelOverview overview{mixer_channel, *clip};
        column = device::WaveformSet::column_at({&overview, 1}, mixer_channel, vc.playhead);
    }
    const float level = column * device::MixerState::effective_gain(*state, mixer_channel);
    // The square root lifts quiet levels so they can be seen: 0.01 shows as 0.1 and 0.25 as 0.5.
    // The test also turns a negative or NaN level into 0.
    return level > 0.0f ? std::sqrt(level) : 0.0f;
}

// One result may queue several commands. A gain that is not finite is dropped before it can reach
// the transport.
void strip_commands(std::uint8_t channel, const StripFaderResult& result, float gain, Commands& commands) {
    if (result.value_changed && std::isfinite(gain)) commands.emplace_back(cmd::SetChannelGain{gain, channel});
    if (result.solo_clicked) commands.emplace_back(cmd::ToggleSolo{channel});
    if (result.mute_clicked) {
        // The click's mute button switches the metronome flag, the same flag channel_strip reads
        // to draw it.
        if (channel == channel::click) {
            commands.emplace_back(cmd::ToggleMetronome{});
        } else {
            commands.emplace_back(cmd::ToggleMute{channel});
        }
    }
}

void master_commands(const StripFaderResult& result, float gain, Commands& commands) {
    // The 0 dB button wins over a fader change in the same frame and sets exactly 1.0.
    if (result.toggle_clicked) {
        commands.emplace_back(cmd::SetMasterGain{1.0f});
    } else if (result.value_changed && std::isfinite(gain)) {
        commands.emplace_back(cmd::SetMasterGain{gain});
    }
}

void frame(gui::Ui& ui, const ViewContext& vc, const ViewState& view, Commands& commands) {
    const vantle::Theme t = vantle::theme::current(ui);
    gui::Frame f;
    f.fill = t.panel_surface;
    f.inner_margin = gui::Margin::symmetric(7.0f, 4.0f);
    const Rect area = ui.max_rect();
    f.show_in(ui, area, [&](gui::Ui& inner) {
        const Rect row_rect = Rect::from_min_size(inner.cursor(), {inner.available_size().x, 24.0f});
        gui::Ui row = inner.child_in_rect("velm-listen-row", row_rect,
                                          gui::Layout::left_to_right().with_cross(gui::Align::center));
        preset_control(row, vc, view.language, commands);
        // Claims the row's space so that channels, which starts at the cursor, lays the strips out
        // below it.
        inner.commit_rect(row_rect);
        channels(inner, vc, view.language, commands);
    });
}

void preset_control(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, Commands& commands) {
    std::array<kit::Segment, kPresets.size()> segments;
    for (std::size_t i = 0; i < kPresets.size(); ++i)
        segments[i] = {product_text(language, kPresets[i].label_key), vantle::icons::kNone,
                       vc.mix_mode_available(kPresets[i].mode)};
    kit::SegmentedControl control = kit::SegmentedControl::create("velm-listen");
    control.width(ui.available_size().x);
    // One past the last preset stands for no selection, so every index must be checked against the
    // size before use.
    std::size_t selected = selected_preset(vc).value_or(kPresets.size());
    const std::size_t before = selected;
    const gui::Response r = control.show(ui, selected, segments);
    gui::hover_tooltip(r, product_text(language, "mixer.preset_hint"));
    // Queues a command only for a change to an enabled preset; choosing the current one again does
    // nothing.
    if (selected != before && selected < kPresets.size() && segments[selected].enabled)
        commands.emplace_back(cmd::SetMixMode{kPresets[selected].mode});
}

void channels(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, Commands& commands) {
    // Sizes the strips from the visible part only, so they shrink to fit a clipped panel until the
    // minimum is reached.
    const Rect available = Rect::from_min_size(ui.cursor(), ui.available_size()).intersect(ui.clip_rect());
    const StripGeometry geometry = strip_geometry(available.width(), available.height());
    const Rect area = Rect::from_min_size(ui.cursor(), {std::max(ui.available_size().x, 0.0f), geometry.height});
    gui::Ui strips = ui.child_in_rect("velm-channels", area, gui::Layout::left_to_right());
    // At minimum size the strips may be larger than the panel; the parent's clip cuts off what
    // sticks out.
    strips.set_clip_rect(ui.clip_rect());
    panel(strips, vc, language, geometry, commands);
}

void panel(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, StripGeometry geometry,
           Commands& commands) {
    // Five strips have four gaps between them, which matches the step used for x below.
    const Rect all = ui.allocate_exact_space({5.0f * geometry.width + 4.0f * kStripGap, geometry.height});
    const std::array<std::uint8_t, 5> order = strip_order(vc);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const float x = all.min.x + static_cast<float>(i) * (geometry.width + kStripGap);
        const Rect at = Rect::from_min_size({x, all.min.y}, {geometry.width, geometry.height});
        gui::Ui strip = ui.child_in_rect("velm-strip-" + std::to_string(i), at, gui::Layout::top_down());
        strip.set_clip_rect(at.intersect(ui.clip_rect()));
        // Master must branch off here, because channel_strip uses its number as an index into the
        // gains.
        if (order[i] != master) {
            channel_strip(strip, vc, language, order[i], geometry, commands);
            continue;
        }
        float gain = vc.transport != nullptr ? vc.transport->state().master_gain : 1.0f;
        StripFader s = base_strip(gui::WidgetId::from_key("velm-master"), product_text(language, "mixer.master"),
                                  &gain, geometry);
        // Ordinary strips use 0 and 1 for off and on; 2 stands where neither applies, and
        // master_commands handles neither button.
        s.solo = 2;
        s.mute = 2;
        // Allows for small fader offsets: a gain of 1.01 lights the button, 1.02 does not.
        s.toggle_kind = std::fabs(gain - 1.0f) < 0.015f ? 1 : 0;
        s.toggle_label = "0 dB";
        const StripFaderResult result = StripFader::show(s, strip);
        master_commands(result, gain, commands);
    }
}

void channel_strip(gui::Ui& ui, const ViewContext& vc, kit::i18n::Language language, std::uint8_t channel,
                   StripGeometry geometry, Commands& commands) {
    // Declared before the reference that may bind to it, so that state stays valid for the whole
    // function when there is no transport.
    const device::TransportState fallback = device::TransportState::make_default();
    const device::TransportState& state = vc.transport != nullptr ? vc.transport->state() : fallback;
    const bool available = channel_available(vc, channel);
    float gain = state.gains[channel];
    StripFader s = base_strip(gui::WidgetId::from_key("velm-channel").with(std::uint64_t{channel}),
                              product_text(language, channel_label_key(channel)), &gain, geometry);
    s.colour = channel_colour(vantle::theme::current(ui), channel);
    s.meter_level(meter_value(vc, channel));
    s.interactive = available;
    s.mute_tooltip = product_text(language, "mixer.mute");
    if (channel == channel::click) {
        // The flag is inverted: a running metronome means the strip is not muted.
        s.mute = state.metronome ? 0 : 1;
        s.solo = 2;
    } else {
        s.mute = state.muted[channel] ? 1 : 0;
        // The state holds a single solo channel, so at most one strip lights up.
        s.solo = state.solo == channel ? 1 : 0;
        s.solo_tooltip = product_text(language, "mixer.solo");
    }
    StripFaderResult result;
    if (available) {
        result = StripFader::show(s, ui);
    } else {
        // An unavailable channel is still drawn, greyed out, so the row keeps its five places; its
        // result is then ignored and queues nothing.
        ui.disabled_scope([&](gui::Ui& off) { result = StripFader::show(s, off); });
    }
    if (available) strip_commands(channel, result, gain, commands);
}

}  // namespace velmora::app::mixer
