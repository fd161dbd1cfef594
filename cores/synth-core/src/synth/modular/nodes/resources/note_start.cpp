/*
 * Brings a node's runtime state to the start of a note, choosing the action by state family.
 * Depending on the family, a node restarts phases or counters, often under a switch read from its
 * parameter targets, has a gate started on its behalf, or runs on untouched. gate_start decides
 * about the gate for envelopes, players and function generators: a routed gate input means that no
 * start is made here. A switch slot that lies outside the targets is fatal and is not read as off.
 */
#include "velmora/synth/modular/nodes/note_start.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;
using F = StateFamily;
// Role number under which a kind's parameter rows mark the reset switch; it has to agree with the
// numbering that NodeKind::parameter_slot searches.
constexpr std::uint8_t reset_on_note_role = 8;

// A port past the end of the span counts as unrouted, so an empty span means that nothing is
// connected.
bool routed_at(std::span<const bool> routed, std::size_t port) { return port < routed.size() && routed[port]; }

// The kind's reset-on-note switch: its first row of the reset role.
bool reset_switch_on(const NodeKind& kind, std::span<const float> targets) {
    const auto slot = NodeKind::parameter_slot(kind.node_type(), reset_on_note_role, 0);
    // A kind with no row of this role never resets. A row whose slot is missing from the targets
    // is fatal in switch_on.
    return slot && switch_on(targets, *slot);
}

// Shared by the binary32 and binary64 targets so that both follow the same slots and threshold.
// The slots are fixed by the kind held: 0 for the hold bank, 5 for the switch. Any other held
// value has no reset and is left alone.
template <class T>
void reset_wide(WideValueState& state, std::span<const T> targets) {
    auto on = [&](std::size_t slot) {
        if (slot >= targets.size()) fatal("note start switch slot");
        return targets[slot] >= T(0.5);
    };
    if (auto* bank = std::get_if<std::unique_ptr<HoldBank64>>(&state.value)) {
        if (on(0)) (*bank)->reset();
    } else if (auto* sw = std::get_if<SwitchState>(&state.value)) {
        if (on(5)) sw->reset(targets);
    }
}

// Phases restart from the start phase at the next render when "Restart phase on note" is set;
// envelopes start as on a rising gate unless the gate input is routed.
void spectral_note_start(SpectralMorphState& s, std::span<const float> c, bool gate_routed) {
    if (c.size() <= partial_slot::restart) fatal("note start switch slot");
    if (c[partial_slot::restart] >= 0.5f) s.restart_pending = 1;
    // The phase restart above applies even with a routed gate; only the envelopes are left to the
    // input.
    if (gate_routed) return;
    for (std::size_t k = 0; k < s.partials.size(); ++k) {
        const std::size_t first = SpectralAdapter::shared_controls + partial_slot::per_partial * k;
        // Stops at the first partial whose controls are not all present, so subspan never reaches
        // past the targets. Partials from there on keep their state.
        if (first + partial_slot::per_partial > c.size()) break;
        const std::span<const float> p = c.subspan(first, partial_slot::per_partial);
        SpectralPartialState& partial = s.partials[k];
        // The settings go in before the gate, so the envelope starts with this note's values and
        // not those of the last render. The stored gate is then set high to agree with it.
        AdditivePartials::update(s.curves, partial.envelope, PartialAdapter::envelope_settings(p));
        AdditivePartials::gate_on(s.curves, partial.envelope, p[partial_slot::reset] >= 0.5f);
        partial.gate = 1;
    }
}

}  // namespace

// A value of exactly 0.5 is on, and NaN compares false and so is off.
bool switch_on(std::span<const float> targets, std::size_t slot) {
    if (slot >= targets.size()) fatal("note start switch slot");
    return targets[slot] >= 0.5f;
}

// The port numbers are the gate inputs of each kind. A function generator has two such ports, and
// routing either one is enough to suppress the start.
GateStart gate_start(NodeDiscriminant kind, std::span<const bool> routed) {
    switch (kind) {
        case D::Envelope:
        case D::ContourEnvelope: return routed_at(routed, 0) ? GateStart::None : GateStart::RisingGate;
        case D::SamplePlayer: return routed_at(routed, 5) ? GateStart::None : GateStart::PendingGate;
        case D::Granular: return routed_at(routed, 7) ? GateStart::None : GateStart::PendingGate;
        case D::FunctionGenerator:
            return routed_at(routed, 0) || routed_at(routed, 1) ? GateStart::None : GateStart::FirstSegment;
        default: return GateStart::None;
    }
}

namespace EventNodes {
void reset_for_note(WideValueState& state, std::span<const float> targets) { reset_wide(state, targets); }
void reset_for_note(WideValueState& state, std::span<const double> targets) { reset_wide(state, targets); }
}  // namespace EventNodes

