/*
 * Renders one sample of a voice's binary64 graph and returns two float outputs. Unit delays first
 * publish the values they hold, the ordered nodes then run on the shared lanes, and the delays
 * finally take in their new inputs, which is what lets a feedback loop read the previous sample.
 * The timed form also writes lanes into history rows at a common head and moves that head once,
 * after everything has been gathered. A node that fails ends the sample early with its route id
 * and error.
 */
#include "velmora/synth/modular/runtime/wide_render.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

double held_value(const NodeRuntime& node) {
    // The held value may live in a float or a wide state; a node with neither does not belong
    // among the delays.
    if (const auto* narrow = std::get_if<UnitDelayState>(&node.state.value)) return narrow->value;
    if (const auto* wide = std::get_if<WideValueState>(&node.state.value)) return wide->unit_delay_output();
    fatal("compiled unit delay state");
}

void store_held(NodeRuntime& node, double input) {
    if (auto* narrow = std::get_if<UnitDelayState>(&node.state.value)) {
        // Clamping happens in double, before the cast, so the narrowing cannot leave float range.
        // Non-finite input is stored as 0, which keeps it from circulating in a feedback loop.
        narrow->value = std::isfinite(input) ? static_cast<float>(std::clamp(input, -1e6, 1e6)) : 0.0f;
        return;
    }
    if (auto* wide = std::get_if<WideValueState>(&node.state.value)) {
        wide->store_unit_delay(input);
        return;
    }
    fatal("compiled unit delay state");
}

NodeRuntime& runtime_of(WideVoice& voice, const WideRoute& route) {
    if (route.node >= voice.nodes.size()) fatal("wide route node index");
    return voice.nodes[route.node];
}

std::span<double> output_lanes(WideCarrier& carrier, const WideRoute& route) {
    // Written as a subtraction so that a large first lane plus the output count cannot wrap past
    // the check.
    if (route.first_lane > carrier.lanes.size() || route.outputs > carrier.lanes.size() - route.first_lane)
        fatal("wide route output lanes");
    // The span is a view of the carrier's own lanes, so what a node writes is at once visible to
    // the nodes after it.
    return std::span<double>(carrier.lanes).subspan(route.first_lane, route.outputs);
}

// The caller must know that the transport exists. The head stays put during a sample, so the
// recorded rows line up at the same offset.
void record(WideCarrier& carrier, const WideRoute& route) {
    WideTransport& t = *carrier.transport;
    for (const RecordedLane& r : route.recorded) {
        const std::uint64_t at = r.row_base + t.head;
        if (r.lane >= carrier.lanes.size() || at >= t.values.size()) fatal("wide history row index");
        t.values[at] = carrier.lanes[r.lane];
    }
}

// Parameters of the node for this sample; true when they may have changed.
bool prepare(WideVoice& voice, const WideRoute& route, NodeRuntime& node) {
    if (voice.controls.empty()) return false;
    if (route.node >= voice.controls.size()) fatal("wide route control index");
    NodeControls& c = voice.controls[route.node];
    // Modulation reads the current lanes, so this has to run in the node's turn, after its sources
    // have written theirs. When it returns false the node keeps the control values of an earlier
    // sample.
    if (!ControlRecurrence::prepare_frame(c, route.modulation, voice.carrier->lanes)) return false;
    std::copy_n(c.values32.begin(), std::min(c.values32.size(), node.controls.size()), node.controls.begin());
    if (c.values64)
        std::copy_n(c.values64->begin(), std::min(c.values64->size(), node.wide_controls.size()), node.wide_controls.begin());
    return true;
}

// The route's inputs into the carrier's input list: through the history rows in the timed form.
template <bool Timed>
std::span<const double> gather(WideCarrier& carrier, const WideGraph& graph, const WideRoute& route, double frequency,
                               double gate) {
    // The result is a view of one input list shared by the routes. It holds until the next gather,
    // so each caller uses it up before gathering again.
    if (route.inputs.size() > carrier.inputs.size()) fatal("wide carrier input count");
    const std::span<double> in = std::span<double>(carrier.inputs).first(route.inputs.size());
    if constexpr (Timed) {
        WideInput::capture(route.inputs, carrier.lanes, frequency, gate, &route.history, &*carrier.transport,
                           graph.exact_inputs, in);
    } else {
        WideInput::capture_direct(route.inputs, carrier.lanes, frequency, gate, graph.exact_inputs, in);
    }
    return in;
}

