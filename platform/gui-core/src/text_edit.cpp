/*
 * Runs a single-line text field: input edits the caller's string and a stored state, and the
 * result is laid out and painted in the same pass. `TextEdit::show` loads the state by widget id,
 * applies the pointer, lets `Editor` handle events, scrolls to the cursor, stores the state and
 * then paints. Cursor and anchor are byte offsets into the text, while layout works on a shown
 * string that may be masked and holds any composition. Offsets therefore have to be converted
 * between the two.
 */
#include "velmora/gui/text_edit.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "velmora/base/utf8.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::gui {
namespace text_cursor {
namespace {

// Every byte of a multi-byte UTF-8 character is at least 0x80 and counts as a word byte, so word
// steps do not stop inside one. Non-ASCII punctuation thereby counts as part of a word.
bool word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

}  // namespace

std::size_t next_char(std::string_view text, std::size_t at) { return base::utf8::next_code_point(text, at); }

std::size_t previous_char(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    // Steps to the byte before `at`, then back to the start of its character: in "aé", 3 leads to
    // byte 2 and so to 1. An offset past the end counts as the end.
    return base::utf8::code_point_start(text, std::min(at, text.size()) - 1);
}

// Skips separators first, then the word: in "ab, cd", 0 leads to 2 and 2 leads to 6.
std::size_t next_word_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !word_byte(text[at])) ++at;
    while (at < text.size() && word_byte(text[at])) ++at;
    return at;
}

// The mirror image: in "ab, cd", 6 leads to 4 and 4 leads to 0.
std::size_t previous_word_start(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && !word_byte(text[at - 1])) --at;
    while (at > 0 && word_byte(text[at - 1])) --at;
    return at;
}

}  // namespace text_cursor

namespace {

// Each undo point holds a full copy of the text, so the limit also bounds memory.
constexpr std::size_t kUndoLimit = 100;
// Shown for every character of a secret text.
constexpr std::string_view kMask = "\u2022";

// One line only: newlines and other control characters go.
std::string single_line(std::string_view in) {
    // The unsigned comparison matters: where `char` is signed, UTF-8 bytes would be negative and
    // be dropped as control characters. Tabs go too, so "a\tb\n" becomes "ab".
    std::string out;
    out.reserve(in.size());
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    return out;
}

// One mask per code point, not per byte: "né" is 3 bytes and becomes two masks of 3 bytes each.
std::string masked(std::string_view text) {
    std::string out;
    const std::size_t n = base::utf8::code_point_count(text);
    out.reserve(n * kMask.size());
    for (std::size_t i = 0; i < n; ++i) out.append(kMask);
    return out;
}

// Editing of one pass's events against the text and the stored state.
struct Editor {
    // The text and state are references, so edits take effect at once in the caller's string and
    // the loaded state.
    std::string& text;
    TextEditState& state;
    Context& ctx;
    bool secret;
    // Set by edits and history steps; moving the cursor or selecting leaves it alone.
    bool changed = false;

