/*
 * Adapts an envelope::MsegState to a node with flat inputs, parameters and outputs, in binary32 or
 * binary64. The parameters are a header addressed by function_slot, followed by three values per
 * segment. Rendering, reset and note start all go through apply, which compares the parameters
 * with the copy last applied and reconfigures the engine only on a difference. A rendered frame
 * then turns four inputs into flags, steps the engine once and spreads the result over nine
 * outputs.
 */
#include "velmora/synth/modular/nodes/function_generator_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

namespace slot = function_slot;

// Turns a parameter into a small whole number by cutting off the fraction: 2.9 gives 2, 0.7 gives
// 0 and 300 gives 255. The upper limit comes before the cast because converting an out-of-range
// float to an 8-bit integer is undefined.
template <class Real>
std::uint8_t choice(Real v) {
    if (!(v > 0)) return 0;  // NaN and negatives
    return static_cast<std::uint8_t>(std::min<Real>(v, 255));
}

// Reads three values without a check, so the caller must have verified the length for segment i.
template <class Real>
envelope::SegmentRow<Real> row_of(std::span<const Real> p, std::size_t i) {
    const std::size_t at = slot::first_segment + 3 * i;
    return {p[at], p[at + 1], p[at + 2]};
}

// applied holds the used parameters with the multiplier offset as one extra last element, hence
// used + 1.
template <class Real>
void apply(envelope::MsegState<Real>& engine, std::vector<Real>& applied, std::span<const Real> p, Real offset) {
    const std::size_t used = slot::first_segment + 3 * std::size_t{engine.count()};
    if (p.size() < used || applied.size() != used + 1) fatal("function generator parameters missing");
    // Compares bytes, not numbers. An unchanged NaN therefore counts as equal and does not force a
    // new configuration every frame, while a change from 0.0 to -0.0 costs one harmless
    // reapplication.
    if (std::memcmp(applied.data(), p.data(), used * sizeof(Real)) == 0 &&
        std::memcmp(&applied[used], &offset, sizeof(Real)) == 0) {
        return;
    }
    std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(used), applied.begin());
    applied[used] = offset;
    // Reached only after a difference, and then the whole configuration and every segment are set
    // again, whichever value changed.
    engine.apply_configuration(function_config<Real>(p, offset));
    for (std::size_t i = 0; i < engine.count(); ++i) engine.set_segment(i, row_of(p, i));
}

// What construction applied: the parameters with no multiplier offset.
template <class Real>
std::vector<Real> applied_at_start(std::uint8_t segments, std::span<const Real> p) {
    const std::size_t used = slot::first_segment + 3 * std::size_t{segments};
    std::vector<Real> out;
    // Room for the extra offset element, so push_back does not reallocate.
    out.reserve(used + 1);
    out.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(used));
    // build configures the engine with a zero offset, so a first frame with the same parameters
    // and a +0.0 offset finds nothing to apply.
    out.push_back(Real(0));
    return out;
}

template <class Real>
envelope::MsegState<Real> build(double rate, std::uint8_t segments, bool gated, std::span<const Real> p) {
    if (p.size() < 8 || p.size() < slot::first_segment + 3 * std::size_t{segments}) {
        fatal("compiled native function values");
    }
    // On the stack: construction allocates only what the node keeps.
    std::array<envelope::SegmentRow<Real>, 64> rows{};
    // Must precede the loop, which would otherwise write past the fixed array.
    if (segments > rows.size()) fatal("function generator has more than 64 segments");
    for (std::size_t i = 0; i < segments; ++i) rows[i] = row_of(p, i);
    return envelope::MsegState<Real>::make(rate, gated, std::span<const envelope::SegmentRow<Real>>(rows.data(), segments),
                                           function_config<Real>(p, Real(0)));
}

template <class Real>
void write(const envelope::MsegStepOutput& o, std::span<const Real> p, std::span<Real> out) {
    const Real value = static_cast<Real>(o.value);
    // Gain and offset shape only this output; the next one carries the engine's value without
    // them.
    out[0] = p[slot::gain] * value + p[slot::offset];
    out[1] = value;
    out[2] = static_cast<Real>(o.progress);
    // Segments are reported from 1, so that 0 can mean idle: segment 0 of an active engine gives
    // 1.
    out[3] = o.active ? static_cast<Real>(o.segment + 1) : Real(0);
    out[4] = o.active ? Real(1) : Real(0);
    out[5] = o.segment_ended ? Real(1) : Real(0);
    out[6] = o.looped ? Real(1) : Real(0);
    out[7] = o.finished ? Real(1) : Real(0);
    out[8] = o.stalled ? Real(1) : Real(0);
}

