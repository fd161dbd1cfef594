#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/mapping/settings_apply.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/storage/parameter_rows.hpp"
#include "velmora/synth/voice/voice_bank.hpp"

namespace velmora::synth::modular {

// A modular voice as the voice bank and pool drive it.
struct HostVoice {
    ModularVoice voice;
    std::uint8_t resolution = 0;  // the program's oversampling code

    bool active() const noexcept { return voice.active(); }
    bool sounding() const noexcept { return voice.active(); }
    bool releasing() const noexcept { return voice.active() && (!voice.gate() || voice.fading()); }
    bool gate_open() const noexcept { return voice.gate(); }
    bool envelope_idle() const noexcept { return !voice.active(); }
    std::uint8_t resolution_code() const noexcept { return resolution; }
    bool same_layout(const HostVoice& other) const noexcept { return &voice.plan() == &other.voice.plan(); }
    void release() noexcept { voice.release(); }
    void close_gate() noexcept { voice.release(); }
    void start(std::uint8_t key, float cents, float velocity) { voice.start_note(key, cents, velocity); }
    // An identified note starts like a keyed one; its own expression is not routed yet.
    void start(std::uint8_t key, float cents, float velocity, const ExpressionControls&) {
        voice.start_note(key, cents, velocity);
    }
    // Checkpoints between twins: the whole state (false when rejected, nothing copied), or only
    // the transport clock.
    bool copy_state_from(const HostVoice& twin) noexcept { return voice.copy_state_from(twin.voice); }
    void copy_transport_from(const HostVoice& twin) noexcept { voice.copy_transport_from(twin.voice); }
    void set_transport(const TransportState& t) noexcept {
        VoiceTransport& clock = voice.transport();
        clock.elapsed_samples = t.frames;
        clock.start_position_quarters = t.anchor_beat;
        clock.tempo_quarters_per_minute = t.tempo_bpm;
        clock.sample_rate = t.sample_rate;
        clock.playing = t.running != 0;
    }
};

// The kept settings from the program's own: its envelope, tuning, remembered values, mono
// settings and reference.
void init_settings(ModularInstrument::State& s);

struct StagingStore;

// The mono bank's held notes and gate forgotten, as a reset leaves them.
inline void clear_mono_notes(VoiceBank<HostVoice>::Mono& m) noexcept {
    m.stack.clear();
    m.current = NoteIdentity{};
    m.gate_open = 0;
    m.release_pending = 0;
    m.latch = 0;
}

// Frames added to a running transport; a 128-bit count that would overflow folds its beats first.
void advance_transport(TransportState& t, std::uint64_t frames) noexcept;
// The block path: the transport pushed to clocked voices, every active voice rendered, the
// transport advanced.
void render_voice_blocks(ModularInstrument::State& s, std::span<float> left, std::span<float> right) noexcept;

struct ModularInstrument::State {
    State();
    ~State();

    std::shared_ptr<const ModularProgram> program;
    std::shared_ptr<const VoicePlan> plan;
    std::vector<MacroMapping> mappings;  // the program's mappings as the control laws read them
    std::vector<NodeKind> kinds;
    std::vector<MatrixRow> matrix_rows;  // the plan's row shapes; the twin copies its rows through them
    std::vector<ParameterRow> base_rows;
    std::vector<ParameterRow> effective_rows;
    MacroValues macros;
    std::unique_ptr<VoiceBank<HostVoice>> bank;
    ExpressionControls expression;
    InstrumentSettings settings;
    TransportState transport;
    SharedProgramCount handles;
    dsp::SynthesisReservation reservation;
    dsp::SynthesisReservation once_reservation;  // the voice plan and the instrument's handle
    std::optional<dsp::SynthesisMemoryBudget> budget;  // the one `reservation` came from
    BankPlan bank_plan;
    PreparedResources resources;  // the handles every voice holds
    std::unique_ptr<StagingStore> staging;
    dsp::SynthesisReservation staging_reservation;
    float sample_rate = 48000.0f;
    bool has_musical_clock = false;
    bool needs_checked_rendering = false;  // a node renders with Moment20 numerics
    bool mono_pedal = false;  // the mono bank's sustain pedal

    ControlProgram control() const {
        return {mappings, program->parameter_precision == ValuePrecision::Binary64, kinds};
    }
    template <class F>
    void for_each_voice(F&& f) {
        bank->for_each_voice([&](HostVoice& v) { f(v.voice); });
    }
    TransportState start_transport() const {
        TransportState t;
        t.sample_rate = sample_rate;
        return t;
    }
};

}  // namespace velmora::synth::modular
