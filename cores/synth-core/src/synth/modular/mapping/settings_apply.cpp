/*
 * Brings an instrument's stored settings and its voices to a requested state together, so that
 * neither moves without the other. A whole snapshot passes through apply_settings, which checks it
 * against the captured current state before writing and then pushes out just the groups whose bits
 * differ. Updates enter through apply_update, which writes envelope and expression directly, hands
 * parameters and macros to a ParameterTarget, and turns tuning, mono and single-setting edits into
 * an edited snapshot. The refresh functions at the end do the same job for one control row:
 * recompute its effective value and tell the voices if it moved.
 */
#include "velmora/synth/modular/mapping/settings_apply.hpp"

#include <cmath>

#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/support/fatal.hpp"

#include "same_bits.hpp"

namespace velmora::synth::modular {

namespace {

// The sanitized form is both stored and sent, so a later capture reports what the voices were
// given and not the raw request.
void apply_envelope(InstrumentSettings& settings, std::span<ModularVoice> voices, const VoiceEnvelopeSettings& raw) {
    settings.envelope = sanitize_envelope(raw);
    for (ModularVoice& voice : voices) voice.apply_envelope_settings(settings.envelope);
}

// The reference frequency counts only while the override is on, because apply_settings does not
// use it for the offset otherwise. With the override at 0 on both sides, 440 against 432 is no
// difference.
bool tuning_differs(const TuningSettings& a, const TuningSettings& b) {
    if (!settings_bits::same(a.master_transpose, b.master_transpose) || !settings_bits::same(a.master_fine_tune, b.master_fine_tune)) return true;
    if (a.override_reference != b.override_reference) return true;
    return a.override_reference == 1 && !settings_bits::same(a.reference_frequency, b.reference_frequency);
}

}  // namespace

// An instrument without mono settings reports default ones, so the snapshot has a complete mono
// group either way. The expression is not part of a snapshot.
ModularSettings InstrumentSettings::capture() const noexcept {
    ModularSettings s;
    s.tuning = tuning;
    s.remembered = remembered;
    s.mono = mono.value_or(MonoSettings{});
    s.envelope = envelope;
    s.program_reference = program_reference;
    return s;
}

bool apply_settings(InstrumentSettings& settings, std::span<ModularVoice> voices, const ModularSettings& snapshot) {
    const ModularSettings current = settings.capture();
    // All refusals come before the first write, so a false return leaves settings and voices as
    // they were. A snapshot can change neither the program reference nor whether the instrument is
    // polyphonic.
    if (!snapshot.validate() || !settings_bits::same(snapshot.program_reference, current.program_reference) ||
        snapshot.polyphonic() != current.polyphonic()) {
        return false;
    }
    // One differing id is enough to send the whole envelope, and the break keeps it from being
    // sent more than once.
    for (std::uint8_t id = 0; id <= 5; ++id) {
        if (!settings_bits::same(snapshot.get(id), current.get(id))) {
            apply_envelope(settings, voices, snapshot.envelope);
            break;
        }
    }
    if (tuning_differs(snapshot.tuning, settings.tuning)) {
        settings.tuning = snapshot.tuning;
        const TuningSettings& t = settings.tuning;
        // Without the override, f equals the program reference, so the logarithm below is zero and
        // only transpose and fine tune remain.
        const double f = t.override_reference == 1 ? t.reference_frequency : settings.program_reference;
        // The offset is in semitones, with fine tune in cents. Transpose 2, fine tune 50 and an
        // override of 880 over a program reference of 440 give 2 + 0.5 + 12 = 14.5.
        const double offset = static_cast<double>(t.master_transpose) + static_cast<double>(t.master_fine_tune) / 100.0 +
                              12.0 * std::log2(f / settings.program_reference);
        for (ModularVoice& voice : voices) voice.set_tuning_offset(offset);
    }
    // Mono settings are replaced only where the instrument already has them. Voices are not told
    // here; mono_changed records that there is something to pick up.
    if (settings.mono && !settings.mono->equals(snapshot.mono)) {
        settings.mono = snapshot.mono;
        settings.mono_changed = true;
    }
    settings.remembered = snapshot.remembered;
    return true;
}

// Returns whether the update was taken. Parameter and macro updates need a target and are refused
// when the pointer is null; the other kinds ignore it.
bool apply_update(InstrumentSettings& settings, std::span<ModularVoice> voices, const ModularSettingsUpdate& update,
                  ParameterTarget* parameters) {
    const auto& p = update.payload;
    switch (update.kind()) {
        case SettingsUpdateKind::Snapshot: return apply_settings(settings, voices, std::get<ModularSettings>(p));
        case SettingsUpdateKind::ParameterBinary32: {
            const auto& u = std::get<ParameterUpdate32>(p);
            return parameters != nullptr && parameters->set_parameter(u.address, ParameterValue::binary32(u.value));
        }
        case SettingsUpdateKind::ParameterBinary64: {
            const auto& u = std::get<ParameterUpdate64>(p);
            return parameters != nullptr && parameters->set_parameter(u.address, ParameterValue::binary64(u.value));
        }
        case SettingsUpdateKind::MacroBinary32: {
            const auto& u = std::get<MacroUpdate32>(p);
            return parameters != nullptr && parameters->set_macro(u.mapping_id, ParameterValue::binary32(u.value));
        }
        case SettingsUpdateKind::MacroBinary64: {
            const auto& u = std::get<MacroUpdate64>(p);
            return parameters != nullptr && parameters->set_macro(u.mapping_id, ParameterValue::binary64(u.value));
        }
        case SettingsUpdateKind::Envelope: apply_envelope(settings, voices, std::get<EnvelopeUpdate>(p).envelope); return true;
        case SettingsUpdateKind::Expression:
            settings.expression = sanitize_expression(std::get<ExpressionUpdate>(p));
            for (ModularVoice& voice : voices) voice.apply_controls(settings.expression);
            return true;
        case SettingsUpdateKind::Tuning:
        case SettingsUpdateKind::Mono:
        case SettingsUpdateKind::Single: {
            // The edit is made on a captured copy, so one that fails leaves the live settings
            // untouched, and one that succeeds still has to pass the checks in apply_settings.
            ModularSettings snapshot = settings.capture();
            return snapshot.apply_update(update) && apply_settings(settings, voices, snapshot);
        }
    }
    return false;
}

// The row's present width decides how the result is stored, and the return value says whether the
// voices need telling. Comparing bits means that a repeated NaN counts as unchanged, while going
// from +0 to -0 counts as a change.
bool refresh_value(const ControlProgram& program, ParameterValue base, const MacroValues& macros, float sample_rate,
                   std::size_t row, std::size_t slot, ParameterValue& effective) {
    const ParameterValue value = control_law::effective_value(program, base, macros, sample_rate, row, slot);
    if (effective.is_binary64()) {
        // The early exit needs binary64 on both sides. A binary32 value is stored through as_f64
        // and reported as a change.
        if (value.is_binary64() && settings_bits::same(value.as_f64(), effective.as_f64())) return false;
        effective = ParameterValue::binary64(value.as_f64());
        return true;
    }
    // Widening into a binary64 row is accepted, but narrowing into a binary32 row is fatal, so
    // precision is never dropped silently.
    if (value.is_binary64()) fatal("binary32 effective row takes a binary32 value");
    if (settings_bits::same(value.as_f32(), effective.as_f32())) return false;
    effective = value;
    return true;
}

void refresh_effective(const ControlProgram& program, ParameterValue base, const MacroValues& macros, float sample_rate,
                       std::size_t row, std::size_t slot, ParameterValue& effective, std::span<ModularVoice> voices) {
    if (!refresh_value(program, base, macros, sample_rate, row, slot, effective)) return;
    for (ModularVoice& voice : voices) voice.set_parameter(row, slot, effective);
}

}  // namespace velmora::synth::modular
