/*
 * Holds the working state behind graph rendering: the ring rows that delayed connections read, and
 * the lanes, input lists, history and pitch of a binary64 graph. Creation checks the plan against
 * the program's shape and sizes the lists; clearing and checkpoint copying then overwrite contents
 * in place. A ring position is a row base plus a masked offset, so row lengths must be powers of
 * two. A mismatch between plan and shape, or an index outside its list, ends in a fatal stop
 * instead of an error result.
 */
#include "velmora/synth/modular/runtime/wide.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Tests for finiteness first, because std::clamp would pass a NaN through. An infinity therefore
// becomes 0 and not the nearer bound, while a finite 3e6 becomes 1e6.
float clamp_input(float sum) noexcept { return std::isfinite(sum) ? std::clamp(sum, -1e6f, 1e6f) : 0.0f; }

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero is excluded by hand, since it would pass the bit test.
bool power_of_two(std::uint64_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

TimingState TimingState::create(const TimingLayout& program, const TimingLayout& plan) {
    if (plan.ring_length != program.ring_length) fatal("timing plan ring length");
    if (plan.row_length != program.row_length) fatal("timing plan row length");
    if (!power_of_two(plan.row_length)) fatal("timing ring row length is a power of two");
    TimingState t;
    // The zero fill makes a delayed read return silence until something has been recorded.
    t.ring.assign(plan.ring_length, 0.0f);
    // For a row of 8 samples the mask is 7, which keeps a masked offset inside its row.
    t.mask = plan.row_length - 1;
    return t;
}

// Fills the inputs in ascending order. Connections take precedence, and the fixed source counts
// only for an input without them. If the two spans differ in length, the surplus entries of the
// longer one are ignored.
void TimingState::gather_inputs(std::span<const InputBinding> bindings, std::span<const InputConnection> connections,
                                GateHistoryBinding gate, TimingContext context, std::span<const float> sources,
                                std::span<float> out) const {
    const auto ring_at = [&](std::uint64_t base, std::uint16_t delay) {
        // The subtraction may go below zero; the mask folds it back into the row. With cursor 2,
        // delay 5 and mask 7 the offset is 5. A delay as long as the row would land on the cursor
        // itself.
        const std::uint64_t at = base + ((cursor - delay) & mask);
        if (at >= ring.size()) fatal("timing ring index");
        return ring[at];
    };
    const std::size_t count = std::min(bindings.size(), out.size());
    for (std::size_t i = 0; i < count; ++i) {
        const InputBinding& b = bindings[i];
        if (b.count != 0) {
            // Comparing with the remaining length avoids forming first + count, which could wrap.
            if (b.first > connections.size() || b.count > connections.size() - b.first) fatal("input connection index");
            // Negative zero is the neutral start of a float sum: adding -0.0 to it keeps -0.0,
            // where a start of +0.0 would lose the sign.
            float sum = -0.0f;
            for (const InputConnection& c : connections.subspan(b.first, b.count)) {
                float source = 0.0f;
                if (c.delay != 0) {
                    source = ring_at(c.row_base, c.delay);
                } else {
                    if (c.source >= sources.size()) fatal("input source index");
                    source = sources[c.source];
                }
                // Binary64 gains and offsets are narrowed before use, so the sum runs in float for
                // both kinds of connection.
                const float gain = c.binary64 ? static_cast<float>(c.gain64) : c.gain32;
                const float offset = c.binary64 ? static_cast<float>(c.offset64) : c.offset32;
                sum += gain * source + offset;
            }
            out[i] = clamp_input(sum);
            continue;
        }
        switch (b.fixed_source) {
            case 1: out[i] = context.frequency; break;
            case 2:
                if (b.gate_delay == 0) {
                    out[i] = context.gate;
                } else {
                    if (!gate.present) fatal("compiler bound gate history");
                    out[i] = ring_at(gate.row_base, b.gate_delay);
                }
                break;
            case 3: out[i] = 1.0f; break;
            case 4:
                if (b.alias >= out.size()) fatal("input alias index");
                // Reads an entry of the list being filled: a lower index gives this call's value,
                // a higher one gives whatever the caller left there.
                out[i] = out[b.alias];
                break;
            default: out[i] = 0.0f; break;
        }
    }
}

WideCarrier WideCarrier::create(const ModularProgram& program, const WideGraphShape& shape, float rate,
                                const CarrierPlan& plan) {
    if (program.signal_precision != ValuePrecision::Binary64) fatal("compiled wide carrier domain");
    if (plan.lanes != shape.lanes) fatal("wide carrier lane count");
    if (plan.inputs != shape.inputs) fatal("wide carrier input count");
    WideCarrier c;
    c.lanes.assign(plan.lanes, 0.0);
    c.inputs.assign(plan.inputs, 0.0);
    c.narrow_inputs.assign(plan.narrow_inputs, 0.0f);
    c.narrow_outputs.assign(plan.narrow_outputs, 0.0f);
    if (plan.transport) {
        if (!shape.transport) fatal("wide timing plan");
        const TimingLayout& t = *plan.transport;
        const TimingLayout& s = *shape.transport;
        // Guards the division below, where the ring length over the row length gives the number of
        // rows, for example 64 / 16 = 4.
        if (t.row_length == 0) fatal("wide transport ring length is a power of two");
        c.transport = WideTransport::create(t.ring_length / t.row_length, t.row_length, s.ring_length / s.row_length,
                                            s.row_length);
    }
    // Mono programs with a glide law carry the glide; the voice's note start decides when it runs.
    std::optional<GlideSettings> glide;
    const MonoSettings& mono = program.voice_mode;
    if (mono.glide_law == glide_law::linear_rate || mono.glide_law == glide_law::exponential_time)
        glide = GlideSettings{mono.glide_law, mono.rise, mono.fall, {}};
    c.pitch = PitchDelivery::create(rate, glide);
    return c;
}

// Zeroes the signal contents and rewinds the history, but keeps the list sizes, the mask and the
// pitch state.
void WideCarrier::clear() noexcept {
    std::fill(lanes.begin(), lanes.end(), 0.0);
    std::fill(inputs.begin(), inputs.end(), 0.0);
    std::fill(narrow_inputs.begin(), narrow_inputs.end(), 0.0f);
    std::fill(narrow_outputs.begin(), narrow_outputs.end(), 0.0f);
    if (transport) {
        std::fill(transport->values.begin(), transport->values.end(), 0.0);
        transport->head = 0;
    }
}

namespace {

template <class T>
void copy_same_length(std::vector<T>& to, const std::vector<T>& from) noexcept {
    // Equal lengths keep the copy in bounds and free of allocation.
    if (to.size() != from.size()) fatal("checkpoint carrier lists of one plan");
    std::copy(from.begin(), from.end(), to.begin());
}

}  // namespace

void WideCarrier::copy_from(const WideCarrier& other) noexcept {
    copy_same_length(lanes, other.lanes);
    copy_same_length(inputs, other.inputs);
    copy_same_length(narrow_inputs, other.narrow_inputs);
    copy_same_length(narrow_outputs, other.narrow_outputs);
    if (transport.has_value() != other.transport.has_value()) fatal("compiled signal domain binds transport");
    if (transport) {
        copy_same_length(transport->values, other.transport->values);
        transport->head = other.transport->head;
        transport->mask = other.transport->mask;
    }
    PitchDelivery::copy_checkpoint(pitch, other.pitch);
}

void advance_transport(VoiceTransport& t) noexcept {
    if (!t.playing) return;
    // The counter would wrap at its maximum, so the step that reaches 2^128 samples is moved into
    // the start position and the count restarts at zero. At 120 quarters per minute and 48000 Hz
    // one sample is worth 120 / (60 * 48000) = 1/24000 quarter.
    if (t.elapsed_samples != ~uint128{0}) {
        ++t.elapsed_samples;
        return;
    }
    // 2^128 samples in quarters; the count then holds what is left, none.
    t.start_position_quarters += 0x1p128 * t.tempo_quarters_per_minute / (60.0 * t.sample_rate);
    t.elapsed_samples = 0;
}

}  // namespace velmora::synth::modular