template <class Real>
void render_frame(envelope::MsegState<Real>& engine, std::vector<Real>& applied, std::span<const Real> in,
                  std::span<const Real> p, std::span<Real> out) {
    if (in.size() < slot::inputs || p.size() < slot::first_segment || out.size() < slot::outputs) {
        fatal("function generator node lacks inputs, parameters or outputs");
    }
    // Applied before the step, so a changed parameter or multiplier offset counts in the same
    // frame. An offset input that moves all the time causes a full reapplication in every frame.
    apply(engine, applied, p, in[4]);
    const auto high = [](Real v) { return v >= Real(0.5); };
    write<Real>(engine.step(high(in[0]), high(in[1]), high(in[2]), high(in[3])), p, out);
}

}  // namespace

template <class Real>
envelope::MsegConfig<Real> function_config(std::span<const Real> p, Real multiplier_offset) noexcept {
    envelope::MsegConfig<Real> c;
    c.initial_value = p[slot::initial];
    c.time_multiplier = p[slot::multiplier] + multiplier_offset;
    const std::uint8_t loop = choice(p[slot::loop_mode]);
    // Modes above 2 count as 2, so a parameter of 7 selects mode 2.
    c.loop_mode = loop == 0 ? 0 : loop == 1 ? 1 : 2;
    c.first_loop = choice(p[slot::first_loop]);
    c.last_loop = choice(p[slot::last_loop]);
    const std::uint8_t hold = choice(p[slot::hold]);
    c.hold_enabled = hold != 0;
    // The hold parameter counts from 1, with 0 for off: 3 enables hold on segment 2. For 0 the
    // subtraction wraps to 255, with hold_enabled false.
    c.hold_segment = static_cast<std::uint8_t>(hold - 1);
    c.release_segment = choice(p[slot::release]);
    c.restart_at_initial = p[slot::restart] >= Real(0.5);
    return c;
}

// The template body lives in this source file, so other translation units need these two
// instantiations to link against.
template envelope::MsegConfig<float> function_config<float>(std::span<const float>, float) noexcept;
template envelope::MsegConfig<double> function_config<double>(std::span<const double>, double) noexcept;

FunctionGeneratorNode FunctionGeneratorNode::make(double rate, std::uint8_t segments, bool gated,
                                                  std::span<const float> parameters) {
    FunctionGeneratorNode node;
    // build checks the parameter length, so it has to run before applied_at_start copies from the
    // same span.
    node.f32 = build<float>(rate, segments, gated, parameters);
    node.applied32 = applied_at_start<float>(segments, parameters);
    return node;
}

FunctionGeneratorNode FunctionGeneratorNode::make64(double rate, std::uint8_t segments, bool gated,
                                                    std::span<const double> parameters) {
    FunctionGeneratorNode node;
    // Selects the engine that copy_checkpoint transfers, and makes the binary32 render refuse this
    // node.
    node.binary64 = true;
    node.f64 = build<double>(rate, segments, gated, parameters);
    node.applied64 = applied_at_start<double>(segments, parameters);
    return node;
}

void FunctionGeneratorNode::render(std::span<const float> in, std::span<const float> p, std::span<float> out) noexcept {
    if (binary64) fatal("native function cannot enter binary32 dispatcher");
    render_frame<float>(f32, applied32, in, p, out);
}

void FunctionGeneratorNode::render(std::span<const double> in, std::span<const double> p,
                                   std::span<double> out) noexcept {
    render_frame<double>(f64, applied64, in, p, out);
}

void FunctionGeneratorNode::reset(std::span<const float> p) noexcept {
    // Applied with no multiplier offset. If the next frame brings a non-zero one, the comparison
    // in apply sees the difference and configures the engine again.
    apply<float>(f32, applied32, p, 0.0f);
    f32.reset();
}

void FunctionGeneratorNode::reset(std::span<const double> p) noexcept {
    apply<double>(f64, applied64, p, 0.0);
    f64.reset();
}

void FunctionGeneratorNode::note_start(std::span<const float> p) noexcept {
    // Brings the engine up to date first, so that the note starts from the current parameters.
    apply<float>(f32, applied32, p, 0.0f);
    f32.start_at_note();
}

void FunctionGeneratorNode::note_start(std::span<const double> p) noexcept {
    apply<double>(f64, applied64, p, 0.0);
    f64.start_at_note();
}

void FunctionGeneratorNode::copy_checkpoint(FunctionGeneratorNode& twin, const FunctionGeneratorNode& live) noexcept {
    // The length of the applied copy depends on the segment count, so this also rejects twins
    // built with different numbers of segments.
    if (twin.binary64 != live.binary64 || twin.applied32.size() != live.applied32.size() ||
        twin.applied64.size() != live.applied64.size()) {
        fatal("checkpoint construction shape");
    }
    if (live.binary64) {
        twin.f64.copy_checkpoint(live.f64);
    } else {
        twin.f32.copy_checkpoint(live.f32);
    }
    // The applied copies must move with the engine. With a stale copy, the next apply could skip a
    // configuration the engine needs, or repeat one it already has.
    std::copy(live.applied32.begin(), live.applied32.end(), twin.applied32.begin());
    std::copy(live.applied64.begin(), live.applied64.end(), twin.applied64.begin());
}

}  // namespace velmora::synth::modular
