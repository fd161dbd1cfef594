#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/controls/smoother_storage.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/envelope_law.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/records.hpp"
#include "velmora/synth/modular/runtime/output.hpp"
#include "velmora/synth/modular/runtime/wide.hpp"

// The per-voice runtime of a modular program: node states, signal lanes, voice envelope, glide,
// performance signals, transport clock and output stage, with the note lifecycle and the render
// loop (block and checked single frame).
namespace velmora::synth::modular {

struct NodeRuntime;
struct NodeControls;
struct NodeStorageRecipe;
struct CompiledNode;
struct WideGraph;
struct RenderStatistics;
struct DispatchError;
struct RecordedLane;
class EffectiveOverlay;

// One input port as the block loop gathers it untimed: the sum of its next `terms` entries of
// the node's term list, or a fixed source (numbered as the ports' source kinds).
struct GatherStep {
    enum Source : std::uint8_t { Zero = 0, Frequency = 1, Gate = 2, One = 3, Copy = 4, Terms = 5 };
    Source source = Zero;
    std::uint8_t copy = 0;  // Copy: the earlier port whose value repeats
    std::uint32_t terms = 0;
};
struct GatherTerm {
    float amount = 0.0f;
    float offset = 0.0f;
    std::uint64_t lane = 0;
};

// One node as the binary32 render loop walks it (compiled once per program, read-only).
struct VoiceNode {
    NodeId id;
    NodeKind kind;
    std::uint64_t first_lane = 0;
    std::uint64_t outputs = 0;
    std::vector<InputPort> ports;        // untimed gathering
    std::vector<GatherStep> gather;      // the same ports, flat, one step per port
    std::vector<GatherTerm> gather_terms;
    bool flat_gather = true;  // false: a port repeats a later one, and the port records serve
    std::vector<InputBinding> bindings;  // timed gathering, one per port
    std::vector<RecordedLane> recorded;  // timed voices
    std::unique_ptr<bool[]> connected;  // one per port: the port has a routed term
    bool external_clock = false;
    ModulationPlan modulation;  // the routes onto the node's parameters (none: no targets)
};

// The timing ring of a timed voice: its layout and whether the gate has a history row.
struct VoiceTiming {
    TimingLayout layout;
    bool gate_recorded = false;
    std::uint64_t gate_row = 0;
};

struct VoicePlanOptions {
    // Gives the voice a timing ring that records every lane and the gate (one row each).
    bool timed = false;
};

// What every voice of one program shares: the compiled graph, the node storage rows and the
// sizes of the voice's lists. Built cold, once per program and rate.
struct VoicePlan {
    std::vector<VoiceNode> nodes;  // program order
    std::vector<CompiledNode> compiled;
    std::vector<NodeStorageRecipe> recipes;
    std::vector<std::uint32_t> order;   // render order, unit delays excluded
    std::vector<std::uint32_t> delays;  // unit-delay nodes
    std::vector<InputConnection> connections;
    std::optional<std::uint64_t> output_lane;  // the output node's first lane
    std::uint64_t lane_count = 0;
    std::uint64_t input_count = 0;
    std::optional<VoiceTiming> timing;
    std::unique_ptr<WideGraph> wide;  // binary64 signal programs
    std::optional<CarrierPlan> carrier;
    OutputLayout output_layout;
    bool uses_transport = false;
    // Twelve-tone equal temperament from 440 Hz at key 69: every mapped key of the program's
    // table holds exactly that frequency.
    bool always_tune = false;
    float internal_rate = 48000.0f;

    VoicePlan();
    VoicePlan(VoicePlan&&) noexcept;
    VoicePlan& operator=(VoicePlan&&) noexcept;
    ~VoicePlan();

    // Cold. A program the storage rows refuse, or a node without an entry in the port table,
    // stops with a fixed text. `rows`, when given, are the storage recipe's node rows, taken
    // over instead of planned again (one per node, else "modular voice node storage row").
    static std::shared_ptr<const VoicePlan> build(const ModularProgram& program, float sample_rate,
                                                  VoicePlanOptions options = {},
                                                  std::vector<NodeStorageRecipe> rows = {});
    // The node's compiled modulation routing; null when it has none (binary32 programs carry
    // none).
    const ModulationPlan* modulation(std::size_t node) const noexcept;
    // A node's laws (source, signal, parameter, FM arithmetic, asset) as the program sets them,
    // before its ports are counted.
    static CompiledNode compiled_laws(const ModularProgram& program, const ProgramNode& node);

