/*
 * Assembles modular programs step by step and offers a catalogue of ready ones. Calls on the
 * builder write straight into one program; a parameter key that a node lacks is remembered as a
 * fault and reported by build, which then checks the program's shape and returns a copy. Nodes are
 * addressed by the index that node returns. Order matters for precision and tuning: values take
 * the precision in force when they are added, and keys reads the reference pitch at the time of
 * the call.
 */
#include "velmora/synth/testing/modular_program_builder.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth::testing {

using namespace modular;

// Narrows to binary32 unless the program's parameters are binary64 at this moment.
ParameterValue ModularProgramBuilder::value(double v) const {
    return program_.parameter_precision == ValuePrecision::Binary64 ? ParameterValue::binary64(v)
                                                                    : ParameterValue::binary32(static_cast<float>(v));
}

// Returns the node's index, which is one less than its id: the first node has id 1 and index 0.
// The other calls and the edges take the index.
std::uint64_t ModularProgramBuilder::node(NodeKind kind, OscillatorNumerics numerics) {
    ProgramNode n;
    n.id = NodeId{static_cast<std::uint32_t>(program_.nodes.size() + 1)};
    n.kind = kind;
    n.numerics = numerics;
    // Values follow the order of the kind's table, so a slot from parameter_slot can index them
    // directly.
    for (const ParameterSpec& row : kind.parameter_specs()) n.values.push_back(value(row.default_value));
    program_.nodes.push_back(std::move(n));
    return program_.nodes.size() - 1;
}

// An unknown index throws through at(), while an unknown key is only recorded, so that a chain of
// calls can go on. The first fault is kept and later ones are dropped.
ModularProgramBuilder& ModularProgramBuilder::set(std::uint64_t node, RoleId role, double v, std::uint8_t index) {
    ProgramNode& n = program_.nodes.at(node);
    if (const auto slot = NodeKind::parameter_slot(n.kind.node_type(), role, index); slot && *slot < n.values.size()) {
        n.values[*slot] = value(v);
    } else if (fault_.empty()) {
        fault_ = "node " + std::to_string(node) + " has no parameter with role " + std::to_string(static_cast<unsigned>(role)) +
                 " lane " + std::to_string(index);
    }
    return *this;
}

// Adds one route with a single term, covering `slots` slots from the one found. Only that first
// slot is checked here. Each call appends, so two calls for the same key leave two routes.
ModularProgramBuilder& ModularProgramBuilder::modulate(std::uint64_t node, RoleId role, std::uint64_t source, double amount,
                                                       std::uint8_t index, std::uint64_t slots, std::uint8_t output,
                                                       double offset) {
    ProgramNode& n = program_.nodes.at(node);
    if (const auto slot = NodeKind::parameter_slot(n.kind.node_type(), role, index); slot && *slot < n.values.size()) {
        n.modulation.push_back({*slot, slots, {{source, output, value(amount), value(offset)}}});
    } else if (fault_.empty()) {
        fault_ = "node " + std::to_string(node) + " has no modulation target with role " +
                 std::to_string(static_cast<unsigned>(role)) + " lane " + std::to_string(index);
    }
    return *this;
}

