// Parameter changes of a running graph by node identity and key, and the structure test of a
// control message's document. Render thread; nothing here allocates.
#include <bit>
#include <cmath>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"

namespace velmora::fx {

namespace {

// The first node with the identity decides: if it lacks the key, the search ends with null. The
// pointer refers to the runtime's own record.
const RuntimeParameter* find_parameter(std::span<const RuntimeNode> nodes, std::uint32_t identity, std::uint8_t key) {
    for (const RuntimeNode& node : nodes) {
        if (node.identity != identity) continue;
        for (const RuntimeParameter& p : node.parameters)
            if (p.key == key) return &p;
        return nullptr;
    }
    return nullptr;
}

// Clamped into the record's range and rounded when discrete; a broken range stops the program.
double stored_value(const RuntimeParameter& p, double value) {
    // The negated comparison also catches a NaN bound, for which minimum > maximum would be false.
    if (!(p.minimum <= p.maximum)) [[unlikely]]
        dsp::detail::stop_broken("clamp with an invalid range");
    double v = value < p.minimum ? p.minimum : (value > p.maximum ? p.maximum : value);
    // Bit 0 of the flags marks a discrete parameter; halves round away from zero, so 2.5 becomes
    // 3.
    if ((p.flags & 1) != 0) v = std::round(v);
    return v;
}

}  // namespace

// Moves only the target and marks the node unsettled; the current value is left alone. A
// non-finite value, an unknown identity or an unknown key returns false and changes nothing.
bool EffectGraphRuntime::set_parameter(std::uint32_t identity, std::uint8_t key, double value) {
    if (!std::isfinite(value)) return false;
    for (RuntimeNode& node : nodes) {
        if (node.identity != identity) continue;
        for (RuntimeParameter& p : node.parameters) {
            if (p.key != key) continue;
            const double v = stored_value(p, value);
            if (std::isfinite(v)) p.target = v;
            node.settled = false;
            return true;
        }
        return false;
    }
    return false;
}

// Returns the value set_parameter() would store, without writing it.
std::optional<double> EffectGraphRuntime::preflight_parameter(std::uint32_t identity, std::uint8_t key,
                                                              double value) const {
    const RuntimeParameter* p = find_parameter(nodes, identity, key);
    if (p == nullptr) return std::nullopt;
    const double v = stored_value(*p, value);
    if (!std::isfinite(value)) return std::nullopt;
    return v;
}

// Applies all changes or none. The first pass refuses the same cases as set_parameter(), so the
// second cannot fail halfway: a valid change followed by an unknown key leaves both untouched. If
// a parameter appears twice, the later change wins.
bool EffectGraphRuntime::apply_changes(std::span<const ParameterChange> changes) {
    for (const ParameterChange& c : changes)
        if (!preflight_parameter(c.identity, c.key, c.value)) return false;
    for (const ParameterChange& c : changes)
        if (!set_parameter(c.identity, c.key, c.value)) [[unlikely]]
            dsp::detail::stop_broken("a preflighted parameter change was refused");
    return true;
}

// Compares structure only: schema, output, node order, kinds, identities and connections.
// Parameter values are not looked at, so a document that differs only in them still matches.
bool EffectGraphRuntime::matches_document(const EffectGraphDocument& document) const {
    if (document.schema != schema || document.nodes.size() != nodes.size()) return false;
    if (output_index >= nodes.size() || nodes[output_index].identity != document.output) return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const EffectNode& d = document.nodes[i];
        const RuntimeNode& r = nodes[i];
        const auto tag = static_cast<std::uint8_t>(d.kind.tag);
        if (tag != r.kind) return false;
        switch (d.kind.tag) {
            case EffectNodeTag::Echo:
            case EffectNodeTag::Phaser:
                // Only the payload that belongs to the kind is compared; the other kinds ignore
                // both size and shape.
                if (d.kind.size != r.size_word) return false;
                break;
            case EffectNodeTag::EqBand:
            case EffectNodeTag::Drive:
            case EffectNodeTag::Expander:
                if (d.kind.shape != r.shape) return false;
                break;
            default: break;
        }
        if (d.identity != r.identity) return false;
        static const std::vector<InputLink> none;
        const std::vector<InputLink>& links = i < inputs.size() ? inputs[i] : none;
        if (links.size() != d.inputs.size()) return false;
        for (std::size_t j = 0; j < links.size(); ++j) {
            if (links[j].source >= nodes.size() || nodes[links[j].source].identity != d.inputs[j].source) return false;
            // Comparing bits is stricter than ==: 0.0 and -0.0 differ, while a NaN matches an
            // identical NaN.
            if (std::bit_cast<std::uint64_t>(links[j].gain) != std::bit_cast<std::uint64_t>(d.inputs[j].gain))
                return false;
        }
    }
    return true;
}

}  // namespace velmora::fx
