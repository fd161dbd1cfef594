#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/render_contract.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Every index of the render loop goes through here: the check stays on in release builds.
template <class T>
inline T& checked(std::span<T> list, std::uint64_t index) noexcept {
    if (index >= list.size()) [[unlikely]]
        fatal("index out of bounds: modular voice render");
    return list[index];
}

template <class T>
inline std::span<T> checked_slice(std::span<T> list, std::uint64_t first, std::uint64_t count) noexcept {
    if (first > list.size() || count > list.size() - first) [[unlikely]]
        fatal("index out of bounds: modular voice render");
    return list.subspan(first, count);
}

inline std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t bits(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

float sanitised_held(float v) noexcept { return std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f; }

TransportState transport_view(const VoiceTransport& t) noexcept {
    return {t.elapsed_samples, t.start_position_quarters, t.tempo_quarters_per_minute, t.sample_rate,
            static_cast<std::uint8_t>(t.playing ? 1 : 0)};
}

// One sub-sample's stereo pair.
struct SubSample {
    float left = 0.0f;
    float right = 0.0f;
};

[[noreturn]] void index_stop() noexcept { fatal("index out of bounds: modular voice render"); }

// The block instances' untimed gathering, over the plan's flat form of the ports: the sums and
// fixed sources of `StateInput::capture` (which the checked frame keeps), without its walk over
// the port records. `fixed` holds the fixed sources' values by source number. Every index was
// proven for the block (`prove_flat_gather`).
inline void gather_flat(const VoiceNode& node, std::size_t ports, const float* lanes, const std::array<float, 4>& fixed,
                        float* in) noexcept {
    const GatherStep* step = node.gather.data();
    const GatherTerm* term = node.gather_terms.data();
    for (float *port = in, *end = in + ports; port != end; ++port, ++step) {
        const GatherStep::Source source = step->source;
        if (source < GatherStep::Copy) {
            *port = fixed[source];
        } else if (source == GatherStep::Copy) {
            *port = in[step->copy];
        } else {
            float sum = -0.0f;
            for (const GatherTerm* last = term + step->terms; term != last; ++term)
                sum = sum + (term->amount * lanes[term->lane] + term->offset);
            *port = sanitised_held(sum);
        }
    }
}

// The flat steps read earlier ports only, their terms exist and name lanes of the voice.
void prove_flat_gather(const VoiceNode& node, std::size_t lanes) noexcept {
    if (node.gather.size() != node.ports.size()) index_stop();
    std::uint64_t terms = 0;
    for (std::size_t p = 0; p < node.gather.size(); ++p) {
        const GatherStep& step = node.gather[p];
        if (step.source > GatherStep::Terms || (step.source == GatherStep::Copy && step.copy >= p)) index_stop();
        if (step.source == GatherStep::Terms) terms += step.terms;
    }
    if (terms > node.gather_terms.size()) index_stop();
    for (const GatherTerm& term : node.gather_terms)
        if (term.lane >= lanes) index_stop();
}

// The block instances' node dispatch: the families whose render is one call carried inline,
// the rest through the dispatcher, whose failures the block path cannot meet (a family without
// render code stays silent). Outputs cleared before, sanitised after, as the dispatcher does.
[[gnu::always_inline]] inline void render_inline(NodeRuntime& node, std::span<const float> in, bool refreshed,
                                                const VoiceFrameContext<float>& context, bool external_clock, float rate,
                                                std::span<float> out, RenderStatistics& statistics) noexcept {
    using F = StateFamily;
    NodeState::Value& state = node.state.value;
    const std::span<const float> c = node.controls;
    const auto one = [out](float y) {
        clear_outputs(out);
        if (!out.empty()) out[0] = sanitised_output(y);
    };
    switch (node.state.family) {
        case F::Oscillator:
            if (auto* osc = std::get_if<OscillatorNode>(&state)) return one(osc->render(in, c));
            break;
        case F::Utility:
            if (auto* utility = std::get_if<UtilityNode>(&state)) {
                clear_outputs(out);
                utility->render(in, c, context.performance, out);
                sanitise_outputs(out);
                return;
            }
            break;
        case F::Lfo:
            if (auto* lfo = std::get_if<LfoNode>(&state)) return one(lfo->render(c));
            break;
        case F::Filter:
            if (auto* filter = std::get_if<FilterNode>(&state)) return one(filter->render(in, c, context.performance[1]));
            break;
        case F::FmOperator:
            if (auto* fm = std::get_if<FmSource>(&state)) return one(fm->render(in, c, rate));
            break;
        case F::Envelope:
            if (auto* envelope = std::get_if<EnvelopeNodeState>(&state))
                return one(EnvelopeAdapter::tick(*envelope, checked(in, 0), c, refreshed));
            break;
        default: break;
    }
    (void)Binary32Dispatch::render_node(node, in, refreshed, context, external_clock, rate, out, statistics);
}

// How the block path renders a node: chosen once per block from its state and proven counts.
enum class BlockForm : std::uint8_t {
    Inline,           // `render_inline`
    PointOscillator,  // a tier-0 oscillator with one output, four inputs and seven controls
    OutputLaw,        // the output node's gain and balance: two inputs, outputs and controls
};

// One node of the render order as the sub-samples of a block walk it. Built once per block,
// where every index the sub-samples read is proven against the voice's lists (the lists keep
// their storage, and the node states their forms, while the voice renders).
struct BlockNode {
    NodeRuntime* node;
    NodeControls* controls;
    const VoiceNode* shape;
    OscillatorNode* oscillator;  // PointOscillator
    float* out;
    std::uint32_t inputs;
    std::uint32_t outputs;
    BlockForm form;
    bool flat;    // gathers through the plan's flat steps
    bool moving;  // an overlay, or smoothers still moving, when the block began
    // OutputLaw: sqrt(1 - balance) and sqrt(1 + balance) of the node's current controls.
    float left_factor;
    float right_factor;
    // PointOscillator: the bits of the four inputs of its last sub-sample in this block.
    std::array<std::uint32_t, 4> held;
    bool holding;
};

// A point oscillator whose inputs and controls are those of its last sub-sample renders with the
// frequency and pulse width that sub-sample set.
[[gnu::always_inline]] inline float render_point(BlockNode& b, const float* in, const float* c, bool refreshed) noexcept {
    // Word by word: the gathering has just stored them so.
    const std::array<std::uint32_t, 4> now{bits(in[0]), bits(in[1]), bits(in[2]), bits(in[3])};
    if (b.holding && !refreshed && now == b.held) return b.oscillator->render_held(c);
    b.held = now;
    b.holding = true;
    return b.oscillator->render_point(in, c);
}

void take_balance(BlockNode& b) noexcept {
    const float balance = b.node->controls[1];
    b.left_factor = std::sqrt(1.0f - balance);
    b.right_factor = std::sqrt(1.0f + balance);
}

// What the sub-samples of a block read of the voice and its plan, taken once per block: the lists
// keep their storage while the voice renders.
struct GraphView {
    const VoicePlan& plan;
    std::span<float> lanes;
    std::span<float> inputs;
    std::span<NodeRuntime> nodes;
    std::span<NodeControls> controls;
    std::span<const VoiceNode> shapes;
    // The four binary32 signal smoothers sit where a step leaves them: the block reads them as
    // they are (nothing else moves them while it renders).
    bool signals_settled = false;
    // v^2 - 1 of the sanitised velocity, for the velocity law (a note start alone changes it).
    float velocity_term = 0.0f;
    // The output node's lane pair; null without an output node.
    const float* output_pair = nullptr;
    // Block instances: the render order, proven, and whether a node there reads the
    // performance values of the context (the checked frame hands them to every node).
    std::span<BlockNode> order = {};
    bool reads_performance = true;
};

// A binary32 one-pole row whose step keeps every bit: finite, on its target, and not -0 (a step
// turns -0 into +0).
bool settled(const SmootherRow32& row) noexcept {
    return bits(row.current) == bits(row.target) && std::isfinite(row.current) && std::isfinite(row.coefficient) &&
           bits(row.current) != bits(-0.0f);
}

}  // namespace