// Does the whole sample for both public entries; the template flag drops the history work at
// compile time in the untimed form.
template <bool Timed>
EpochResult render(WideVoice& voice) {
    if (voice.graph == nullptr || voice.signals == nullptr) fatal("construction bound wide graph");
    const WideGraph& graph = *voice.graph;
    PerformanceSignals& signals = *voice.signals;
    const double a = signals.value(0), b = signals.value(1), c = signals.value(2), d = signals.value(3);

    double e = 0.0;
    if (voice.tuning != nullptr && voice.tuning_glide != nullptr && *voice.tuning_glide) {
        e = voice.tuning->step();
        // Once the glide has come to rest at zero it adds nothing more, so the flag is cleared and
        // later samples skip the step. A zero passed on the way to another target does not stop
        // it.
        if (e == 0.0 && voice.tuning->target == 0.0 && graph.always_tune) *voice.tuning_glide = false;
    }

    if (voice.carrier == nullptr) fatal("construction bound wide graph");
    WideCarrier& carrier = *voice.carrier;
    const double ratio = carrier.pitch.frequency_ratio(a, e);
    const double gate = voice.gate ? 1.0 : 0.0;
    VoiceFrameContext<double> context;
    context.transport = voice.transport;
    context.performance = {ratio, carrier.pitch.note_pitch, gate, voice.velocity, b, c, a, d};

    if constexpr (Timed) {
        if (!carrier.transport) fatal("wide transport");
        if (!graph.timing) fatal("compiled wide timing");
        // The gate goes into its own row at the current head, before any node gathers its inputs.
        if (graph.timing->gate_recorded) {
            const std::uint64_t at = graph.timing->gate_row + carrier.transport->head;
            if (at >= carrier.transport->values.size()) fatal("wide history row index");
            carrier.transport->values[at] = gate;
        }
    }

    // Runs ahead of the ordered nodes: without it they would read the delay lanes as the last
    // sample left them.
    for (const WideRoute& route : graph.delays) {
        const std::span<double> out = output_lanes(carrier, route);
        if (out.empty()) fatal("wide unit delay output lane");
        out[0] = held_value(runtime_of(voice, route));
        if constexpr (Timed) record(carrier, route);
    }

    RenderStatistics unused;
    RenderStatistics& statistics = voice.statistics != nullptr ? *voice.statistics : unused;
    // The ratio scales the reference pitch: 440 Hz with a ratio of 1.5 gives 660 Hz.
    const double frequency = carrier.pitch.reference_hz * ratio;
    for (const WideRoute& route : graph.order) {
        const std::span<const double> in = gather<Timed>(carrier, graph, route, frequency, gate);
        NodeRuntime& node = runtime_of(voice, route);
        const bool changed = prepare(voice, route, node);
        const DispatchResult r =
            WideDispatch::render_node(node, in, changed, context, route.external_clock != 0, voice.rate,
                                      output_lanes(carrier, route), carrier.narrow_inputs, carrier.narrow_outputs,
                                      statistics, voice.checked);
        // Status 1 marks a failed sample. The return comes before the delays store and the head
        // advances, though lanes of earlier nodes have already changed.
        if (!r) return EpochResult{1, 0.0f, 0.0f, route.id, r.error()};
        if constexpr (Timed) record(carrier, route);
    }

    // Stores go to node state and not to the lanes, so a delay fed by another delay still sees the
    // value published above, whatever their order.
    for (const WideRoute& route : graph.delays) {
        if (route.inputs.empty()) fatal("wide unit delay input");
        const std::span<const double> in = gather<Timed>(carrier, graph, route, frequency, gate);
        store_held(runtime_of(voice, route), in[0]);
    }

    // The mask wraps the head: with mask 7, position 7 is followed by 0.
    if constexpr (Timed) carrier.transport->head = (carrier.transport->head + 1) & carrier.transport->mask;
    if (graph.uses_transport && voice.clock != nullptr) advance_transport(*voice.clock);

    // The output occupies two neighbouring lanes, narrowed to float only here; status 2 marks a
    // finished sample.
    if (graph.output_lane + 2 > carrier.lanes.size()) fatal("wide output node lanes");
    return EpochResult{2, static_cast<float>(carrier.lanes[graph.output_lane]),
                       static_cast<float>(carrier.lanes[graph.output_lane + 1]), {}, {}};
}

}  // namespace

EpochResult WideEpoch::render_sample(WideVoice& voice) { return render<true>(voice); }

EpochResult WideEpoch::render_sample_untimed(WideVoice& voice) { return render<false>(voice); }

}  // namespace velmora::synth::modular
