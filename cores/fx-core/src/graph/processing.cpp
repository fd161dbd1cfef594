// The frame procedure of a compiled graph and the per-frame transfer of smoothed parameter
// values into the processors. Render thread; nothing here allocates, locks or waits.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <variant>

#include "overloaded.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"

namespace velmora::fx {

namespace {

// Switches are on from just below one half, as the rows store them.
bool on(double x) { return x >= 0.4999999850988388; }

// Compares bit patterns, so an unchanged NaN counts as equal and does not force an update on each
// frame, while 0.0 and -0.0 count as different. `applied` must be at least as long as `values`;
// callers cut both to the same range.
bool bits_differ(std::span<const double> values, std::span<const double> applied) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::bit_cast<std::uint64_t>(values[i]) != std::bit_cast<std::uint64_t>(applied[i])) return true;
    return false;
}

StereoFrame sanitised_frame(double left, double right) { return {sanitised(left), sanitised(right)}; }

// Stops the program on a bad index instead of reading past the vector.
const RuntimeParameter& parameter(const RuntimeNode& node, std::size_t i) {
    if (i >= node.parameters.size()) [[unlikely]]
        dsp::detail::stop_broken("effect node parameter index out of range");
    return node.parameters[i];
}

// Splits the ten echo values into three groups and calls a group's setters only when one of its
// values differs from what was last applied. A moving wet width therefore does not touch the delay
// parameters.
void transfer_echo(EchoProcessor& p, std::span<const double, 16> v) {
    Echo& echo = p.echo;
    const auto now = v.first<10>();
    if (bits_differ(now.first(6), std::span(p.applied).first(6)))
        echo.set_parameters({v[0], v[1], v[2], v[3], v[4], on(v[5])});
    if (std::bit_cast<std::uint64_t>(v[6]) != std::bit_cast<std::uint64_t>(p.applied[6])) echo.set_offset_ms(v[6]);
    if (bits_differ(now.subspan(7), std::span(p.applied).subspan(7))) {
        echo.wet.set_cutoffs(v[7], v[8]);
        echo.wet.set_width(v[9]);
    }
    // Has to come after the comparisons above, which need the previous values.
    std::copy(now.begin(), now.end(), p.applied.begin());
}

// Works like `transfer_echo` on nine values: four core values, two diffusion amounts, then the wet
// filter cutoffs and width.
void transfer_plate(PlateReverbProcessor& p, std::span<const double, 16> v) {
    DattorroReverb& r = p.reverb;
    const auto now = v.first<9>();
    if (bits_differ(now.first(4), std::span(p.applied).first(4))) p.set_core_parameters(now.first(4));
    if (bits_differ(now.subspan(4, 2), std::span(p.applied).subspan(4, 2))) {
        const auto input = static_cast<float>(v[4]), tank = static_cast<float>(v[5]);
        // A non-finite value leaves the previous target in place, since clamping would let a NaN
        // through.
        if (std::isfinite(input)) r.input_diffusion_target = std::clamp(input, 0.0f, 1.0f);
        if (std::isfinite(tank)) r.tank_diffusion_target = std::clamp(tank, 0.0f, 1.0f);
        // Until the reverb is marked as started, the working diffusion is set straight to the
        // target. Once it has started, only the targets change here.
        if (!r.started) {
            r.input_diffusion = r.input_diffusion_target;
            r.tank_diffusion = r.tank_diffusion_target;
        }
    }
    if (bits_differ(now.subspan(6), std::span(p.applied).subspan(6))) {
        r.wet.set_cutoffs(v[6], v[7]);
        r.wet.set_width(v[8]);
    }
    std::copy(now.begin(), now.end(), p.applied.begin());
}