    // The voice's list lengths the plan will give: signal lanes, the most inputs and outputs of
    // one node, and the most parameter slots of one node.
    struct ListShape {
        std::uint64_t lanes = 0;
        std::uint64_t inputs = 0;
        std::uint64_t most_outputs = 0;
        std::uint64_t most_slots = 0;
    };
    static ListShape list_shape(const ModularProgram& program);
};

// The four values an identified note carries: a pitch offset in semitones, then pressure,
// modulation and timbre in 0..1.
using NoteValues = std::array<float, 4>;

// A sanitised note: key, bend in cents, velocity, and the values of an identified note, which
// seed the voice's note signals (none for a note by key).
struct NoteRecord {
    float bend_cents = 0.0f;
    float velocity = 0.0f;
    std::uint8_t key = 69;
    std::optional<NoteValues> values;
};

namespace note_flags {
inline constexpr std::uint32_t legato = 1u << 0;
inline constexpr std::uint32_t overlaps = 1u << 8;
inline constexpr std::uint32_t keep_velocity = 1u << 16;
}  // namespace note_flags

struct NodeFailure {
    std::uint32_t kind = 1;  // node failure
    NodeId node;
    std::uint32_t failure = 0;  // the dispatch failure code
    std::uint32_t code = 0;
    std::uint64_t payload = 0;
    std::optional<std::uint8_t> voice;
    std::optional<std::uint8_t> sub_sample;
};

struct FrameResult {
    bool ok = true;
    bool rendered = false;
    NodeFailure failure;
};

struct ReadOutput {
    double value = 0.0;
    bool from_carrier = false;
};

class ModularVoice {
public:
    ModularVoice();
    ModularVoice(ModularVoice&&) noexcept;
    ModularVoice& operator=(ModularVoice&&) noexcept;
    ~ModularVoice();

    // Cold. The plan must be the program's; `resources` come from the program's resource plan.
    static ModularVoice create(std::shared_ptr<const ModularProgram> program, float sample_rate,
                               std::uint64_t voice_index, std::shared_ptr<const VoicePlan> plan,
                               const PreparedResources& resources);
    // Cold. The `count` voices of a polyphonic bank in one list: voice i built with index i, each
    // with its own program handle ("shared strong-reference count overflow" when none is left).
    static std::unique_ptr<ModularVoice[]> build_all(std::size_t count, const std::shared_ptr<const ModularProgram>& program,
                                                     float sample_rate, const std::shared_ptr<const VoicePlan>& plan,
                                                     const PreparedResources& resources);

    // The lifecycle step of the mono voice: flag bits in `note_flags`.
    void begin_note(const NoteRecord& note, std::uint32_t flags);
    // A full note start; `values` are an identified note's. A key without a tuned frequency
    // stops with "host accepts only mapped keys".
    void start_note(std::uint8_t key, float bend_cents, float velocity, const std::optional<NoteValues>& values = {});

