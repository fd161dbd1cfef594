#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/runtime/wide.hpp"

namespace velmora::synth {
struct OnePoleSmoother;
}

// One sample of a voice's whole graph in binary64.
namespace velmora::synth::modular {

struct NodeControls;
struct ModulationPlan;

// A node output copied into a history row at the cursor after the node renders.
struct RecordedLane {
    std::uint64_t lane = 0;
    std::uint64_t row_base = 0;
};

// One node as the epoch walks it (compiled, read-only).
struct WideRoute {
    NodeId id;
    std::uint32_t node = 0;  // index into the voice's node runtimes
    std::uint64_t first_lane = 0;
    std::uint8_t outputs = 0;
    std::vector<InputPort> inputs;
    WideHistory history;                 // timed programs: the delayed reads of the inputs
    std::vector<RecordedLane> recorded;  // timed programs
    const ModulationPlan* modulation = nullptr;
    bool external_clock = false;
};

struct WideTiming {
    bool gate_recorded = false;
    std::uint64_t gate_row = 0;
};

// The compiled wide graph of a program: render order, unit delays and the output node's lanes.
struct WideGraph {
    std::vector<WideRoute> order;
    std::vector<WideRoute> delays;  // unit delays: each keeps one held value
    std::uint64_t output_lane = 0;
    std::optional<WideTiming> timing;  // present when the program records its transport
    bool uses_transport = false;
    bool always_tune = false;
    bool exact_inputs = false;  // compensated input sums
};

// What an epoch reads and advances of one voice.
struct WideVoice {
    const WideGraph* graph = nullptr;
    WideCarrier* carrier = nullptr;
    std::span<NodeRuntime> nodes;
    std::span<NodeControls> controls;  // empty: parameters fixed for the sample
    PerformanceSignals* signals = nullptr;
    OnePoleSmoother* tuning = nullptr;
    bool* tuning_glide = nullptr;
    VoiceTransport* clock = nullptr;
    const TransportState* transport = nullptr;
    bool gate = false;
    double velocity = 0.0;
    float rate = 48000.0f;
    RenderStatistics* statistics = nullptr;
    // The checked frame: a Moment20 wavetable renders through the binary32 path and may fail;
    // elsewhere it stops.
    bool checked = false;
};

// (2, left, right) for a rendered sample, or (1, node, failure) when a node failed.
struct EpochResult {
    std::uint8_t tag = 2;
    float left = 0.0f;
    float right = 0.0f;
    NodeId node;
    DispatchError failure;
};

namespace WideEpoch {
// Render thread; never allocates. A broken voice layout stops the program with a fixed text.
EpochResult render_sample(WideVoice& voice);
// The same without transport lanes: inputs read only the current sample.
EpochResult render_sample_untimed(WideVoice& voice);
}  // namespace WideEpoch

}  // namespace velmora::synth::modular
