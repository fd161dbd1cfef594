/*
 * Turns a ModularProgram into the VoicePlan a voice renders from, settling port counts, output
 * lanes, summed inputs, modulation and render order once at build time. Data passes between nodes
 * through lanes: each node owns a consecutive run of them, and edges and modulation terms are
 * stored as lane numbers. VoicePlan::build drives the helpers in a fixed sequence, because lanes
 * must exist for all nodes before an edge or route can name one, and ports must be complete before
 * they are flattened. Binary32 programs can add timing rows, while binary64 programs get a
 * WideGraph instead. Malformed programs end in fatal rather than in a partial plan.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

using D = NodeDiscriminant;

// Fixed sources of unconnected ports (see `InputPort`).
constexpr std::uint8_t from_frequency = 1, from_gate = 2, from_alias = 4;

// Filled by position in port_shape, so the field order matters: {5, 1, 0, 4} means five inputs,
// one output, the frequency on port 0 and the gate on port 4. Moving a field would silently change
// the meaning of the whole table.
struct PortShape {
    std::uint8_t inputs = 0;
    std::uint8_t outputs = 1;
    // Unconnected ports that read the voice: the frequency port and the gate port (255: none).
    std::uint8_t frequency_port = 255;
    std::uint8_t gate_port = 255;
    bool stereo_alias = false;  // the second input repeats the first when unconnected
};

// The ports each kind's render reads, by count where the kind is counted.
PortShape port_shape(const NodeKind& kind) {
    // A kind with no item count falls back to its grain count, and then to 1. Counted kinds size
    // their ports from it: a SampleHoldBank of 8 has 3 + 3 * 8 = 27 inputs and 2 + 4 * 8 = 34
    // outputs. The counts are held in eight bits, so a formula must stay at or below 255.
    const auto n = static_cast<std::uint8_t>(kind.item_count().value_or(kind.grains().value_or(1)));
    const auto u8 = [](std::size_t v) { return static_cast<std::uint8_t>(v); };
    switch (kind.discriminant()) {
        case D::Performance: return {0, 8};
        case D::Oscillator: return {4, 1, 0};
        case D::SyncOscillator: return {12, u8(SyncOscillatorNode::sync_outputs), 0};
        case D::MultiWaveOscillator: return {12, u8(SyncOscillatorNode::multi_wave_outputs), 0};
        case D::Wavefolder: return {u8(WavefolderNode::inputs), u8(WavefolderNode::outputs)};
        case D::CombResonator: return {9, 10};
        case D::Unison: return {u8(UnisonAdapter::inputs), u8(n + 2), 0};
        case D::FmOperator: return {4, 1, 0};
        case D::Additive: return {5, 1, 0, 4};
        case D::Wavetable: return {5, 1, 0};
        case D::Lfo: return {0, 1};
        case D::Envelope: return {1, 1, 255, 0};
        case D::Filter: return {3, 1};
        case D::StateVariableFilter: return {4, 7};
        case D::LadderFilter: return {4, 8};
        case D::FilterBank: return {u8(FilterBankNode::input_count), u8(FilterBankNode::band_count + 1)};
        case D::Mixer: return {4, 1};
        case D::Vca: return {2, 1};
        case D::Math: return {2, 1};
        case D::Noise: return {0, 1};
        case D::ColoredNoise:
        case D::PhysicalNoise: return {u8(ColouredNoiseNode::inputs), u8(ColouredNoiseNode::outputs)};
        case D::SampleHold: return {2, 1};
        case D::SampleHoldBank: return {u8(3 + 3 * n), u8(2 + 4 * n)};
        case D::TriggerDelay: return {u8(2 + 3 * n), u8(2 + 3 * n)};
        case D::Slew: return {u8(SlewNode::inputs), u8(SlewNode::outputs)};
        case D::StepSequencer: return {2, 2};
        case D::MusicalClock: return {0, 6};
        case D::SequentialSwitch: return {u8(4 + n), u8(4 + n)};
        case D::ControlSequencer: return {u8(control_input::first_jump + n), u8(10 + n)};
        case D::UnitDelay: return {1, 1};
        case D::Constant: return {0, 1};
        case D::Output: return {2, 2, 255, 255, true};
        case D::ContourEnvelope: return {1, 1, 255, 0};
        case D::FunctionGenerator: return {u8(function_slot::inputs), u8(function_slot::outputs)};
        case D::SpectralMorph: return {6, 1, 0, 4};
        case D::SamplePlayer: return {10, 4};
        case D::Granular: return {12, 5};
    }
    // Reached only by a discriminant with no case above; a new node kind needs its row here before
    // a program using it can be built.
    fatal("modular node port table");
}

bool needs_asset(D d) { return d == D::Wavetable || d == D::SpectralMorph || d == D::SamplePlayer || d == D::Granular; }

// compiled_laws leaves the port counts alone, so they are added here from the shape that also
// sizes the VoiceNode; the storage recipe is planned from the result.
CompiledNode compiled_node(const ModularProgram& program, const ProgramNode& node, const PortShape& shape) {
    CompiledNode c = VoicePlan::compiled_laws(program, node);
    c.inputs = shape.inputs;
    c.outputs = shape.outputs;
    return c;
}

// Calls `each(from, to)` for every edge and every modulation term: the target reads its source
// in the same frame.
template <class Each>
void each_dependency(const ModularProgram& program, Each each) {
    // Parallel edges are reported once each. render_order relies on this: it counts up and down
    // through this same walk, so duplicates cancel exactly.
    for (const ProgramEdge& e : program.edges) each(e.from, e.to);
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        for (const ModulationRoute& route : program.nodes[i].modulation)
            for (const ModulationTerm& t : route.terms)
                if (t.source < program.nodes.size()) each(t.source, i);
    }
}

// Render order: Kahn's order over the edges and modulation terms between rendered nodes, ties by
// program index; a cycle's remaining nodes follow in program order. Unit delays break every loop.
// The working lists sit on the stack: a build allocates only what the plan keeps.
std::vector<std::uint32_t> render_order(const ModularProgram& program, std::span<const bool, max_program_nodes> delay) {
    const std::size_t n = program.nodes.size();
    std::array<std::uint32_t, max_program_nodes> pending{};
    // pending[to] is the number of reads still waiting for a source. Edges into or out of a unit
    // delay are left out, so a loop through one does not hold its nodes back, and a self edge is
    // left out because it could never be satisfied.
    each_dependency(program, [&](std::uint64_t from, std::uint64_t to) {
        if (!delay[from] && !delay[to] && from != to) ++pending[to];
    });
    std::vector<std::uint32_t> order;
    order.reserve(static_cast<std::size_t>(std::count(delay.begin(), delay.begin() + static_cast<std::ptrdiff_t>(n), false)));
    std::array<bool, max_program_nodes> placed{};
    // Each pass places the lowest ready index and then starts again from 0. With nodes 0, 1, 2 and
    // one edge from 1 to 0, the first pass places 1, the second finds 0 now ready, and the order
    // is 1, 0, 2. Without the break, 2 would come before 0.
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (placed[i] || delay[i] || pending[i] != 0) continue;
            placed[i] = true;
            progress = true;
            order.push_back(static_cast<std::uint32_t>(i));
            each_dependency(program, [&](std::uint64_t from, std::uint64_t to) {
                if (from == i && !delay[to] && to != i && pending[to] != 0) --pending[to];
            });
            break;
        }
    }
    // Besides the members of a cycle, nodes fed by one also arrive here, since their pending count
    // never reaches zero. They are appended so that every node that is not a delay still appears
    // once in the order.
    for (std::size_t i = 0; i < n; ++i)
        if (!placed[i] && !delay[i]) order.push_back(static_cast<std::uint32_t>(i));
    return order;
}

// The ports in the block loop's flat form: the same sums in the same order, binary32 factors.
// A port repeating itself or a later port reads that port's previous value; such a node keeps
// gathering from its port records.
void flatten_ports(VoiceNode& v) {
    std::size_t terms = 0;
    for (const InputPort& port : v.ports) terms += port.terms.size();
    v.gather.reserve(v.ports.size());
    v.gather_terms.reserve(terms);
    for (const InputPort& port : v.ports) {
        // gather.size() is the index of the port being flattened, so the test asks whether the
        // copied port comes earlier. The Output kind's port 1 copies port 0, and 0 >= 1 is false,
        // so it stays flat.
        if (port.terms.empty() && port.source_kind == from_alias && port.copy_index >= v.gather.size()) v.flat_gather = false;
        GatherStep step;
        // Terms win over source_kind: a frequency or gate port with an edge reads only its edges,
        // and the voice value applies just when nothing is connected.
        if (!port.terms.empty()) {
            step.source = GatherStep::Terms;
            step.terms = static_cast<std::uint32_t>(port.terms.size());
            // All ports share this one list and the step records only its term count, so the terms
            // must stay in port order for a running position to find them.
            for (const OffsetTerm& t : port.terms) v.gather_terms.push_back({t.amount.as_f32(), t.offset.as_f32(), t.source});
        } else if (port.source_kind >= 1 && port.source_kind <= 4) {
            // The cast needs GatherStep::Source to use the same numbers as the from_ constants. An
            // unconnected port whose source_kind is 0 keeps the step's default source.
            step.source = static_cast<GatherStep::Source>(port.source_kind);
            step.copy = port.copy_index;
        }
        v.gather.push_back(step);
    }
}

// A node's routes as its modulation plan: one expression per route over the lanes of the voice,
// scattered targets when every route has one slot, else one run per route. Every list is
// reserved at its length: the plan is charged at what it holds.
void compile_modulation(const ProgramNode& node, const VoicePlan& plan, ModulationPlan& out) {
    if (node.modulation.empty()) return;
    // One route with a slot count other than 1 switches the whole node to runs; its single-slot
    // routes then become runs of length one, so only one of the two lists is ever filled.
    const bool runs = std::ranges::any_of(node.modulation, [](const ModulationRoute& r) { return r.slots != 1; });
    out.expressions.reserve(node.modulation.size());
    (runs ? out.runs.reserve(node.modulation.size()) : out.scattered.reserve(node.modulation.size()));
    for (const ModulationRoute& route : node.modulation) {
        const auto term = [&plan](const ModulationTerm& t) {
            // each_dependency skips a source index that is out of range, but here it is fatal, and
            // build gets here before it works out the render order. A valid term becomes a lane
            // number: output 2 of a node whose first lane is 8 is lane 10.
            if (t.source >= plan.nodes.size() || t.output >= plan.nodes[t.source].outputs) fatal("modular modulation source lane");
            return OffsetTerm{t.amount, t.offset, plan.nodes[t.source].first_lane + t.output};
        };
        // The index the expression pushed next will have; the target below refers to it by this
        // number.
        const std::uint64_t expression = out.expressions.size();
        if (route.terms.size() == 1) {
            out.expressions.push_back(OffsetExpression::single(term(route.terms[0])));
        } else {
            std::vector<OffsetTerm> terms;
            terms.reserve(route.terms.size());
            for (const ModulationTerm& t : route.terms) terms.push_back(term(t));
            out.expressions.push_back(OffsetExpression::sum(std::move(terms)));
        }
        if (runs) {
            // The slots of a run all share one expression. Expression 1 over 3 slots from slot 5
            // gives {1, 1, 1}, 3, 5. The parentheses select the count and value constructor;
            // braces would build a two-element list.
            out.runs.push_back({std::vector<std::uint64_t>(route.slots, expression), route.slots, route.first_slot});
        } else {
            out.scattered.push_back({route.first_slot, expression});
        }
    }
    out.exact_law = node.exact_modulation ? 1 : 0;
}

// The comparison is exact, so a table entry off by one rounding step makes the result false. Entry
// 69 must be 440 and entry 81 must be 880; entries that are not above zero are skipped, and an
// empty table counts as equal tempered.
bool equal_tempered_from_440(const ModularProgram& program) {
    for (std::size_t k = 0; k < program.key_table.size(); ++k) {
        const double hz = program.key_table[k];
        if (hz > 0.0 && hz != 440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0)) return false;
    }
    return true;
}

}  // namespace

// Collects the precision and variant choices of one node. Signal and parameter precision come from
// separate program settings and may differ; inputs and outputs are left for compiled_node to fill.
CompiledNode VoicePlan::compiled_laws(const ModularProgram& program, const ProgramNode& node) {
    CompiledNode c;
    c.kind = node.kind;
    c.source_law = node.numerics;
    const bool wide_signal = program.signal_precision == ValuePrecision::Binary64;
    c.signal_law = wide_signal ? SignalLaw::Binary64 : SignalLaw::LegacyF32;
    c.parameter_law = program.parameter_precision == ValuePrecision::Binary64 ? ParameterLaw::Binary64 : ParameterLaw::LegacyF32;
    if (node.kind.discriminant() == D::FmOperator && wide_signal) c.fm_law = SignalPrecision::Binary64;
    c.cubic_sync = node.cubic_sync;
    c.tier = node.tier;
    c.filter_binary64 = node.filter_binary64;
    c.function_binary64 = node.function_binary64;
    c.wide_values = node.wide_values;
    c.lfo_variant = node.lfo_variant;
    c.envelope_variant = node.envelope_variant;
    c.clock_variant = node.clock_variant;
    c.external_clock = node.external_clock;
    c.modulation_routes = static_cast<std::uint32_t>(node.modulation.size());
    // Counts slots, not routes: routes of 3 slots and 1 slot give two routes and four targets.
    for (const ModulationRoute& route : node.modulation) c.modulation_targets += static_cast<std::uint32_t>(route.slots);
    c.modulation_exact = node.exact_modulation;
    if (needs_asset(node.kind.discriminant())) c.asset = 0;
    return c;
}

// Returns null both for an index out of range and for a node without routes. The pointer refers
// into the plan's own nodes, so it lasts only as long as they do.
const ModulationPlan* VoicePlan::modulation(std::size_t node) const noexcept {
    if (node >= nodes.size()) return nullptr;
    const ModulationPlan& plan = nodes[node].modulation;
    return plan.scattered.empty() && plan.runs.empty() ? nullptr : &plan;
}

// Gives the sizes a build would reach without building: lanes is a sum and the others are maxima.
// Nodes with 8 and 1 outputs give 9 lanes and most_outputs 8. It uses the same port_shape as
// build, which keeps the two in agreement.
VoicePlan::ListShape VoicePlan::list_shape(const ModularProgram& program) {
    ListShape shape;
    for (const ProgramNode& node : program.nodes) {
        const PortShape ports = port_shape(node.kind);
        shape.lanes += ports.outputs;
        shape.inputs = std::max<std::uint64_t>(shape.inputs, ports.inputs);
        shape.most_outputs = std::max<std::uint64_t>(shape.most_outputs, ports.outputs);
        shape.most_slots = std::max<std::uint64_t>(shape.most_slots, node.values.size());
    }
    return shape;
}

VoicePlan::VoicePlan() = default;
VoicePlan::VoicePlan(VoicePlan&&) noexcept = default;
VoicePlan& VoicePlan::operator=(VoicePlan&&) noexcept = default;
VoicePlan::~VoicePlan() = default;

// Passing rows skips the storage planning. They must be in program order, one per node, as only
// their number is checked; an empty list means the recipes are planned here.
std::shared_ptr<const VoicePlan> VoicePlan::build(const ModularProgram& program, float sample_rate,
                                                  VoicePlanOptions options, std::vector<NodeStorageRecipe> rows) {
    // Comes first because the fixed arrays below are indexed by node number.
    if (program.nodes.size() > max_program_nodes) fatal("modular voice node count");
    auto plan = std::make_shared<VoicePlan>();
    // Finiteness is tested before clamping because a NaN would pass through std::clamp. A rate of
    // 1000 becomes 8000, and 44100.4 becomes 44100, which a rate factor of 2 turns into an
    // internal rate of 88200.
    const float rate = std::isfinite(sample_rate) ? std::round(std::clamp(sample_rate, 8000.0f, 384000.0f)) : 48000.0f;
    plan->internal_rate = rate * static_cast<float>(program.rate_factor());
    const bool wide = program.signal_precision == ValuePrecision::Binary64;
    const std::size_t n = program.nodes.size();
    std::array<bool, max_program_nodes> delay{};
    std::array<PortShape, max_program_nodes> shapes{};
    const bool planned = !rows.empty();
    if (planned && rows.size() != n) fatal("modular voice node storage row");
    plan->compiled.reserve(n);
    if (planned) {
        plan->recipes = std::move(rows);
    } else {
        plan->recipes.reserve(n);
    }
    plan->nodes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ProgramNode& node = program.nodes[i];
        shapes[i] = port_shape(node.kind);
        delay[i] = node.kind.discriminant() == D::UnitDelay;
        plan->uses_transport = plan->uses_transport || node.kind.discriminant() == D::MusicalClock;
        plan->compiled.push_back(compiled_node(program, node, shapes[i]));
        if (planned) continue;
        auto recipe = NodeStorageRecipe::plan(plan->compiled.back(), plan->internal_rate, program.parameter_precision);
        if (!recipe) fatal("modular voice node storage row");
        plan->recipes.push_back(*recipe);
    }

    // Lanes: every node's outputs in program order; one timing row per lane, then the gate's.
    for (std::size_t i = 0; i < n; ++i) {
        VoiceNode v;
        v.id = program.nodes[i].id;
        v.kind = program.nodes[i].kind;
        // Lanes are handed out as a running total: nodes with 8, 1 and 2 outputs start at lanes 0,
        // 8 and 9, leaving lane_count at 11.
        v.first_lane = plan->lane_count;
        v.outputs = shapes[i].outputs;
        v.ports.resize(shapes[i].inputs);
        // make_unique clears the flags, so each port starts unconnected until an edge marks it.
        v.connected = std::make_unique<bool[]>(std::max<std::size_t>(shapes[i].inputs, 1));
        v.external_clock = plan->compiled[i].external_clock;
        plan->lane_count += v.outputs;
        plan->input_count = std::max<std::uint64_t>(plan->input_count, shapes[i].inputs);
        plan->nodes.push_back(std::move(v));
    }
    const ParameterValue one = wide ? ParameterValue::binary64(1.0) : ParameterValue::binary32(1.0f);
    const ParameterValue zero = wide ? ParameterValue::binary64(0.0) : ParameterValue::binary32(0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        // Counts the edges per port so that each term list is reserved at its exact length. An
        // input index of 256 or more is passed over here and becomes fatal in the edge loop below.
        std::array<std::uint16_t, 256> terms{};
        for (const ProgramEdge& e : program.edges)
            if (e.to == i && e.input < terms.size()) ++terms[e.input];
        VoiceNode& v = plan->nodes[i];
        for (std::size_t p = 0; p < v.ports.size(); ++p) v.ports[p].terms.reserve(terms[p]);
    }
    // Kept separate from the loop that creates the nodes, because routes look up lanes of nodes
    // that may come later.
    for (std::size_t i = 0; i < n; ++i) compile_modulation(program.nodes[i], *plan, plan->nodes[i].modulation);
    for (const ProgramEdge& e : program.edges) {
        VoiceNode& to = plan->nodes[e.to];
        const VoiceNode& from = plan->nodes[e.from];
        if (e.input >= to.ports.size() || e.output >= from.outputs) fatal("modular edge port");
        // In a binary32 program a binary64 amount is rounded to binary32 here, so what the port
        // holds matches the signal precision.
        const ParameterValue amount = e.amount.precision() == one.precision() ? e.amount : ParameterValue::binary32(e.amount.as_f32());
        // Several edges into one port add up as terms in program edge order, which fixes the order
        // of the floating-point sum.
        to.ports[e.input].terms.push_back({amount, zero, from.first_lane + e.output});
        to.connected[e.input] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        VoiceNode& v = plan->nodes[i];
        const PortShape& s = shapes[i];
        // Port counts fit in eight bits, so the marker 255 is never below ports.size() and the
        // test also covers kinds without such a port.
        if (s.frequency_port < v.ports.size()) v.ports[s.frequency_port].source_kind = from_frequency;
        if (s.gate_port < v.ports.size()) v.ports[s.gate_port].source_kind = from_gate;
        if (s.stereo_alias) {
            v.ports[1].source_kind = from_alias;
            v.ports[1].copy_index = 0;
        }
        // The first Output node in program order supplies the voice's output; later ones do not
        // replace it, even when the lane already stored is 0.
        if (program.nodes[i].kind.discriminant() == D::Output && !plan->output_lane) plan->output_lane = v.first_lane;
        flatten_ports(v);
    }
    plan->order = render_order(program, delay);
    // The order holds every node that is not a unit delay, so the difference is exactly the number
    // of delays.
    plan->delays.reserve(n - plan->order.size());
    for (std::size_t i = 0; i < n; ++i)
        if (delay[i]) plan->delays.push_back(static_cast<std::uint32_t>(i));

    // Timing rows exist only for binary32 programs; a binary64 plan ignores the option and leaves
    // timing unset.
    if (options.timed && !wide) {
        // A row of eight for every lane and the gate: each records its current value.
        const std::uint64_t row_length = 8;
        VoiceTiming timing;
        timing.gate_recorded = true;
        // Lane k has its row at k * 8 and the gate follows the last lane. With 11 lanes the gate
        // row starts at 88 and the layout is 96 long.
        timing.gate_row = plan->lane_count * row_length;
        timing.layout = {(plan->lane_count + 1) * row_length, row_length};
        std::size_t connections = 0;
        for (const VoiceNode& v : plan->nodes)
            for (const InputPort& p : v.ports) connections += p.terms.size();
        plan->connections.reserve(connections);
        for (VoiceNode& v : plan->nodes) {
            v.recorded.reserve(v.outputs);
            v.bindings.reserve(v.ports.size());
            for (std::uint64_t o = 0; o < v.outputs; ++o)
                v.recorded.push_back({v.first_lane + o, (v.first_lane + o) * row_length});
            for (const InputPort& p : v.ports) {
                // The binding takes the current length of connections as its start before its own
                // terms are pushed, so each port owns one unbroken stretch of the shared list.
                InputBinding b{plan->connections.size(), p.terms.size(), p.source_kind, p.copy_index, 0};
                for (const OffsetTerm& t : p.terms)
                    plan->connections.push_back({(t.source) * row_length, 0, t.source, t.amount.as_f32(), t.amount.as_f64(),
                                                 0.0f, 0.0, false});
                v.bindings.push_back(b);
            }
        }
        plan->timing = timing;
    }

    if (wide) {
        auto graph = std::make_unique<WideGraph>();
        // Called for rendered nodes and delays alike; the history gets one entry per input port.
        auto route = [&](std::uint32_t i) {
            const VoiceNode& v = plan->nodes[i];
            WideRoute r;
            r.id = v.id;
            r.node = i;
            r.first_lane = v.first_lane;
            r.outputs = static_cast<std::uint8_t>(v.outputs);
            r.inputs = v.ports;
            r.history.ports.resize(v.ports.size());
            // Points into plan->nodes, so that list must not grow or be rebuilt once the graph
            // exists.
            r.modulation = plan->modulation(i);
            r.external_clock = v.external_clock;
            return r;
        };
        graph->order.reserve(plan->order.size());
        graph->delays.reserve(plan->delays.size());
        for (std::uint32_t i : plan->order) graph->order.push_back(route(i));
        for (std::uint32_t i : plan->delays) graph->delays.push_back(route(i));
        // Without an Output node the graph uses lane 0, while plan->output_lane stays empty.
        graph->output_lane = plan->output_lane.value_or(0);
        std::uint64_t most_outputs = 0;
        for (const VoiceNode& v : plan->nodes) most_outputs = std::max(most_outputs, v.outputs);
        plan->carrier = CarrierPlan{plan->lane_count, plan->input_count, plan->input_count, most_outputs, std::nullopt};
        plan->wide = std::move(graph);
    }
    plan->output_layout = program.output_layout.value_or(OutputLayout{false, 79, 0, 0});
    plan->always_tune = equal_tempered_from_440(program);
    // The graph was created before the key table was examined, so the result is copied into it
    // here to keep both flags equal.
    if (plan->wide) plan->wide->always_tune = plan->always_tune;
    return plan;
}

}  // namespace velmora::synth::modular
