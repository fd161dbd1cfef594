/*
 * Lays out, paints and handles a piano strip that shows the notes at the playhead and the selected
 * ones. On each call show computes the key rectangles, finds the key under the pointer, gathers
 * flags per pitch from the project and paints keys, split line and badges from them. A click
 * becomes a preview command in the caller's list, and the hovered pitch is returned. Nothing is
 * kept between calls, so painting and hit testing use the same layout.
 */
#include "velmora/app/views/score/keyboard.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/app/command_line.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::score_keyboard {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

constexpr std::uint8_t kLowest = project::lowest_pitch;
constexpr std::uint8_t kHighest = project::highest_pitch;
constexpr float kLabelSize = 8.5f;

// The remainder is the place within the octave, counted from C: pitch 60 gives 0 and is white, 61
// gives 1 and is black.
bool is_black(std::uint8_t pitch) {
    const int pc = pitch % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

Color32 left_hand_colour(bool dark) { return dark ? Color32::from_rgb(0x2D, 0xD4, 0xBF) : Color32::from_rgb(0x0D, 0x94, 0x88); }

gui::FontId font(float size) { return gui::FontId{size, std::string(gui::kProportional)}; }

// A badge's text, shortened with "…" when a language's text is wider than the badge.
void badge_text(gui::Painter& p, gui::Fonts& fonts, std::string_view text, Rect badge, Color32 colour) {
    const auto fitted = vantle::text::fit_with_ellipsis(fonts, text, font(kLabelSize), badge.width() - 2.0f);
    vantle::text::paint_fitted(p, badge.center() - fitted.galley->size() * 0.5f, *fitted.galley, colour);
}

// lit is set only for a key coloured by a hand, not for a hovered one; paint_keys uses it to
// darken the label.
struct KeyLook {
    Color32 fill;
    bool lit = false;
};

// The first match wins: right hand, left hand, hover, plain. A key held by both hands therefore
// shows the accent colour.
KeyLook look_of(std::uint8_t pitch, std::uint8_t flags, bool hovered, const vantle::Theme& t) {
    const bool black = is_black(pitch);
    const Color32 normal = black ? (t.dark ? Color32::from_rgb(0x1A, 0x1B, 0x20) : Color32::from_rgb(0x22, 0x25, 0x2C))
                                 : (t.dark ? Color32::from_rgb(0xE4, 0xE1, 0xDC) : Color32::white());
    if ((flags & key_flag::right) != 0) return {t.accent, true};
    if ((flags & key_flag::left) != 0) return {left_hand_colour(t.dark), true};
    if (hovered) return {vantle::theme::mix(normal, t.accent, black ? 0.45f : 0.25f), false};
    return {normal, false};
}

void paint_keys(gui::Painter& p, gui::Fonts& fonts, const KeyLayout& keys, const KeyStates& states,
                std::optional<std::uint8_t> hovered, const vantle::Theme& t) {
    constexpr gui::CornerRadii kBottom{0, 0, 2, 2};
    // At 52 white keys, names appear once the key area is at least 676 wide.
    const bool labels = keys.white_width >= 13.0f;
    for (const KeyRect& k : keys.white) {
        const std::uint8_t flags = states[k.pitch];
        const KeyLook look = look_of(k.pitch, flags, hovered == k.pitch, t);
        const Color32 outline = t.dark ? Color32::from_rgb(0x38, 0x3A, 0x42) : Color32::from_rgb(0xC6, 0xCA, 0xD2);
        p.rect(k.rect, kBottom, look.fill, {0.6f, outline});
        if (labels && k.pitch % 12 == 0) {
            std::string name(1, 'C');
            // Integer division gives the octave: pitch 60 becomes C4.
            name.append(std::to_string(k.pitch / 12 - 1));
            const bool marked = look.lit || (flags & key_flag::selected) != 0;
            const auto g = vantle::text::layout_job(fonts, name, font(kLabelSize));
            const Vec2 at{k.rect.center().x - g->size().x * 0.5f, k.rect.max.y - 2.0f - g->size().y};
            vantle::text::paint_fitted(p, at, *g,
                                       marked ? Color32::from_rgb(0x12, 0x12, 0x16) : Color32::from_rgb(0x70, 0x74, 0x7E));
        }
    }
    // Black keys come second because they overlap the white ones and have to cover them.
    for (const KeyRect& k : keys.black) {
        const std::uint8_t flags = states[k.pitch];
        const KeyLook look = look_of(k.pitch, flags, hovered == k.pitch, t);
        const gui::Stroke edge = (flags & key_flag::selected) != 0 ? gui::Stroke{1.0f, Color32::white()} : gui::Stroke{};
        p.rect(k.rect, kBottom, look.fill, edge);
    }
}

void paint_split(gui::Painter& p, gui::Fonts& fonts, Rect area, float x, const vantle::Theme& t,
                 kit::i18n::Language language) {
    p.line({x, area.min.y + 1.0f}, {x, area.max.y - 1.0f}, {1.5f, t.accent});
    const Vec2 size{24.0f, 12.5f};
    const float y = area.min.y + 1.5f;
    // Each badge sits 3 units from the line. Near an edge it is held 2 units inside the area and
    // may cover the line: with the area starting at 0 and x at 10, the left badge starts at 2, not
    // -17.
    const Rect left = Rect::from_min_size({std::max(x - 27.0f, area.min.x + 2.0f), y}, size);
    const Rect right = Rect::from_min_size({std::min(x + 3.0f, area.max.x - 26.0f), y}, size);
    p.rect_filled(left, gui::CornerRadii::same(2), left_hand_colour(t.dark).faded(0.92f));
    badge_text(p, fonts, product_text(language, "keyboard.left_hand"), left, Color32::from_rgb(0x0E, 0x12, 0x14));
    p.rect_filled(right, gui::CornerRadii::same(2), t.accent.faded(0.92f));
    badge_text(p, fonts, product_text(language, "keyboard.right_hand"), right, t.text_on_accent);
}

}  // namespace

