/*
 * Turns a score part and a view size into an engraved staff layout and keeps the latest result in
 * GUI memory, so that an unchanged request is answered by comparison. The raw size and zoom are
 * first normalised into a request, which is checked against the inputs the stored layout carries
 * with it; a mismatch engraves again and replaces the entry. The staff space comes either straight
 * from the zoom or from trial layouts fitted to the height. After a pure zoom change the replaced
 * layout is returned too, so that the caller can relate old positions to new ones.
 */
#include "velmora/staff/engrave_view.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/context.hpp"

namespace velmora::staff {
namespace {

constexpr float min_zoom = 0.55f;
constexpr float max_zoom = 2.4f;
constexpr float max_fitted_space = 9.775f;
constexpr float system_height_guess = 99.5f;  // pixels per system at the reference staff space
constexpr std::uint32_t fit_tries = 6;
constexpr float min_content_height = 120.0f;

struct Request {
    bool zoom_mode = false;
    float zoom = 1.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// Non-finite input is replaced here because a NaN would never compare equal to the stored layout
// and would force an engraving on each call. In zoom mode the height becomes 0, so resizing the
// view vertically does not engrave again. A zoom of 3.0 becomes 2.4.
Request request_of(float width, float height, bool zoom_set, float zoom) {
    Request r;
    r.zoom_mode = zoom_set && std::isfinite(zoom);
    r.zoom = r.zoom_mode ? std::clamp(zoom, min_zoom, max_zoom) : 1.0f;
    r.width = std::isfinite(width) ? std::max(width, 0.0f) : 0.0f;
    r.height = !r.zoom_mode && std::isfinite(height) ? std::max(height, 0.0f) : 0.0f;
    return r;
}

// Exact float comparison works because the layout stores the normalised request values, not the
// caller's raw ones.
bool same_size_and_zoom(const StaffLayout& layout, const Request& r) {
    if (layout.width != r.width || layout.height != r.height) return false;
    const bool was_zoomed = layout.zoom_mode != 0;
    return was_zoomed == r.zoom_mode && (!r.zoom_mode || layout.zoom == r.zoom);
}

// Switching between fitted and zoomed mode counts as a change even when the zoom is 1.0.
bool zoom_changed(const StaffLayout& layout, const Request& r) {
    const bool was_zoomed = layout.zoom_mode != 0;
    return was_zoomed != r.zoom_mode || (r.zoom_mode && layout.zoom != r.zoom);
}

// The negated comparisons let a NaN limit count as fitting, which ends the retries. A line
// stretched to the full width ends at about `width`, so the extra pixel absorbs rounding.
bool fits(const std::vector<StaffSystem>& systems, float width, float height) {
    if (systems.empty()) return true;
    float widest = 0.0f;
    for (const auto& s : systems) widest = std::max(widest, s.right_x);
    return !(systems.back().bottom_y > height) && !(widest > width + 1.0f);
}

std::shared_ptr<const StaffLayout> engrave(const StaffInput& input, const score::ScorePart* part, const Request& r) {
    auto layout = std::make_shared<StaffLayout>();
    const std::uint8_t staves = staff_count(part);
    FittedSystems fitted;
    if (r.zoom_mode) {
        fitted.staff_space = reference_staff_space * r.zoom;
        fitted.systems = layout_systems(input, part, r.width, fitted.staff_space);
    } else {
        fitted = fit_staff_space(r.width, r.height,
                                 [&](float s) { return layout_systems(input, part, r.width, s); });
    }
    const float s = fitted.staff_space;
    float widest = 0.0f;
    for (const auto& system : fitted.systems) widest = std::max(widest, system.right_x);
    layout->content_width = std::max(r.width, widest);
    // layout_systems leaves at least 26 pixels, at the reference staff space, under the last
    // staff; that room is swapped for 8 pixels here.
    layout->content_height =
        fitted.systems.empty()
            ? min_content_height
            : std::max(fitted.systems.back().bottom_y - 26.0f * s / reference_staff_space + 8.0f, min_content_height);
    // Must run before the next line moves the systems away.
    layout->placements = layout_view(input, part, fitted.systems, s, staves);
    layout->systems = std::move(fitted.systems);
    layout->measures.assign(input.measures.begin(), input.measures.end());
    if (part != nullptr) layout->part = *part;
    layout->zoom_mode = r.zoom_mode ? 1 : 0;
    layout->zoom = r.zoom;
    layout->width = r.width;
    layout->height = r.height;
    layout->ticks_per_quarter = input.ticks_per_quarter;
    layout->staff_space = s;
    layout->has_chord_row = !input.chords.empty();
    layout->staff_count = staves;
    return layout;
}

}  // namespace

// Scales the reference staff space by the ratio of the height to the guessed height: 398 pixels
// for 2 systems gives 398 / 199, twice the reference, before clamping. Larger spaces may need more
// systems, so each failed trial shrinks by a tenth.
FittedSystems fit_staff_space(float width, float height, const SystemLayout& lay_out) {
    FittedSystems out;
    out.systems = lay_out(reference_staff_space);
    out.layouts = 1;
    const float n = static_cast<float>(std::max<std::size_t>(out.systems.size(), 1));
    float s = std::clamp(height / (n * system_height_guess) * reference_staff_space, reference_staff_space,
                         max_fitted_space);
    for (std::uint32_t failed = 0;; ++failed) {
        // Not above the reference (a NaN guess included): the reference layout stays.
        if (!(s > reference_staff_space)) return out;
        auto systems = lay_out(s);
        ++out.layouts;
        // After six failures the seventh trial is accepted without fitting, which bounds the work
        // at eight layouts with the reference one.
        if (failed == fit_tries || fits(systems, width, height)) {
            out.systems = std::move(systems);
            out.staff_space = s;
            return out;
        }
        s = std::max(0.9f * s, reference_staff_space);
    }
}

bool same_content(const StaffLayout& layout, const StaffInput& input, const score::ScorePart* part) {
    if (layout.ticks_per_quarter != input.ticks_per_quarter || layout.has_chord_row != !input.chords.empty()) {
        return false;
    }
    // Equal presence must be established first, since the next line dereferences the stored part.
    if (layout.part.has_value() != (part != nullptr)) return false;
    if (part != nullptr && !(*layout.part == *part)) return false;
    return std::equal(layout.measures.begin(), layout.measures.end(), input.measures.begin(), input.measures.end());
}

EngravedView engrave_view(gui::Context& ctx, gui::WidgetId widget, const StaffInput& input,
                          const score::ScorePart* part, float width, float height, bool zoom_set, float zoom) {
    const Request request = request_of(width, height, zoom_set, zoom);
    const gui::WidgetId key = widget.with(engraving_memory_key);
    std::shared_ptr<const StaffLayout> stored = ctx.memory().get_shared<StaffLayout>(key);
    const bool content_equal = stored && same_content(*stored, input, part);
    if (content_equal && same_size_and_zoom(*stored, request)) return {std::move(stored), nullptr};

    auto layout = engrave(input, part, request);
    ++ctx.extension<EngravingCount>().engravings;
    // `stored` still owns the old layout after the entry is replaced, so it can be returned below.
    ctx.memory().insert_shared<StaffLayout>(key, layout);
    if (content_equal && zoom_changed(*stored, request)) return {std::move(layout), std::move(stored)};
    return {std::move(layout), nullptr};
}

}  // namespace velmora::staff