    // The voice as the pool drives it: a note start followed by the pitch reference of a wide
    // carrier, and the two expression sets of an identified note (the first set's end values;
    // the second set's end values, or its start and end values at once, with its flag).
    void start(std::uint8_t key, float cents, float velocity);
    void start(std::uint8_t key, float cents, float velocity, const ExpressionControls& note);
    void ramp_expression(const ExpressionControls& values) noexcept;
    void ramp_expression_alt(const NoteValues& values, bool has_expression) noexcept;
    void jump_expression_alt(const NoteValues& values, bool has_expression) noexcept;
    bool gate_open() const noexcept { return gate_; }
    void close_gate() noexcept { release(); }
    // The program's oversampling code (0, 1 or 2).
    std::uint8_t resolution_code() const noexcept;
    bool same_layout(const ModularVoice& other) const noexcept { return plan_ == other.plan_; }
    // The transport clock from a record already at the voice's rate (`rescale_transport`).
    void set_transport(const TransportState& transport) noexcept;
    // Gate off: the voice envelope and the gated nodes release.
    void release() noexcept;
    // The instrument's silence: gate off and a 3 ms fade to the reset.
    void silence() noexcept;
    // Back to the just-built state of the program as it is now: every node state made again from
    // the values its parameters have now (after parameter, macro and mapping changes), every
    // smoother at its target. The note serial and the transport count stay.
    void reset() noexcept;
    void set_parameter(std::size_t node, std::size_t slot, ParameterValue value);
    // The value (node, slot) smooths toward: the one the host last gave it.
    ParameterValue parameter_target(std::size_t node, std::size_t slot) const;
    // The value (node, slot) has now, as the node renders with it: binary64 where the voice keeps
    // the node's values in binary64.
    ParameterValue parameter_value(std::size_t node, std::size_t slot) const;
    // The mono settings' glide law on the voice's glides (those it has): law 0 the linear law
    // at rise 24 and fall 36, law 1 the linear law, law 2 and above time constants. The glide
    // position stays. The record must be valid.
    void apply_glide(const MonoSettings& settings) noexcept;
    // Live performance settings (sanitised by the caller). Never allocate.
    void apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept;
    void apply_controls(const std::array<float, 4>& lanes) noexcept;
    // The offset itself always; the smoother glides to it only when it is finite.
    void set_tuning_offset(double offset) noexcept;
    double tuning_offset() const noexcept { return tuning_offset_; }
    bool tuning_glide() const noexcept { return tuning_glide_; }
    ReadOutput read_output(std::size_t node, std::size_t output) const;

    // Adds min(left, right) frames into both buffers. Never allocates.
    void render_block(std::span<float> left, std::span<float> right) noexcept;
    bool active() const noexcept;

    // Read-only views for the host and tests.
    std::uint64_t note_serial() const noexcept { return serial_; }
    bool serial_valid() const noexcept { return serial_valid_; }
    bool sounded() const noexcept { return sounded_; }
    bool gate() const noexcept { return gate_; }
    bool fading() const noexcept { return fading_; }
    float fade_gain() const noexcept { return fade_gain_; }
    float note_pitch() const noexcept { return note_pitch_; }
    float velocity() const noexcept { return velocity_; }
    // The frequency the last binary32 sub-sample used (Hz).
    float frequency() const noexcept { return frequency_; }
    std::span<const float> lanes() const noexcept { return lanes_; }
    const VoiceTransport& transport() const noexcept { return clock_; }
    VoiceTransport& transport() noexcept { return clock_; }
    const OnePoleSmoother& tuning_smoother() const noexcept { return tuning_; }
    const SmootherRow32& level_smoother() const noexcept { return level_; }
    const SmootherRow32& velocity_smoother() const noexcept { return sensitivity_; }
    SmootherRow32& level_smoother() noexcept { return level_; }
    SmootherRow32& velocity_smoother() noexcept { return sensitivity_; }
    PerformanceSignals& signals() noexcept { return signals_; }
    const PerformanceSignals& signals() const noexcept { return signals_; }
    const EnvelopeLaw& envelope() const noexcept { return envelope_; }
    const OutputStage& output() const noexcept { return output_; }
    const WideCarrier* carrier() const noexcept { return carrier_.get(); }
    const std::optional<TimingState>& timing() const noexcept { return timing_; }
    const GlideState* glide() const noexcept { return glide_.get(); }
    double glide_target() const noexcept { return glide_target_; }
    std::span<NodeRuntime> nodes() noexcept;
    std::span<const NodeRuntime> nodes() const noexcept;
    const PreparedResources& resources() const noexcept { return resources_; }
    const VoicePlan& plan() const noexcept { return *plan_; }
    const std::shared_ptr<const ModularProgram>& program_handle() const noexcept { return program_; }
    float sample_rate() const noexcept { return sample_rate_; }
    float internal_rate() const noexcept { return internal_rate_; }
    std::size_t node_count() const noexcept;
    // The node's modulation overlay; null without one (or past the last node).
    const EffectiveOverlay* overlay(std::size_t node) const noexcept;
    // Whether some parameter slot of the node is still smoothing toward a new target.
    bool parameters_moving(std::size_t node) const noexcept;
    // The per-voice commit of a mapping install: the first min(overlays, changed) changed nodes
    // exchange their overlay with `overlays` (bases restored first), the program handle is
    // exchanged with `program` and the sounded marker cleared. Never allocates or frees.
    void install_mapping(std::shared_ptr<const ModularProgram>& program,
                         std::span<std::unique_ptr<EffectiveOverlay>> overlays,
                         std::span<const std::uint64_t> changed_nodes);
    // The stamp of the instrument instance the voice was built for.
    std::uint64_t instance_stamp() const noexcept { return instance_stamp_; }
    void set_instance_stamp(std::uint64_t stamp) noexcept { instance_stamp_ = stamp; }

