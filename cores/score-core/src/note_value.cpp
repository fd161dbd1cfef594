/*
 * Names the written value of a length by searching small constant tables. A plain fit tries value
 * and dot count; a tuplet fit first requires that the plain one fails, then repeats the search
 * under each ratio. Both share the tables, whose order decides ties, and hold no other state.
 */
#include "velmora/score/note_value.hpp"

#include <array>

namespace velmora::score::notation {
namespace {

struct Fraction {
    std::uint64_t num;
    std::uint64_t den;
};

struct NoteValue {
    std::string_view type;
    Fraction quarters;
};

// Longest first: the first match is the one reported.
constexpr std::array<NoteValue, 7> note_values{{{"whole", {4, 1}},
                                                {"half", {2, 1}},
                                                {"quarter", {1, 1}},
                                                {"eighth", {1, 2}},
                                                {"16th", {1, 4}},
                                                {"32nd", {1, 8}},
                                                {"64th", {1, 16}}}};
// The index is the dot count: one dot adds a half, two add three quarters.
constexpr std::array<Fraction, 3> dot_factors{{{1, 1}, {3, 2}, {7, 4}}};

struct Ratio {
    std::uint8_t actual;
    std::uint8_t normal;
};
// Order matters: 4/3 of a quarter reports a half in 3:2, though a dotted quarter in 9:8 fits too.
constexpr std::array<Ratio, 6> tuplets{{{3, 2}, {2, 3}, {5, 4}, {6, 4}, {7, 4}, {9, 8}}};

}  // namespace

std::optional<NoteValueFit> fit_note_value(std::uint32_t numerator, std::uint16_t denominator) {
    // Without this, 0/0 would make both products 0 and match a whole note.
    if (numerator == 0 || denominator == 0) return std::nullopt;
    const std::uint64_t a = numerator;
    const std::uint64_t b = denominator;
    for (const NoteValue& v : note_values) {
        for (std::size_t dots = 0; dots < dot_factors.size(); ++dots) {
            const Fraction& d = dot_factors[dots];
            // For 720/480, one dot on a quarter gives 2 × 1 × 720 = 3 × 1 × 480.
            if (d.den * v.quarters.den * a == d.num * v.quarters.num * b) {
                return NoteValueFit{v.type, static_cast<std::uint8_t>(dots)};
            }
        }
    }
    return std::nullopt;
}

std::optional<TupletFit> fit_tuplet_duration(std::uint32_t numerator, std::uint16_t denominator) {
    if (numerator == 0 || denominator == 0) return std::nullopt;
    // Otherwise a plain quarter would fit as a dotted quarter in 3:2.
    if (fit_note_value(numerator, denominator)) return std::nullopt;
    const std::uint64_t a = numerator;
    const std::uint64_t b = denominator;
    for (const Ratio& t : tuplets) {
        for (const NoteValue& v : note_values) {
            for (std::size_t dots = 0; dots < dot_factors.size(); ++dots) {
                const Fraction& d = dot_factors[dots];
                // For 160/480, an undotted eighth in 3:2 gives 1 × 2 × 3 × 160 = 1 × 1 × 2 × 480.
                if (d.den * v.quarters.den * t.actual * a == d.num * v.quarters.num * t.normal * b) {
                    return TupletFit{v.type, static_cast<std::uint8_t>(dots), t.actual, t.normal};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace velmora::score::notation
