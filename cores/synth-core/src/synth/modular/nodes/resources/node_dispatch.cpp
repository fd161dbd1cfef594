/*
 * Builds, resets, copies and renders the state of a single node, choosing the code by the family
 * stored beside that state. `init_all` fills the control values first and then builds the state
 * from them, and `place_kind` serves both that build and the later in-place reset, so the two
 * can't drift apart. Rendering has a binary32 and a binary64 entry; the binary64 one runs native
 * families directly and sends the others through the binary32 code on rounded copies in the
 * caller's scratch buffers. Throughout, the family tag and the alternative held in the state must
 * agree, since most accesses take the alternative by type without asking.
 */
#include "velmora/synth/modular/nodes/node_dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "velmora/synth/generation/node_kind_match.hpp"
#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/nodes/render_contract.hpp"
#include "velmora/synth/modular/runtime/node_utilities.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

// Every numerics of the FM families builds its state, so a missing one is a broken layout.
template <class T>
T& fm_state(NodeState::Value& v) noexcept {
    // Uses the pointer form of the lookup because this function is noexcept: a mismatch then ends
    // with a message of its own and not with an escaping exception.
    auto* fm = std::get_if<T>(&v);
    if (fm == nullptr) fatal("compiled FM node holds its source state");
    return *fm;
}


using F = StateFamily;

// Length of the stack array that `wide_controls` fills. The function generator can have more
// controls than this and uses the larger constant below.
constexpr std::size_t max_widened_controls = 64;
// The function generator's 10 fixed rows and three rows for each of at most 64 segments.
constexpr std::size_t max_function_controls = function_slot::first_segment + 3 * 64;

float slot(std::span<const float> values, std::size_t k) {
    if (k >= values.size()) fatal("node storage parameter slot");
    return values[k];
}

// The start phase ("Note start phase", slot 5) in the node's own precision: the binary64 value
// when the node has them, so a binary64 program's phase is never rounded through binary32.
double start_phase(std::span<const float> values, std::span<const double> wide_values) {
    return (wide_values.empty() ? ParameterStorage::read_slot5(values) : ParameterStorage::read_slot5(wide_values))
        .as_f64();
}

// The start phase of a node that keeps binary32 phases.
float start_phase32(std::span<const float> values) { return ParameterStorage::read_slot5(values).as_f32(); }

float input(std::span<const float> in, std::size_t k) {
    if (k >= in.size()) fatal("compiled adapter input span");
    return in[k];
}

bool is_connected(std::span<const bool> connected, std::size_t input) {
    // A span shorter than the input number counts as not connected, unlike `input`, where a
    // missing entry is fatal.
    return input < connected.size() && connected[input];
}

template <class T, class... A>
std::unique_ptr<T> owned(A&&... args) {
    return std::make_unique<T>(T::make(std::forward<A>(args)...));
}

const TransportState& transport_of(const TransportState* transport) {
    // A single constant stand-by for voices without a transport. Being static, it outlives the
    // call, so returning a reference to it is valid.
    static const TransportState stopped{};
    return transport != nullptr ? *transport : stopped;
}

