#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/modular/mapping/settings_apply.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

namespace velmora::dsp {
class SynthesisMemoryBudget;
}

// The instrument object of a modular program: the voice bank, the base and effective parameter
// rows, the eight macros, the transport and the reservation that pays for its storage.
namespace velmora::synth::modular {

struct BuildInputs;
struct BuildPlan;
struct ModularProgram;
struct NodeAssets;
struct StagedRender;
class ModularVoice;

// The key of `ModularInstrument::set_parameter`: bits 0..31 the node id, 32..39 the parameter
// role, 40..47 the lane index.
struct ParameterAddress {
    static constexpr std::uint64_t make(std::uint32_t node_id, std::uint8_t role, std::uint8_t index = 0) {
        return std::uint64_t{node_id} | std::uint64_t{role} << 32 | std::uint64_t{index} << 40;
    }
    static constexpr std::uint32_t node_id(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
    static constexpr std::uint8_t role(std::uint64_t key) { return static_cast<std::uint8_t>(key >> 32); }
    static constexpr std::uint8_t index(std::uint64_t key) { return static_cast<std::uint8_t>(key >> 40); }
};

class ModularInstrument final : public Instrument, public ParameterTarget, public StagedRenderer {
public:
    struct State;
    using Built = std::expected<std::unique_ptr<ModularInstrument>, AdmissionError>;

    // Cold. The build plan both builds go through (see instrument_plan.hpp): the compiled
    // program, the macros, the internal rate, the templates' mip sizing and the grain pool, and
    // the totals a budgeted build reserves. InvalidShape for more than 128 nodes or 16 wavetable
    // templates, or a program the storage recipe refuses; CapacityOverflow for totals past 64 bits.
    static std::expected<BuildPlan, dsp::StorageError> plan_build(const ModularProgram& program, float sample_rate,
                                                                  const BuildInputs& inputs);
    // Cold. `assets` binds the program's wavetable, spectral and sample nodes (none: the program
    // has no such node). A program whose storage cannot be planned stops with "validated modular
    // graph has an addressable storage recipe".
    static std::unique_ptr<ModularInstrument> build(std::shared_ptr<const ModularProgram> program, float sample_rate,
                                                    std::uint32_t polyphony, const NodeAssets* assets = nullptr);
    // Cold. The same with every byte and allocation reserved from `budget` first; a refusal comes
    // back as Layout or LimitExceeded and nothing stays reserved.
    static Built build_in_budget(std::shared_ptr<const ModularProgram> program, float sample_rate,
                                 std::uint32_t polyphony, const dsp::SynthesisMemoryBudget& budget, bool build_option,
                                 const NodeAssets* assets = nullptr);

    explicit ModularInstrument(std::unique_ptr<State> state);
    ~ModularInstrument() override;

    // false for an unknown node or parameter, or a binary64 value for a binary32 program.
    bool set_parameter(std::uint64_t key, ParameterValue value) override;
    // false for an unknown mapping id, or a binary64 value for a binary32 macro precision.
    bool set_macro(std::uint32_t mapping_id, MappingValue value) override;
    // A settings update to the voices (the pool's or the mono voice); parameter and macro kinds
    // answer as `set_parameter` and `set_macro`. A refused update changes nothing.
    bool update_settings(const ModularSettingsUpdate& update);
    // The tuning, remembered settings, the mono voice's settings (or polyphonic), the envelope
    // and the program's reference, as they are now.
    ModularSettings settings_snapshot() const;
    std::optional<ControlSnapshot> control_snapshot() const override { return settings_snapshot(); }
    // The program's descriptor for the engine, as the program carries it.
    std::optional<WorkProfile> work_profile() const override;

    // Views for the engine's checks and for tests.
    ParameterValue base_value(std::size_t node, std::size_t slot) const;
    ParameterValue effective_value(std::size_t node, std::size_t slot) const;
    double macro_value(std::size_t slot) const;
    const TransportState& transport() const noexcept;
    float sample_rate() const noexcept;
    std::uint32_t voice_count() const noexcept;
    bool is_mono() const noexcept;
    // The pool's voice at `index`, or the mono voice.
    const ModularVoice& voice(std::size_t index) const;
    // The staging store's cold twin's voice at `index`; stops without a store.
    const ModularVoice& twin_voice(std::size_t index) const;
    // Bytes and allocations the instrument's own reservation holds (0 without a budget).
    dsp::StorageSize reserved() const noexcept;
    // What the staging store's reservation holds (0 without a store or a budget).
    dsp::StorageSize staging_reserved() const noexcept;
    // Whether a node renders with "Moment20" numerics: then `render` goes through the staged
    // render.
    bool needs_checked_rendering() const noexcept;
    bool has_staging() const noexcept;

    // Cold. Makes sure the staging store exists: at once when it does; otherwise a budgeted
    // instrument reserves its share from its own budget first (a refusal comes back and nothing
    // changes), an unbudgeted one reserves nothing.
    std::expected<void, AdmissionError> rebuild_in_place();
    // Cold, for instruments built without a budget (a budgeted one without a store stops): true
    // once the store exists; a store that cannot be set up stops with "modular staged storage
    // must be admitted".
    bool prepare_staging() override;
    // Cold: `rebuild_in_place`; the reservation, if any, comes from the instrument's own budget.
    std::expected<bool, AdmissionError> prepare_staging_within(const dsp::SynthesisMemoryBudget* budget) override;
    // This instrument once its staging store exists, else none.
    StagedRenderer* staged_renderer() override;

    // Frame-by-frame rendering against the checkpoint twin. Each stops with "cold staged storage"
    // without a store; the protocol's misuse stops with a fixed text.
    void begin(const TransportState& transport, std::uint32_t frames) override;
    StagedStep step() override;
    void commit() override;
    void abort() override;
    StagedOutput take_output() override;

    // The mapping install: the preflight reads only; the install repeats it and, once it passes,
    // commits without failing. An absent plan is `WrongSource`.
    std::expected<void, InstrumentBuildError> preflight_mapping(const synth::MappingInstallPlan& mapping) override;
    std::expected<void, InstrumentBuildError> install_mapping(const synth::MappingInstallPlan& mapping) override;

    std::expected<Observation, ObservationUnavailable> observe(const ProbeRequest& request) override;
    std::expected<CompactObservation, ObservationUnavailable> observe_compact(const ProbeRequest& request) override;
    bool accepts_expression() const override { return true; }
    bool apply_expression(const ExpressionControls& expression) override;
    bool accepts_identified_notes() const override { return true; }
    // The bank's `dispatch_identified_event`; a start on an unmapped key is refused.
    bool handle_event(const PerformanceEvent& event) override;
    bool is_note_id_active(std::uint64_t note_id) const override;
    float latency_frames() const override;
    void note_on(std::uint8_t key, float detune_cents, float velocity) override;
    void note_off(std::uint8_t key) override;
    void set_sustain(bool on) override;
    bool handles_sustain() const override { return true; }
    bool reuses_mono_voice() const override;
    void release_all() override;
    void silence_all() override;
    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override;
    void update_transport(const TransportState& transport) override;
    bool is_silent() const override;
    std::uint64_t active_voice_count() const override;
    bool is_note_active(std::uint8_t key) const override;
    void reset() override;

private:
    friend struct StagedRender;
    std::unique_ptr<State> state_;
};

}  // namespace velmora::synth::modular