// One frame through a node's processor of alternative `I`.
template <std::size_t I>
[[gnu::always_inline]] inline StereoFrame run_kind(RuntimeNode& node, StereoFrame in, double tempo) {
    NodeProcessor& p = node.processor;
    const double l = in[0], r = in[1];
    const auto pair = [](std::pair<float, float> y) { return StereoFrame{y.first, y.second}; };
    if constexpr (I == 1) {
        // Balance turns down the opposite side only and never boosts: 0.5 gives left a factor of
        // 0.5 and right 1, while -0.25 gives left 1 and right 0.75. Both values are read from the
        // smoothed `current` on each frame.
        const double level = parameter(node, 0).current, balance = parameter(node, 1).current;
        return sanitised_frame((l * level) * (1.0 - std::max(balance, 0.0)), (1.0 + std::min(balance, 0.0)) * (level * r));
    } else if constexpr (I == 2) {
        const double gain = parameter(node, 0).current;
        return sanitised_frame(l * gain, gain * r);
    } else if constexpr (I == 3) {
        EqBand& eq = **std::get_if<3>(&p);
        const auto y = eq.process(l, r);
        eq.state.flush_tiny();
        return {static_cast<float>(y[0]), static_cast<float>(y[1])};
    } else if constexpr (I == 4) {
        // The echo works in place on separate channel pointers, so it gets a copy of the frame and
        // a length of one.
        StereoFrame f = in;
        (*std::get_if<4>(&p))->echo.process(&f[0], &f[1], 1);
        return f;
    } else if constexpr (I == 5) {
        return pair((*std::get_if<5>(&p))->reverb.process(in[0], in[1]));
    } else if constexpr (I == 6) {
        return pair((*std::get_if<6>(&p))->process(in[0], in[1]));
    } else if constexpr (I == 7) {
        return (*std::get_if<7>(&p))->compress_frame(in[0], in[1]);
    } else if constexpr (I == 8) {
        return (*std::get_if<8>(&p))->process(in[0], in[1]);
    } else if constexpr (I == 9) {
        return pair(Drive::process(**std::get_if<9>(&p), in[0], in[1]));
    } else if constexpr (I == 10) {
        return pair((*std::get_if<10>(&p))->process_frame(in[0], in[1]));
    } else if constexpr (I == 11) {
        return pair((*std::get_if<11>(&p))->process_frame(in[0], in[1]));
    } else if constexpr (I == 12) {
        return pair((*std::get_if<12>(&p))->process(in[0], in[1], tempo));
    } else {
        // Reached by alternative 0, the input node, whose output is the frame it was given.
        return in;
    }
}

// One frame through a node's processor; a switch on the alternative keeps every body inline.
StereoFrame run_processor(RuntimeNode& node, StereoFrame in, double tempo) {
    switch (node.processor.index()) {
        case 1: return run_kind<1>(node, in, tempo);
        case 2: return run_kind<2>(node, in, tempo);
        case 3: return run_kind<3>(node, in, tempo);
        case 4: return run_kind<4>(node, in, tempo);
        case 5: return run_kind<5>(node, in, tempo);
        case 6: return run_kind<6>(node, in, tempo);
        case 7: return run_kind<7>(node, in, tempo);
        case 8: return run_kind<8>(node, in, tempo);
        case 9: return run_kind<9>(node, in, tempo);
        case 10: return run_kind<10>(node, in, tempo);
        case 11: return run_kind<11>(node, in, tempo);
        case 12: return run_kind<12>(node, in, tempo);
        default: return in;
    }
}

}  // namespace

// Takes feedback decay, damping, dry/wet and predelay in that order and ignores further values.
// The first two go through the reverb's setters; the last two are limited here to 0 to 1 and 0 to
// 200 ms, and a non-finite one keeps the earlier setting.
void PlateReverbProcessor::set_core_parameters(std::span<const double> values) {
    if (values.size() < 4) [[unlikely]]
        dsp::detail::stop_broken("plate reverb needs four core values");
    reverb.set_feedback_decay(static_cast<float>(values[0]));
    reverb.set_damping(static_cast<float>(values[1]));
    const auto dry_wet = static_cast<float>(values[2]), predelay = static_cast<float>(values[3]);
    if (std::isfinite(dry_wet)) reverb.dry_wet = std::clamp(dry_wet, 0.0f, 1.0f);
    if (std::isfinite(predelay)) reverb.predelay_ms = std::clamp(predelay, 0.0f, 200.0f);
}

// Processes the block in place. Unequal lengths are refused before a sample is touched. A plain
// chain takes the node-by-node path, and other graphs go frame by frame. An empty block must stay
// off the chain path, because `process_line` reads the last sample of the block.
std::expected<void, EffectGraphError> EffectGraphRuntime::process_block(std::span<float> left,
                                                                        std::span<float> right) {
    if (left.size() != right.size()) return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::UnequalStereoLengths));
    if (!left.empty() && is_line()) {
        process_line(left, right);
        return {};
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const StereoFrame y = process_frame(left[i], right[i]);
        left[i] = y[0];
        right[i] = y[1];
    }
    return {};
}

// Tells whether the graph is one unbranched chain: the input node first, then nodes with exactly
// one link, coming from the node just before them in `order`, and the output last. For example,
// order {0, 2, 1} qualifies when node 2 reads node 0, node 1 reads node 2 and `output_index` is 1.
// `process_line` indexes without checks of its own, so the range and size tests here are what keep
// its accesses valid.
bool EffectGraphRuntime::is_line() const {
    if (order.empty() || order.size() != nodes.size() || inputs.size() != nodes.size() || frames.size() != nodes.size())
        return false;
    if (order[0] >= nodes.size() || !std::holds_alternative<InputProcessor>(nodes[order[0]].processor)) return false;
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::uint64_t n = order[k];
        if (n >= nodes.size() || std::holds_alternative<InputProcessor>(nodes[n].processor)) return false;
        if (inputs[n].size() != 1 || inputs[n][0].source != order[k - 1]) return false;
    }
    return output_index == order.back();
}