// The family's binary32 render, outputs already cleared (apart from those `written_outputs`
// says it writes); false for a family without code. A family with one value writes it
// sanitised and clears `spread`: its other outputs stay cleared, so only a family that writes
// the span itself leaves them to the caller's sanitiser. The wavetable, the one render that can
// fail, is `render_wavetable32`.
bool render32(NodeRuntime& node, std::span<const float> in, bool controls_changed, const VoiceFrameContext<float>& voice,
              bool external_clock, float rate, std::span<float> out, bool& spread) {
    // Each case takes the alternative that `place_kind` stored for the same family. A family whose
    // state type changes there has to change here, in the checkpoint reset and in the binary64
    // entry too.
    auto& v = node.state.value;
    const std::span<const float> c = node.controls;
    const float pitch = voice.performance[1];
    auto one = [&](float value) {
        // The value is sanitised right here, so the caller is told to skip its pass over the whole
        // span. The argument has already been evaluated, so the state advances even when there is
        // no output to write.
        spread = false;
        if (!out.empty()) out[0] = sanitised_output(value);
    };
    switch (node.state.family) {
        case F::Oscillator: one(std::get<OscillatorNode>(v).render(in, c)); break;
        // Both families use one class; the flag given to its `make` in `place_kind` tells them
        // apart.
        case F::SyncOscillator:
        case F::MultiWaveOscillator: std::get<std::unique_ptr<SyncOscillatorNode>>(v)->render(in, c, out); break;
        case F::Wavefolder: std::get<WavefolderNode>(v).render(in, c, out); break;
        case F::Filter: one(std::get<FilterNode>(v).render(in, c, pitch)); break;
        case F::StateVariableFilter:
            if (c.size() != 8) fatal("compiled node control storage matches its catalog");
            std::get<std::unique_ptr<StateVariableFilterState<float>>>(v)->render(in, c, pitch, out);
            break;
        case F::LadderFilter: std::get<LadderFilterState<float>>(v).render(in, c, pitch, out); break;
        case F::FilterBank:
            if (c.size() != 34) fatal("compiled node control storage matches its catalog");
            std::get<std::unique_ptr<FilterBankNode>>(v)->render(in, c, pitch, out);
            break;
        case F::Noise: {
            if (c.empty()) fatal("compiled noise controls");
            one(std::get<WhiteNoiseNode>(v).render(c[0]));
            break;
        }
        case F::ColouredNoise: std::get<std::unique_ptr<ColouredNoiseNode>>(v)->render(in, c, out); break;
        case F::SampleHold: {
            if (in.size() < 2) fatal("compiled sample hold inputs");
            auto& s = std::get<SampleHoldState>(v);
            const bool high = in[1] >= 0.5f;
            // Captures input 0 on a rising edge only. From a low state, triggers 0.0, 0.7, 0.9,
            // 0.2, 0.6 capture on the second and fifth frames, and a value of exactly 0.5 counts
            // as high.
            if (high && !s.trigger_high) s.held = in[0];
            // Stored after the edge test, which needs the level of the previous frame.
            s.trigger_high = high;
            one(s.held);
            break;
        }
        case F::SampleHoldBank: SampleHoldAdapter::render(*std::get<std::unique_ptr<HoldBank32>>(v), in, c, out); break;
        case F::Slew: std::get<SlewNode>(v).render(in, c, out); break;
        case F::StepSequencer: {
            // The clock ticks whatever the number of outputs, so its timing doesn't depend on what
            // is connected. At most two values are copied, and a span of one receives just the
            // first.
            const auto step = std::get<StepClock>(v).tick(in, c, external_clock, rate);
            for (std::size_t i = 0; i < std::min<std::size_t>(2, out.size()); ++i) out[i] = step[i];
            break;
        }
        case F::MusicalClock: std::get<MusicalClockState>(v).render(transport_of(voice.transport), c, out); break;
        case F::SequentialSwitch: SwitchAdapter::render(std::get<SwitchState>(v), in, c, out); break;
        case F::ControlSequencer:
            StepSequenceAdapter::render(*std::get<std::unique_ptr<ControlSequencer>>(v), in, c, out);
            break;
        case F::TriggerDelay: TriggerDelayAdapter::render(*std::get<std::unique_ptr<TriggerClock>>(v), in, c, out); break;
        case F::Utility: std::get<UtilityNode>(v).render(in, c, voice.performance, out); break;
        case F::Lfo: one(std::get<LfoNode>(v).render(c)); break;
        case F::FmOperator: one(fm_state<FmSource>(v).render(in, c, rate)); break;
        case F::Envelope: one(EnvelopeAdapter::tick(std::get<EnvelopeNodeState>(v), input(in, 0), c, controls_changed)); break;
        case F::ContourEnvelope:
            one(ContourAdapter::tick(*std::get<std::unique_ptr<ContourState>>(v), input(in, 0), controls_changed, c));
            break;
        case F::Additive:
            one(PartialAdapter::render(*std::get<std::unique_ptr<PartialBank>>(v), in, c, rate, controls_changed));
            break;
        case F::Unison: UnisonAdapter::render(std::get<UnisonState>(v), in, c, out); break;
        case F::FunctionGenerator: std::get<std::unique_ptr<FunctionGeneratorNode>>(v)->render(in, c, out); break;
        case F::CombResonator: std::get<std::unique_ptr<CombNode>>(v)->render(in, c, out); break;
        case F::SpectralMorph:
            one(SpectralAdapter::render(*std::get<std::unique_ptr<SpectralMorphState>>(v), in, c, rate, controls_changed));
            break;
        case F::SamplePlayer: std::get<std::unique_ptr<SamplePlayerAdapter>>(v)->render(in, c, out); break;
        case F::Granular: std::get<std::unique_ptr<GranularAdapter>>(v)->render(in, c, out); break;
        // Reached by families that have no case above, among them the unit delay and the
        // wavetable, which the callers handle before coming here.
        default: return false;
    }
    return true;
}

// The checked block read of a wavetable: output 0 is the sample, the rest stay cleared.
DispatchResult render_wavetable32(NodeRuntime& node, std::span<const float> in, float rate, std::span<float> out,
                                  RenderStatistics& statistics) {
    // A state of another type is reported to the caller as an unavailable family and is not fatal
    // here.
    auto* table = std::get_if<std::unique_ptr<WavetableSourceState>>(&node.state.value);
    if (table == nullptr) return std::unexpected(DispatchError{DispatchFailure::FamilyUnavailable});
    auto y = MomentSource::render_block(**table, in, node.controls, rate, statistics);
    // The read error is moved into the dispatch error so that the caller can see its cause. Output
    // 0 has not been written at this point, so it keeps the cleared value.
    if (!y) return std::unexpected(DispatchError{DispatchFailure::SourceRead, 0, 0, std::move(y.error())});
    if (!out.empty()) out[0] = sanitised_output(*y);
    return {};
}

// How many leading outputs a family's render writes in every frame, whatever its state and
// inputs (it stops when given fewer): clearing those first would be overwritten unread.
std::size_t written_outputs(F family, std::size_t size) noexcept {
    // The result is where clearing starts: a ladder filter with 10 outputs has only outputs 8 and
    // 9 cleared. Capping at the span size keeps the later subspan within range. A family that may
    // leave one of these outputs unwritten must not be listed, or values of an earlier frame would
    // stay in the span.
    switch (family) {
        case F::SyncOscillator: return std::min(size, SyncOscillatorNode::sync_outputs);
        case F::MultiWaveOscillator: return std::min(size, SyncOscillatorNode::multi_wave_outputs);
        case F::LadderFilter: return std::min<std::size_t>(size, 8);
        case F::StateVariableFilter: return std::min<std::size_t>(size, 7);
        case F::FilterBank: return std::min(size, FilterBankNode::band_count + 1);
        case F::ColouredNoise: return std::min(size, ColouredNoiseNode::outputs);
        case F::Unison: return size;
        // Zero means that the whole span is cleared, which suits any family whose writes vary.
        default: return 0;
    }
}

