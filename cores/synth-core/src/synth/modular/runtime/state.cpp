#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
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

struct SubSample {
    bool ok = true;
    float left = 0.0f;
    float right = 0.0f;
    NodeId node;
    DispatchError failure;
};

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
            const bool jump = g.mode == 0 || (g.flags[2] != 0 && g.legato == 0);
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

    static void gather(ModularVoice& v, const VoiceNode& node, float frequency, float gate, std::span<float> in) noexcept {
        if constexpr (Timed) {
            const VoiceTiming& t = *v.plan_->timing;
            v.timing_->gather_inputs(node.bindings, v.plan_->connections, {t.gate_recorded, t.gate_row}, {frequency, gate},
                                     v.lanes_, in);
        } else {
            StateInput::capture(node.ports, v.lanes_, frequency, gate, in);
        }
    }

    static void record(ModularVoice& v, const VoiceNode& node) noexcept {
        if constexpr (Timed) {
            const std::span<float> ring(v.timing_->ring);
            const std::span<const float> lanes(v.lanes_);
            for (const RecordedLane& r : node.recorded) checked(ring, r.row_base + v.timing_->cursor) = checked(lanes, r.lane);
        }
    }

    // One binary32 graph step.
    static SubSample graph_step(ModularVoice& v, RenderStatistics& statistics) noexcept {
        const VoicePlan& plan = *v.plan_;
        // Without note layers the signals are the four binary32 smoothers alone; the binary64
        // layers step only while they are enabled.
        std::array<float, 4> s{};
        if (v.signals_.note_values_present) {
            const std::array<double, 4> layered = v.signals_.step();
            for (std::size_t k = 0; k < 4; ++k) s[k] = static_cast<float>(layered[k]);
        } else {
            for (std::size_t k = 0; k < 4; ++k) s[k] = step_binary32_row(v.signals_.narrow[k]);
        }
        const auto signal = [&](std::size_t k) { return s[k]; };
        const float hz = frequency(v, signal(0));
        v.frequency_ = hz;
        const float gate = v.gate_ ? 1.0f : 0.0f;
        VoiceFrameContext<float> context;
        if (v.uses_transport_) {
            v.clock_view_ = transport_view(v.clock_);
            context.transport = &v.clock_view_;
        }
        context.performance = {hz, v.note_pitch_, gate, v.velocity_, signal(1), signal(2), signal(0), signal(3)};

        const std::span<float> lanes(v.lanes_);
        const std::span<NodeRuntime> nodes(v.nodes_);
        const std::span<NodeControls> controls(v.controls_);
        const std::span<const VoiceNode> shapes(plan.nodes);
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
        for (std::uint32_t i : plan.order) {
            const VoiceNode& shape = checked(shapes, i);
            NodeRuntime& node = checked(nodes, i);
            const std::span<float> in = checked_slice(std::span<float>(v.inputs_), 0, shape.ports.size());
            gather(v, shape, hz, gate, in);
            NodeControls& c = checked(controls, i);
            const bool refreshed = ControlRecurrence::prepare_frame(c, nullptr, {});
            if (refreshed) std::copy_n(c.values32.begin(), std::min(c.values32.size(), node.controls.size()), node.controls.begin());
            const DispatchResult r = Binary32Dispatch::render_node(node, in, refreshed, context, shape.external_clock,
                                                                   v.internal_rate_,
                                                                   checked_slice(lanes, shape.first_lane, shape.outputs),
                                                                   statistics);
            if constexpr (Checked) {
                if (!r) return {false, 0.0f, 0.0f, shape.id, r.error()};
            } else {
                (void)r;  // a family without render code stays silent in the block path
            }
            record(v, shape);
        }
        for (std::uint32_t d : plan.delays) {
            const VoiceNode& shape = checked(shapes, d);
            const std::span<float> in = checked_slice(std::span<float>(v.inputs_), 0, shape.ports.size());
            gather(v, shape, hz, gate, in);
            if (auto* held = std::get_if<UnitDelayState>(&checked(nodes, d).state.value))
                held->value = in.empty() ? 0.0f : sanitised_held(in[0]);
        }
        if constexpr (Timed) v.timing_->cursor = (v.timing_->cursor + 1) & v.timing_->mask;
        if (v.uses_transport_) advance_transport(v.clock_);
        if (!plan.output_lane) return {};
        return {true, checked(lanes, *plan.output_lane), checked(lanes, *plan.output_lane + 1), {}, {}};
    }

    // One binary64 epoch of a voice with a wide carrier.
    static SubSample epoch(ModularVoice& v, RenderStatistics& statistics) noexcept {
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
            if constexpr (!Checked) fatal("ordinary graphs contain no checked source");
            return {false, 0.0f, 0.0f, r.node, r.failure};
        }
        return {true, r.left, r.right, {}, {}};
    }

    // The voice-level output law over the frame's sub-samples.
    static std::array<float, 2> output_law(ModularVoice& v, const std::array<float, 4>& left,
                                           const std::array<float, 4>& right) noexcept {
        const float b = step_binary32_row(v.sensitivity_);
        const float velocity = std::isfinite(v.velocity_) ? std::clamp(v.velocity_, 0.0f, 1.0f) : 0.0f;
        const float velocity_gain = 1.0f + b * (velocity * velocity - 1.0f);
        const float envelope = AdsrEnvelope::next(v.envelope_);
        const float a = step_binary32_row(v.level_);
        const std::array<float, 2> out = v.output_.process(left, right, a * envelope * velocity_gain, v.fade_gain_);
        if (v.fading_) {
            v.fade_gain_ *= v.fade_coefficient_;
            if (v.fade_gain_ <= 0.001f) v.reset();
        }
        return out;
    }

    // One output frame; a failure leaves the outputs alone and reports the sub-sample.
    static bool frame(ModularVoice& v, std::array<float, 2>& out, RenderStatistics& statistics, NodeFailure* failure) noexcept {
        std::array<float, 4> left{}, right{};
        const std::uint8_t k = v.factor_;
        for (std::uint8_t s = 0; s < k; ++s) {
            const SubSample sub = v.carrier_ ? epoch(v, statistics) : graph_step(v, statistics);
            if constexpr (Checked) {
                if (!sub.ok) {
                    *failure = {1, sub.node, static_cast<std::uint32_t>(sub.failure.failure), sub.failure.code,
                                sub.failure.payload, std::nullopt, s};
                    return false;
                }
            }
            left[s] = sub.left;
            right[s] = sub.right;
        }
        out = output_law(v, left, right);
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
        for (std::size_t i = 0; i < n; ++i) {
            if (!v.active()) return;
            if (v.carrier_) statistics = {};
            std::array<float, 2> out{};
            frame(v, out, statistics, nullptr);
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
    const bool ok = mono && timed ? VoiceLoop<true, true, true>::frame(v, out, statistics, &failure)
                    : mono        ? VoiceLoop<true, false, true>::frame(v, out, statistics, &failure)
                    : timed       ? VoiceLoop<false, true, true>::frame(v, out, statistics, &failure)
                                  : VoiceLoop<false, false, true>::frame(v, out, statistics, &failure);
    if (!ok) return {false, false, failure};
    left = out[0];
    right = out[1];
    if (v.active()) v.sounded_ = true;
    return {true, true, {}};
}

}  // namespace velmora::synth::modular
