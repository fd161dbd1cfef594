#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/controls/voice_inputs.hpp"
#include "velmora/synth/modular/records.hpp"

// A voice's signal storage between node renders: the binary32 timing ring with the input
// gathering of the binary32 graph, and the binary64 carrier of the wide graph.
namespace velmora::synth::modular {

struct ModularProgram;

// One connection of a binary32 input. A delay above 0 reads the timing ring instead of the
// source's current value.
struct InputConnection {
    std::uint64_t row_base = 0;
    std::uint16_t delay = 0;
    std::uint64_t source = 0;
    float gain32 = 1.0f;
    double gain64 = 1.0;
    float offset32 = 0.0f;
    double offset64 = 0.0;
    bool binary64 = false;  // the gain and offset are the binary64 values, narrowed
};

// One input of a node: its connections (a run of the connection list) or, without any, a fixed
// source: 1 the voice frequency, 2 the gate (delayed when gate_delay is above 0), 3 the
// constant 1, 4 the value of the earlier input `alias`, anything else 0.
struct InputBinding {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint8_t fixed_source = 0;
    std::uint8_t alias = 0;
    std::uint16_t gate_delay = 0;
};

struct GateHistoryBinding {
    bool present = false;
    std::uint64_t row_base = 0;
};

struct TimingContext {
    float frequency = 0.0f;  // Hz
    float gate = 0.0f;
};

// The ring's shape: rows × row length values, the row length a power of two.
struct TimingLayout {
    std::uint64_t ring_length = 0;
    std::uint64_t row_length = 1;
};

// The binary32 graph's history of earlier samples; the render loop moves the cursor.
struct TimingState {
    std::vector<float> ring;
    std::uint64_t cursor = 0;
    std::uint64_t mask = 0;

    // Cold. The plan must have the program's shape; a row length that is not a power of two
    // stops.
    static TimingState create(const TimingLayout& program, const TimingLayout& plan);

    // One value per input for min(bindings, out) inputs: the connections' sum clamped to ±1e6
    // (a non-finite sum gives 0), or the fixed source. Render thread; never allocates; an index
    // outside the ring, the sources or the output stops the program.
    void gather_inputs(std::span<const InputBinding> bindings, std::span<const InputConnection> connections,
                       GateHistoryBinding gate, TimingContext context, std::span<const float> sources,
                       std::span<float> out) const;
};

// The carrier's sizes as the storage plan gives them.
struct CarrierPlan {
    std::uint64_t lanes = 0;
    std::uint64_t inputs = 0;
    std::uint64_t narrow_inputs = 0;
    std::uint64_t narrow_outputs = 0;
    // Present for timed transport: history rows and the ring length.
    std::optional<TimingLayout> transport;
};

// The wide graph's compiled sizes and timing facts (read-only, shared by the voices).
struct WideGraphShape {
    std::uint64_t lanes = 0;
    std::uint64_t inputs = 0;
    std::optional<TimingLayout> transport;
};

// A voice's binary64 graph storage: every node output, the inputs of the node being rendered,
// binary32 mirrors for nodes rendered narrowed, the history rows of timed programs and the
// voice's pitch delivery.
struct WideCarrier {
    std::vector<double> lanes;
    std::vector<double> inputs;
    std::vector<float> narrow_inputs;
    std::vector<float> narrow_outputs;
    std::optional<WideTransport> transport;
    PitchDelivery pitch;

    // Cold. Stops with "compiled wide carrier domain" for a binary32 program, "wide timing plan"
    // when the plan asks for transport lanes the program has no metadata for, and on sizes that
    // differ from the program's.
    static WideCarrier create(const ModularProgram& program, const WideGraphShape& shape, float rate,
                              const CarrierPlan& plan);
    // Lanes, inputs and history to zero (the voice's reset).
    void clear() noexcept;
    // The checkpoint copy between twins of one program into this carrier's own storage; a list
    // of another length or transport lanes on one side only stop. Never allocates.
    void copy_from(const WideCarrier& other) noexcept;
};

// One sample of a voice's transport clock: a playing clock counts it; at 2^128 − 1 samples the
// count folds into the start position in quarters and starts again at 0, so no sample is lost or
// counted twice. Never allocates.
void advance_transport(VoiceTransport& transport) noexcept;

}  // namespace velmora::synth::modular