void refuse_in_binary32(F family) {
    // These families hold binary64 states for which `render32` has no case. Without this step they
    // would come back as unavailable families, whereas arriving here at all is a dispatch mistake
    // and therefore fatal.
    switch (family) {
        case F::FmOperatorWide: fatal("native FM requires the validated wide entry");
        case F::LadderFilterWide:
        case F::StateVariableFilterWide: fatal("native wide filter cannot enter binary32 dispatcher");
        case F::WideValue: fatal("wide value state requires precise signal dispatch");
        case F::FunctionGeneratorWide: fatal("native function cannot enter binary32 dispatcher");
        default: break;
    }
}

bool is_wide_unit_delay(const NodeRuntime& node) {
    // The family alone doesn't settle it, because several kinds of value share `WideValue`; the
    // delay shows only in the variant inside that state.
    if (node.state.family != F::WideValue) return false;
    const auto* wide = std::get_if<WideValueState>(&node.state.value);
    return wide != nullptr && std::holds_alternative<WideUnitDelay>(wide->value);
}

// The binary64 controls of a native family: the stored ones, or the binary32 ones widened.
std::span<const double> wide_controls(const NodeRuntime& node, std::array<double, max_widened_controls>& widened) {
    // Stored controls are returned without a copy. Otherwise the span points into the caller's
    // array, which must therefore live as long as the span is used.
    if (!node.wide_controls.empty()) return node.wide_controls;
    // Checked before the copy, which has no bound of its own.
    if (node.controls.size() > widened.size()) fatal("compiled node control storage matches its catalog");
    std::copy(node.controls.begin(), node.controls.end(), widened.begin());
    return std::span<const double>(widened.data(), node.controls.size());
}

}  // namespace

bool family_available(StateFamily) { return true; }

namespace {

// A node's typed state made from its parameter values (`Fresh`), or the part of a built state
// that the values decide made again in place (the voice reset): the rest of a reset state is the
// just-built copy the voice keeps, and a family whose state no value decides keeps that copy.
// In place nothing allocates: a state that holds storage of its own is reset by its own rule.
template <class T, class V>
struct is_alternative;
// True when T is one of the variant's alternatives. `held` uses it to find out at compile time
// whether a state lives on the heap or directly in the variant.
template <class T, class... A>
struct is_alternative<T, std::variant<A...>> : std::disjunction<std::is_same<T, A>...> {};

template <bool Fresh>
struct StatePlacer {
    NodeState& s;