    // Has to run before the edit, since it saves the text and cursor as they are. Secret text gets
    // no history.
    void remember() {
        if (!secret) state.record_undo_point(text);
    }
    // Both ends are read before the anchor is reset. Callers record the undo point first.
    void delete_selection() {
        const std::size_t a = state.selection_start();
        const std::size_t b = state.selection_end();
        text.erase(a, b - a);
        state.cursor = a;
        state.anchor.reset();
        changed = true;
    }
    void insert(std::string_view typed) {
        const std::string clean = single_line(typed);
        // Input that cleans to nothing is ignored, except over a selection, which it deletes.
        if (clean.empty() && !state.has_selection()) return;
        // One point covers both the deletion of the selection and the insertion, so a single undo
        // restores both.
        remember();
        if (state.has_selection()) delete_selection();
        text.insert(state.cursor, clean);
        state.cursor += clean.size();
        changed = true;
    }
    void erase_to(std::size_t to) {
        // With a selection, `to` does not matter: Backspace and Delete both remove just the
        // selection.
        if (state.has_selection()) {
            remember();
            delete_selection();
            return;
        }
        const std::size_t a = std::min(state.cursor, to);
        const std::size_t b = std::max(state.cursor, to);
        // At either end of the text there is nothing to erase, and no undo point is recorded.
        if (a == b) return;
        remember();
        text.erase(a, b - a);
        state.cursor = a;
        changed = true;
    }
    void move(std::size_t to, bool extend) {
        if (extend) {
            // The first extending move fixes the anchor where the cursor was; later ones leave it
            // there and move only the cursor.
            if (!state.anchor) state.anchor = state.cursor;
        } else {
            state.anchor.reset();
        }
        state.cursor = to;
    }
    void copy(bool cut) {
        // A secret field neither copies nor cuts, so Cut leaves its text in place.
        if (secret || !state.has_selection()) return;
        ctx.copy_text(text.substr(state.selection_start(), state.selection_end() - state.selection_start()));
        if (cut) {
            remember();
            delete_selection();
        }
    }
    // Undo and redo are the same step with the stacks swapped. With undo {A, B} and text C, an
    // undo shows B and leaves undo {A} and redo {C}.
    void step_history(std::vector<TextEditState::UndoPoint>& from, std::vector<TextEditState::UndoPoint>& to) {
        if (from.empty()) return;
        to.push_back({text, state.cursor});
        text = std::move(from.back().text);
        state.cursor = base::utf8::code_point_start(text, from.back().cursor);
        state.anchor.reset();
        from.pop_back();
        changed = true;
    }

    // Returns whether the event is the editor's.
    bool key(const KeyEvent& k, bool& leave) {
        if (!k.pressed) return false;
        const bool command = k.modifiers.ctrl_or_command();
        const bool shift = k.modifiers.shift;
        using namespace text_cursor;
        switch (k.key) {
            // Taken only while composing; otherwise Escape is left to others.
            case Key::Escape: return !state.preedit.empty();
            case Key::Enter: leave = true; return true;
            case Key::Backspace:
                erase_to(command ? previous_word_start(text, state.cursor) : previous_char(text, state.cursor));
                return true;
            case Key::Delete:
                erase_to(command ? next_word_end(text, state.cursor) : next_char(text, state.cursor));
                return true;
            case Key::ArrowLeft:
                // A plain arrow collapses the selection to its edge without moving on: with 2 to 5
                // selected, Left goes to 2 and Right to 5.
                if (!shift && state.has_selection()) move(state.selection_start(), false);
                else move(command ? previous_word_start(text, state.cursor) : previous_char(text, state.cursor), shift);
                return true;
            case Key::ArrowRight:
                if (!shift && state.has_selection()) move(state.selection_end(), false);
                else move(command ? next_word_end(text, state.cursor) : next_char(text, state.cursor), shift);
                return true;
            case Key::Home: move(0, shift); return true;
            case Key::End: move(text.size(), shift); return true;
            case Key::Copy: copy(false); return true;
            case Key::Cut: copy(true); return true;
            case Key::Paste:
                // The key counts as handled even when the clipboard holds no text.
                if (auto clip = ctx.clipboard_text()) insert(*clip);
                return true;
            default: break;
        }
        // Letters act only with the command modifier; typed characters come in as a `TextEvent`.
        if (!command) return false;
        switch (k.key) {
            case Key::A:
                state.anchor = 0;
                state.cursor = text.size();
                return true;
            case Key::C: copy(false); return true;
            case Key::X: copy(true); return true;
            case Key::V:
                if (auto clip = ctx.clipboard_text()) insert(*clip);
                return true;
            case Key::Z:
                if (shift) step_history(state.redo, state.undo);
                else step_history(state.undo, state.redo);
                return true;
            case Key::Y: step_history(state.redo, state.undo); return true;
            default: return false;
        }
    }