void note_start(NodeRuntime& node, const NodeKind& kind, std::span<const float> targets, std::span<const bool> routed,
                std::span<const double> wide_targets) {
    auto& v = node.state.value;
    // True for the two envelope kinds only; the pending and first-segment starts are tested in
    // their own cases below.
    const bool gate_start_here = gate_start(kind.discriminant(), routed) == GateStart::RisingGate;
    switch (node.state.family) {
        case F::Oscillator: std::get<OscillatorNode>(v).note_start(targets, wide_targets); break;
        case F::ColouredNoise: std::get<std::unique_ptr<ColouredNoiseNode>>(v)->note_start(targets); break;
        case F::Slew: std::get<SlewNode>(v).note_start(targets); break;
        case F::Unison: UnisonAdapter::note_start(std::get<UnisonState>(v), targets); break;
        case F::Additive:
            PartialAdapter::note_start(*std::get<std::unique_ptr<PartialBank>>(v), targets, routed_at(routed, 4));
            break;
        case F::Lfo: std::get<LfoNode>(v).note_start(targets); break;
        case F::FmOperator:
            // The state may hold something other than this source, so it is probed; std::get would
            // throw on a mismatch.
            if (auto* fm = std::get_if<FmSource>(&v)) fm->note_start(targets);
            break;
        case F::FmOperatorWide:
            if (auto* fm = std::get_if<Fm64Source>(&v)) {
                // Binary64 targets are used directly when given. Otherwise the binary32 ones are
                // widened, which keeps their values exactly. The size test must come before the
                // copy, which reads fm_slot::count entries.
                if (!wide_targets.empty()) {
                    fm->note_start(wide_targets);
                    break;
                }
                if (targets.size() < fm_slot::count) fatal("note start switch slot");
                std::array<double, fm_slot::count> wide{};
                std::copy_n(targets.begin(), wide.size(), wide.begin());
                fm->note_start(wide);
            }
            break;
        case F::Envelope:
            if (gate_start_here) {
                auto& e = std::get<EnvelopeNodeState>(v);
                EnvelopeAdapter::note_start(e);
                // Records the gate as high, in step with the rising edge just applied.
                e.gated = true;
            }
            break;
        case F::ContourEnvelope:
            if (gate_start_here) ContourAdapter::note_start(*std::get<std::unique_ptr<ContourState>>(v), targets);
            break;
        case F::FunctionGenerator:
            if (gate_start(kind.discriminant(), routed) == GateStart::FirstSegment)
                std::get<std::unique_ptr<FunctionGeneratorNode>>(v)->note_start(targets);
            break;
        case F::FunctionGeneratorWide:
            if (gate_start(kind.discriminant(), routed) == GateStart::FirstSegment) {
                if (!wide_targets.empty()) {
                    std::get<std::unique_ptr<FunctionGeneratorNode>>(v)->note_start(wide_targets);
                    break;
                }
                // Room for the leading parameters and three values for each of up to 64 segments,
                // kept on the stack. More targets than that are fatal, and the span passed on
                // covers just the entries copied, not the zeros behind them.
                std::array<double, function_slot::first_segment + 3 * 64> wide{};
                if (targets.size() > wide.size()) fatal("note start switch slot");
                std::copy(targets.begin(), targets.end(), wide.begin());
                std::get<std::unique_ptr<FunctionGeneratorNode>>(v)->note_start(
                    std::span<const double>(wide.data(), targets.size()));
            }
            break;
        case F::SampleHoldBank:
            if (reset_switch_on(kind, targets)) std::get<std::unique_ptr<HoldBank32>>(v)->reset();
            break;
        case F::SequentialSwitch:
            if (reset_switch_on(kind, targets)) std::get<SwitchState>(v).reset(targets);
            break;
        case F::ControlSequencer:
            if (reset_switch_on(kind, targets)) std::get<std::unique_ptr<ControlSequencer>>(v)->reset(targets);
            break;
        case F::TriggerDelay:
            if (reset_switch_on(kind, targets)) std::get<std::unique_ptr<TriggerClock>>(v)->reset();
            break;
        // Restarts on each note; unlike the cases above, no switch is consulted.
        case F::StepSequencer: std::get<StepClock>(v).reset(); break;
        case F::Wavefolder: std::get<WavefolderNode>(v).note_start(targets); break;
        case F::SyncOscillator:
        case F::MultiWaveOscillator: std::get<std::unique_ptr<SyncOscillatorNode>>(v)->note_start(targets); break;
        case F::WideValue: EventNodes::reset_for_note(std::get<WideValueState>(v), targets); break;
        case F::CombResonator: std::get<std::unique_ptr<CombNode>>(v)->note_start(targets); break;
        case F::Wavetable:
            // The pointer is tested first, so the restart switch is read only when the state holds
            // a wavetable source.
            if (auto* table = std::get_if<std::unique_ptr<WavetableSourceState>>(&v);
                table != nullptr && switch_on(targets, wavetable_slot::restart))
                (*table)->reset(targets[wavetable_slot::start_phase]);
            break;
        case F::SpectralMorph: spectral_note_start(*std::get<std::unique_ptr<SpectralMorphState>>(v), targets, routed_at(routed, 4)); break;
        case F::SamplePlayer:
            if (gate_start(kind.discriminant(), routed) == GateStart::PendingGate)
                std::get<std::unique_ptr<SamplePlayerAdapter>>(v)->note_start();
            break;
        case F::Granular:
            if (gate_start(kind.discriminant(), routed) == GateStart::PendingGate)
                std::get<std::unique_ptr<GranularAdapter>>(v)->note_start();
            break;
        default: break;  // filters, plain noise, binary32 sample-and-hold, unit delay and utilities run on
    }
}

}  // namespace velmora::synth::modular