    template <class T>
    void value(T v) {
        if constexpr (Fresh) {
            // Assigning to the variant itself may change which alternative it holds, which is what
            // a first build needs.
            s.value = std::move(v);
        } else {
            // A reset writes into the alternative already present, so T must be the type that the
            // build stored.
            std::get<T>(s.value) = std::move(v);
        }
    }
    template <class T>
    void owned(T v) {
        if constexpr (Fresh) {
            // A first build allocates the object. The reset branch assigns into the existing one,
            // so its address and its allocation stay the same.
            s.value = std::make_unique<T>(std::move(v));
        } else {
            *std::get<std::unique_ptr<T>>(s.value) = std::move(v);
        }
    }
    template <class T>
    T& held() {
        // Lets callers name the plain state type in both cases, without knowing whether the
        // variant stores it or a pointer to it.
        if constexpr (is_alternative<std::unique_ptr<T>, NodeState::Value>::value) {
            return *std::get<std::unique_ptr<T>>(s.value);
        } else {
            return std::get<T>(s.value);
        }
    }
};

template <bool Fresh>
void place_kind(NodeState& s, const NodeStorageRecipe& recipe, const CompiledNode& node, float rate,
                std::span<const float> values, std::uint32_t noise_seed, std::span<const bool> connected,
                std::span<const double> wide_values, const SourceTablesRef& source_tables, const NodeItems* items) {
    // In the switch below, a case whose whole body sits under `if constexpr (Fresh)` does nothing
    // on reset, and the node keeps the copied state. A case without that test is made again from
    // the values each time. Moving a family from one form to the other changes what a voice reset
    // does.
    StatePlacer<Fresh> put{s};
    const NodeKind& kind = node.kind;
    auto prepared = [&]() -> const NodeItems& {
        // A reset passes no items, so every use of `prepared` has to stay inside a `Fresh` branch;
        // a call outside one would be fatal on the first reset.
        if (items == nullptr) fatal("prepared node resources");
        return *items;
    };
    // Hands the same handle back by reference after the null test, so it can be used inline as an
    // argument.
    auto asset = [](const auto& handle) -> const auto& {
        if (handle == nullptr) fatal("prepared node asset");
        return handle;
    };
    // One byte is enough for the families that take this count. The granular family is given the
    // full count from the recipe instead.
    const auto count = static_cast<std::uint8_t>(recipe.item_count);
    switch (recipe.family) {
        case F::Oscillator:
            // Below 3 the start phase is read as binary32 and then widened, so 0.1 becomes about
            // 0.10000000149. From 3 upwards the binary64 value is used when the node has one.
            // Widening alone never changes a value, so the rounding happens only in the first
            // case.
            put.value(OscillatorNode::make(rate, recipe.variant,
                                           recipe.secondary >= 3 ? start_phase(values, wide_values)
                                                                 : static_cast<double>(start_phase32(values)),
                                           recipe.secondary));
            break;
        case F::SyncOscillator:
        case F::MultiWaveOscillator:
            // Whether input 8 is connected is settled here and passed to the state, so `connected`
            // has to describe the finished wiring.
            put.owned(SyncOscillatorNode::make(rate, recipe.family == F::MultiWaveOscillator,
                                               static_cast<synth::Waveform>(recipe.variant), node.cubic_sync,
                                               is_connected(connected, 8), values));
            break;
        // The state depends on the parameter values, so a reset makes it again.
        case F::Wavefolder: put.value(WavefolderNode::make(values)); break;
        case F::Filter:
            // Only the sample rate and the variant go in, neither of which is a parameter value,
            // so a reset has nothing to redo. The filter cases below follow the same rule.
            if constexpr (Fresh) put.value(FilterNode::make(rate, recipe.variant));
            break;
        case F::StateVariableFilter:
            if constexpr (Fresh) put.owned(StateVariableFilterState<float>::make(rate));
            break;
        case F::StateVariableFilterWide:
            if constexpr (Fresh) put.owned(StateVariableFilterState<double>::make(rate));
            break;
        case F::LadderFilter:
            if constexpr (Fresh) put.value(LadderFilterState<float>::make(rate, recipe.variant));
            break;
        case F::LadderFilterWide:
            if constexpr (Fresh) put.value(LadderFilterState<double>::make(rate, recipe.variant));
            break;
        case F::FilterBank:
            if constexpr (Fresh) put.owned(FilterBankNode::make(rate));
            break;
        case F::Noise:
            // The seed is used at build time only; the one given to a reset doesn't reach this
            // family. Coloured noise, below, takes it both times.
            if constexpr (Fresh) put.value(WhiteNoiseNode::make(noise_seed));
            break;
        case F::ColouredNoise:
            // Coloured and physical noise share this state, and the node kind decides which is
            // made. A kind without a section count passes 0.
            put.owned(ColouredNoiseNode::make(rate, kind.sections().value_or(0),
                                              kind.discriminant() == NodeDiscriminant::PhysicalNoise, values, noise_seed));
            break;
        case F::SampleHold:
            if constexpr (Fresh) put.value(SampleHoldState{});
            break;
        case F::SampleHoldBank:
            if constexpr (Fresh) put.owned(HoldBank32::make(count, connected));
            break;
        case F::Slew:
            // A kind that carries no slew mode is treated as linear.
            put.value(SlewNode::make(rate, static_cast<std::uint8_t>(kind.slew_mode().value_or(SlewMode::Linear)), values));
            break;
        case F::StepSequencer:
            if constexpr (Fresh) put.value(StepClock{});
            break;
        case F::MusicalClock:
            if constexpr (Fresh) put.value(MusicalClockState::make(node.clock_variant));
            break;
        case F::SequentialSwitch: put.value(SwitchState::make(values, connected)); break;
        case F::ControlSequencer: put.owned(ControlSequencer::make(rate, count, values, connected)); break;
        case F::TriggerDelay:
            if constexpr (Fresh) put.owned(TriggerClock::make(rate, count, connected));
            break;
        case F::UnitDelay:
            if constexpr (Fresh) put.value(UnitDelayState{});
            break;
        case F::WideValue:
            if constexpr (Fresh) {
                put.value(WideValueState::build(kind, values, connected));
            } else if (!wide_values.empty()) {
                put.template held<WideValueState>().reset(wide_values);
            } else {
                put.template held<WideValueState>().reset(values);
            }
            break;
        case F::Utility: put.value(UtilityNode::make(kind.node_type().bits, values)); break;
        case F::Lfo:
            put.value(LfoNode::make(rate, static_cast<std::uint8_t>(kind.lfo_shape().value_or(LfoShape::Sine)),
                                    node.lfo_variant != 0, values));
            break;
        case F::FmOperator:
            // The build needs the source tables, which a reset doesn't receive, so the reset
            // changes the phase alone and leaves the rest of the state as copied.
            if constexpr (Fresh) {
                put.value(
                    FmSource::make(start_phase32(values), static_cast<std::uint8_t>(node.source_law), source_tables, rate));
            } else {
                put.template held<FmSource>().reset_phase(start_phase32(values));
            }
            break;
        case F::FmOperatorWide:
            // Same split as above, but with the phase in binary64 when the node has wide values.
            if constexpr (Fresh) {
                put.value(Fm64Source::make(rate, start_phase(values, wide_values),
                                           static_cast<std::uint8_t>(node.source_law), source_tables));
            } else {
                put.template held<Fm64Source>().reset_phase(start_phase(values, wide_values));
            }
            break;
        case F::Envelope: put.value(EnvelopeNodeState::make(rate, values, node.envelope_variant != 0)); break;
        case F::ContourEnvelope: {
            // The nine values below are read by plain index, so the length has to be tested first.
            if (values.size() < contour_slot::count) fatal("node storage parameter slot");
            const EnvelopeSettings settings{values[0], values[1], values[2], values[3], values[4],
                                            values[5], values[6], values[7], values[8]};
            put.owned(ContourState::make(rate, settings));
            break;
        }
        case F::Additive:
            // A subspan that starts beyond the end is undefined behaviour, hence the test. The
            // shared parameters come first, and the adapter receives only the values after them.
            if (values.size() < partial_slot::shared) fatal("node storage parameter slot");
            put.owned(PartialAdapter::make(count, values.subspan(partial_slot::shared), rate));
            break;
        case F::Unison:
            // The build takes the count, the rate and the secondary setting of the recipe, and a
            // reset sets the phases alone.
            if constexpr (Fresh) {
                put.value(UnisonAdapter::make(count, rate, recipe.secondary, values));
            } else {
                UnisonAdapter::start_phases(put.template held<UnisonState>(), values);
            }
            break;
        case F::FunctionGenerator:
        case F::FunctionGeneratorWide: {
            // A kind without a function mode counts as one-shot, so it is not gated.
            const bool gated = kind.function_mode().value_or(FunctionMode::OneShot) == FunctionMode::Gated;
            // On the stack, so a reset allocates nothing. It is filled only when the wide
            // generator comes without binary64 values; in the other cases `wide` refers to the
            // caller's values.
            std::array<double, max_function_controls> widened{};
            std::span<const double> wide = wide_values;
            if (recipe.family == F::FunctionGeneratorWide && wide.empty()) {
                // Keeps the copy below within the array, which holds the fixed rows and 64
                // segments.
                if (values.size() > widened.size()) fatal("compiled native function values");
                std::copy(values.begin(), values.end(), widened.begin());
                wide = std::span<const double>(widened.data(), values.size());
            }
            if constexpr (Fresh) {
                // One class serves both precisions. The build picks between two makers by family,
                // and the reset picks the overload through the element type of the span.
                if (recipe.family == F::FunctionGenerator) {
                    put.owned(FunctionGeneratorNode::make(rate, count, gated, values));
                } else {
                    put.owned(FunctionGeneratorNode::make64(rate, count, gated, wide));
                }
            } else if (recipe.family == F::FunctionGenerator) {
                put.template held<FunctionGeneratorNode>().reset(values);
            } else {
                put.template held<FunctionGeneratorNode>().reset(wide);
            }
            break;
        }
        case F::CombResonator:
            if constexpr (Fresh) {
                const auto planned = plan_comb_layout(rate, kind.minimum_frequency_hz().value_or(0));
                // The layout is computed again from the rate and the lowest frequency and compared
                // with the capacity in the recipe. A difference means that the storage was planned
                // for other settings, and going on would use it with the wrong length.
                if (!planned || planned->capacity != recipe.comb_capacity) fatal("prepared comb layout");
                const auto& comb = prepared().comb;
                // A null pointer is passed when no comb storage was prepared; otherwise it is the
                // address of the prepared item.
                put.owned(CombNode::make(comb ? &*comb : nullptr, *planned, static_cast<CombMode>(recipe.variant)));
            }
            break;
        case F::Wavetable:
            if constexpr (Fresh) {
                // The point form reads the shared bank; the moment form takes the patch's source
                // tables, the plan's prefilter and the node's compiled moment bank.
                if (node.source_law == OscillatorNumerics::LegacyPoint) {
                    put.owned(WavetableSourceState::prepare(asset(prepared().wavetable),
                                                            slot(values, wavetable_slot::start_phase), 0, rate, {}));
                } else if (node.source_law == OscillatorNumerics::Moment20) {
                    const NodeItems& r = prepared();
                    // The bank starts out absent and is filled in only when the node has a
                    // compiled one, so a missing bank reaches the source as an empty optional.
                    MomentResources moment{source_tables, r.prefilter, std::nullopt};
                    if (r.moment_bank) moment.bank = *r.moment_bank;
                    // Only the value is taken from the helper's result, because `init_kind` has
                    // already set the family.
                    s.value = std::move(wavetable_node_state(node, rate, values, asset(r.wavetable), moment).value);
                }
            } else if (auto* table = std::get_if<std::unique_ptr<WavetableSourceState>>(&s.value); table && *table) {
                (*table)->reset(slot(values, wavetable_slot::start_phase));
            }
            break;
        case F::SpectralMorph:
            if constexpr (Fresh) {
                // The spectrum is needed for the build alone; a reset works from the values and
                // the rate.
                put.owned(SpectralMorphState::make(asset(prepared().spectrum), count, values, rate));
            } else {
                put.template held<SpectralMorphState>().reset(values, rate);
            }
            break;
        case F::SamplePlayer:
            if constexpr (Fresh) {
                const SampleAsset& sample = prepared().sample;
                // The sample and its root frequency are fixed at build time, and no parameter
                // value goes in, so a reset keeps the copied state.
                put.owned(SamplePlayerAdapter::make(asset(sample.sample), rate, sample.root_hz));
            }
            break;
        case F::Granular:
            if constexpr (Fresh) {
                const NodeItems& r = prepared();
                // The grain window comes prepared with the items, and the noise seed is used only
                // here, so both are beyond the reach of a reset.
                put.owned(GranularAdapter::make(asset(r.sample.sample), r.sample.root_hz, rate, recipe.item_count,
                                                r.grain_window, noise_seed));
            }
            break;
        default:
            // Gives a family without a case above a defined alternative. Rendering then reports it
            // as unavailable, and the checkpoint copy has nothing to do for it.
            if constexpr (Fresh) s.value = UnavailableFamily{};
            break;
    }
}

}  // namespace

