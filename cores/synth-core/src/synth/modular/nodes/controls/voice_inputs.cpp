/*
 * Fills one value per input port of a node for one frame. A port with terms takes the sum of its
 * scaled and offset signal lanes; one without terms picks a source by kind: frequency, gate, a
 * constant one or another port's value. StateInput works in binary32 and WideInput in binary64,
 * where capture can also read lanes and gate some frames late through a WideTransport ring, while
 * capture_direct reads the current ones. Ports are filled in index order, because a copying port
 * reads the output span as written so far.
 */
#include "velmora/synth/modular/controls/voice_inputs.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/double_double.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

namespace dd = dsp::dd;

// Term sums pass through here, so a NaN or infinity becomes 0 and the rest stays within ±1e6;
// frequency, gate and copied values are stored without it.
template <typename T>
T port_clamp(T v) {
    return std::isfinite(v) ? std::clamp(v, T{-1e6}, T{1e6}) : T{0};
}

template <typename Lane>
Lane lane_at(std::span<const Lane> lanes, std::uint64_t source) {
    if (source >= lanes.size()) fatal("input source within the signal lanes");
    return lanes[source];
}

// The span is the one being filled, so copy_index must be below the port's own index to yield this
// frame's value; the check covers just the port count.
template <typename Value>
Value copied_port(std::span<const Value> written, const InputPort& port, std::size_t port_count) {
    if (port.copy_index >= port_count) fatal("copied input port within the node's ports");
    return written[port.copy_index];
}

// The sum of (factor × amount + offset) over a port's terms in the law's arithmetic.
template <typename FactorOf>
double wide_sum(const std::vector<OffsetTerm>& terms, bool exact_law, FactorOf factor_of) {
    if (exact_law) {
        dsp::DoubleDouble acc{0.0, 0.0};
        for (std::size_t k = 0; k < terms.size(); ++k) {
            const double x = factor_of(k);
            const double amount = terms[k].amount.as_f64();
            const double p = x * amount;
            // The fma recovers the rounding error of p, so p and the error together carry the
            // whole product barring underflow or overflow; a zero factor has no error to recover.
            acc = dd::accumulate(acc, {p, x != 0.0 && amount != 0.0 ? std::fma(x, amount, -p) : 0.0});
            acc = dd::accumulate(acc, {terms[k].offset.as_f64(), 0.0});
        }
        return acc.hi + acc.lo;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const double term = static_cast<double>(terms[k].offset.as_f32()) + static_cast<double>(terms[k].amount.as_f32()) * factor_of(k);
        // The first term replaces the sum instead of being added to 0.0, which would turn a lone
        // -0.0 into +0.0.
        sum = k == 0 ? term : sum + term;
    }
    return sum;
}

}  // namespace

WideTransport WideTransport::create(std::size_t slot_count, std::size_t ring_length, std::size_t planned_slots,
                                    std::size_t planned_ring_length) {
    if (slot_count != planned_slots) fatal("wide transport slots must match the plan");
    if (ring_length != planned_ring_length) fatal("wide transport ring length must match the plan");
    // A power of two lets delayed() wrap with a mask, 7 for a length of 8. Zero needs its own
    // test, since 0 & (0 - 1) is also 0.
    if (ring_length == 0 || (ring_length & (ring_length - 1)) != 0) fatal("wide transport ring length is a power of two");
    WideTransport ring;
    ring.values.assign(slot_count * ring_length, 0.0);
    ring.mask = ring_length - 1;
    return ring;
}

double WideTransport::delayed(std::uint64_t base, std::uint16_t delay) const {
    // The subtraction may go below zero and the mask still lands in the ring: head 2, delay 5 and
    // mask 7 give 5. The base is added after masking, so it selects a slot's stretch of values
    // without being wrapped itself.
    const std::uint64_t at = ((head - delay) & mask) + base;
    if (at >= values.size()) fatal("wide transport read within the ring");
    return values[at];
}

