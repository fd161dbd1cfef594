#include <span>

#include "host_state.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/voice/mono_voice.hpp"

namespace velmora::synth::modular {

namespace {

bool reaches_target_only(SettingsUpdateKind kind) {
    switch (kind) {
        case SettingsUpdateKind::ParameterBinary32:
        case SettingsUpdateKind::ParameterBinary64:
        case SettingsUpdateKind::MacroBinary32:
        case SettingsUpdateKind::MacroBinary64: return true;
        default: return false;
    }
}

}  // namespace

void init_settings(ModularInstrument::State& s) {
    const ModularProgram& prog = *s.program;
    s.settings.envelope = sanitize_envelope(prog.envelope);
    s.settings.tuning = prog.tuning;
    s.settings.remembered = prog.remembered;
    if (!prog.polyphonic()) s.settings.mono = prog.voice_mode;
    s.settings.program_reference = prog.reference_hz;
}

bool ModularInstrument::update_settings(const ModularSettingsUpdate& update) {
    State& s = *state_;
    if (s.bank->is_mono()) {
        MonoVoice& mono = s.bank->mono();
        const bool taken = apply_update(s.settings, std::span(&mono.voice(), 1), update, this);
        if (s.settings.mono_changed) {
            s.settings.mono_changed = false;
            // The held notes take the record (glides, priority, legato) and follow their top again.
            if (!mono.apply_settings(*s.settings.mono)) s.settings.mono = mono.notes().settings();
        }
        return taken;
    }
    // The set_parameter and set_macro operations reach every voice themselves.
    if (reaches_target_only(update.kind())) return apply_update(s.settings, {}, update, this);
    // The pool's voices are not one contiguous run of voice records: each takes the update from
    // the same kept settings, so every voice sees the same change and the result is the same.
    auto& pool = s.bank->pool();
    const InstrumentSettings before = s.settings;
    bool taken = false;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        s.settings = before;
        taken = apply_update(s.settings, std::span(&pool.voice(i), 1), update, nullptr);
        if (!taken) break;
    }
    if (!taken) s.settings = before;
    return taken;
}

ModularSettings ModularInstrument::settings_snapshot() const { return state_->settings.capture(); }

std::optional<WorkProfile> ModularInstrument::work_profile() const { return state_->program->engine_descriptor; }

const ModularVoice& ModularInstrument::voice(std::size_t index) const {
    const State& s = *state_;
    return s.bank->voice(index);
}

}  // namespace velmora::synth::modular