    bool event(const Event& e, bool& leave) {
        if (const auto* k = std::get_if<KeyEvent>(&e)) return key(*k, leave);
        if (const auto* t = std::get_if<TextEvent>(&e)) {
            insert(t->text);
            return true;
        }
        if (const auto* p = std::get_if<PasteEvent>(&e)) {
            insert(p->text);
            return true;
        }
        if (const auto* ime = std::get_if<ImeEvent>(&e)) {
            switch (ime->kind) {
                // Composed text stays out of `text` until it is committed, so it enters neither
                // the history nor the caller's string.
                case ImeEvent::Kind::Preedit: state.preedit = single_line(ime->text); break;
                case ImeEvent::Kind::Commit:
                    state.preedit.clear();
                    insert(ime->text);
                    break;
                case ImeEvent::Kind::Enabled:
                case ImeEvent::Kind::Disabled: state.preedit.clear(); break;
            }
            return true;
        }
        return false;
    }
};

// The x of each character boundary of a one-line galley, by byte offset of `shown`.
float x_at(const Galley& galley, std::size_t shown_byte) {
    // An offset past the last glyph gives the right end of the text, and an empty galley gives 0.
    float x = 0.0f;
    for (const GalleyGlyph& g : galley.glyphs()) {
        if (g.byte_index >= shown_byte) return g.pos.x;
        x = g.pos.x + g.advance;
    }
    return x;
}

}  // namespace

void TextEditState::record_undo_point(std::string_view text) {
    undo.push_back({std::string(text), cursor});
    // The oldest point goes first.
    if (undo.size() > kUndoLimit) undo.erase(undo.begin());
    // After a new edit the undone states no longer follow from the text.
    redo.clear();
}

void TextEditState::move_cursor(std::string_view text, std::size_t byte) {
    cursor = base::utf8::code_point_start(text, byte);
    anchor.reset();
}

TextEditState TextEditState::load(Context& ctx, WidgetId id) { return ctx.memory().get_or_default<TextEditState>(id); }

void TextEditState::store(Context& ctx, WidgetId id) const { ctx.memory().insert(id, *this); }

void clear_text_edit(Context& ctx, WidgetId id, std::string& text) {
    TextEditState state = TextEditState::load(ctx, id);
    // Clearing can be undone like an edit; an empty text adds no point.
    if (!text.empty()) state.record_undo_point(text);
    text.clear();
    state.move_cursor(text, 0);
    state.preedit.clear();
    state.scroll_x = 0.0f;
    state.store(ctx, id);
}