NodeState NodeState::init_kind(const NodeStorageRecipe& recipe, const CompiledNode& node, float rate,
                               std::span<const float> values, std::uint32_t noise_seed,
                               std::span<const bool> connected, std::span<const double> wide_values,
                               const SourceTablesRef& source_tables, const NodeItems* items) {
    NodeState s;
    // Taken from the same recipe that drives the switch in `place_kind`, so the tag and the stored
    // alternative are set as a pair.
    s.family = recipe.family;
    place_kind<true>(s, recipe, node, rate, values, noise_seed, connected, wide_values, source_tables, items);
    return s;
}

void NodeState::reset_kind(NodeState& state, const NodeStorageRecipe& recipe, const CompiledNode& node, float rate,
                           std::span<const float> values, std::uint32_t noise_seed, std::span<const bool> connected,
                           std::span<const double> wide_values) noexcept {
    // The in-place writes assume the alternatives of this family. The function is noexcept, so a
    // wrong one would end the program without saying why; this test names the reason.
    if (state.family != recipe.family) fatal("checkpoint node state family");
    // The empty tables and the null items are acceptable because the reset branches read neither.
    place_kind<false>(state, recipe, node, rate, values, noise_seed, connected, wide_values, {}, nullptr);
}

namespace {

// Detects a type that brings its own copy rule with the twin as first argument. Such a rule takes
// precedence over plain assignment.
template <class T>
concept OwnCheckpointCopy = requires(T& twin, const T& live) { T::copy_checkpoint(twin, live); };

template <class T>
void copy_into(T& twin, const T& live) noexcept {
    if constexpr (std::is_same_v<T, WideValueState>) {
        // Handled apart from the concept because the argument order is reversed here: the live
        // state comes first. The types are the same, so a swap would compile and overwrite the
        // live state.
        WideValueState::copy_checkpoint(live, twin);
    } else if constexpr (OwnCheckpointCopy<T>) {
        T::copy_checkpoint(twin, live);
    } else if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) >= 256) {
        // Larger records through the library copy rather than a string move (block_copy.hpp).
        copy_record(twin, live);
    } else {
        twin = live;
    }
}

}  // namespace