KeyLayout layout_keys(Rect area) {
    KeyLayout keys;
    // The pitch range has to contain exactly 52 white keys for them to fill the width. At a width
    // of 1040 each is 20 wide and a black key 12.4; a negative width counts as zero.
    const float k = std::max(area.width(), 0.0f) / 52.0f;
    keys.white_width = k;
    const float black_width = std::max(0.62f * k, 2.5f);
    const float black_bottom = area.min.y + 0.6f * area.height();
    // w and b count the keys placed so far, so the ascending loop fills both arrays in pitch
    // order.
    std::size_t w = 0;
    std::size_t b = 0;
    for (int pitch = kLowest; pitch <= kHighest; ++pitch) {
        const auto p = static_cast<std::uint8_t>(pitch);
        if (is_black(p)) {
            // Centred on the boundary after the white key just below.
            const float boundary = area.min.x + static_cast<float>(w) * k;
            keys.black[b++] = {Rect{{boundary - black_width * 0.5f, area.min.y}, {boundary + black_width * 0.5f, black_bottom}}, p};
        } else {
            const float left = area.min.x + static_cast<float>(w) * k;
            keys.white[w++] = {Rect{{left, area.min.y}, {left + k, area.max.y}}, p};
        }
    }
    return keys;
}

// Black keys are tried first because they lie over the white ones. Edges count as inside, so on a
// border shared by two white keys the earlier one in the span wins.
std::optional<std::uint8_t> key_at(Vec2 point, std::span<const KeyRect> black, std::span<const KeyRect> white) {
    const auto inside = [&](const Rect& r) {
        return point.x >= r.min.x && point.x <= r.max.x && point.y >= r.min.y && point.y <= r.max.y;
    };
    for (const KeyRect& k : black)
        if (inside(k.rect)) return k.pitch;
    for (const KeyRect& k : white)
        if (inside(k.rect)) return k.pitch;
    return std::nullopt;
}

// Gives the left edge of the split key itself, so the line stands just before the first key of the
// upper part. A split outside the keyboard has no line.
std::optional<float> split_x(const KeyLayout& keys, std::uint8_t split) {
    if (split < kLowest || split > kHighest) return std::nullopt;
    for (const KeyRect& k : keys.black)
        if (k.pitch == split) return k.rect.min.x;
    for (const KeyRect& k : keys.white)
        if (k.pitch == split) return k.rect.min.x;
    return std::nullopt;
}

