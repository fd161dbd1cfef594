/*
 * Turns a tempo direction into a tempo in quarter notes per minute and the position where it takes
 * effect. An explicit sound tempo wins; otherwise the metronome mark is looked up in the beat unit
 * table, its number is parsed, and the two are combined. Where the direction is placed and where
 * it sounds are worked out separately, because their offsets may differ.
 */
#include "velmora/score/tempo_direction.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "velmora/score/position.hpp"

namespace velmora::score {
namespace {

// The length of an undotted beat in quarter notes. All table values are powers of two, so the
// floats are exact.
struct BeatUnit {
    std::string_view name;
    float quarters;
};

constexpr std::array<BeatUnit, 15> beat_units{{{"maxima", 32.0f},
                                               {"long", 16.0f},
                                               {"breve", 8.0f},
                                               {"double-whole", 8.0f},
                                               {"whole", 4.0f},
                                               {"half", 2.0f},
                                               {"quarter", 1.0f},
                                               {"eighth", 0.5f},
                                               {"16th", 0.25f},
                                               {"32nd", 0.125f},
                                               {"64th", 0.0625f},
                                               {"128th", 0.03125f},
                                               {"256th", 0.015625f},
                                               {"512th", 0.0078125f},
                                               {"1024th", 0.00390625f}}};

// The whole text as one float: no surrounding spaces; a leading "+" is allowed.
std::optional<float> parse_float(std::string_view text) {
    // std::from_chars does not take a leading plus, so it is removed here. A second sign is
    // refused, since "+-5" would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the number fails the whole parse, so "120-130" gives no tempo rather
    // than 120.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

namespace metronome {

std::optional<float> quarter_bpm(const TempoDirection& direction) {
    if (!direction.beat_unit) return std::nullopt;
    const BeatUnit* unit = nullptr;
    for (const BeatUnit& u : beat_units) {
        if (u.name == *direction.beat_unit) unit = &u;
    }
    if (unit == nullptr) return std::nullopt;
    const auto per_minute = parse_float(direction.per_minute);
    if (!per_minute) return std::nullopt;
    float half_power = 1.0f;  // 0.5^dots
    for (std::uint8_t i = 0; i < direction.beat_unit_dots; ++i) half_power *= 0.5f;
    // Dots lengthen the beat by 2 - 0.5^dots: 1.5 for one dot, 1.75 for two. A dotted quarter at
    // 80 gives 80 * 1 * 1.5 = 120.
    const float tempo = *per_minute * unit->quarters * (2.0f - half_power);
    // The finite check matters because from_chars also accepts "inf" and "nan". The limits apply
    // to the converted tempo, not to the written number.
    if (!std::isfinite(tempo) || tempo < 1.0f || tempo > 1000.0f) return std::nullopt;
    return tempo;
}

}  // namespace metronome

std::optional<TempoDirection::Sounding> TempoDirection::sounding_tempo() const {
    // A sound tempo is passed on as it is; the range limits in quarter_bpm() do not apply to it.
    std::optional<float> tempo = sound_tempo;
    if (!tempo && beat_unit) tempo = metronome::quarter_bpm(*this);
    if (!tempo) return std::nullopt;
    // The sound offset replaces the placement offset, even when it is 0; the two are not added.
    const std::int32_t moved = sound_offset ? *sound_offset : (offset_affects_sound ? offset : 0);
    return Sounding{offset_position(position, moved), *tempo};
}

std::uint32_t TempoDirection::placed_position() const { return offset_position(position, offset); }

}  // namespace velmora::score