// One template renders every form of the loop: mono or poly pitch, timed or untimed inputs,
// checked (failures as values) or block (failures impossible by construction).
template <bool Mono, bool Timed, bool Checked>
struct VoiceLoop {
    // The equal-tempered frequency of a pitch, cached by its bits.
    static float equal_tempered(ModularVoice& v, float p) noexcept {
        if (bits(p) == v.pitch_key_) return v.pitch_frequency_;
        v.pitch_key_ = bits(p);
        const float q = std::isfinite(p) ? std::clamp(p, -150.0f, 150.0f) : 69.0f;
        v.pitch_frequency_ = 440.0f * std::exp2((q - 69.0f) / 12.0f);
        return v.pitch_frequency_;
    }

    // reference × 2^(semitones/12) under the frequency cache's key pair.
    static float keyed(ModularVoice& v, double reference, double semitones) noexcept {
        if (bits(reference) == v.reference_key_ && bits(semitones) == v.semitone_key_) return v.cached_frequency_;
        v.reference_key_ = bits(reference);
        v.semitone_key_ = bits(semitones);
        const double factor = std::isfinite(semitones) ? std::exp2(semitones / 12.0) : 1.0;
        const double hz = reference * factor;
        v.cached_frequency_ = static_cast<float>(std::isnan(hz) ? 440.0 : std::clamp(hz, 1e-6, 1e6));
        return v.cached_frequency_;
    }

