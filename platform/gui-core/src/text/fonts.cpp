/*
 * Turns font definitions into faces and text into laid-out galleys, all held in one shared
 * `FontStore`. Layout hashes its input, looks for a cached galley and otherwise lays the text out
 * and caches the result with the current frame. Painting is a later step: a galley asks the store
 * for quads and keeps them until the colours or the atlas generation change. `TextSystem` frames
 * this work, setting the pixel scale before layout and closing the store's frame after painting.
 */
#include "velmora/gui/fonts.hpp"

#include <algorithm>
#include <cmath>

#include "text/font_store.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::gui {

using text_detail::FontStore;

FontData FontData::from_static(std::span<const std::uint8_t> bytes) {
    FontData d;
    d.bytes = bytes;
    return d;
}

FontData FontData::from_owned(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    FontData d;
    // The view points into the shared vector, not into the shared pointer, so moving `owned` on
    // the next line leaves it valid. Copies of the `FontData` share that vector.
    d.bytes = *owned;
    d.owner = std::move(owned);
    return d;
}

FontData FontData::fixed_advance() {
    FontData d;
    d.kind = FontKind::fixed_advance;
    return d;
}

// Like the two methods below, changes a copy and leaves the source as it was. The copy refers to
// the same font bytes.
FontData FontData::with_axes(std::vector<AxisValue> values) const {
    FontData d = *this;
    d.axes = std::move(values);
    return d;
}

FontData FontData::with_index(std::uint32_t face_index) const {
    FontData d = *this;
    d.index = face_index;
    return d;
}

FontData FontData::with_tweak(FontTweak t) const {
    FontData d = *this;
    d.tweak = t;
    return d;
}

LayoutJob LayoutJob::simple(std::string text, FontId font, std::optional<Color32> colour, TextWrapping wrap) {
    LayoutJob job;
    // The length has to be read before `text` is moved into the job.
    const auto n = static_cast<std::uint32_t>(text.size());
    job.text = std::move(text);
    job.sections.push_back({0, n, TextFormat{std::move(font), colour, false}});
    job.wrap = wrap;
    return job;
}

// Sections stay gapless because each starts at the old end of the text: appending "cd" to "ab"
// adds the section [2, 4).
void LayoutJob::append(std::string_view more, TextFormat format) {
    const auto begin = static_cast<std::uint32_t>(text.size());
    text.append(more);
    sections.push_back({begin, static_cast<std::uint32_t>(text.size()), std::move(format)});
}

std::shared_ptr<const GalleyGlyphs> Galley::paint_glyphs(const GalleyColours& colours) const {
    // A galley without a store has no atlas to point into, so it yields an empty list.
    if (!store_) return std::make_shared<GalleyGlyphs>();
    const std::uint64_t generation = store_->atlas.generation();
    // One result is kept, so painting a galley in alternating colours rebuilds the quads each
    // time. The generation is compared because a rebuild moves glyphs within the page.
    if (paint_cache_.glyphs && paint_cache_.colours == colours && paint_cache_.atlas_generation == generation)
        return paint_cache_.glyphs;
    auto glyphs = store_->paint_glyphs(*this, colours);
    // Painting may have grown the atlas; the quads belong to the generation after it.
    paint_cache_ = {colours, store_->atlas.generation(), glyphs};
    return glyphs;
}

void paint_galley(Painter& painter, Vec2 pos, const Galley& galley, Color32 fallback, std::optional<Color32> strong) {
    if (galley.glyphs().empty()) return;
    painter.text(pos, galley.paint_glyphs({fallback, strong.value_or(fallback), false}));
}

void paint_galley_in(Painter& painter, Vec2 pos, const Galley& galley, Color32 colour) {
    if (galley.glyphs().empty()) return;
    painter.text(pos, galley.paint_glyphs({colour, colour, true}));
}

Fonts::Fonts(FontDefinitions defaults) : store_(std::make_shared<FontStore>()) { set_defaults(std::move(defaults)); }

// Cached galleys hold the store; dropping them here breaks the cycle. Galleys the
// callers still hold keep the store (and its faces) alive until they go.
Fonts::~Fonts() { store_->galleys.clear(); }

// Starts over from `defaults`: fonts that `add_font` added earlier are gone afterwards.
void Fonts::set_defaults(FontDefinitions defaults) {
    FontStore& s = *store_;
    s.defaults = std::move(defaults);
    s.current = s.defaults;
    // `try_emplace` leaves a list the defaults supplied alone and adds an empty one where it is
    // missing, so both families exist.
    s.current.families.try_emplace(std::string(kProportional));
    s.current.families.try_emplace(std::string(kMonospace));
    s.instance_of.clear();
    for (const auto& [name, data] : s.current.font_data) s.instance_of[name] = s.open_instance(data);
    s.rebuild_families();
}

const FontDefinitions& Fonts::defaults() const { return store_->defaults; }
const FontDefinitions& Fonts::definitions() const { return store_->current; }

void Fonts::add_font(std::string name, FontData data, std::span<const FamilyEntry> families) {
    FontStore& s = *store_;
    // The instance is opened while `data` is still whole; the next line moves it away. Reusing a
    // name replaces both its instance and its data.
    s.instance_of[name] = s.open_instance(data);
    s.current.font_data[name] = std::move(data);
    for (const FamilyEntry& entry : families) {
        std::vector<std::string>& list = s.current.families[entry.family];
        // Erasing first keeps a name at most once in a family, so adding again only moves it:
        // putting b first in {a, b, c} gives {b, a, c}.
        std::erase(list, name);
        if (entry.priority == FamilyPriority::first) list.insert(list.begin(), name);
        else list.push_back(name);
    }
    s.rebuild_families();
}

