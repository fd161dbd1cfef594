#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmora/fx/delay/echo.hpp"
#include "velmora/fx/distortion/drive.hpp"
#include "velmora/fx/dynamics/compressor_band.hpp"
#include "velmora/fx/dynamics/stereo_bus.hpp"
#include "velmora/fx/filter/biquad.hpp"
#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/fx/graph/effect_graph_error.hpp"
#include "velmora/fx/graph/runtime_parameter.hpp"
#include "velmora/fx/graph/studio_processor.hpp"
#include "velmora/fx/modulation/chorus.hpp"
#include "velmora/fx/modulation/phaser.hpp"
#include "velmora/fx/reverb/dattorro_reverb.hpp"
#include "velmora/fx/spatial/stereo_image.hpp"

namespace velmora::fx {

// Left then right.
using StereoFrame = std::array<float, 2>;

// One incoming connection of a node: the source's node index and the connection gain.
struct InputLink {
    std::uint64_t source = 0;
    double gain = 0.0;
};

// The latency alignment of one incoming link: a ring of `delay` frames, or none (empty ring)
// for a link that arrives in time. `nonzero` counts the ring's frames with a channel unequal to
// 0 and is exact after every frame.
struct AlignmentLine {
    std::vector<StereoFrame> ring;
    std::uint64_t position = 0;  // the oldest frame
    std::uint64_t nonzero = 0;
    std::uint32_t source_identity = 0;  // matched by the state hand-over

    bool has_ring() const { return !ring.empty(); }

    // Stores `in` and returns the frame stored `ring.size()` frames ago. Audio thread.
    StereoFrame pass(StereoFrame in) {
        StereoFrame& slot = ring[position];
        const StereoFrame old = slot;
        slot = in;
        if (++position == ring.size()) position = 0;
        nonzero = nonzero + (in[0] != 0.0f || in[1] != 0.0f ? 1u : 0u) - (old[0] != 0.0f || old[1] != 0.0f ? 1u : 0u);
        return old;
    }

    void clear();
};

// The echo node: the echo and the ten values last handed to it.
struct EchoProcessor {
    Echo echo;
    std::array<double, 10> applied{};
};

// The plate reverb node: the reverb and the nine values last handed to it.
struct PlateReverbProcessor {
    DattorroReverb reverb;
    std::array<double, 9> applied{};

    // Feedback decay, damping, dry/wet and predelay (ms), each narrowed to f32; a non-finite
    // value keeps its setting. Fewer than four values stop the program.
    void set_core_parameters(std::span<const double> values);
};

struct InputProcessor {};
struct OutputProcessor {};
struct GainProcessor {};

// The signal state of one node; the alternative index is the node kind for 0..11, and 12 serves
// every studio kind. Everything but Input, Output and Gain lives on the heap, so a hand-over
// swaps pointers.
using NodeProcessor =
    std::variant<InputProcessor, OutputProcessor, GainProcessor, std::unique_ptr<EqBand>, std::unique_ptr<EchoProcessor>,
                 std::unique_ptr<PlateReverbProcessor>, std::unique_ptr<StereoImage>, std::unique_ptr<StereoBus>,
                 std::unique_ptr<CompressorNode>, std::unique_ptr<DriveNode>, std::unique_ptr<Chorus>,
                 std::unique_ptr<Phaser>, std::unique_ptr<StudioProcessor>>;

// The storage shape of a processor's state: two states may be exchanged only when their layouts
// are equal. `code` names the processor family (0 stateless, 1 stereo image, 2 stereo bus,
// 3 compressor, 4 EQ band, 5 drive, 6 chorus, 7 phaser, 8 echo, 9 plate reverb; the studio kinds
// 10 stereo delay, 11 pattern delay, 12 both rooms (flag 1: acoustic), then 13..30 for studio
// kinds 4..21: de-esser, transient shaper, stereo motion (flag: mode), flanger, stereo chorus,
// saturation, harmonic drive, resonance, octave, stereo detune, harmonic tremolo, envelope
// filter, limiter, dynamic EQ, multiband, expander (its lookahead frames among the numbers),
// rotary speaker, stereo phaser), `numbers` its lengths and counts, `rate_bits` its rate as
// binary32 bits.
struct StateLayout {
    std::uint8_t code = 0;
    std::uint8_t flag = 0;
    std::array<std::uint64_t, 18> numbers{};
    std::uint32_t rate_bits = 0;

    // The layout rebuilt from a processor's state.
    static StateLayout of(const NodeProcessor& processor);