    static float frequency(ModularVoice& v, float signal0) noexcept {
        if constexpr (Mono) {
            if (!v.glide_) fatal("mono topology constructs one glide");
            GlideState& g = *v.glide_;
            const bool jump = g.mode == glide_law::off || (g.flags[2] != 0 && g.legato == 0);
            const double target = std::isfinite(v.glide_target_) ? std::clamp(v.glide_target_, -1e6, 1e6) : 0.0;
            if (jump) {
                g.slew.compensation = 0.0;
                g.slew.output = target;
            } else {
                g.slew.step(target);
            }
            const double e = v.tuning_glide_ ? v.tuning_.step() : 0.0;
            const double x = g.slew.output + static_cast<double>(signal0) + e;
            return keyed(v, 440.0, x);
        } else {
            if (!v.tuning_glide_) return equal_tempered(v, signal0 + v.note_pitch_);
            const double e = v.tuning_.step();
            if (v.plan_->always_tune) {
                const float r = equal_tempered(v, signal0 + v.note_pitch_);
                if (e == 0.0) {
                    v.tuning_glide_ = v.tuning_offset_ != 0.0;
                    return r;
                }
                return keyed(v, static_cast<double>(r), e);
            }
            return keyed(v, v.reference_hz_, e + (static_cast<double>(signal0) + v.note_bend_));
        }
    }

    static void gather(ModularVoice& v, const GraphView& g, const VoiceNode& node, const std::array<float, 4>& fixed,
                       std::span<float> in) noexcept {
        const float frequency = fixed[GatherStep::Frequency], gate = fixed[GatherStep::Gate];
        if constexpr (Timed) {
            const VoiceTiming& t = *g.plan.timing;
            v.timing_->gather_inputs(node.bindings, g.plan.connections, {t.gate_recorded, t.gate_row}, {frequency, gate},
                                     g.lanes, in);
        } else {
            StateInput::capture(node.ports, g.lanes, frequency, gate, in);
        }
    }

    static void record(ModularVoice& v, const VoiceNode& node) noexcept {
        if constexpr (Timed) {
            const std::span<float> ring(v.timing_->ring);
            const std::span<const float> lanes(v.lanes_);
            for (const RecordedLane& r : node.recorded) checked(ring, r.row_base + v.timing_->cursor) = checked(lanes, r.lane);
        }
    }

    static void fail(NodeFailure* failure, NodeId node, const DispatchError& error) noexcept {
        *failure = {1, node, static_cast<std::uint32_t>(error.failure), error.code, error.payload, std::nullopt, std::nullopt};
    }

    // The node's parameter pass; true when its controls may have changed, and then they are
    // the node's effective controls.
    // A node with routes takes its bases back, steps while a smoother moves and applies the
    // routes again from this frame's lanes.
    static bool refresh(NodeControls& c, NodeRuntime& node, const VoiceNode& shape, std::span<const float> lanes) noexcept {
        if (c.overlay) {
            c.overlay->restore_binary32_bases(c.values32, shape.modulation);
            if (c.any_active()) {
                if (c.values64) c.step_binary64();
                else c.step_binary32();
            }
            DenseTargets::apply_binary32(*c.overlay, c.values32, shape.modulation, lanes);
        } else if (!ControlRecurrence::prepare_frame(c, nullptr, {})) {
            return false;
        }
        std::copy_n(c.values32.begin(), std::min(c.values32.size(), node.controls.size()), node.controls.begin());
        return true;
    }