namespace {

// Node `node` over the whole block, in place: `left` and `right` hold the output of the node
// before it (or the block's input for the input node) and take this node's. Per frame the same
// steps as `process_frame` (the link's gain and alignment, the sanitising, the parameter transfer),
// so the samples are the same bits; one node's loop keeps its state in registers.
template <std::size_t I>
void run_node_over(EffectGraphRuntime& graph, RuntimeNode& node, const InputLink* link, std::span<float> left,
                   std::span<float> right) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        StereoFrame in;
        if (link == nullptr) {
            in = sanitised_frame(left[i], right[i]);
        } else {
            StereoFrame f{left[i], right[i]};
            // A chain node has a single link, so only the first alignment line can apply.
            if (!node.alignment.empty() && node.alignment[0].has_ring()) f = node.alignment[0].pass(f);
            // Adding to 0.0 looks redundant, but it turns a -0.0 product into 0.0 just as the sum
            // in `process_frame` does, and the two paths must agree bit for bit.
            double sum_l = 0.0, sum_r = 0.0;
            sum_l += link->gain * static_cast<double>(f[0]);
            sum_r += link->gain * static_cast<double>(f[1]);
            in = sanitised_frame(sum_l, sum_r);
        }
        // Stays inside the loop because a transfer advances the smoothing by one step; doing it
        // once per block would slow parameter ramps down.
        if (!node.settled) [[unlikely]]
            graph.transfer_parameters(node);
        const StereoFrame out = run_kind<I>(node, in, graph.tempo);
        const StereoFrame kept = sanitised_frame(out[0], out[1]);
        left[i] = kept[0];
        right[i] = kept[1];
    }
}

using LineStep = void (*)(EffectGraphRuntime&, RuntimeNode&, const InputLink*, std::span<float>, std::span<float>);

template <std::size_t... I>
constexpr std::array<LineStep, sizeof...(I)> line_steps_of(std::index_sequence<I...>) {
    return {&run_node_over<I>...};
}

// One whole-block step per processor alternative.
constexpr auto line_steps = line_steps_of(std::make_index_sequence<std::variant_size_v<NodeProcessor>>{});

}  // namespace

// Runs one node over the whole block before starting the next, with the two spans carrying the
// signal between them. This is valid only because each node reads nothing but its predecessor.
// Requires a non-empty block and `is_line()` to hold.
void EffectGraphRuntime::process_line(std::span<float> left, std::span<float> right) {
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint64_t n = order[k];
        RuntimeNode& node = nodes[n];
        const InputLink* link = k == 0 ? nullptr : &inputs[n][0];
        line_steps[node.processor.index()](*this, node, link, left, right);
        // Leaves the node's last output where `process_frame` would have left it, so both paths
        // end a block with the same `frames`.
        frames[n] = {left.back(), right.back()};
    }
}

// Computes one frame by visiting the nodes in `order`, building each input from the outputs stored
// in `frames`. A source must come before its readers in `order`; otherwise they would read its
// value from the previous frame.
StereoFrame EffectGraphRuntime::process_frame(float left, float right) {
    const StereoFrame input = sanitised_frame(left, right);
    if (output_index >= frames.size()) [[unlikely]]
        dsp::detail::stop_broken("effect graph output index out of range");
    for (const std::uint64_t n : order) {
        if (n >= nodes.size() || n >= frames.size()) [[unlikely]]
            dsp::detail::stop_broken("effect graph order entry out of range");
        RuntimeNode& node = nodes[n];
        StereoFrame in = input;
        // The input node takes the outside frame and ignores links. Other nodes sum theirs in
        // double precision, and a node without links gets silence.
        if (!std::holds_alternative<InputProcessor>(node.processor)) {
            if (n >= inputs.size()) [[unlikely]]
                dsp::detail::stop_broken("effect graph input list out of range");
            const std::vector<InputLink>& links = inputs[n];
            double sum_l = 0.0, sum_r = 0.0;
            for (std::size_t k = 0; k < links.size(); ++k) {
                const InputLink& link = links[k];
                if (link.source >= frames.size()) [[unlikely]]
                    dsp::detail::stop_broken("effect graph link source out of range");
                StereoFrame f = frames[link.source];
                // Alignment lines pair with links by position. A link with no line, or whose line
                // has no ring, passes undelayed.
                if (k < node.alignment.size() && node.alignment[k].has_ring()) f = node.alignment[k].pass(f);
                sum_l += link.gain * static_cast<double>(f[0]);
                sum_r += link.gain * static_cast<double>(f[1]);
            }
            in = sanitised_frame(sum_l, sum_r);
        }
        // Must precede the processor call so that this frame already uses the stepped values.
        if (!node.settled) [[unlikely]]
            transfer_parameters(node);
        const StereoFrame out = run_processor(node, in, tempo);
        frames[n] = sanitised_frame(out[0], out[1]);
    }
    return frames[output_index];
}

