/*
 * Paints the notes of the visible window together with the drag, marquee, preview, ghost and
 * playhead overlays. Notes wide enough to show detail go through paint_note, while narrower ones,
 * when a PixelSnap is given, are merged into a grid of 128 pitch rows by physical pixel columns
 * and drawn as one mesh. NoteLayerScratch keeps that grid and the mesh buffers from frame to
 * frame: painting hands the mesh to the shape list, and reclaim takes it back so its storage can
 * be reused. The mesh comes after the individually painted notes, and the overlays come after
 * both.
 */
#include "velmora/piano_roll/painting.hpp"

#include "velmora/kit/saturating_cast.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::piano_roll {

using gui::Color32;

namespace {

// The states are ordered by priority, because cells are merged with a plain maximum. They start at
// 1 so that a cell holding a note of velocity 0 still differs from an empty cell, which is 0.
constexpr std::uint16_t kPlain = 1;
constexpr std::uint16_t kPlaying = 2;
constexpr std::uint16_t kSelected = 3;
constexpr std::uint16_t kDragged = 4;

// The window a running drag may bring notes into: their original places.
RollWindow widened_for_drag(RollWindow w, const GridOverlay& overlay) {
    if (overlay.drag_mode == DragMode::None) {
        return w;
    }
    if (overlay.drag_mode == DragMode::Move) {
        // Notes are looked up by their stored place but drawn at the moved one, so the window is
        // extended backwards along the drag. With pitch_delta = 5, a window of 60 to 72 becomes 55
        // to 72: a note stored at 55 is drawn at 60.
        const int dp = overlay.pitch_delta;
        const auto moved = [dp](int p) { return static_cast<std::uint8_t>(std::clamp(p - dp, 0, 127)); };
        w.lowest = std::min(moved(w.lowest), w.lowest);
        w.highest = std::max(moved(w.highest), w.highest);
    } else {
        w.lowest = std::min<std::uint8_t>(w.lowest, 127);
    }
    const double dt = overlay.time_delta;
    // The min and max keep the original span inside the result for either sign of dt. A window of
    // 10 to 20 s becomes 8 to 20 for dt = 2, and 10 to 22 for dt = -2.
    w.start = std::min(w.start - dt, w.start);
    w.end = std::max(w.end - dt, w.end);
    return w;
}

// Writes one quad at vertex `v` and index `k` (two triangles).
void quad(gui::Vertex* v, std::uint32_t* k, std::uint32_t base, float x0, float y0, float x1, float y1,
          Color32 colour) {
    v[0] = {{x0, y0}, {}, colour};
    v[1] = {{x1, y0}, {}, colour};
    v[2] = {{x1, y1}, {}, colour};
    v[3] = {{x0, y1}, {}, colour};
    // Indices count from the start of the whole mesh, so base must be the position of v[0] in its
    // vertex list. The triangles 0-1-2 and 0-2-3 share a diagonal.
    k[0] = base;
    k[1] = base + 1;
    k[2] = base + 2;
    k[3] = base;
    k[4] = base + 2;
    k[5] = base + 3;
}

// Whether two notes paint the same pixels alike: a bend curve counts as its own look.
bool looks_the_same(const NotePaint& a, const NotePaint& b) {
    // Time shift needs no comparison, since it matters to the bend curve alone and notes with
    // segments are ruled out first.
    return a.note.segments.empty() && b.note.segments.empty() && a.start == b.start && a.end == b.end &&
           a.pitch == b.pitch && a.velocity == b.velocity && a.selected == b.selected && a.playing == b.playing &&
           a.dragging == b.dragging;
}

// Runs of equal non-empty cells in a row.
std::size_t runs_in(const std::uint16_t* cells, std::size_t length) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // A run starts where a filled cell differs from its left neighbour. Cells 0, 5, 5, 7, 0, 7
        // hold three runs.
        runs += cells[i] != 0 && (i == 0 || cells[i - 1] != cells[i]);
    }
    return runs;
}

}  // namespace

void NoteLayerScratch::reclaim(gui::ShapeList& list) {
    // The stored index has meaning for the list that received the mesh, so another list is left
    // untouched.
    if (mesh_list_ != &list) {
        return;
    }
    // Cleared before the take, so a second call cannot take an unrelated shape that now has the
    // same index.
    mesh_list_ = nullptr;
    if (std::optional<gui::MeshShape> mesh = list.take_mesh(mesh_index_)) {
        mesh_ = std::move(*mesh);
    }
}

