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

// The kept settings from the program's own: its envelope, tuning, remembered values, mono
// settings and reference.
void init_settings(ModularInstrument::State& s);

struct StagingStore;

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
    std::unique_ptr<VoiceBank> bank;
    ExpressionControls expression;
    InstrumentSettings settings;
    TransportState transport;
    ProgramReference program_handle;  // this instrument's counted handle of `program`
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

    ControlProgram control() const {
        return {mappings, program->parameter_precision == ValuePrecision::Binary64, kinds};
    }
    template <class F>
    void for_each_voice(F&& f) {
        bank->for_each_voice(f);
    }
    TransportState start_transport() const {
        TransportState t;
        t.sample_rate = sample_rate;
        return t;
    }
};

}  // namespace velmora::synth::modular
