#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "velmora/synth/modular/performance_settings.hpp"

// The modular instrument's 20 numbered performance settings as one snapshot, and the updates
// that change them.
namespace velmora::synth::modular {

inline constexpr std::uint8_t modular_setting_count = 20;
inline constexpr std::uint8_t play_mode_setting = 6;

namespace setting_scale {
inline constexpr std::uint8_t linear = 0;
inline constexpr std::uint8_t logarithmic = 1;
inline constexpr std::uint8_t choice = 2;
}  // namespace setting_scale

// One row of the settings table. Values are exchanged as 64-bit floats; a choice is its index.
// `flags`: the id in the low byte, the scale in the next, then 1 for Reference frequency, then
// 1 for Play mode.
struct ModularSettingDescriptor {
    const char* name;
    const char* unit;  // "" for a choice list
    std::span<const char* const> choices;
    double minimum;
    double maximum;
    double default_value;
    std::uint32_t flags;
    bool whole;  // only whole numbers

    std::uint8_t id() const noexcept { return static_cast<std::uint8_t>(flags & 0xFFu); }
    std::uint8_t scale() const noexcept { return static_cast<std::uint8_t>((flags >> 8) & 0xFFu); }
};

// The 20 rows in id order.
std::span<const ModularSettingDescriptor> modular_setting_descriptors() noexcept;

struct ModularSettingsUpdate;

// Remembered-settings presence bits.
namespace remembered_bits {
inline constexpr std::uint8_t record = 1u << 0;
inline constexpr std::uint8_t mono = 1u << 1;
inline constexpr std::uint8_t linear_glide = 1u << 2;
inline constexpr std::uint8_t exponential_glide = 1u << 3;
inline constexpr std::uint8_t reference = 1u << 4;
}  // namespace remembered_bits

// One snapshot of the performance settings. Every change checks first and leaves the snapshot
// as it was when it refuses. Never allocates.
struct ModularSettings {
    TuningSettings tuning;
    std::optional<RememberedSettings> remembered;
    MonoSettings mono;  // glide law 3: polyphonic
    VoiceEnvelopeSettings envelope;
    double program_reference = 440.0;

    bool polyphonic() const noexcept { return mono.polyphonic(); }
    // The presences as one flags byte (`remembered_bits`).
    std::uint8_t remembered_flags() const noexcept;

    // Setting `id` (0..19); an id beyond the table reads 0.
    double get(std::uint8_t id) const noexcept;
    bool set(std::uint8_t id, double value) noexcept;
    bool set_mono(const MonoSettings& record) noexcept;
    // The tuning, mono and single-setting kinds; any other kind is refused.
    bool apply_update(const ModularSettingsUpdate& update) noexcept;
    bool validate() const noexcept;
    // The (rise, fall) pair each law uses: in force, else remembered, else the defaults.
    GlidePair linear_glide() const noexcept;
    GlidePair exponential_glide() const noexcept;
    // Three-way: what the plan changed from `base` to `target` wins, the rest keeps `current`.
    static ModularSettings merge(const ModularSettings& base, const ModularSettings& current,
                                 const ModularSettings& target) noexcept;
};

// The update kinds, numbered from 1 in the order of the payload alternatives below.
enum class SettingsUpdateKind : std::uint64_t {
    Snapshot = 1,
    ParameterBinary32 = 2,
    ParameterBinary64 = 3,
    MacroBinary32 = 4,
    MacroBinary64 = 5,
    Envelope = 6,
    Expression = 7,
    Tuning = 8,
    Mono = 9,
    Single = 10,
};

// `address`: node id in bits 0..31, parameter role in 32..39, role index in 40..47.
struct ParameterUpdate32 {
    float value = 0.0f;
    std::uint64_t address = 0;
};
struct ParameterUpdate64 {
    double value = 0.0;
    std::uint64_t address = 0;
};
struct MacroUpdate32 {
    std::uint32_t mapping_id = 0;
    float value = 0.0f;
};
struct MacroUpdate64 {
    double value = 0.0;
    std::uint32_t mapping_id = 0;
};
// Unsanitised: `sanitize_envelope` makes it the instrument's envelope.
struct EnvelopeUpdate {
    VoiceEnvelopeSettings envelope;
};
struct ExpressionUpdate {
    std::array<float, 4> lanes{};
};
struct TuningUpdate {
    std::uint32_t reference_present = 0;
    double reference = 440.0;
    float transpose = 0.0f;
    float fine_tune = 0.0f;
};
struct SingleSettingUpdate {
    double value = 0.0;
    std::uint8_t id = 0;
};

struct ModularSettingsUpdate {
    std::variant<ModularSettings, ParameterUpdate32, ParameterUpdate64, MacroUpdate32, MacroUpdate64, EnvelopeUpdate,
                 ExpressionUpdate, TuningUpdate, MonoSettings, SingleSettingUpdate>
        payload;

    SettingsUpdateKind kind() const noexcept { return static_cast<SettingsUpdateKind>(payload.index() + 1); }
};

// The envelope as an update carries it: non-finite values take their defaults, then each is
// clamped to its range.
VoiceEnvelopeSettings sanitize_envelope(const VoiceEnvelopeSettings& raw) noexcept;
// Lane 0 within -120..120, lanes 1..3 within 0..1, a non-finite lane 0.
std::array<float, 4> sanitize_expression(const ExpressionUpdate& update) noexcept;

}  // namespace velmora::synth::modular