void Fonts::add_font(std::string name, FontData data, FamilyEntry family) {
    add_font(std::move(name), std::move(data), std::span<const FamilyEntry>(&family, 1));
}

std::vector<std::string> Fonts::family(std::string_view name) const {
    auto it = store_->current.families.find(name);
    return it == store_->current.families.end() ? std::vector<std::string>{} : it->second;
}

std::string Fonts::font_for(const FontId& font, char32_t c) {
    FontStore& s = *store_;
    text_detail::Family& fam = s.family(font.family);
    // The box family stands for no named font, so the answer is empty.
    if (&fam == &s.box_family) return {};
    const std::uint16_t inst = s.pick(fam, c);
    // The map runs from name to instance, so finding the name takes a walk over it. An instance
    // without a name also gives an empty string.
    for (const auto& [name, i] : s.instance_of)
        if (i == inst) return name;
    return {};
}

RowMetrics Fonts::row_metrics(const FontId& font) { return store_->metrics_of(font); }

float Fonts::glyph_advance(const FontId& font, char32_t c) {
    FontStore& s = *store_;
    const std::uint16_t inst = s.pick(s.family(font.family), c);
    text_detail::Face& face = *s.faces[inst];
    // A negative, infinite or NaN size counts as 0 and gives a zero advance.
    const float size = std::isfinite(font.size) ? std::max(font.size, 0.0f) : 0.0f;
    return face.advance(face.glyph_index(c)) * size * s.tweaks[inst].scale;
}

float Fonts::pixels_per_point() const { return store_->pixels_per_point; }

void Fonts::set_pixels_per_point(float ppp) {
    // An unchanged scale returns early, so `TextSystem::begin_frame` can call this every frame
    // without emptying the galley cache.
    if (!std::isfinite(ppp) || ppp <= 0.0f || ppp == store_->pixels_per_point) return;
    store_->pixels_per_point = ppp;
    // The scale is part of the layout hashes, so entries made at the old one would no longer be
    // looked up.
    store_->galleys.clear();
}

std::shared_ptr<const Galley> Fonts::layout(const LayoutJob& job) {
    FontStore& s = *store_;
    const std::uint64_t hash = text_detail::hash_job(job.text, job.sections, job.wrap, s.pixels_per_point);
    if (auto hit = s.cached(hash, job.text, job.sections, job.wrap)) return hit;
    std::shared_ptr<const Galley> galley = s.lay_out(job, store_);
    // An entry already under this hash is replaced; callers holding its galley keep it through
    // their own pointer.
    s.galleys[hash] = {galley, s.frame};
    return galley;
}

std::shared_ptr<const Galley> Fonts::layout_no_wrap(std::string_view text, const FontId& font,
                                                    std::optional<Color32> colour) {
    FontStore& s = *store_;
    // A hit builds no job: the warm path is a hash, a lookup and a compare.
    const std::uint64_t hash = text_detail::hash_simple_job(text, font, colour, s.pixels_per_point);
    if (const auto* hit = s.cached_simple(hash, text, font, colour)) return *hit;
    std::shared_ptr<const Galley> galley = s.lay_out(LayoutJob::simple(std::string(text), font, colour), store_);
    s.galleys[hash] = {galley, s.frame};
    return galley;
}

std::shared_ptr<const Galley> Fonts::layout_wrapped(std::string_view text, const FontId& font, float max_width) {
    // The text is copied into a job before the cache is asked, so even a hit costs a string copy
    // here.
    return layout(LayoutJob::simple(std::string(text), font, std::nullopt, TextWrapping::wrap_at(max_width)));
}

void Fonts::end_frame() { store_->end_frame(); }

AtlasStats Fonts::atlas_stats() const {
    const auto& a = store_->atlas;
    return {a.width(), a.height(), a.glyph_count(), a.cpu_bytes(), a.gpu_bytes(), a.generation()};
}

TextureId Fonts::atlas_texture() const { return store_->atlas.texture(); }
// The GL calls here need the context that owns the texture to be current on the calling thread.
void Fonts::attach_gl() { store_->atlas.attach_gl(); }
bool Fonts::upload_atlas() { return store_->atlas.upload(); }
void Fonts::detach_gl() { store_->atlas.detach_gl(); }

void TextSystem::begin_frame(Context& ctx) { fonts_.set_pixels_per_point(ctx.input().pixels_per_point()); }

void TextSystem::end_frame(Context& ctx) {
    // Read just before the store's frame ends, so growth earlier in the frame does not count and
    // only a rebuild at its end asks for a repaint.
    const std::uint64_t generation = fonts_.atlas_stats().generation;
    fonts_.end_frame();
    // A rebuilt atlas has room for the glyphs this frame had to leave out.
    if (fonts_.atlas_stats().generation != generation) ctx.request_repaint();
}

Fonts& fonts(Context& ctx) { return ctx.extension<TextSystem>().fonts(); }

void install_default_fonts(Context& ctx, FontDefinitions defaults) { fonts(ctx).set_defaults(std::move(defaults)); }

}  // namespace velmora::gui
