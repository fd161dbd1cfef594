/*
 * Draws the waveform page and turns pointer, wheel and keyboard input into queued commands and
 * changes to the shared roll view. page_body first settles the view window by following playback
 * and applying wheel zoom and pan, then reads the visible range once. From that range it draws
 * either a job's progress card or the waveform with its zoom bar, and then the ruler and the chord
 * lane. Changes made after that read, by the zoom bar, a secondary drag or a keyboard seek, show
 * when the page is next drawn. Seeks, loops and cancels are appended to shared.commands, not
 * carried out here.
 */
#include <algorithm>
#include <cmath>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"
#include "velmora/waveform_preview/preview.hpp"

namespace velmora::app::waveform {
namespace {

using gui::Rect;
using gui::Vec2;
namespace pr = piano_roll;

constexpr float kRulerHeight = 22.0f;
constexpr float kLaneHeight = 24.0f;
// In seconds. A Shift drag that covers less than this sends no loop range.
constexpr double kShortestLoop = 0.075;

gui::FontId proportional(float size) { return gui::FontId{size, std::string(gui::kProportional)}; }

// Negative, zero, NaN and infinite input all give 0, so the cast to unsigned never sees a negative
// or non-finite value. 1.2346 s gives 1235.
std::uint64_t whole_ms(double seconds) {
    return seconds > 0.0 && std::isfinite(seconds) ? static_cast<std::uint64_t>(std::llround(seconds * 1000.0)) : 0;
}

// The shared window moved by a pan of `pixels` over `width`.
void pan_window(pr::PianoRollView& roll, double length, const pr::VisibleRange& range, float pixels, float width) {
    // A positive pan moves the window earlier, so the content follows the pointer: with 10 s
    // across 500 pixels, a pan of 50 moves the start back by 1 s.
    const double start = range.start - range.span * static_cast<double>(pixels) / std::max(width, 1.0f);
    // The scroll is a fraction of the seconds the window can travel: for a length of 60 and a span
    // of 10, a start of 25 gives 0.5. When everything fits there is no room, and the scroll is
    // left alone instead of dividing by zero.
    const double room = length - range.span;
    if (room > 0.0) roll.scroll = static_cast<float>(std::clamp(start / room, 0.0, 1.0));
}

gui::Response icon_button(gui::Ui& row, std::string_view tooltip, vantle::Icon icon, bool enabled) {
    const kit::IconButton b{tooltip, icon, kit::kNoTone, 2, 0, false};
    return kit::enabled_or_greyed(row, enabled, [&](gui::Ui& r) { return b.ui(r); });
}

// The zoom bar over the waveform's right end: zoom out, the percentage (fit), zoom in.
void zoom_bar(gui::Ui& ui, Rect area, pr::PianoRollView& roll, double length, kit::i18n::Language language) {
    gui::Ui bar = ui.child_in_rect("velm-timeline-zoom", area.shrink(3.0f),
                                   gui::Layout::left_to_right().with_cross(gui::Align::center));
    bar.set_item_spacing({2.0f, 2.0f});
    gui::Context& ctx = ui.ctx();
    const pr::VisibleRange range = pr::visible_range(roll, length);
    const double zoom = pr::effective_zoom(roll, length);
    // Holds the requested zoom until all three controls are drawn, so they all show the same state
    // within a frame.
    std::optional<double> next;
    // The limit is tested again beside the click, so a greyed button cannot change the zoom
    // whatever its response reports.
    if (icon_button(bar, kit::i18n::kit_text(ctx, "zoom.out"), vantle::icons::kZoomOut, zoom > 1.0).clicked && zoom > 1.0) next = zoom / 1.5;
    const std::string percent =
        kit::i18n::format_percent(language, static_cast<std::uint32_t>(std::lround(100.0 * std::max(zoom, 1.0))));
    kit::Button fit = kit::Button::ghost(percent);
    // The caption changes with the zoom, so the button gets an id source that does not.
    fit.id_source = "velm-timeline-fit";
    fit.min_width(46.0f);
    fit.size = 1;
    const gui::Response f = fit.ui(bar);
    gui::hover_tooltip(f, product_text(language, "wave.fit"));
    if (f.clicked) next = 1.0;
    // Tested before the step, so the span asked for can end below the limit: from 0.5 s, one step
    // asks for about 0.33 s.
    const bool can_zoom_in = range.span > 0.4;
    if (icon_button(bar, kit::i18n::kit_text(ctx, "zoom.in"), vantle::icons::kZoomIn, can_zoom_in).clicked && can_zoom_in)
        next = zoom * 1.5;
    if (next) {
        // The buttons have no pointer position to zoom about, so the middle of the view is the
        // anchor.
        pr::set_zoom_around(roll, length, *next, 0.5);
        ctx.request_repaint();
    }
}

// The card takes at most 220 of the height it is given, so the ruler and chord lane move up
// beneath it on a tall page.
void progress_card(gui::Ui& ui, const JobView& job, std::string_view stage_key, float height, Shared shared) {
    const vantle::Theme t = vantle::theme::current(ui);
    const kit::i18n::Language language = shared.view.language;
    const float width = std::max(ui.available_size().x, 80.0f);
    const gui::Response card = ui.allocate_exact_size({width, std::min(height, 220.0f)}, gui::Sense::hover(),
                                                      ui.make_id("velm-wave-card"));
    const gui::Color32 fill = vantle::theme::mix(t.tint(), t.accent, t.dark ? 0.045f : 0.035f);
    ui.painter().rect(card.rect, gui::CornerRadii::same(9), fill,
                      {1.0f, vantle::theme::mix(fill, t.accent, t.dark ? 0.36f : 0.30f)});
    // The row leaves 16 on each side and stops growing at 680: a card 500 wide gives 468, one 800
    // wide gives 680. Its height stays between 24 and 28.
    const Vec2 size{std::min(std::max(card.rect.width() - 32.0f, 0.0f), 680.0f),
                    std::min(std::max(card.rect.height() - 4.0f, 24.0f), 28.0f)};
    const Rect row_rect = Rect::from_center_size(card.rect.center(), size);
    gui::Ui row = ui.child_in_rect("velm-wave-progress", row_rect,
                                   gui::Layout::left_to_right().with_cross(gui::Align::center));
    row.set_clip_rect(row_rect.intersect(ui.clip_rect()));
    // Only an analysis job gets a cancel button; for other jobs the bar starts at the row's left
    // edge.
    if (job.analysis) {
        if (kit::Button::secondary(product_text(language, "action.cancel")).ui(row).clicked)
            shared.commands.emplace_back(cmd::CancelJob{});
        row.add_space(12.0f);
    }
    // Read after the button has moved the cursor, so the bar gets exactly the width that remains.
    // If nothing remains, it is not drawn.
    const Rect rest{{row.cursor().x, row_rect.center().y - 13.0f},
                    {row_rect.max.x, row_rect.center().y + 13.0f}};
    if (rest.width() <= 0.0f) return;
    gui::Ui cell = row.child_in_rect("bar", rest, gui::Layout::top_down());
    kit::ProgressBar bar;
    bar.id_salt = "analysis";
    bar.thickness(5.0f);
    bar.tone = 1;
    bar.fraction = std::isfinite(job.fraction) ? job.fraction : 0.0f;
    bar.show_percent = true;
    // A fraction of exactly zero means there is no progress to show yet, so the bar runs without a
    // measure.
    bar.indeterminate = job.fraction == 0.0f;
    bar.caption = product_text(language, stage_key);
    bar.show(cell);
}

// Times in seconds. The lane divides by the span, so it must stay above zero.
struct LaneInput {
    double start = 0.0;
    double span = 0.1;
    double length = 0.001;
};

// The time under a screen x of the lane: its left edge is the view's start, its width the span.
pr::TimeAxis lane_axis(const Rect& lane, const LaneInput& in) {
    // For a lane from x 100, 500 wide, showing 10 s from 20 s, the scale is 0.02 and the offset
    // 18, so x 350 maps to 25 s. The width floor prevents a division by zero.
    const double scale = in.span / static_cast<double>(std::max(lane.width(), 1.0f));
    return {in.start - static_cast<double>(lane.min.x) * scale, scale};
}

// Paints the chords, or a hint when there are none, then the playhead, and last handles clicks. A
// plain click queues a seek; a double or secondary click asks for the chord editor through the
// view state.
void chord_lane(gui::Ui& ui, const ViewContext& vc, Shared shared, const LaneInput& in) {
    const vantle::Theme t = vantle::theme::current(ui);
    const kit::i18n::Language language = shared.view.language;
    const float width = std::max(ui.available_size().x, 1.0f);
    const gui::Response lane =
        ui.allocate_exact_size({width, kLaneHeight}, gui::Sense::clicks(), gui::WidgetId::from_key("velm-chord-lane"));
    gui::hover_tooltip(lane, product_text(language, "harmony.interact"));
    const Rect r = lane.rect;
    ui.ctx().accessibility().add(lane.id, gui::AccessRole::Button, product_text(language, "harmony.interact")).rect = r;
    gui::Painter& p = ui.painter();
    p.rect_filled(r, gui::CornerRadii::same(3), t.panel_surface);
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const project::Project* project = vc.session != nullptr ? &vc.session->project() : nullptr;
    // Clamped to the lane, so a chord that runs past the view is cut off at the edge.
    const auto x_at = [&](double seconds) {
        const double f = (seconds - in.start) / in.span;
        return std::clamp(r.min.x + static_cast<float>(f) * r.width(), r.min.x, r.max.x);
    };
    if (project == nullptr || project->chords.empty()) {
        const auto g = vantle::text::layout_job(fonts, product_text(language, "harmony.chords"), proportional(11.0f));
        vantle::text::paint_fitted(p, {r.min.x + 8.0f, r.center().y - g->size().y * 0.5f}, *g, t.muted_text);
    } else {
        const std::uint64_t playhead_tick = project->clock.tick_at_seconds(std::max(vc.playhead, 0.0));
        const double end = in.start + in.span;
        for (const project::Chord& chord : project->chords) {
            const double s0 = project->clock.seconds_at_tick(chord.start);
            // Stopping here relies on the chords being ordered by start; in an unordered list,
            // later visible chords would be lost.
            if (s0 >= end) break;
            const double s1 = project->clock.seconds_at_tick(chord.end);
            if (s1 <= in.start) continue;
            const float x0 = x_at(s0);
            const float x1 = x_at(s1);
            // Tested before the half pixel is taken off each side, which leaves a gap of one pixel
            // between neighbours and keeps the block's width positive.
            if (x1 - x0 < 1.5f) continue;
            // The end is exclusive: with chords at 0 to 480 and 480 to 960, tick 480 lights only
            // the second.
            const bool current = chord.start <= playhead_tick && playhead_tick < chord.end;
            const Rect block{{x0 + 0.5f, r.min.y}, {x1 - 0.5f, r.max.y}};
            p.rect_filled(block, gui::CornerRadii::same(2),
                          vantle::theme::mix(t.panel_surface, t.accent, current ? 0.29f : 0.12f));
            // The text gets the width less 7, so the narrowest labelled block still has 8 for it.
            if (block.width() >= 15.0f) {
                const auto fitted =
                    vantle::text::fit_with_ellipsis(fonts, chord.label, proportional(12.0f), block.width() - 7.0f);
                vantle::text::paint_fitted(p, {block.min.x + 4.0f, r.center().y - fitted.galley->size().y * 0.5f},
                                           *fitted.galley, t.text);
            }
        }
    }
    // The range is checked first because x_at clamps; without it, a playhead outside the view
    // would be drawn at the lane's edge.
    if (vc.playhead >= in.start && vc.playhead <= in.start + in.span) {
        const float x = x_at(vc.playhead);
        p.line({x, r.min.y}, {x, r.max.y}, {1.0f, t.accent});
    }

    if (project == nullptr) return;
    const std::optional<Vec2> at = ui.ctx().pointer().interact_position;
    if (!at) return;
    // The editor branch returns before the seek, so a double click that also counts as a click
    // does not move the playhead in that frame.
    const bool open_editor = lane.secondary_clicked || lane.double_clicked;
    if (!open_editor && !lane.clicked) return;
    // The pointer is held to the lane and the time to the project's end, so a click past the last
    // note seeks no further than that end.
    const double time = std::min(lane_axis(r, in).map(std::clamp(at->x, r.min.x, r.max.x)), project->end_seconds());
    const std::uint64_t tick = project->clock.tick_at_seconds(std::max(time, 0.0));
    const project::Chord* chord = project->chord_at(tick);
    if (open_editor) {
        // No edit is requested while a job is present or at the end tick and beyond. Between
        // chords the request carries an empty label.
        if (!vc.job && tick < project->end_tick)
            shared.view.chord_edit = ChordEditRequest{tick, chord != nullptr ? chord->label : std::string()};
        return;
    }
    // A click on a chord seeks to its start, but not to before the view: a chord from 8 s in a
    // view that starts at 10 s seeks to 10 s. Elsewhere the clicked time is used.
    const double seek = chord != nullptr ? std::max(project->clock.seconds_at_tick(chord->start), in.start) : time;
    shared.commands.emplace_back(cmd::Seek{seek});
}

}  // namespace

// The stage number is the index into the keys, so their order matters. From 5 upwards there is no
// key, and page_body then shows the waveform even though a job is present.
std::optional<std::string_view> progress_stage_key(std::uint8_t stage) {
    constexpr std::string_view kKeys[5] = {"status.opening", "status.isolate", "status.notes", "status.harmony",
                                           "status.preparing"};
    if (stage < 5) return kKeys[stage];
    return std::nullopt;
}

// Multiplies all zoom steps and adds up all pans waiting in the input. It consumes these events
// without looking at the pointer, so the caller must first check that they belong to this panel.
ZoomAndPan take_zoom_and_pan(gui::InputState& input, float points_per_line, gui::Rect panel) {
    ZoomAndPan out;
    // A NaN, infinite or too small setting becomes 1, which keeps the division in zoom_by finite.
    const float line = std::max(std::isfinite(points_per_line) ? points_per_line : 1.0f, 1.0f);
    const float page = std::max(panel.height(), 1.0f);
    const auto zoom_by = [&](float dy_points) {
        // Each line zooms by 1.18: with 40 points per line, a delta of 120 gives 3 steps, about
        // 1.64 times. The clamp limits one event to about 7.3 times either way.
        const float k = std::clamp(dy_points / line, -12.0f, 12.0f);
        out.zoom *= std::pow(1.18f, k);
    };
    input.consume_if([&](const gui::Event& e) {
        if (const auto* z = std::get_if<gui::ZoomEvent>(&e)) {
            // An unusable factor is ignored, yet the event is still consumed.
            if (std::isfinite(z->factor) && z->factor > 0.0f) out.zoom *= z->factor;
            return true;
        }
        const auto* w = std::get_if<gui::WheelEvent>(&e);
        if (w == nullptr) return false;
        const float scale = w->unit == gui::WheelUnit::Line ? line : w->unit == gui::WheelUnit::Page ? page : 1.0f;
        const Vec2 d{w->delta.x * scale, w->delta.y * scale};
        if (!std::isfinite(d.x) || !std::isfinite(d.y)) return true;
        // Command or Ctrl zooms even with Shift held. Shift adds both axes, so it pans whichever
        // axis the wheel reports. Without modifiers the larger axis decides, and a tie zooms.
        if (w->modifiers.command || w->modifiers.ctrl) {
            zoom_by(d.y);
        } else if (w->modifiers.shift) {
            out.pan += d.x + d.y;
        } else if (std::abs(d.x) > std::abs(d.y)) {
            out.pan += d.x;
        } else {
            zoom_by(d.y);
        }
        return true;
    });
    return out;
}

void page_body(gui::Ui& ui, const ViewContext& vc, Shared shared) {
    gui::Context& ctx = ui.ctx();
    ViewState& view = shared.view;
    pr::PianoRollView& roll = view.roll;
    const Rect panel = ui.max_rect();
    const project::Project* project = vc.session != nullptr ? &vc.session->project() : nullptr;
    // The floor gives the view a length above zero to work with when there is no project or it is
    // empty.
    const double length = std::max(project != nullptr ? project->end_seconds() : 0.0, 0.001);
    const bool playing = vc.transport != nullptr && vc.transport->playing();
    // Following pauses while the user is handling the roll, so playback does not pull the view
    // away.
    if (playing && view.score_follows_playback && !pr::is_interacting(roll)) pr::follow_time(roll, length, vc.playhead);

    const std::optional<std::string_view> stage = vc.job ? progress_stage_key(vc.job->stage) : std::nullopt;
    const Rect inner = panel.shrink(4.0f);
    if (!stage) {
        const std::optional<Vec2> pointer = ctx.pointer().latest_position;
        // While some widget holds the pointer, as in a drag, the wheel is left alone.
        const bool free_pointer = gui::interaction(ctx).active().is_none();
        if (pointer && panel.contains(*pointer) && free_pointer && !pr::is_interacting(roll)) {
            const ZoomAndPan zp = take_zoom_and_pan(ctx.input(), ui.style().wheel_line_points, panel);
            if (zp.zoom != 1.0f && std::isfinite(zp.zoom)) {
                // Where the pointer lies across the waveform, as a fraction: 250 into a width of
                // 1000 gives 0.25. The zoom is made around that point.
                const float anchor = std::clamp((pointer->x - inner.min.x) / std::max(inner.width(), 1.0f), 0.0f, 1.0f);
                pr::set_zoom_around(roll, length, pr::effective_zoom(roll, length) * zp.zoom, anchor);
            }
            // The range is read afresh because the zoom above may just have changed it.
            if (zp.pan != 0.0f && std::isfinite(zp.pan))
                pan_window(roll, length, pr::visible_range(roll, length), zp.pan, inner.width());
        }
    }

    const pr::VisibleRange range = pr::visible_range(roll, length);
    const double start = range.start;
    const double span = range.span;
    const float spacing = ui.item_spacing().y;
    // With 600 available and a spacing of 4, the waveform gets 600 - 22 - 24 - 8 = 546. The floor
    // keeps it usable on a very low page.
    const float h = std::max(ui.available_size().y - kRulerHeight - kLaneHeight - 2.0f * spacing, 32.0f);
    float ruler_left = panel.min.x;
    float ruler_right = panel.max.x;

    if (stage) {
        // A loop drag cut short by a job must not resume from its old anchor when the waveform
        // returns.
        view.loop_anchor.reset();
        // Taken before the card moves the cursor, so the ruler can be lined up with the card's own
        // left and right edges.
        const Rect before = Rect::from_min_size(ui.cursor(), {std::max(ui.available_size().x, 80.0f), 0.0f});
        progress_card(ui, *vc.job, *stage, h, shared);
        const float inset = std::min(4.0f, before.width() * 0.5f);
        ruler_left = before.min.x + inset;
        ruler_right = before.max.x - inset;
    } else {
        // The session's recording, else what plays: a document of notes shows its rendered score.
        const pcm::AudioClip* clip = vc.session != nullptr ? vc.session->recording().primary_clip() : nullptr;
        if (clip == nullptr && vc.sources != nullptr) clip = vc.sources->primary_overview();
        const double recording = clip != nullptr ? std::max(clip->duration_seconds().second, 0.001) : length;
        waveform_preview::WaveformPreview preview;
        preview.id = gui::WidgetId::from_key("velm-waveform");
        preview.label = product_text(view.language, "wave.recording");
        preview.height(h);
        preview.mode = waveform_preview::WaveformPreview::kColumns;
        preview.interactive = true;
        preview.insets(4.0f, 4.0f);
        if (clip != nullptr) preview.peaks = clip->overview();
        // The preview takes fractions of the recording, whose length can differ from the
        // project's: 10 s to 20 s of a 40 s recording is 0.25 to 0.5. The playhead and loop below
        // are fractions of the view instead.
        preview.view_range(start / recording, (start + span) / recording);
        if (vc.playhead >= start && vc.playhead <= start + span)
            preview.playhead(static_cast<float>((vc.playhead - start) / span));
        if (const auto loop = vc.transport != nullptr ? vc.transport->loop() : std::nullopt) {
            preview.selection(static_cast<float>((loop->first - start) / span),
                              static_cast<float>((loop->second - start) / span));
            preview.selection_end = waveform_preview::SelectionEnd::Inclusive;
        }
        const waveform_preview::WaveformPreviewResponse shown = waveform_preview::WaveformPreview::show(preview, ui);
        const Rect wave = shown.response.rect;
        ruler_left = wave.min.x;
        ruler_right = wave.max.x;
        if (preview.peaks.empty()) {
            const vantle::Theme t = vantle::theme::current(ui);
            // Without peaks, a session that has content gets a different message from an empty
            // page.
            const bool content = vc.session != nullptr && vc.session->has_content();
            const auto g = vantle::text::layout_job(gui::fonts(ctx), product_text(view.language, content ? "wave.score" : "file.drop"),
                                                    proportional(12.0f));
            vantle::text::paint_fitted(ui.painter(), wave.center() - g->size() * 0.5f, *g, t.muted_text);
        }

        const Vec2 bar_size{112.0f, 26.0f};
        // A waveform lower than 40 has the bar centred, since it would otherwise sit off balance
        // at the top.
        const float bar_top = wave.height() >= 40.0f ? wave.min.y + 2.0f : wave.center().y - bar_size.y * 0.5f;
        const Rect bar_rect = Rect::from_min_size({wave.max.x - bar_size.x, bar_top}, bar_size);

        const gui::PointerState& pointer = ctx.pointer();
        // The zoom bar lies over the waveform, so a press on it must not seek as well.
        const bool over_bar = pointer.latest_position && bar_rect.contains(*pointer.latest_position);
        // A tap pressed and released within one frame seeks as a held press does; a keyboard
        // activation does not seek to wherever the pointer happens to be.
        const gui::Response& wave_response = shown.response;
        const bool by_pointer = !wave_response.keyboard_activated &&
                                (pointer.primary_down() || wave_response.clicked_by(gui::PointerButton::Primary));
        if (shown.seek_requested && by_pointer && !over_bar) {
            const double t = std::min(start + static_cast<double>(shown.seek_fraction) * span, length);
            // Once an anchor exists the drag stays a loop drag, even if Shift is let go before the
            // button.
            if (ctx.input().modifiers().shift || view.loop_anchor) {
                // The first frame fixes the anchor under the pointer; later frames measure from
                // it. Dragging left works too: an anchor at 12 s and a pointer at 10 s give a loop
                // from 10 to 12.
                if (!view.loop_anchor && pointer.latest_position) {
                    const float f =
                        std::clamp((pointer.latest_position->x - wave.min.x) / std::max(wave.width(), 1.0f), 0.0f, 1.0f);
                    view.loop_anchor = std::min(start + static_cast<double>(f) * span, length);
                }
                if (view.loop_anchor && std::abs(t - *view.loop_anchor) >= kShortestLoop)
                    shared.commands.emplace_back(cmd::SetLoopRange{std::min(t, *view.loop_anchor), std::max(t, *view.loop_anchor)});
            } else {
                shared.commands.emplace_back(cmd::Seek{t});
            }
        }
        // Must come after the block above, which may still need the anchor in the frame where the
        // button is released.
        if (!pointer.primary_down()) view.loop_anchor.reset();

        if (const auto to = waveform_preview::WaveformPreview::keyboard_seek(shown.response, ctx, whole_ms(vc.playhead),
                                                                             whole_ms(length))) {
            const double seconds = static_cast<double>(*to) / 1000.0;
            // Brings the view to the new position at once, since following above happens only
            // during playback.
            pr::follow_time(roll, length, seconds);
            shared.commands.emplace_back(cmd::Seek{seconds});
        }
        if (shown.response.dragged && shown.response.drag_button == gui::PointerButton::Secondary &&
            shown.response.drag_delta.x != 0.0f) {
            pan_window(roll, length, range, shown.response.drag_delta.x, wave.width());
            ctx.request_repaint();
        }
        // Drawn after the waveform so that the bar appears on top of it.
        zoom_bar(ui, bar_rect, roll, length, view.language);
    }

    waveform_preview::WaveformPreview::paint_ruler(ui, ruler_left, ruler_right, whole_ms(start), whole_ms(start + span));
    chord_lane(ui, vc, shared, LaneInput{start, span, length});
}

}  // namespace velmora::app::waveform
