/*
 * Renders the small arithmetic nodes: performance values, a four-input mixer, a gain stage with a
 * curved response, two-operand math, a constant and a stereo output. make decodes a type word into
 * the node's kind, and render dispatches on that kind through one template shared by three
 * combinations of signal and parameter precision. The only state that changes while rendering is
 * the cached response of the gain stage, which vca_law updates and copy_checkpoint carries over.
 */
#include "velmora/synth/modular/nodes/utility_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

void require(bool ok) noexcept {
    if (!ok) fatal("index out of bounds: utility node slots");
}

template <class T>
T math_op(std::uint8_t op, T a, T b) noexcept {
    switch (static_cast<MathOperation>(op)) {
        case MathOperation::Subtract: return a - b;
        case MathOperation::Multiply: return a * b;
        // Minimum and maximum ignore a single NaN: a NaN a yields b, and a NaN b fails the
        // comparison and yields a.
        case MathOperation::Minimum: return (std::isnan(a) || b < a) ? b : a;
        case MathOperation::Maximum: return (std::isnan(a) || b > a) ? b : a;
        case MathOperation::Absolute: return std::abs(a);
        // Limits a to plus or minus the magnitude of b, so the sign of b does not matter: a = 3
        // with b = -2 gives 2.
        case MathOperation::Clamp: return std::min(std::max(a, -std::abs(b)), std::abs(b));
        // Addition also serves any operation byte without a case of its own.
        default: return a + b;
    }
}

// T is the signal precision, P the parameters'; mixed products are formed in T.
template <class T, class P>
void render_utility(UtilityNode& s, std::span<const T> in, std::span<const P> p, std::span<const T, 8> perf,
                    std::span<T> out) noexcept {
    // Converts each parameter to the signal type before use, so binary32 parameters are widened
    // and do not narrow a binary64 signal.
    const auto q = [&](std::size_t i) { return static_cast<T>(p[i]); };
    switch (s.kind) {
        case UtilityKind::Performance:
            require(out.size() >= 8);
            std::copy(perf.begin(), perf.end(), out.begin());
            return;
        case UtilityKind::Mixer:
            require(in.size() >= 4 && p.size() >= 4 && !out.empty());
            out[0] = ((in[0] * q(0) + in[1] * q(1)) + in[2] * q(2)) + in[3] * q(3);
            return;
        case UtilityKind::Vca: {
            require(in.size() >= 2 && p.size() >= 3 && !out.empty());
            // The control input and its offset are summed before the curve, while the level q(0)
            // scales the result after it.
            const T c = in[1] + q(1);
            const T law = static_cast<T>(s.vca_law(static_cast<double>(c), static_cast<float>(p[2])));
            out[0] = in[0] * law * q(0);
            return;
        }
        case UtilityKind::Math: {
            // Absolute uses a single operand, so one input slot is enough and in[1] must not be
            // read.
            const bool one = static_cast<MathOperation>(s.operation) == MathOperation::Absolute;
            require(in.size() >= (one ? 1u : 2u) && p.size() >= 2 && !out.empty());
            const T v = math_op(s.operation, in[0], one ? T{0} : in[1]);
            out[0] = v * q(0) + q(1);
            return;
        }
        case UtilityKind::Constant:
            require(!p.empty() && !out.empty());
            out[0] = q(0);
            return;
        case UtilityKind::Output: {
            require(in.size() >= 2 && p.size() >= 2 && out.size() >= 2);
            const T gain = q(0), balance = q(1);
            // Balance is expected in -1..1, where both roots are real. At 0 both channels get the
            // plain gain; at 1 the left is silent and the right is scaled by the square root of 2.
            out[0] = gain * in[0] * std::sqrt(T{1} - balance);
            out[1] = gain * in[1] * std::sqrt(T{1} + balance);
            return;
        }
    }
}

}  // namespace

// Maps control c to a gain in 0..1 with curvature r, where r = 0 is linear. For c = 0.5 and r = 2
// the gain is expm1(1) / expm1(2), about 0.269. The cache is updated before c is examined, so even
// a call that returns early leaves it matching r.
double UtilityNode::vca_law(double c, float r) noexcept {
    if (!std::isfinite(r)) {
        r = 0.0f;
        vca_response = 0.0f;
        vca_expm1 = 0.0;
    } else {
        r = std::clamp(r, 0.0f, 8.0f);
        // expm1(r) is recomputed only when the clamped response changes, not per sample.
        if (std::bit_cast<std::uint32_t>(r) != std::bit_cast<std::uint32_t>(vca_response)) {
            vca_response = r;
            vca_expm1 = r == 0.0f ? 0.0 : std::expm1(static_cast<double>(r));
        }
    }
    // The finite test precedes the upper limit, so positive infinity gives 0 and not 1; NaN fails
    // the first comparison.
    if (!(c > 0.0) || !std::isfinite(c)) return 0.0;
    if (c >= 1.0) return 1.0;
    if (r != 0.0f) return std::expm1(c * static_cast<double>(r)) / vca_expm1;
    return c;
}

UtilityNode UtilityNode::make(std::uint16_t type_word, std::span<const float> parameters) noexcept {
    UtilityNode n;
    // The low byte selects the kind and, for math, the high byte is the operation: 0x0212 is kind
    // 18 with operation 2.
    const auto kind = static_cast<std::uint8_t>(type_word & 0xFFu);
    switch (kind) {
        case 0: n.kind = UtilityKind::Performance; break;
        case 16: n.kind = UtilityKind::Mixer; break;
        case 17: n.kind = UtilityKind::Vca; break;
        case 18:
            n.kind = UtilityKind::Math;
            n.operation = static_cast<std::uint8_t>(type_word >> 8);
            break;
        case 31: n.kind = UtilityKind::Constant; break;
        case 32: n.kind = UtilityKind::Output; break;
        default: fatal("construction bound an ordinary utility node");
    }
    // Called only to fill the response cache; the returned gain is discarded.
    if (n.kind == UtilityKind::Vca && parameters.size() >= 3) n.vca_law(0.0, parameters[2]);
    return n;
}

// Copies just what can differ between two nodes of the same kind: the gain stage's cache or the
// math operation. The other kinds hold nothing to copy.
void UtilityNode::copy_checkpoint(UtilityNode& checkpoint, const UtilityNode& live) noexcept {
    if (checkpoint.kind != live.kind) fatal("checkpoint utility kind");
    if (live.kind == UtilityKind::Vca) {
        checkpoint.vca_response = live.vca_response;
        checkpoint.vca_expm1 = live.vca_expm1;
    } else if (live.kind == UtilityKind::Math) {
        checkpoint.operation = live.operation;
    }
}

void UtilityNode::render(std::span<const float> in, std::span<const float> p, std::span<const float, 8> perf,
                         std::span<float> out) noexcept {
    render_utility<float, float>(*this, in, p, perf, out);
}
void UtilityNode::render(std::span<const double> in, std::span<const float> p, std::span<const double, 8> perf,
                         std::span<double> out) noexcept {
    render_utility<double, float>(*this, in, p, perf, out);
}
void UtilityNode::render(std::span<const double> in, std::span<const double> p, std::span<const double, 8> perf,
                         std::span<double> out) noexcept {
    render_utility<double, double>(*this, in, p, perf, out);
}

}  // namespace velmora::synth::modular
