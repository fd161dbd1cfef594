#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gui {

// The two families every font set has.
inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";

// Size and offset adjustments of one font relative to the size text asks for.
struct FontTweak {
    float scale = 1.0f;            // glyphs drawn at scale × the requested size
    float y_offset_factor = 0.0f;  // glyphs moved down by this × the requested size
    float y_offset = 0.0f;         // and by this many points

    friend bool operator==(const FontTweak&, const FontTweak&) = default;
};

// One variation-axis value: an OpenType axis tag ("wght", "opsz") and a design value.
// Axes the font does not have are ignored; unset axes keep their defaults.
struct AxisValue {
    std::string tag;
    float value = 0.0f;

    friend bool operator==(const AxisValue&, const AxisValue&) = default;
};

enum class FontKind : std::uint8_t {
    outline,        // TrueType or CFF outlines from `bytes`
    fixed_advance,  // every scalar value advances 0.5 × size, line height 1.2 × size, glyphs are boxes
};

// A font as the GUI receives it: bytes (the GUI opens no font files itself), the face
// index inside a collection, adjustments and axis values. Copies share the bytes.
struct FontData {
    FontKind kind = FontKind::outline;
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;  // keeps `bytes` alive; null for static bytes
    std::uint32_t index = 0;
    FontTweak tweak;
    std::vector<AxisValue> axes;

    // Bytes that outlive the GUI (stored in the program); not copied.
    static FontData from_static(std::span<const std::uint8_t> bytes);
    static FontData from_owned(std::vector<std::uint8_t> bytes);
    // The test face with exact, font-independent metrics.
    static FontData fixed_advance();

    FontData with_axes(std::vector<AxisValue> values) const;
    FontData with_index(std::uint32_t face_index) const;
    FontData with_tweak(FontTweak t) const;
};

// A font set: fonts by name and families as priority lists of font names (first first).
struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    std::map<std::string, std::vector<std::string>, std::less<>> families;
};

enum class FamilyPriority : std::uint8_t { first, last };

// Where a registered font goes: the family and whether it is inserted first or appended.
struct FamilyEntry {
    std::string family;
    FamilyPriority priority = FamilyPriority::last;
};

// A text size in points and a family name. An unknown family reads as proportional.
struct FontId {
    float size = 14.0f;
    std::string family = std::string(kProportional);

    static FontId proportional(float size) { return {size, std::string(kProportional)}; }
    static FontId monospace(float size) { return {size, std::string(kMonospace)}; }
    friend bool operator==(const FontId&, const FontId&) = default;
};

}  // namespace velmora::gui