    // One binary32 graph step. A failing node of the checked frame ends it: false, with the
    // failure (its sub-sample left to the caller).
    static bool graph_step(ModularVoice& v, const GraphView& g, RenderStatistics& statistics, SubSample& out,
                           NodeFailure* failure) noexcept {
        const VoicePlan& plan = g.plan;
        // Without note layers the signals are the four binary32 smoothers alone; the binary64
        // layers step only while they are enabled.
        std::array<float, 4> s{};
        if (v.signals_.note_values_present) {
            const std::array<double, 4> layered = v.signals_.step();
            for (std::size_t k = 0; k < 4; ++k) s[k] = static_cast<float>(layered[k]);
        } else if (g.signals_settled) {
            for (std::size_t k = 0; k < 4; ++k) s[k] = v.signals_.narrow[k].current;
        } else {
            for (std::size_t k = 0; k < 4; ++k) s[k] = step_binary32_row(v.signals_.narrow[k]);
        }
        const float hz = frequency(v, s[0]);
        v.frequency_ = hz;
        const float gate = v.gate_ ? 1.0f : 0.0f;
        VoiceFrameContext<float> context;
        if (v.uses_transport_) {
            v.clock_view_ = transport_view(v.clock_);
            context.transport = &v.clock_view_;
        }
        if (g.reads_performance) context.performance = {hz, v.note_pitch_, gate, v.velocity_, s[1], s[2], s[0], s[3]};
        const std::array<float, 4> fixed{0.0f, hz, gate, 1.0f};  // by fixed-source number

        const std::span<float> lanes = g.lanes, inputs = g.inputs;
        const std::span<NodeRuntime> nodes = g.nodes;
        const std::span<NodeControls> controls = g.controls;
        const std::span<const VoiceNode> shapes = g.shapes;
        if constexpr (Timed) {
            if (!v.timing_) fatal("timed loop owns transport");
            if (!plan.timing) fatal("compiled transport");
            if (plan.timing->gate_recorded)
                checked(std::span<float>(v.timing_->ring), plan.timing->gate_row + v.timing_->cursor) = gate;
        }
        for (std::uint32_t d : plan.delays) {
            const VoiceNode& shape = checked(shapes, d);
            const auto* held = std::get_if<UnitDelayState>(&checked(nodes, d).state.value);
            checked(lanes, shape.first_lane) = held != nullptr ? held->value : 0.0f;
            record(v, shape);
        }
        if constexpr (Checked) {
            for (std::uint32_t i : plan.order) {
                const VoiceNode& shape = checked(shapes, i);
                NodeRuntime& node = checked(nodes, i);
                const std::span<float> in = checked_slice(inputs, 0, shape.ports.size());
                gather(v, g, shape, fixed, in);
                const bool refreshed = refresh(checked(controls, i), node, shape, lanes);
                const std::span<float> outputs = checked_slice(lanes, shape.first_lane, shape.outputs);
                const DispatchResult r = Binary32Dispatch::render_node(node, in, refreshed, context, shape.external_clock,
                                                                       v.internal_rate_, outputs, statistics);
                if (!r) {
                    fail(failure, shape.id, r.error());
                    return false;
                }
                record(v, shape);
            }
        } else {
            for (BlockNode& b : g.order) {
                const std::span<float> in(inputs.data(), b.inputs);
                if (Timed || !b.flat) {
                    gather(v, g, *b.shape, fixed, in);
                } else {
                    gather_flat(*b.shape, b.inputs, lanes.data(), fixed, in.data());
                }
                bool refreshed = false;
                if (b.moving && refresh(*b.controls, *b.node, *b.shape, lanes)) {
                    refreshed = true;
                    if (b.form == BlockForm::OutputLaw) take_balance(b);
                }
                const float* c = b.node->controls.data();
                switch (b.form) {
                    case BlockForm::PointOscillator: b.out[0] = sanitised_output(render_point(b, in.data(), c, refreshed)); break;
                    case BlockForm::OutputLaw:
                        b.out[0] = sanitised_output(c[0] * in[0] * b.left_factor);
                        b.out[1] = sanitised_output(c[0] * in[1] * b.right_factor);
                        break;
                    case BlockForm::Inline:
                        render_inline(*b.node, in, refreshed, context, b.shape->external_clock, v.internal_rate_,
                                      {b.out, b.outputs}, statistics);
                        break;
                }
                record(v, *b.shape);
            }
        }
        for (std::uint32_t d : plan.delays) {
            const VoiceNode& shape = checked(shapes, d);
            const std::span<float> in = checked_slice(inputs, 0, shape.ports.size());
            gather(v, g, shape, fixed, in);
            if (auto* held = std::get_if<UnitDelayState>(&checked(nodes, d).state.value))
                held->value = in.empty() ? 0.0f : sanitised_held(in[0]);
        }
        if constexpr (Timed) v.timing_->cursor = (v.timing_->cursor + 1) & v.timing_->mask;
        if (v.uses_transport_) advance_transport(v.clock_);
        out = g.output_pair != nullptr ? SubSample{g.output_pair[0], g.output_pair[1]} : SubSample{};
        return true;
    }