void NodeState::copy_checkpoint(const NodeState& live, NodeState& checkpoint) noexcept {
    // Both tests are needed. The sync and the multi-wave oscillator hold the same alternative, so
    // the index alone would let one be copied over the other. The index test in turn makes the
    // lookup by type below succeed.
    if (live.family != checkpoint.family || live.value.index() != checkpoint.value.index())
        fatal("checkpoint node state family");
    std::visit(
        [&](const auto& from) {
            using T = std::decay_t<decltype(from)>;
            auto& to = std::get<T>(checkpoint.value);
            if constexpr (std::is_same_v<T, UnavailableFamily>) {
                (void)to;
            } else if constexpr (requires { *from; }) {
                // A state that can be dereferenced is a heap object. Both sides must own one,
                // because the contents are copied into the checkpoint's object and the pointers
                // stay separate, without a new allocation.
                if (!from || !to) fatal("checkpoint node state family");
                copy_into(*to, *from);
            } else {
                copy_into(to, from);
            }
        },
        live.value);
}

NodeState wavetable_node_state(const CompiledNode& node, float rate, std::span<const float> values,
                               std::shared_ptr<const WavetableBank> bank, const MomentResources& resources) {
    NodeState s;
    s.family = F::Wavetable;
    // The node's source law selects the form of the state. The point form in `place_kind` passes 0
    // for it and no resources, so it doesn't come through here. The start phase is checked by
    // `slot`, so too short a value list is fatal.
    s.value = std::make_unique<WavetableSourceState>(WavetableSourceState::prepare(
        std::move(bank), slot(values, wavetable_slot::start_phase), static_cast<std::uint8_t>(node.source_law), rate,
        resources));
    return s;
}

