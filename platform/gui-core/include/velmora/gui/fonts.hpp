#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/font_data.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::gui {

class Context;

// What the glyph atlas holds: its page size, its glyphs and the bytes it takes on the CPU
// and (once uploaded) on the GPU, one byte per texel each.
struct AtlasStats {
    int width = 0;
    int height = 0;
    std::size_t glyphs = 0;
    std::size_t cpu_bytes = 0;
    std::size_t gpu_bytes = 0;
    std::uint64_t generation = 0;  // changes when the page grows or is rebuilt
};

// Vertical metrics of a font at a size, in points: the row it lays text out in.
struct RowMetrics {
    float ascent = 0.0f;
    float descent = 0.0f;
    float line_gap = 0.0f;

    float height() const { return ascent + descent + line_gap; }
};

// The font registry, the faces, the glyph atlas and text layout. Glyphs are rasterised
// into the atlas when text is first laid out at a size (physical pixels in quarter-pixel
// steps); the atlas lives in CPU memory and reaches the GPU through `upload_atlas`, so
// measuring and layout need no GL context. GUI thread only.
class Fonts {
public:
    explicit Fonts(FontDefinitions defaults = {});
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Replaces every registration with `defaults`, which becomes the default font set.
    void set_defaults(FontDefinitions defaults);
    // The set the creator passed in, as passed.
    const FontDefinitions& defaults() const;
    // Everything registered now.
    const FontDefinitions& definitions() const;

    // Registers `data` under `name` (replacing a font of that name) and puts the name in
    // each family, first or last; a family that does not exist yet is created.
    void add_font(std::string name, FontData data, std::span<const FamilyEntry> families);
    void add_font(std::string name, FontData data, FamilyEntry family);

    // The font names of a family, first first (empty for an unknown family).
    std::vector<std::string> family(std::string_view family) const;
    // The name of the font that draws `c` in `font`'s family: the first that has it, else
    // the first that opens (whose notdef box is drawn); empty when none opens.
    std::string font_for(const FontId& font, char32_t c);
    RowMetrics row_metrics(const FontId& font);
    float row_height(const FontId& font) { return row_metrics(font).height(); }
    // The unshaped advance of `c` in points, from the font that draws it.
    float glyph_advance(const FontId& font, char32_t c);

    // Pixels per point of the screen text is laid out for; a change drops cached layouts.
    float pixels_per_point() const;
    void set_pixels_per_point(float ppp);

    // Lays `job` out; an equal job laid out since the last frame ended is shared.
    std::shared_ptr<const Galley> layout(const LayoutJob& job);
    // One line in one format, no wrapping.
    std::shared_ptr<const Galley> layout_no_wrap(std::string_view text, const FontId& font,
                                                 std::optional<Color32> colour = std::nullopt);
    std::shared_ptr<const Galley> layout_wrapped(std::string_view text, const FontId& font, float max_width);
    // The size `job` lays out to.
    Vec2 measure(const LayoutJob& job) { return layout(job)->size(); }

    // Ends a frame: layouts unused in it are dropped; an atlas that ran full is rebuilt
    // from the glyphs used in the last frames.
    void end_frame();

    AtlasStats atlas_stats() const;
    // The atlas texture name for painting; 0 until `attach_gl`.
    TextureId atlas_texture() const;
    // Call with a GL context current on this thread before painting for it: from then on
    // the atlas has GL texture names.
    void attach_gl();
    // Uploads what changed in the atlas; needs the GL context current. False without one.
    bool upload_atlas();
    // Forgets the GL textures (the context is about to go); the CPU atlas stays.
    void detach_gl();

private:
    std::shared_ptr<text_detail::FontStore> store_;
};

// The context's fonts: pixels per point follow the frame's input; cached layouts are
// dropped and a full atlas rebuilt as frames end.
class TextSystem : public ContextExtension {
public:
    Fonts& fonts() { return fonts_; }
    void begin_frame(Context& ctx) override;
    void end_frame(Context& ctx) override;

private:
    Fonts fonts_;
};

Fonts& fonts(Context& ctx);
// The GUI's default font set (the proportional and monospace families), installed by
// whoever creates the context before the first frame.
void install_default_fonts(Context& ctx, FontDefinitions defaults);

}  // namespace velmora::gui
