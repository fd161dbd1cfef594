#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "velmora/synth/modular/mapping/modular_settings.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

// The instrument's side of settings updates: its kept settings and the voices they reach. The
// instrument owns both and calls these on the render thread; nothing here allocates.
namespace velmora::synth::modular {

class ModularVoice;
struct ControlProgram;
struct MacroValues;

// What a modular instrument keeps of its performance settings.
struct InstrumentSettings {
    VoiceEnvelopeSettings envelope;
    TuningSettings tuning;
    std::optional<RememberedSettings> remembered;
    std::array<float, 4> expression{};
    // The mono voice's settings; absent for a pool. When an update changes them `mono_changed`
    // is set and the instrument hands them to its mono voice (and clears the flag).
    std::optional<MonoSettings> mono;
    bool mono_changed = false;
    double program_reference = 440.0;

    // The snapshot of these settings.
    ModularSettings capture() const noexcept;
};

// The instrument's parameter and macro operations, which the parameter and macro kinds reach.
class ParameterTarget {
public:
    // `address` as `ParameterAddress::make` packs it.
    virtual bool set_parameter(std::uint64_t address, ParameterValue value) = 0;
    virtual bool set_macro(std::uint32_t mapping_id, ParameterValue value) = 0;

protected:
    ~ParameterTarget() = default;
};

// `voices` are the pool's voices, or the one mono voice. The result matters for the parameter
// and macro kinds (their operation's result; false without a `parameters` target); a refused
// update changes nothing.
bool apply_update(InstrumentSettings& settings, std::span<ModularVoice> voices, const ModularSettingsUpdate& update,
                  ParameterTarget* parameters);
// A whole snapshot: refused when it does not validate, belongs to another program reference or
// switches between polyphonic and monophonic.
bool apply_settings(InstrumentSettings& settings, std::span<ModularVoice> voices, const ModularSettings& snapshot);

// Recomputes the effective value of (row, slot) into `effective`, whose precision is the
// row's; true when it was stored. A binary64 row stores a binary64 result unless it is the same
// bits and a binary32 result always (widened); a binary32 row stores a changed result, and a
// binary64 result for it stops.
bool refresh_value(const ControlProgram& program, ParameterValue base, const MacroValues& macros, float sample_rate,
                   std::size_t row, std::size_t slot, ParameterValue& effective);
// `refresh_value`, and a stored value goes to every voice.
void refresh_effective(const ControlProgram& program, ParameterValue base, const MacroValues& macros, float sample_rate,
                       std::size_t row, std::size_t slot, ParameterValue& effective, std::span<ModularVoice> voices);

}  // namespace velmora::synth::modular