NodeRuntime init_all(const NodeStorageRecipe& recipe, const CompiledNode& node, double sample_rate,
                     std::span<const ParameterValue> values, std::uint32_t noise_seed,
                     std::span<const bool> connected, const SourceTablesRef& source_tables,
                     const NodeItems* items) {
    // The recipe supplies the family and the sizes, and the node supplies the laws and the kind.
    // These tests make sure that both describe the same node before any storage is made from them.
    if (!NodeKindSpec::same_kind(recipe.kind, node.kind)) fatal("node storage kind");
    if (recipe.source_law != node.source_law) fatal("node storage source law");
    if (recipe.fm_law != node.fm_law) fatal("node storage FM arithmetic law");
    if (recipe.signal_law != node.signal_law) fatal("node storage signal law");
    if (recipe.parameter_law != node.parameter_law) fatal("node storage parameter law");

    const bool wide_parameters = node.parameter_law == ParameterLaw::Binary64;
    NodeRuntime runtime;
    // Reserved in one step so that filling allocates once at most, in line with the counts of the
    // recipe.
    runtime.controls.reserve(recipe.binary32_value_count);
    // Stops at the shorter of the two lengths, so a list that is too short isn't read past its
    // end. Whether it was complete is decided further down.
    for (std::size_t i = 0; i < std::min<std::size_t>(values.size(), recipe.binary32_value_count); ++i)
        runtime.controls.push_back(values[i].as_f32());
    // The controls are the narrowed values. The one kind that keeps fewer binary32 controls, the
    // tier-3 oscillator under binary64 parameters, reads its binary64 values, so no narrowed copy
    // is made for it: the build allocates only what the recipe counts.
    const std::span<const float> narrowed = runtime.controls;
    if (wide_parameters) {
        // Nodes with binary64 parameters keep every value here, including those for which no
        // binary32 copy is made.
        runtime.wide_controls.reserve(values.size());
        for (const ParameterValue& value : values) runtime.wide_controls.push_back(value.as_f64());
    }
    // Comes after both control lists are filled, because the state reads its starting values from
    // them.
    runtime.state = NodeState::init_kind(recipe, node, static_cast<float>(sample_rate), narrowed, noise_seed, connected,
                                         runtime.wide_controls, source_tables, items);

    // A binary64 node must bring all its parameters, and any other node exactly as many values as
    // it has binary32 controls. Too many values fail here as well as too few.
    const std::size_t expected = wide_parameters ? recipe.parameter_count : recipe.binary32_value_count;
    if (values.size() != expected) fatal("complete control catalog");
    runtime.has_overlay = recipe.modulation.form != ModulationForm::None;
    return runtime;
}

namespace {

// Clear, render and sanitise a family other than the unit delay and the wavetable; false for a
// family without code.
bool render_cleared32(NodeRuntime& node, std::span<const float> inputs, bool controls_changed,
                      const VoiceFrameContext<float>& voice, bool external_clock, float sample_rate,
                      std::span<float> outputs) {
    // Clears only what the family doesn't promise to write. This has to happen before the render,
    // which would otherwise have its results wiped.
    clear_outputs(outputs.subspan(written_outputs(node.state.family, outputs.size())));
    // Starts true, so a family that writes the span itself gets the sanitising pass without having
    // to ask for it.
    bool spread = true;
    if (!render32(node, inputs, controls_changed, voice, external_clock, sample_rate, outputs, spread)) return false;
    if (spread) sanitise_outputs(outputs);
    return true;
}

DispatchResult unavailable() { return std::unexpected(DispatchError{DispatchFailure::FamilyUnavailable}); }

}  // namespace

namespace Binary32Dispatch {
DispatchResult render_node(NodeRuntime& node, std::span<const float> inputs, bool controls_changed,
                           const VoiceFrameContext<float>& voice,
                           bool external_clock, float sample_rate, std::span<float> outputs, RenderStatistics& statistics) {
    // The runtime writes a unit delay's stored value to its output 0; a render turn keeps it.
    const F family = node.state.family;
    if (family == F::UnitDelay) return {};
    // Placed before any output is touched, and after the unit delay has left.
    refuse_in_binary32(family);
    if (family == F::Wavetable) {
        // Cleared in full because a successful read writes output 0 alone and a failed one writes
        // nothing.
        clear_outputs(outputs);
        return render_wavetable32(node, inputs, sample_rate, outputs, statistics);
    }
    // Success is built here, not copied from a callee: the error record is large.
    if (!render_cleared32(node, inputs, controls_changed, voice, external_clock, sample_rate, outputs))
        return unavailable();
    return {};
}
}  // namespace Binary32Dispatch