    // One binary64 epoch of a voice with a wide carrier.
    static bool epoch(ModularVoice& v, RenderStatistics& statistics, SubSample& out, NodeFailure* failure) noexcept {
        v.clock_view_ = transport_view(v.clock_);
        WideVoice w;
        w.graph = v.plan_->wide.get();
        w.carrier = v.carrier_.get();
        w.nodes = v.nodes_;
        w.controls = v.controls_;
        w.signals = &v.signals_;
        w.tuning = &v.tuning_;
        w.tuning_glide = &v.tuning_glide_;
        w.transport = v.uses_transport_ ? &v.clock_view_ : nullptr;
        w.gate = v.gate_;
        w.velocity = v.velocity_;
        w.rate = v.internal_rate_;
        w.statistics = &statistics;
        w.checked = Checked;
        const EpochResult r = v.carrier_->transport ? WideEpoch::render_sample(w) : WideEpoch::render_sample_untimed(w);
        if (v.uses_transport_) advance_transport(v.clock_);
        if (r.tag != 2) {
            if constexpr (!Checked) {
                fatal("ordinary graphs contain no checked source");
            } else {
                fail(failure, r.node, r.failure);
                return false;
            }
        }
        out = {r.left, r.right};
        return true;
    }

    // The voice-level output law over the frame's sub-samples.
    static std::array<float, 2> output_law(ModularVoice& v, const GraphView& g, const std::array<float, 4>& left,
                                           const std::array<float, 4>& right) noexcept {
        const float b = step_binary32_row(v.sensitivity_);
        const float velocity_gain = 1.0f + b * g.velocity_term;
        const float envelope = AdsrEnvelope::next(v.envelope_);
        const float a = step_binary32_row(v.level_);
        const std::array<float, 2> out = v.output_.process(left, right, a * envelope * velocity_gain, v.fade_gain_);
        if (v.fading_) {
            v.fade_gain_ *= v.fade_coefficient_;
            if (v.fade_gain_ <= 0.001f) v.reset();
        }
        return out;
    }

    static GraphView view(ModularVoice& v) noexcept {
        const auto& rows = v.signals_.narrow;
        const bool still = std::all_of(rows.begin(), rows.end(), [](const SmootherRow32& r) { return settled(r); });
        const float velocity = std::isfinite(v.velocity_) ? std::clamp(v.velocity_, 0.0f, 1.0f) : 0.0f;
        GraphView g{*v.plan_, v.lanes_, v.inputs_, v.nodes_, v.controls_, v.plan_->nodes, still, velocity * velocity - 1.0f};
        if (const std::optional<std::uint64_t> lane = g.plan.output_lane) g.output_pair = checked_slice(g.lanes, *lane, 2).data();
        return g;
    }