// Advances the node's parameter smoothing by one frame and pushes the new values into its
// processor. Both frame paths call it while `settled` is false; whoever changes a target or
// current value must clear that flag, or the change is not picked up.
void EffectGraphRuntime::transfer_parameters(RuntimeNode& node) {
    if (node.settled) return;
    if (auto* studio = std::get_if<std::unique_ptr<StudioProcessor>>(&node.processor)) {
        // Studio processors step their own parameters and report whether they need further
        // transfers; the node settles once they report false.
        node.settled = !(*studio)->transfer_parameters(node.parameters);
        return;
    }
    // The values each kind reads by position, by processor alternative.
    constexpr std::array<std::size_t, 13> needed{0, 2, 1, 2, 10, 9, 0, 9, 16, 2, 7, 4, 0};
    // `v` below is padded with zeros, so without this test a short parameter list would silently
    // feed zeros to the processor. An echo, alternative 4, needs 10 rows.
    if (node.parameters.size() < needed[node.processor.index()]) [[unlikely]]
        dsp::detail::stop_broken("effect node has fewer parameters than its kind reads");
    const std::size_t count = std::min<std::size_t>(node.parameters.size(), 16);
    // A settled parameter's step leaves it where it is; when no value moves, every processor
    // update below would find its last values again, so none is made, and none will be until a
    // target or current changes from outside.
    bool moved = false;
    for (std::size_t i = 0; i < count; ++i) {
        RuntimeParameter& p = node.parameters[i];
        // A parameter already on its target is not stepped and does not count as movement.
        if (p.current == p.target) continue;
        const double before = p.current;
        // Compares bits, so a step too small to change the double, or a NaN that stays the same,
        // counts as still. Otherwise such a parameter would keep the node unsettled for ever.
        moved |= std::bit_cast<std::uint64_t>(p.step()) != std::bit_cast<std::uint64_t>(before);
    }
    // The frame that reaches the target still moved and is passed on below. Settling follows on
    // the next call, so the final value is never skipped.
    if (!moved) {
        node.settled = true;
        return;
    }
    std::array<double, 16> v{};
    for (std::size_t i = 0; i < count; ++i) v[i] = node.parameters[i].current;
    const std::span<const double, 16> values(v);
    // The output and gain nodes need no update here, because `run_kind` reads their smoothed
    // values directly from the parameters.
    std::visit(Overloaded{
                   [](InputProcessor&) {},
                   [](OutputProcessor&) {},
                   [](GainProcessor&) {},
                   [&](std::unique_ptr<EqBand>& eq) {
                       if (node.parameters.size() > 16) [[unlikely]]
                           dsp::detail::stop_broken("EQ band with more than 16 parameters");
                       const EqShape shape = eq->shape;
                       // Shapes 0 to 2 use three values. The others have no middle one, so their
                       // second parameter goes into the third field and the middle field is 0.
                       if (static_cast<std::uint8_t>(shape) <= 2) eq->update({v[0], v[1], v[2], shape});
                       else eq->update({v[0], 0.0, v[1], shape});
                   },
                   [&](std::unique_ptr<EchoProcessor>& echo) { transfer_echo(*echo, values); },
                   [&](std::unique_ptr<PlateReverbProcessor>& plate) { transfer_plate(*plate, values); },
                   [&](std::unique_ptr<StereoImage>& image) {
                       if (node.parameters.size() > 16) [[unlikely]]
                           dsp::detail::stop_broken("stereo image with more than 16 parameters");
                       // Passes only the values that exist, without the zero padding, so the image
                       // can see how many there are.
                       image->update(values.first(count));
                   },
                   [&](std::unique_ptr<StereoBus>& bus) { bus->update_parameters(values); },
                   [&](std::unique_ptr<CompressorNode>& compressor) { Compressor::update_parameters(*compressor, values); },
                   [&](std::unique_ptr<DriveNode>& drive) { drive->set(static_cast<float>(v[0]), static_cast<float>(v[1])); },
                   [&](std::unique_ptr<Chorus>& chorus) { chorus->update(values); },
                   [&](std::unique_ptr<Phaser>& phaser) { phaser->update(values); },
                   [](std::unique_ptr<StudioProcessor>&) {},
               },
               node.processor);
}

}  // namespace velmora::fx