namespace WideDispatch {
DispatchResult render_node(NodeRuntime& node, std::span<const double> inputs, bool controls_changed,
                           const VoiceFrameContext<double>& voice, bool external_clock, float sample_rate,
                           std::span<double> outputs, std::span<float> scratch_inputs,
                           std::span<float> scratch_outputs, RenderStatistics& statistics, bool checked) {
    // Only the wavetable keeps statistics, and only on the checked read.
    if (node.state.family == F::UnitDelay || is_wide_unit_delay(node)) return {};
    // Must follow the exit above: the output of a unit delay holds its stored value, which
    // clearing would destroy.
    clear_outputs(outputs);
    auto& v = node.state.value;
    // Empty for a node with binary32 parameters. The cases below test this to choose between the
    // stored wide controls and the narrow ones.
    const std::span<const double> wide = node.wide_controls;
    // Filled only by the native families that widen their binary32 controls.
    std::array<double, max_widened_controls> widened;
    const double pitch = voice.performance[1];
    bool available = true;
    // Families without a binary64 form: binary32 render on rounded values, widened back. The
    // unit delay has returned, so only the binary32 families come here. Checked rendering goes
    // through the binary32 dispatcher, whose wavetable takes the checked read; a failure comes
    // back at once with the binary64 outputs still cleared.
    DispatchResult failed;
    auto narrowed = [&]() -> bool {
        // The scratch buffers belong to the caller and must be at least as long as the signal
        // spans, since taking the first elements does no checking itself.
        if (scratch_inputs.size() < inputs.size()) fatal("compiled adapter input span");
        if (scratch_outputs.size() < outputs.size()) fatal("compiled adapter output span");
        const auto in32 = scratch_inputs.first(inputs.size());
        const auto out32 = scratch_outputs.first(outputs.size());
        narrow_values(inputs, in32);
        // The transport pointer and the performance values are all that is carried over to the
        // binary32 context.
        VoiceFrameContext<float> voice32;
        voice32.transport = voice.transport;
        for (std::size_t i = 0; i < voice.performance.size(); ++i)
            voice32.performance[i] = static_cast<float>(voice.performance[i]);
        if (checked) {
            failed = Binary32Dispatch::render_node(node, in32, controls_changed, voice32, external_clock, sample_rate,
                                                   out32, statistics);
            // In spite of its name, `failed` tests true on success, and it starts out as a
            // success. Only an error takes this branch, before anything is widened into the
            // outputs.
            if (!failed) return false;
        } else {
            // The unchecked route bypasses the binary32 entry and so has to turn away the wide
            // families itself.
            refuse_in_binary32(node.state.family);
            if (!render_cleared32(node, in32, controls_changed, voice32, external_clock, sample_rate, out32)) {
                failed = unavailable();
                return false;
            }
        }
        widen_sanitised(out32, outputs);
        return true;
    };
    switch (node.state.family) {
        case F::Slew:
            // The signals are binary64 either way; only the precision of the controls differs. The
            // value and utility cases below make the same choice.
            if (!wide.empty()) {
                std::get<SlewNode>(v).render(inputs, wide, outputs);
            } else {
                std::get<SlewNode>(v).render(inputs, std::span<const float>(node.controls), outputs);
            }
            break;
        case F::WideValue:
            if (!wide.empty()) {
                WideValueAdapter::render(std::get<WideValueState>(v), inputs, wide, outputs);
            } else {
                WideValueAdapter::render(std::get<WideValueState>(v), inputs, std::span<const float>(node.controls), outputs);
            }
            break;
        case F::Utility:
            if (!wide.empty()) {
                std::get<UtilityNode>(v).render(inputs, wide, voice.performance, outputs);
            } else {
                std::get<UtilityNode>(v).render(inputs, std::span<const float>(node.controls), voice.performance, outputs);
            }
            break;
        case F::LadderFilterWide:
            std::get<LadderFilterState<double>>(v).render(inputs, wide_controls(node, widened), pitch, outputs);
            break;
        case F::StateVariableFilterWide: {
            const auto c = wide_controls(node, widened);
            // Tested on the span actually used, whether it was stored or widened.
            if (c.size() != 8) fatal("compiled node control storage matches its catalog");
            std::get<std::unique_ptr<StateVariableFilterState<double>>>(v)->render(inputs, c, pitch, outputs);
            break;
        }
        case F::FmOperatorWide:
            // The state is looked up before the outputs are tested, so a missing one is fatal even
            // without outputs. With no output the render is skipped and the source doesn't
            // advance.
            if (auto& fm = fm_state<Fm64Source>(v); !outputs.empty()) outputs[0] = fm.render(inputs, wide_controls(node, widened));
            break;
        case F::FunctionGeneratorWide: {
            auto& generator = *std::get<std::unique_ptr<FunctionGeneratorNode>>(v);
            if (!wide.empty()) {
                generator.render(inputs, wide, outputs);
                break;
            }
            // Has its own array because the generator can need 10 + 3·64 = 202 controls, more than
            // the 64 that `wide_controls` accepts. It is left unfilled, since only the copied part
            // is read.
            std::array<double, max_function_controls> widened_function;
            if (node.controls.size() > widened_function.size()) fatal("compiled node control storage matches its catalog");
            std::copy(node.controls.begin(), node.controls.end(), widened_function.begin());
            generator.render(inputs, std::span<const double>(widened_function.data(), node.controls.size()), outputs);
            break;
        }
        case F::Oscillator: {
            auto& osc = std::get<OscillatorNode>(v);
            // The lower tiers have no binary64 render here and go through the rounded route. The
            // others receive both control lists, because such a node may keep fewer binary32
            // controls than it has parameters.
            if (osc.tier < 2) {
                available = narrowed();
            } else if (!outputs.empty()) {
                outputs[0] = osc.render_f64(inputs, node.controls, wide);
            }
            break;
        }
        case F::Wavetable: {
            if (checked) {
                // Goes through the binary32 entry, which takes the checked read, updates the
                // statistics and can return a read error.
                available = narrowed();
                break;
            }
            // The unchecked path: a Moment20 wavetable stops here.
            auto* table = std::get_if<std::unique_ptr<WavetableSourceState>>(&v);
            if (table == nullptr) {
                failed = unavailable();
                available = false;
                break;
            }
            if (scratch_inputs.size() < inputs.size()) fatal("compiled adapter input span");
            const auto in32 = scratch_inputs.first(inputs.size());
            narrow_values(inputs, in32);
            // Returns a bare sample, so there is no read error to pass on, and the statistics are
            // left alone.
            const float y = MomentSource::render_sample(**table, in32, node.controls, sample_rate);
            // Only output 0 is written; the rest keep the zeros from the clearing above.
            if (!outputs.empty()) outputs[0] = static_cast<double>(sanitised_output(y));
            break;
        }
        default:  // sanitised as they were widened
            // Returns directly in both cases. The outputs were sanitised during widening, so the
            // pass at the end would only repeat the work.
            if (!narrowed()) return failed;
            return {};
    }
    // The flag turns false only where `failed` has received an error, so this never returns a
    // success by mistake.
    if (!available) return failed;
    // Covers the native families, whose renders write raw values. The oscillator and wavetable
    // cases end here too, and their already sanitised values simply pass through once more.
    sanitise_outputs(outputs);
    return {};
}
}  // namespace WideDispatch

}  // namespace velmora::synth::modular