    friend bool operator==(const StateLayout&, const StateLayout&) = default;
};

struct RuntimeNode {
    NodeProcessor processor;
    std::uint8_t kind = 0;       // the document's kind tag
    std::uint8_t shape = 0;      // EQ shape, drive curve, expander mode
    std::uint32_t size_word = 0;  // echo capacity (binary32 ms), phaser stages
    std::vector<RuntimeParameter> parameters;  // the kind's row order
    std::vector<AlignmentLine> alignment;      // line i delays input link i; may be shorter
    std::uint32_t identity = 0;
    float sample_rate = 48000.0f;  // the processor's rate
    StateLayout state_layout;
    // A node none of whose parameters moved in its last transfer: none will until
    // `set_parameter` or a hand-over changes a target or current, so its transfer is skipped.
    // A target written directly waits for one of them.
    bool settled = false;
};

// One change of a control message: a node identity, a parameter key and the value.
struct ParameterChange {
    std::uint32_t identity = 0;
    std::uint8_t key = 0;
    double value = 0.0;
};

// A compiled effects graph on the render thread: processes stereo blocks in place one frame at a
// time through every node, with the parameters' smoothing and their transfer into the
// processors. Nothing here allocates, locks or waits.
struct EffectGraphRuntime {
    std::vector<std::uint64_t> order;               // node indexes, sources first
    std::vector<std::vector<InputLink>> inputs;     // per node index
    std::uint64_t output_index = 0;
    std::vector<RuntimeNode> nodes;
    std::vector<StereoFrame> frames;                // each node's latest output
    std::uint64_t history_bytes = 0;
    std::uint64_t latency = 0;                      // frames
    double tempo = 120.0;                           // beats per minute
    float sample_rate = 48000.0f;
    std::uint32_t schema = 1;

    // In place; unequal lengths refuse the block and change nothing.
    std::expected<void, EffectGraphError> process_block(std::span<float> left, std::span<float> right);

    // One frame through the whole graph.
    StereoFrame process_frame(float left, float right);

    // True when the nodes form one line from the input node (each later node takes only the node
    // before it in the order, the output last); `process_block` then runs node by node.
    bool is_line() const;
    // A line graph's block, node by node; only `process_block` calls it, with `is_line` true.
    void process_line(std::span<float> left, std::span<float> right);

    // One frame of smoothing of the node's parameters (at most 16; a studio node's every one),
    // handed to its processor where a value changed. Nothing for a settled node.
    void transfer_parameters(RuntimeNode& node);

    // The target of the first parameter with `key` on the first node with `identity`: clamped to
    // its range and, when discrete, rounded half away from zero. False, with nothing changed, for
    // a non-finite value or an unknown node or key. Render thread.
    bool set_parameter(std::uint32_t identity, std::uint8_t key, double value);

    // The value `set_parameter` would store, or nothing where it would refuse. Changes nothing.
    std::optional<double> preflight_parameter(std::uint32_t identity, std::uint8_t key, double value) const;

    // Every change applied in order when `preflight_parameter` accepts all of them; otherwise
    // false with no target changed.
    bool apply_changes(std::span<const ParameterChange> changes);

    // Whether the runtime was built from a document of the same structure: schema, node kinds
    // with their shape words, identities, connections and gains (bit for bit). Values are not
    // compared.
    bool matches_document(const EffectGraphDocument& document) const;

    // The transport tempo every studio processor reads, handed on unchanged.
    void set_tempo(double bpm) { tempo = bpm; }

    // Every ring, processor state and stored frame back to silence; parameters stay.
    void reset();

    // Every alignment ring empty and every processor's tail ended; true without nodes.
    bool is_idle() const;

    // Same build rate and, for every node of `next` with a partner in `old` (same identity and
    // compatible kind), equal state layouts, rates and parameter lists. Changes nothing.
    static bool can_hand_over_state(const EffectGraphRuntime& next, const EffectGraphRuntime& old);

    // Moves the partners' processors, matching alignment rings and smoothing states from `old`
    // into `next` (which continues every tail); `old` keeps the fresh processors. False, with
    // nothing moved, when `can_hand_over_state` fails.
    static bool hand_over_state(EffectGraphRuntime& next, EffectGraphRuntime& old);
};

// A value widened to f64: 0 when not finite, else clamped to ±1,000,000, then narrowed.
inline float sanitised(double x) {
    if (std::fabs(x) <= 1.0e6) [[likely]]
        return static_cast<float>(x);
    if (!std::isfinite(x)) return 0.0f;
    return x < 0.0 ? -1.0e6f : 1.0e6f;
}

}  // namespace velmora::fx