    // The block's walk of the render order into `room`: every node, control, input, lane and term
    // index the sub-samples read, proven once.
    static void prove_order(GraphView& g, std::span<BlockNode> room) noexcept {
        const std::span<const std::uint32_t> order(g.plan.order);
        if (order.size() > room.size()) index_stop();
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::uint32_t i = order[k];
            if (i >= g.nodes.size() || i >= g.controls.size() || i >= g.shapes.size()) index_stop();
            const VoiceNode& shape = g.shapes[i];
            NodeRuntime& node = g.nodes[i];
            NodeControls& controls = g.controls[i];
            const std::span<float> out = checked_slice(g.lanes, shape.first_lane, shape.outputs);
            const std::size_t inputs = checked_slice(g.inputs, 0, shape.ports.size()).size();
            BlockNode& b = room[k];
            b = {&node, &controls, &shape, nullptr, out.data(), static_cast<std::uint32_t>(inputs),
                 static_cast<std::uint32_t>(out.size()), BlockForm::Inline, !Timed && shape.flat_gather,
                 controls.overlay != nullptr || controls.any_active(), 0.0f, 0.0f, {}, false};
            if (b.flat) prove_flat_gather(shape, g.lanes.size());
            const std::size_t slots = node.controls.size();
            if (auto* osc = std::get_if<OscillatorNode>(&node.state.value);
                osc != nullptr && node.state.family == StateFamily::Oscillator && osc->tier == 0 && out.size() == 1 &&
                inputs >= 4 && slots >= oscillator_slot::count) {
                b.form = BlockForm::PointOscillator;
                b.oscillator = osc;
            } else if (auto* utility = std::get_if<UtilityNode>(&node.state.value);
                       utility != nullptr && node.state.family == StateFamily::Utility &&
                       utility->kind == UtilityKind::Output && out.size() == 2 && inputs >= 2 && slots >= 2) {
                b.form = BlockForm::OutputLaw;
                take_balance(b);
            }
        }
        g.order = room.first(order.size());
        g.reads_performance = std::any_of(g.order.begin(), g.order.end(), [](const BlockNode& b) { return b.form == BlockForm::Inline; });
    }

    // One output frame; a failure leaves the outputs alone and reports the sub-sample.
    static bool frame(ModularVoice& v, const GraphView& g, std::array<float, 2>& out, RenderStatistics& statistics,
                      NodeFailure* failure) noexcept {
        std::array<float, 4> left{}, right{};
        const std::uint8_t k = v.factor_;
        const bool wide = v.carrier_ != nullptr;
        for (std::uint8_t s = 0; s < k; ++s) {
            SubSample sub;
            const bool ok = wide ? epoch(v, statistics, sub, failure) : graph_step(v, g, statistics, sub, failure);
            if constexpr (Checked) {
                if (!ok) {
                    failure->sub_sample = s;
                    return false;
                }
            } else {
                (void)ok;
            }
            left[s] = sub.left;
            right[s] = sub.right;
        }
        out = output_law(v, g, left, right);
        return true;
    }

    static void block(ModularVoice& v, std::span<float> left, std::span<float> right) noexcept {
        if constexpr (Mono) {
            if (!v.glide_) fatal("mono topology constructs one glide");
        }
        if constexpr (Timed) {
            if (!v.timing_) fatal("timed loop owns transport");
        }
        const std::size_t n = std::min(left.size(), right.size());
        // The binary32 step hands its record to the dispatch only, and nothing reads it there;
        // the epochs of a carrier voice start every frame from a zeroed one.
        RenderStatistics statistics;
        GraphView g = view(v);
        std::array<BlockNode, max_program_nodes> room;  // filled by `prove_order` as far as the order goes
        if (!v.carrier_) prove_order(g, room);
        // The activity test per frame; only the graph return can ring past the envelope.
        const bool rings = v.output_.kind() == OutputKind::GraphReturn;
        for (std::size_t i = 0; i < n; ++i) {
            if (v.envelope_.stage() == EnvelopeLaw::Stage::Idle && !(rings && v.output_.tail_counter() != 0)) return;
            if (v.carrier_) statistics = {};
            std::array<float, 2> out{};
            frame(v, g, out, statistics, nullptr);
            left[i] += out[0];
            right[i] += out[1];
        }
    }
};

void ModularVoice::render_block(std::span<float> left, std::span<float> right) noexcept {
    const bool before = active();
    const bool mono = glide_ != nullptr, timed = timing_.has_value();
    if (mono && timed) {
        VoiceLoop<true, true, false>::block(*this, left, right);
    } else if (mono) {
        VoiceLoop<true, false, false>::block(*this, left, right);
    } else if (timed) {
        VoiceLoop<false, true, false>::block(*this, left, right);
    } else {
        VoiceLoop<false, false, false>::block(*this, left, right);
    }
    if (!left.empty() && !right.empty() && before && active()) sounded_ = true;
}

FrameResult ModularRuntimeState::render(ModularVoice& v, float& left, float& right, RenderStatistics& statistics) noexcept {
    if (!v.active()) return {true, false, {}};
    std::array<float, 2> out{};
    NodeFailure failure;
    const bool mono = v.glide_ != nullptr, timed = v.timing_.has_value();
    const auto frame = [&]<bool Mono, bool Timed>() {
        using Loop = VoiceLoop<Mono, Timed, true>;
        return Loop::frame(v, Loop::view(v), out, statistics, &failure);
    };
    const bool ok = mono && timed ? frame.template operator()<true, true>()
                    : mono        ? frame.template operator()<true, false>()
                    : timed       ? frame.template operator()<false, true>()
                                  : frame.template operator()<false, false>();
    if (!ok) return {false, false, failure};
    left = out[0];
    right = out[1];
    if (v.active()) v.sounded_ = true;
    return {true, true, {}};
}

}  // namespace velmora::synth::modular