// The input comes before the output in the arguments, but the stored edge lists the output first.
// The indices are not checked here, and the amount is 1.0 in the current parameter precision.
ModularProgramBuilder& ModularProgramBuilder::edge(std::uint64_t from, std::uint64_t to, std::uint8_t input,
                                                   std::uint8_t output) {
    program_.edges.push_back({from, output, to, input, value(1.0)});
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::mapping(std::uint64_t macro_slot, double default_value,
                                                      std::vector<MacroRoute> targets) {
    // Mapping ids count from 1 like node ids. The default follows the macro precision, not the
    // parameter precision that value() would apply.
    const auto id = static_cast<std::uint32_t>(program_.mappings.size() + 1);
    const MappingValue v = program_.macro_precision == ValuePrecision::Binary64
                               ? ParameterValue::binary64(default_value)
                               : ParameterValue::binary32(static_cast<float>(default_value));
    program_.mappings.push_back({id, v, macro_slot, std::move(targets)});
    return *this;
}

// Equal temperament around key 69: with a reference of 440 Hz, key 69 gets 440 and key 81 gets
// 880. Keys outside low to high get 0, and low above high clears the whole table. A later
// reference call does not update the table, so set the reference first.
ModularProgramBuilder& ModularProgramBuilder::keys(std::uint8_t low, std::uint8_t high) {
    for (std::size_t k = 0; k < 128; ++k) {
        program_.key_table[k] = k >= low && k <= high ? program_.reference_hz * std::exp2((static_cast<double>(k) - 69.0) / 12.0) : 0.0;
    }
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::mono(std::uint32_t glide_law, float rise, float fall) {
    program_.voice_mode.glide_law = glide_law;
    program_.voice_mode.rise = rise;
    program_.voice_mode.fall = fall;
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::precisions(ValuePrecision signal, ValuePrecision parameter,
                                                         ValuePrecision macro) {
    program_.signal_precision = signal;
    program_.parameter_precision = parameter;
    program_.macro_precision = macro;
    for (ProgramNode& n : program_.nodes) {
        for (ParameterValue& v : n.values) v = value(v.as_f64());
        for (ModulationRoute& route : n.modulation) {
            for (ModulationTerm& t : route.terms) {
                t.amount = value(t.amount.as_f64());
                t.offset = value(t.offset.as_f64());
            }
        }
    }
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::oversampling(std::uint8_t factor_code) {
    program_.oversampling = factor_code;
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::output_layout(OutputLayout layout) {
    program_.output_layout = layout;
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::reference(double hz) {
    program_.reference_hz = hz;
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::tuning(TuningSettings tuning) {
    program_.tuning = tuning;
    return *this;
}

ModularProgramBuilder& ModularProgramBuilder::envelope(VoiceEnvelopeSettings envelope) {
    program_.envelope = envelope;
    return *this;
}

// A recorded fault comes before the shape check, because the program lacks the setting that
// failed. The builder keeps its program and can be changed and built again.
std::expected<ModularProgram, std::string> ModularProgramBuilder::build() const {
    if (!fault_.empty()) return std::unexpected(fault_);
    if (auto shape = ModularProgram::check_shape(program_); !shape) return std::unexpected(shape.error());
    return program_;
}

std::vector<float> controls32(const ProgramNode& node) {
    std::vector<float> out;
    for (const ParameterValue& v : node.values) out.push_back(v.as_f32());
    return out;
}

std::vector<double> controls64(const ProgramNode& node) {
    std::vector<double> out;
    for (const ParameterValue& v : node.values) out.push_back(v.as_f64());
    return out;
}

OutputLayout graph_return_layout() { return {.graph_return = true, .history_or_taps = 64, .second_length = 79, .delay = 640}; }

namespace catalogue {

namespace {

// Filling the key table last lets it see the final reference pitch. value() throws if the build
// failed, so a broken catalogue entry cannot pass unnoticed.
ModularProgram finish(ModularProgramBuilder& b) {
    b.keys(21, 108);
    return b.build().value();
}

}  // namespace

ModularProgram sine_to_output() {
    ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    b.edge(osc, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram envelope_times_oscillator() {
    ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto env = b.node(NodeKind::envelope());
    const auto vca = b.node(NodeKind::vca());
    b.set(env, RoleId::Attack, 12.0);
    // The oscillator goes to input 0 of the VCA and the envelope to input 1; the output node is
    // created inside the last call and takes index 3.
    b.edge(osc, vca, 0).edge(env, vca, 1).edge(vca, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram unit_delay_feedback() {
    ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Triangle));
    const auto mix = b.node(NodeKind::mixer());
    const auto delay = b.node(NodeKind::unit_delay());
    // The mixer feeds the delay and the delay returns to mixer input 1, so the only cycle in the
    // graph runs through the unit delay.
    b.edge(osc, mix, 0).edge(mix, delay).edge(delay, mix, 1).edge(mix, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram mono_glide() {
    ModularProgramBuilder b;
    b.mono(1, 80.0f, 120.0f);
    const auto osc = b.node(NodeKind::oscillator(Waveform::Pulse));
    b.edge(osc, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram timed_delay() {
    ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    // Takes the smallest count the kind allows, or 1 if it has no count range.
    const auto delay = b.node(NodeKind::trigger_delay(count_range(static_cast<std::uint8_t>(NodeDiscriminant::TriggerDelay)).value_or(CountRange{1, 1}).minimum));
    b.edge(osc, delay).edge(delay, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram fm_operator_reconstructed() {
    ModularProgramBuilder b;
    // Comes before the first node so that the table defaults are stored as binary64 from the
    // start, without passing through binary32.
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    b.oversampling(1).output_layout(graph_return_layout());
    const auto op = b.node(NodeKind::fm_operator(), OscillatorNumerics::Reconstructed20);
    b.mapping(0, 0.25, {MacroRoute{ParameterValue::binary64(1.0), op, 0}});
    b.edge(op, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram wavetable_moments() {
    ModularProgramBuilder b;
    // Signals and parameters are wide while macros stay binary32, a mix that the fully wide FM
    // program does not have.
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary32);
    b.oversampling(2).output_layout(graph_return_layout());
    const auto table = b.node(NodeKind::wavetable(WavetableId{1}), OscillatorNumerics::Moment20);
    b.edge(table, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram every_kind() {
    ModularProgramBuilder b;
    // The smallest allowed count for a kind, raised to 1 when the range starts at 0 or there is
    // none.
    const auto count = [](NodeDiscriminant d) {
        const auto range = count_range(static_cast<std::uint8_t>(d));
        return range ? std::max<std::uint8_t>(range->minimum, 1) : std::uint8_t{1};
    };
    using D = NodeDiscriminant;
    // The order fixes the node indices, and the edge below relies on it.
    const NodeKind kinds[] = {
        NodeKind::performance(), NodeKind::oscillator(Waveform::Sine), NodeKind::sync_oscillator(Waveform::Saw),
        NodeKind::multi_wave_oscillator(), NodeKind::wavefolder(), NodeKind::comb_resonator(20, CombMode::Feedback),
        NodeKind::unison(Waveform::Saw, count(D::Unison)), NodeKind::fm_operator(), NodeKind::additive(count(D::Additive)),
        NodeKind::wavetable(WavetableId{1}), NodeKind::lfo(LfoShape::Sine), NodeKind::envelope(),
        NodeKind::filter(FilterMode::Lowpass), NodeKind::state_variable_filter(), NodeKind::ladder_filter(LadderMode::Lowpass),
        NodeKind::filter_bank(), NodeKind::mixer(), NodeKind::vca(), NodeKind::math(MathOperation::Add), NodeKind::noise(),
        NodeKind::colored_noise(count(D::ColoredNoise)), NodeKind::physical_noise(count(D::PhysicalNoise)),
        NodeKind::sample_hold(), NodeKind::sample_hold_bank(count(D::SampleHoldBank)),
        NodeKind::trigger_delay(count(D::TriggerDelay)), NodeKind::slew(SlewMode::Linear), NodeKind::step_sequencer(),
        NodeKind::musical_clock(), NodeKind::sequential_switch(count(D::SequentialSwitch)),
        NodeKind::control_sequencer(count(D::ControlSequencer)), NodeKind::unit_delay(), NodeKind::constant(),
        NodeKind::output(), NodeKind::contour_envelope(),
        NodeKind::function_generator(count(D::FunctionGenerator), FunctionMode::OneShot),
        NodeKind::spectral_morph(count(D::SpectralMorph), SpectrumId{1}, MorphInterpolation::Polar),
        NodeKind::sample_player(SampleId{1}), NodeKind::granular(SampleId{1}, count(D::Granular))};
    // Stops the build when a kind is added without an entry here. It compares only the number of
    // entries, so a kind listed twice in place of another would still pass.
    static_assert(std::size(kinds) == node_discriminant_count);
    for (const NodeKind& k : kinds) b.node(k);
    // Index 1 is the sine oscillator and 32 the output node; the other nodes stay unconnected.
    // Inserting or moving an entry before either one means changing these numbers.
    b.edge(1, 32);
    return finish(b);
}

ModularProgram modulated() {
    ModularProgramBuilder b;
    const auto lfo = b.node(NodeKind::lfo(LfoShape::Triangle));
    const auto run = b.node(NodeKind::constant());
    const auto sequencer = b.node(NodeKind::step_sequencer());
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
    b.set(lfo, RoleId::Rate, 4.0).set(run, RoleId::ConstantValue, 1.0);
    b.modulate(filter, RoleId::Cutoff, lfo, 800.0).modulate(filter, RoleId::Resonance, lfo, 0.2);
    // One route from lane 0 of the first step's pitch spans 8 slots, so the LFO moves them all by
    // the same amount.
    b.modulate(sequencer, RoleId::Step1Pitch, lfo, 1.5, 0, 8);
    // The constant 1.0 holds input 1 of the sequencer, whose output drives input 1 of the
    // oscillator.
    b.edge(run, sequencer, 1).edge(sequencer, osc, 1).edge(osc, filter).edge(filter, b.node(NodeKind::output()));
    return finish(b);
}

ModularProgram modulated_wide() {
    ModularProgramBuilder b;
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    const auto lfo = b.node(NodeKind::lfo(LfoShape::Sine));
    const auto clock = b.node(NodeKind::musical_clock());
    const auto sequencer = b.node(NodeKind::step_sequencer());
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
    const auto env = b.node(NodeKind::envelope());
    const auto vca = b.node(NodeKind::vca());
    b.modulate(filter, RoleId::Cutoff, lfo, 600.0).modulate(osc, RoleId::Transpose, lfo, 0.5);
    // The last arguments are lane 0, 4 slots and clock output 2, so 4 step pitches follow that
    // output at an amount of 2.0.
    b.modulate(sequencer, RoleId::Step1Pitch, clock, 2.0, 0, 4, 2);
    // Clock output 1 goes to sequencer input 0 and clock output 5 to input 1, since `input`
    // precedes `output` in the call.
    b.edge(clock, sequencer, 0, 1).edge(clock, sequencer, 1, 5).edge(sequencer, osc, 1).edge(osc, filter);
    b.edge(filter, vca, 0).edge(env, vca, 1).edge(vca, b.node(NodeKind::output()));
    // The settings below are written to the finished copy, after the shape check has run. The
    // indices from node() still fit because build keeps the node order.
    ModularProgram p = finish(b);
    p.nodes[lfo].lfo_variant = 1;
    p.nodes[clock].clock_variant = 1;
    p.nodes[sequencer].external_clock = true;
    p.nodes[env].envelope_variant = 1;
    p.nodes[filter].exact_modulation = true;
    p.nodes[osc].wide_values = true;
    return p;
}

// Builds each program anew on every call, so a caller may change the returned ones freely. A new
// catalogue entry has to be added here by hand.
std::vector<ModularProgram> all() {
    return {sine_to_output(), envelope_times_oscillator(), unit_delay_feedback(), mono_glide(), timed_delay(),
            fm_operator_reconstructed(), wavetable_moments(), every_kind(), modulated(), modulated_wide()};
}

}  // namespace catalogue

}  // namespace velmora::synth::testing
