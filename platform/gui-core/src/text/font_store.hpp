#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/face.hpp"
#include "text/glyph_atlas.hpp"
#include "velmora/gui/fonts.hpp"

namespace velmora::gui::text_detail {

struct Family {
    std::vector<std::uint16_t> instances;  // fonts that opened, first first
    std::unordered_map<char32_t, std::uint16_t> picks;
};

// Everything behind `Fonts`, shared with the galleys it made so that they can be painted
// after the atlas has been rebuilt.
struct FontStore {
    FontStore();

    std::shared_ptr<FaceLibrary> library;
    FontDefinitions defaults;
    FontDefinitions current;
    // Faces by instance; an instance is never reused, so a galley's keys stay meaningful.
    std::vector<std::unique_ptr<Face>> faces;
    std::vector<FontTweak> tweaks;
    std::map<std::string, std::uint16_t, std::less<>> instance_of;
    std::map<std::string, Family, std::less<>> families;
    std::uint16_t box_instance = 0;  // drawn when a family has no font that opens
    GlyphAtlas atlas;
    float pixels_per_point = 1.0f;

    struct CachedGalley {
        std::shared_ptr<const Galley> galley;
        std::uint64_t last_used_frame = 0;
    };
    std::unordered_map<std::uint64_t, CachedGalley> galleys;
    std::uint64_t frame = 1;

    void rebuild_families();
    std::uint16_t open_instance(const FontData& data);
    Family box_family;
    Family& family(std::string_view name);
    std::uint16_t pick(Family& fam, char32_t c);
    RowMetrics metrics_of(const FontId& font);

    std::shared_ptr<const Galley> cached(std::uint64_t hash, std::string_view text,
                                         std::span<const LayoutSection> sections, const TextWrapping& wrap);
    // The same for a one-line job in one format, without building the job.
    const std::shared_ptr<const Galley>* cached_simple(std::uint64_t hash, std::string_view text, const FontId& font,
                                                       const std::optional<Color32>& colour);
    std::shared_ptr<Galley> lay_out(const LayoutJob& job, const std::shared_ptr<FontStore>& owner);
    // The atlas entry of `key`, rasterised now when missing; null when it cannot be placed.
    const AtlasEntry* glyph_entry(std::uint64_t key);
    std::shared_ptr<const GalleyGlyphs> paint_glyphs(const Galley& galley, const GalleyColours& colours);
    void end_frame();
};

std::uint64_t hash_job(std::string_view text, std::span<const LayoutSection> sections, const TextWrapping& wrap,
                       float pixels_per_point);
// hash_job of LayoutJob::simple(text, format) without wrapping.
std::uint64_t hash_simple_job(std::string_view text, const FontId& font, const std::optional<Color32>& colour,
                              float pixels_per_point);

}  // namespace velmora::gui::text_detail