KeyStates key_states(const project::Project& project, const Selection& selection, std::uint64_t t) {
    KeyStates states{};
    for (const project::Note& n : project.notes) {
        const bool selected = selection.contains(n.id);
        // A note sounds from its start up to but not including its end: one from 0 to 480 is lit
        // at 0 and dark at 480. Selected notes are marked whatever the time.
        if (!selected && !(n.start <= t && t < n.end)) continue;
        // The mask keeps the index below 128. Flags are added, so several notes on one pitch keep
        // both hands and the selection.
        std::uint8_t& s = states[n.pitch & 0x7Fu];
        s |= n.hand == project::Hand::Left ? key_flag::left : key_flag::right;
        if (selected) s |= key_flag::selected;
    }
    return states;
}

std::string hint_text(kit::i18n::Language language, std::uint8_t split, std::optional<std::uint8_t> hovered) {
    std::string hint(product_text(language, "keyboard.hint"));
    const std::string name = pitch_label(split);
    // The search resumes after the inserted name, so replaced text is not scanned again. The 7 is
    // the length of the placeholder.
    for (std::size_t at = hint.find("{split}"); at != std::string::npos; at = hint.find("{split}", at + name.size()))
        hint.replace(at, 7, name);
    if (!hovered) return hint;
    std::string out = pitch_label(*hovered);
    out.append(" · ").append(hint);
    return out;
}

std::optional<std::uint8_t> show(gui::Ui& ui, const ViewContext& vc, ViewState& view,
                                 std::vector<WorkspaceCommand>& commands) {
    if (vc.session == nullptr) return std::nullopt;
    const project::Project& project = vc.session->project();
    const vantle::Theme t = vantle::theme::current(ui);
    const gui::WidgetId id = gui::WidgetId::from_key("velm-keyboard");
    const gui::Response strip =
        ui.allocate_exact_size({std::max(ui.available_size().x, 1.0f), kStripHeight}, gui::Sense::clicks(), id);
    const Rect r = strip.rect;
    const Rect area = r.shrink(3.0f);
    const KeyLayout keys = layout_keys(area);

    std::optional<std::uint8_t> hovered;
    if (strip.hovered) {
        if (const std::optional<Vec2> at = ui.ctx().pointer().latest_position) hovered = key_at(*at, keys.black, keys.white);
    }
    if (strip.clicked) {
        const std::optional<Vec2> at = ui.ctx().pointer().interact_position;
        // The keys fill only the shrunken inner area, so a click on the strip's margin finds no
        // pitch and adds no command.
        if (const auto pitch = at ? key_at(*at, keys.black, keys.white) : std::nullopt)
            commands.emplace_back(cmd::PreviewNote{*pitch, kPreviewVelocity});
    }

    // Stands in when the context has no selection, so key_states can take a reference in both
    // cases.
    static const Selection kNothing;
    // A playhead before zero is read as zero before the conversion to an unsigned tick.
    const std::uint64_t tick = project.clock.tick_at_seconds(std::max(vc.playhead, 0.0));
    const KeyStates states = key_states(project, vc.selection != nullptr ? *vc.selection : kNothing, tick);
    gui::Painter& p = ui.painter();
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    p.rect(r, gui::CornerRadii::same(4), t.dark ? Color32::from_rgb(0x12, 0x13, 0x16) : t.raised_surface,
           {1.0f, t.border});
    paint_keys(p, fonts, keys, states, hovered, t);
    if (const std::optional<float> x = split_x(keys, project.split)) paint_split(p, fonts, area, *x, t, view.language);

    gui::hover_tooltip(strip, hint_text(view.language, project.split, hovered));
    gui::AccessNode& node =
        ui.ctx().accessibility().add(id, gui::AccessRole::Group, hint_text(view.language, project.split, std::nullopt));
    node.rect = r;
    if (hovered) node.value = pitch_label(*hovered);
    return hovered;
}

}  // namespace velmora::app::score_keyboard