Response TextEdit::show(Ui& ui) const {
    Context& ctx = ui.ctx();
    std::string& text = *text_;
    const Style& style = ui.style();
    FontId font = style.font(TextStyle::body);
    if (font_size_) font.size = *font_size_;
    Fonts& f = fonts(ctx);
    const float row_h = f.row_height(font);
    const Vec2 pad = frame_ ? style.spacing.button_padding : Vec2{};
    const Vec2 size{std::min(desired_width_, ui.available_size().x),
                    std::max(row_h + 2.0f * pad.y, style.spacing.interact_size.y)};
    // No click sense: Enter and Space are text here, not a button's activation.
    Response r = ui.allocate_exact_size(size, Sense::drags() | Sense::focusable(), id_);
    const Rect inner = r.rect.expand2({-pad.x, -pad.y});

    TextEditState state = TextEditState::load(ctx, id_);
    // The caller may have changed the text since the last pass.
    state.cursor = base::utf8::code_point_start(text, state.cursor);
    if (state.anchor) state.anchor = base::utf8::code_point_start(text, *state.anchor);
    // Also drops points recorded outside the editor, such as by `clear_text_edit`.
    if (secret_) {
        state.undo.clear();
        state.redo.clear();
    }

    const auto shown_of = [&](std::string_view s) { return secret_ ? masked(s) : std::string(s); };
    // Byte offset in the shown text of a byte offset in the text.
    const auto shown_byte = [&](std::size_t byte) {
        // In a secret "né!", byte 3 follows two characters and maps to shown byte 6.
        return secret_ ? base::utf8::code_point_count(std::string_view(text).substr(0, byte)) * kMask.size() : byte;
    };

    Interaction& focus = interaction(ctx);
    const bool press = r.pressed && ctx.pointer().was_pressed(PointerButton::Primary);
    if (r.enabled && (press || r.dragged) && ctx.pointer().interact_position) {
        if (!r.has_focus) {
            r.request_focus();
            // Set by hand so that the event handling and painting below already treat the field as
            // focused in this pass.
            r.has_focus = true;
        }
        // The character boundary nearest the pointer.
        const auto galley = f.layout_no_wrap(shown_of(text), font);
        // The pointer in galley coordinates: at 50, with the inner edge at 10 and a scroll of 30,
        // it is at 70.
        const float px = ctx.pointer().interact_position->x - inner.min.x + state.scroll_x;
        // Boundaries are glyph starts and the end: one walk over the glyphs.
        std::size_t best_shown = 0;
        // Starts with the boundary at 0 and then tries the end of each glyph; on a tie the earlier
        // boundary stays.
        float best_d = std::abs(px);
        const auto glyphs = galley->glyphs();
        const std::size_t shown_size = galley->job().text.size();
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            const float end_d = std::abs(glyphs[i].pos.x + glyphs[i].advance - px);
            if (end_d < best_d) {
                best_d = end_d;
                // Takes the next glyph's byte offset, as a character may be several bytes long.
                best_shown = i + 1 < glyphs.size() ? glyphs[i + 1].byte_index : shown_size;
            }
        }
        std::size_t best = best_shown;
        if (secret_) {
            // Back from mask characters to the text's own.
            const std::size_t chars = (best_shown + kMask.size() - 1) / kMask.size();
            // Shown byte 6 is two masks, so two character steps through the real text find the
            // offset.
            best = 0;
            for (std::size_t i = 0; i < chars && best < text.size(); ++i) best = text_cursor::next_char(text, best);
        }
        best = base::utf8::code_point_start(text, best);
        // A press places the cursor and drops the selection; a drag keeps the anchor where the
        // cursor stood and extends from there.
        if (press) {
            state.move_cursor(text, best);
        } else {
            if (!state.anchor) state.anchor = state.cursor;
            state.cursor = best;
        }
    }

    bool changed = false;
    if (r.enabled && r.has_focus) {
        focus.claim_arrows(id_);
        Editor editor{text, state, ctx, secret_};
        bool leave = false;
        ctx.input().consume_if([&](const Event& e) { return editor.event(e, leave); });
        // While composing, Escape and the arrows belong to the input method.
        if (!state.preedit.empty()) focus.lock_focus(id_);
        changed = editor.changed;
        // Acted on after the pass's events have been offered to the editor, so an edit that
        // arrives together with Enter still counts.
        if (leave) {
            r.surrender_focus();
            state.preedit.clear();
        }
    } else if (!r.has_focus) {
        // Losing focus ends composition and selection but keeps the cursor. A focused field that
        // is disabled takes neither branch.
        state.preedit.clear();
        state.anchor.reset();
    }
    if (changed) {
        r.mark_changed();
        // For a secret field only the fact of a change is passed on, with an empty string.
        ctx.accessibility().text_changed(id_, secret_ ? std::string_view{} : std::string_view{text});
    }

    // What shows: the text with the composition at the cursor.
    std::string shown = shown_of(std::string_view(text).substr(0, state.cursor));
    // With "abcd", the cursor at 2 and the composition "xy", the shown text is "abxycd" and the
    // composition spans 2 to 4. The caret is drawn at its end.
    const std::size_t preedit_at = shown.size();
    shown += state.preedit;
    const std::size_t preedit_end = shown.size();
    shown += shown_of(std::string_view(text).substr(state.cursor));
    const auto galley = f.layout_no_wrap(shown, font);
    const float cursor_x = x_at(*galley, preedit_end);
    const float width = std::max(inner.width(), 1.0f);
    // Scrolls only as far as needed: in a width of 100, a cursor at 130 moves the scroll from 0 to
    // 30, and a cursor at 20 then brings it back to 20.
    if (cursor_x - state.scroll_x > width) state.scroll_x = cursor_x - width;
    if (cursor_x < state.scroll_x) state.scroll_x = cursor_x;
    // Pulls the scroll back when the text has become shorter. The extra 1 leaves room for the
    // caret after the last character.
    state.scroll_x = std::clamp(state.scroll_x, 0.0f, std::max(galley->size().x - width + 1.0f, 0.0f));
    // Stored whether or not the field is visible; the painting below only reads the state.
    state.store(ctx, id_);

    if (ui.painter().is_visible()) {
        Painter& p = ui.painter();
        const WidgetVisuals& v = ui.widget_visuals(r);
        if (frame_) {
            // The resting outline is the noninteractive one: a white field on a white panel
            // would vanish otherwise.
            const Stroke stroke = r.has_focus   ? style.visuals.selection.stroke
                                  : r.hovered   ? v.bg_stroke
                                                : style.visuals.widgets.noninteractive.bg_stroke;
            p.rect(r.rect, v.corner_radius, style.visuals.text_edit_bg, stroke);
        }
        // One point wider than the inner area, so a caret at the very edge is not cut off.
        Painter in = p.with_clip(inner.expand(1.0f));
        const Vec2 origin{inner.min.x - state.scroll_x, inner.center().y - galley->size().y * 0.5f};
        const auto x_of = [&](std::size_t shown_b) { return origin.x + x_at(*galley, shown_b); };
        if (r.has_focus && state.has_selection()) {
            const std::size_t a = shown_byte(state.selection_start());
            const std::size_t b = shown_byte(state.selection_end());
            // The galley contains the composition, so ends at or after it move by its length: with
            // "xy" at 2, a selection from 2 to 4 is drawn from 4 to 6.
            const auto shift = [&](std::size_t s) { return s >= preedit_at ? s + state.preedit.size() : s; };
            in.rect_filled({{x_of(shift(a)), origin.y}, {x_of(shift(b)), origin.y + row_h}}, {},
                           style.visuals.selection.bg_fill);
        }
        const Color32 colour = text_colour_.value_or(style.text_colour());
        // The hint gives way as soon as a composition starts, even though the text is still empty.
        if (text.empty() && state.preedit.empty() && !hint_.empty()) {
            const auto hint = f.layout_no_wrap(hint_, font);
            paint_galley(in, origin, *hint, hint_colour_.value_or(style.weak_text_colour()));
        } else {
            paint_galley(in, origin, *galley, colour);
        }
        if (!state.preedit.empty()) {
            // Underlines the composition on the last point of the row, to set it apart from
            // committed text.
            const float y = origin.y + row_h - 1.0f;
            in.line({x_of(preedit_at), y}, {x_of(preedit_end), y}, Stroke{1.0f, colour});
        }
        if (r.has_focus)
            in.line({origin.x + cursor_x, origin.y}, {origin.x + cursor_x, origin.y + row_h},
                    Stroke{1.5f, style.visuals.selection.stroke.colour});
    }

    // Added even when nothing is painted. Without a label of its own the field is announced by its
    // hint, and a secret field leaves out its value.
    AccessNode& n = ctx.accessibility().add(id_, secret_ ? AccessRole::PasswordInput : AccessRole::TextInput,
                                            access_label_ ? std::string_view(*access_label_) : std::string_view(hint_));
    n.rect = r.rect;
    if (!secret_) n.value = text;
    if (r.has_focus) n.state |= access_state::kFocused;
    if (!r.enabled) n.state |= access_state::kDisabled;
    return r;
}

}  // namespace velmora::gui