    // The pool's voice operations of checkpoints: sounding is active; the whole state of a twin
    // (false when rejected, nothing copied); only the transport clock of a twin.
    bool sounding() const noexcept { return active(); }
    bool releasing() const noexcept { return !gate_ || fading_; }
    bool copy_state_from(const ModularVoice& twin) noexcept;
    void copy_transport_from(const ModularVoice& twin) noexcept { clock_ = twin.clock_; }

    template <bool Mono, bool Timed, bool Checked>
    friend struct VoiceLoop;
    friend struct ModularRuntimeState;
    friend struct CheckpointCopy;
    friend struct ModularVoiceTestAccess;

private:
    void advance_serial() noexcept;
    void take_note(std::uint8_t key, float bend_cents);

    bool serial_valid_ = true;
    std::uint64_t serial_ = 0;
    std::uint64_t instance_stamp_ = 0;
    std::uint64_t voice_index_ = 0;  // the seeds of the node states
    OutputStage output_;
    VoiceTransport clock_;
    TransportState clock_view_;  // the clock as the nodes read it, refreshed per sub-sample
    EnvelopeLaw envelope_;
    std::optional<TimingState> timing_;
    std::vector<NodeRuntime> nodes_;
    std::vector<NodeRuntime> pristine_;  // the just-built node states, for the reset
    std::vector<NodeControls> controls_;
    std::vector<float> targets_;  // note-start and reset values of the node being started or reset
    std::vector<double> wide_targets_;  // the reset's values of a binary64 node
    std::vector<float> lanes_;
    std::vector<float> inputs_;
    PerformanceSignals signals_;
    std::shared_ptr<const ModularProgram> program_;
    std::shared_ptr<const VoicePlan> plan_;
    PreparedResources resources_;
    std::unique_ptr<WideCarrier> carrier_;
    std::uint32_t pitch_key_ = ~std::uint32_t{0};
    float pitch_frequency_ = 440.0f;
    std::unique_ptr<GlideState> glide_;
    double glide_target_ = 0.0;
    bool glide_active_ = false;
    std::uint64_t reference_key_ = ~std::uint64_t{0};
    std::uint64_t semitone_key_ = ~std::uint64_t{0};
    float cached_frequency_ = 0.0f;
    OnePoleSmoother tuning_;
    double tuning_offset_ = 0.0;
    double reference_hz_ = 440.0;
    double note_bend_ = 0.0;
    float sample_rate_ = 48000.0f;
    float internal_rate_ = 48000.0f;
    SmootherRow32 level_;
    SmootherRow32 sensitivity_;
    float note_pitch_ = 69.0f;
    float velocity_ = 0.0f;
    float fade_gain_ = 1.0f;
    float fade_coefficient_ = 1.0f;
    float frequency_ = 440.0f;
    std::uint8_t factor_ = 1;
    bool uses_transport_ = false;
    bool sounded_ = false;
    bool tuning_glide_ = false;
    bool gate_ = false;
    bool fading_ = false;
};

// The checked single frame of the staged render.
struct ModularRuntimeState {
    // Writes (not adds) one frame; a node or epoch failure comes back as a value with the
    // sub-sample at which the frame stopped, the outputs untouched. Never allocates.
    static FrameResult render(ModularVoice& voice, float& left, float& right, RenderStatistics& statistics) noexcept;
};

}  // namespace velmora::synth::modular