void StateInput::capture(std::span<const InputPort> ports, std::span<const float> lanes, float frequency, float gate,
                         std::span<float> out) {
    if (out.size() < ports.size()) fatal("input values for every port");
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const InputPort& port = ports[p];
        if (!port.terms.empty()) {
            // Negative zero leaves each addend unchanged, sign included, so a sum of -0.0 terms
            // stays -0.0.
            float sum = -0.0f;
            for (const OffsetTerm& t : port.terms) sum = sum + (t.amount.as_f32() * lane_at(lanes, t.source) + t.offset.as_f32());
            out[p] = port_clamp(sum);
            continue;
        }
        switch (port.source_kind) {
        case 1: out[p] = frequency; break;
        case 2: out[p] = gate; break;
        case 3: out[p] = 1.0f; break;
        case 4: out[p] = copied_port<float>(out, port, ports.size()); break;
        default: out[p] = 0.0f; break;
        }
    }
}

void WideInput::capture(std::span<const InputPort> ports, std::span<const double> lanes, double frequency, double gate,
                        const WideHistory* history, const WideTransport* ring, bool exact_law, std::span<double> out) {
    if (out.size() < ports.size()) fatal("input values for every port");
    // A history without a ring, or the reverse, counts as neither.
    const bool has_ring = history != nullptr && ring != nullptr;
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const InputPort& port = ports[p];
        const PortHistory* port_history = nullptr;
        if (has_ring) {
            if (p >= history->ports.size()) fatal("input history for every port");
            port_history = &history->ports[p];
        }
        if (!port.terms.empty()) {
            if (!has_ring) fatal("compiled wide transport");
            if (port.terms.size() > port_history->terms.size()) fatal("term history for every port term");
            out[p] = port_clamp(wide_sum(port.terms, exact_law, [&](std::size_t k) {
                const TermHistory& h = port_history->terms[k];
                // Zero delay means the current frame's lane; the ring serves delays of one frame
                // or more.
                return h.delay_frames == 0 ? lane_at(lanes, port.terms[k].source) : ring->delayed(h.ring_base, h.delay_frames);
            }));
            continue;
        }
        switch (port.source_kind) {
        case 0: out[p] = 0.0; break;
        case 1: out[p] = frequency; break;
        case 2:
            if (!has_ring) fatal("compiled wide transport");
            if (port_history->gate_delay == 0) {
                out[p] = gate;
            } else {
                if (!history->gate.present) fatal("gate history");
                out[p] = ring->delayed(history->gate.ring_base, port_history->gate_delay);
            }
            break;
        case 3: out[p] = 1.0; break;
        case 4: out[p] = copied_port<double>(out, port, ports.size()); break;
        default:
            // An unlisted kind yields 0, yet under the exact law it still demands the ring and
            // history.
            if (!has_ring && exact_law) fatal("compiled wide transport");
            out[p] = 0.0;
            break;
        }
    }
}

// Needs no ring or history, so ports with terms are accepted without them; the sums use the same
// arithmetic as in capture.
void WideInput::capture_direct(std::span<const InputPort> ports, std::span<const double> lanes, double frequency, double gate,
                               bool exact_law, std::span<double> out) {
    if (out.size() < ports.size()) fatal("input values for every port");
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const InputPort& port = ports[p];
        if (!port.terms.empty()) {
            out[p] = port_clamp(wide_sum(port.terms, exact_law, [&](std::size_t k) { return lane_at(lanes, port.terms[k].source); }));
            continue;
        }
        switch (port.source_kind) {
        case 1: out[p] = frequency; break;
        case 2: out[p] = gate; break;
        case 3: out[p] = 1.0; break;
        case 4: out[p] = copied_port<double>(out, port, ports.size()); break;
        default: out[p] = 0.0; break;
        }
    }
}

}  // namespace velmora::synth::modular