std::span<const std::uint16_t> NoteLayerScratch::row(std::uint8_t pitch) const noexcept {
    // Gives an empty span when the pitch is out of range or the grid has not been sized yet.
    // Otherwise the span points into cells_, and the next snapped paint overwrites or reallocates
    // what it shows.
    if (pitch > 127 || cells_.size() < (static_cast<std::size_t>(pitch) + 1) * row_length_) {
        return {};
    }
    return {cells_.data() + static_cast<std::size_t>(pitch) * row_length_, row_length_};
}

void paint_note_layer(const RollCanvas& canvas, const NoteLayerInputs& inputs, const vantle::Theme& theme,
                      const RollGeometry& g, const std::optional<PixelSnap>& snap, const GridOverlay& overlay,
                      NoteLayerScratch& scratch) {
    const gui::Rect content = g.content;
    gui::Painter p = canvas.painter.with_clip(content);
    const RollCanvas clipped{p, canvas.fonts, canvas.pixels_per_point};
    const gui::Rect clip = p.clip();
    const RollWindow window =
        widened_for_drag(window_for_rect(g, clip), overlay);

    scratch.last_quads_ = 0;
    if (snap) {
        // Content width in points times pixels per point, rounded up so that a partial last column
        // has a cell too: 300.5 points at 2 pixels each give 601 columns.
        const double columns = std::ceil(static_cast<double>(g.content.width()) * snap->pixels_per_logical);
        // A row per physical column of the content, bounded so that a broken geometry
        // cannot ask for an absurd buffer.
        scratch.row_length_ = std::min<std::size_t>(kit::saturating_cast<std::size_t>(columns), 1u << 16);
        // A changed width moves the start of the rows, so the whole grid is rebuilt rather than
        // cleared row by row.
        if (scratch.cells_.size() != 128 * scratch.row_length_) {
            scratch.cells_.assign(128 * scratch.row_length_, 0);
        } else {
            // Last frame's rows stay readable until now; only they need clearing.
            for (std::size_t row = 0; row < 128; ++row) {
                if (scratch.used_[row]) {
                    std::fill_n(scratch.cells_.begin() + static_cast<std::ptrdiff_t>(row * scratch.row_length_),
                                scratch.row_length_, std::uint16_t{0});
                }
            }
        }
        // The flags must outlive the loop above, which reads them to find last frame's filled
        // rows.
        scratch.used_.fill(false);
    }

    const bool moving = overlay.drag_mode == DragMode::Move;
    const bool resizing = overlay.drag_mode == DragMode::Resize;
    const std::optional<NoteId> previewed =
        overlay.preview ? std::optional<NoteId>(overlay.preview->note) : std::nullopt;

    // A note is painted once the next one is known: a run of notes that look the same (a
    // chord of many voices on one pitch) is painted once, by its last note, which would cover
    // the others anyway.
    std::optional<NotePaint> pending;
    const auto paint_pending = [&] {
        if (pending) paint_note(clipped, theme, g, *pending);
        pending.reset();
    };
    WindowWalk walk = inputs.notes.in_window(window);
    while (const std::optional<RollNoteView> found = walk.next()) {
        const RollNoteView& note = *found;
        // Skipped here because the preview block below draws this note at its previewed place;
        // otherwise it would appear twice.
        if (previewed && *previewed == note.id) {
            continue;
        }
        bool selected = inputs.selection.contains(note.id);
        // A plain marquee replaces the selection, so the hit test alone decides. An additive one
        // keeps notes already selected and tests the rest.
        if (overlay.marquee && !(overlay.marquee->additive && selected)) {
            selected = marquee_hits_note(note, g, snap, overlay.marquee->rect);
        }
        const bool dragged = overlay.drag_mode != DragMode::None && selected;
        double start = note.start;
        double end = note.end;
        double shift = 0.0;
        int pitch = note.pitch;
        if (dragged && moving) {
            pitch = std::clamp(pitch + overlay.pitch_delta, 0, 127);
            start += overlay.time_delta;
            end += overlay.time_delta;
            // Bend segments carry absolute times, so a moved note passes the shift on to keep its
            // curve aligned. A resize leaves the shift at 0 and the curve stays where it was.
            shift = overlay.time_delta;
        } else if (dragged && resizing) {
            (overlay.resize_edge == NoteEdge::Start ? start : end) += overlay.time_delta;
        }
        // Both ends count, so two notes that meet exactly at the playhead are both shown as
        // playing. A playhead at 0 or below marks none.
        const bool playing = !dragged && inputs.playhead > 0.0 && start <= inputs.playhead && inputs.playhead <= end;

        // Three physical pixels is the limit for individual painting. At 100 pixels per second a
        // 0.05 s note spans 5 and goes to paint_note, while a 0.02 s note spans 2 and goes to the
        // grid.
        if (!snap || (end - start) * snap->pixels_per_second >= 3.0) {
            NotePaint paint{note,  start,    end,      shift,
                            static_cast<std::uint8_t>(pitch),  note.velocity, inputs.stepped_bends,
                            selected || dragged, playing, inputs.grips_shown, dragged, inputs.velocity_colours};
            if (!pending || !looks_the_same(*pending, paint)) paint_pending();
            pending = paint;
            continue;
        }
        const PixelColumns c = pixel_columns(*snap, start, end);
        const auto length = static_cast<std::int64_t>(scratch.row_length_);
        // Clamping keeps the writes below inside the row: columns -4 to 2 become 0 to 2, and a
        // note wholly outside becomes an empty range and is dropped.
        const std::int64_t c0 = std::clamp<std::int64_t>(c.first, 0, length);
        const std::int64_t c1 = std::clamp<std::int64_t>(c.end, 0, length);
        if (c0 >= c1) {
            continue;
        }
        const std::uint16_t state = dragged ? kDragged : selected ? kSelected : playing ? kPlaying : kPlain;
        // Higher state wins, then the louder note: one compare of the packed cell.
        const auto cell = static_cast<std::uint16_t>(state << 8 | note.velocity);
        const auto row = static_cast<std::size_t>(std::min(pitch, 127));
        std::uint16_t* cells = scratch.cells_.data() + row * scratch.row_length_;
        for (std::int64_t i = c0; i < c1; ++i) {
            cells[i] = std::max(cells[i], cell);
        }
        scratch.used_[row] = true;
    }

    // The last run has no successor to trigger its painting, so it is flushed here, before the
    // mesh goes on top.
    paint_pending();

    if (snap) {
        gui::MeshShape& mesh = scratch.mesh_;
        // Runs are counted first so that the buffers get their final size before raw pointers into
        // them are taken. runs_in must split rows exactly as the drawing loop below does, or the
        // writes would miss the end of the buffers.
        std::size_t runs = 0;
        for (std::size_t row = 0; row < 128; ++row) {
            if (scratch.used_[row]) {
                runs += runs_in(scratch.cells_.data() + row * scratch.row_length_, scratch.row_length_);
            }
        }
        // Two quads per run: the body and its one-pixel top edge.
        mesh.vertices.resize(runs * 8);
        mesh.indices.resize(runs * 12);
        gui::Vertex* vertex = mesh.vertices.data();
        std::uint32_t* index = mesh.indices.data();
        std::uint32_t next_vertex = 0;
        const float ppp = snap->pixels_per_logical;
        const Color32 white = Color32::white();
        // The fade is a round trip through linear light: work it out once per (state,
        // velocity) seen this frame, not once per run.
        std::array<std::array<Color32, 2>, 5 * 256> colours;
        std::array<bool, 5 * 256> known{};
        for (std::size_t row = 0; row < 128; ++row) {
            if (!scratch.used_[row]) {
                continue;
            }
            std::uint16_t* cells = scratch.cells_.data() + row * scratch.row_length_;
            // The extra 1 here and the height of row_height - 2 below leave a one-point gap above
            // and below the bar. With a content bottom of 400, lowest 60 and rows of 10, pitch 60
            // covers 391 to 399.
            const float top = g.content.max.y -
                              static_cast<float>(static_cast<int>(row) + 1 - static_cast<int>(g.lowest)) * g.row_height +
                              1.0f;
            std::size_t i = 0;
            while (i < scratch.row_length_) {
                const std::uint16_t cell = cells[i];
                std::size_t j = i + 1;
                while (j < scratch.row_length_ && cells[j] == cell) {
                    ++j;
                }
                if (cell != 0) {
                    const auto state = static_cast<std::uint16_t>(cell >> 8);
                    const auto velocity = static_cast<std::uint8_t>(cell & 0xFF);
                    // Rebuilds the packed cell value. The largest is 4 * 256 + 255 = 1279, which
                    // just fits the 5 * 256 entries; the block for state 0 stays unused.
                    const std::size_t key = state * 256u + velocity;
                    if (!known[key]) {
                        const Color32 base =
                            inputs.velocity_colours ? note_palette(velocity, theme.dark) : theme.accent;
                        Color32 colour = base;
                        switch (state) {
                        case kPlaying: colour = blend(base, white, 0.35f); break;
                        case kSelected: colour = base; break;
                        case kDragged: colour = fade(base, 0.34f); break;
                        default:
                            // Without velocity colours the loudness shows as opacity, from 0.48 at
                            // velocity 0 to 0.8 at 127.
                            colour = inputs.velocity_colours
                                         ? fade(base, 0.86f)
                                         : fade(base, static_cast<float>(velocity) * 0.32f / 127.0f + 0.48f);
                        }
                        colours[key] = {colour, state == kPlain ? base : theme.text};
                        known[key] = true;
                    }
                    // Columns are physical pixels, so dividing by ppp returns to points: at 2
                    // pixels per point, columns 10 to 14 lie 5 to 7 points from the left edge.
                    const float x0 = g.content.min.x + static_cast<float>(i) / ppp;
                    const float x1 = g.content.min.x + static_cast<float>(j) / ppp;
                    quad(vertex, index, next_vertex, x0, top, x1, top + g.row_height - 2.0f, colours[key][0]);
                    quad(vertex + 4, index + 6, next_vertex + 4, x0, top, x1, top + 1.0f / ppp, colours[key][1]);
                    vertex += 8;
                    index += 12;
                    next_vertex += 8;
                    scratch.last_quads_ += 2;
                }
                i = j;
            }
        }
        if (!mesh.indices.empty()) {
            gui::ShapeList& list = p.list();
            const std::size_t before = list.size();
            p.mesh(std::move(mesh));
            // Puts the moved-from mesh into a known empty state before the next frame resizes it.
            mesh = {};
            // Recorded for reclaim only if the list really grew; the old size is then the index of
            // the new mesh.
            if (list.size() > before) {
                scratch.mesh_list_ = &list;
                scratch.mesh_index_ = before;
            }
        }
    }

    if (overlay.preview) {
        // The lookup goes by id and ignores the window, so a note previewed into view is drawn
        // even if its stored place is outside. An id that is not found draws nothing.
        if (const std::optional<RollNoteView> note = find_with_pending(inputs.notes, overlay.preview->note)) {
            const NotePreview& v = *overlay.preview;
            paint_note(clipped, theme, g,
                       NotePaint{*note, v.start, v.end, v.time_shift, v.pitch, note->velocity, inputs.stepped_bends,
                                 true, false, inputs.grips_shown, true, inputs.velocity_colours});
        }
    }
    if (overlay.edge_indicator) {
        const Rect& r = overlay.edge_indicator->rect;
        // Inset by half of the two-point stroke, so the line stays within the note's rectangle.
        const float x = overlay.edge_indicator->edge == NoteEdge::Start ? r.min.x + 1.0f : r.max.x - 1.0f;
        p.line({x, r.min.y}, {x, r.max.y}, gui::Stroke{2.0f, theme.text});
    }
    if (overlay.marquee) {
        p.rect(overlay.marquee->rect, {}, fade(theme.accent, 0.16f), gui::Stroke{1.0f, theme.accent});
    }
    if (overlay.ghost) {
        const GhostNote& ghost = *overlay.ghost;
        // The ghost has no stored note behind it: its empty view carries no segments, hence no
        // bend curve, and it is given a fixed velocity of 96.
        paint_note(clipped, theme, g,
                   NotePaint{RollNoteView{}, ghost.start, ghost.end, 0.0, ghost.pitch, 96, inputs.stepped_bends, true,
                             false, inputs.grips_shown, true, inputs.velocity_colours});
    }
    const double playhead = inputs.playhead;
    if (playhead >= g.view_start && playhead <= g.view_start + g.span) {
        const auto x = static_cast<float>(g.content.min.x + (playhead - g.view_start) / g.span * g.content.width());
        // The wide faint line goes first so that the narrow solid one sits on top as its core.
        p.line({x, g.content.min.y}, {x, g.content.max.y}, gui::Stroke{4.0f, fade(theme.accent, 0.22f)});
        p.line({x, g.content.min.y}, {x, g.content.max.y}, gui::Stroke{1.5f, theme.accent});
    }
}

}  // namespace velmora::piano_roll
