#include "velmora/synth/modular/program.hpp"

namespace velmora::synth::modular {

namespace {

std::string node_text(std::size_t index, const ProgramNode& node) {
    return "node " + std::to_string(index) + " (" + std::string(node_kind_name(static_cast<std::uint8_t>(node.kind.discriminant()))) + ")";
}

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::expected<void, std::string> ModularProgram::check_shape(const ModularProgram& p) {
    if (p.nodes.size() > max_program_nodes) {
        return fail("the program holds " + std::to_string(p.nodes.size()) + " nodes, above 128");
    }
    for (std::size_t i = 0; i < p.nodes.size(); ++i) {
        const ProgramNode& node = p.nodes[i];
        if (i > 0 && !(p.nodes[i - 1].id.value < node.id.value)) {
            return fail("node ids are not strictly ascending at " + node_text(i, node));
        }
        const std::size_t rows = node.kind.parameter_specs().size();
        if (node.values.size() != rows) {
            return fail(node_text(i, node) + " holds " + std::to_string(node.values.size()) + " values, its table has " +
                        std::to_string(rows));
        }
        for (const ParameterValue& v : node.values) {
            if (v.precision() != p.parameter_precision) return fail(node_text(i, node) + " holds a value of the other precision");
        }
    }
    for (std::size_t e = 0; e < p.edges.size(); ++e) {
        if (p.edges[e].from >= p.nodes.size() || p.edges[e].to >= p.nodes.size()) {
            return fail("edge " + std::to_string(e) + " names a node beyond the program");
        }
    }
    for (std::size_t m = 0; m < p.mappings.size(); ++m) {
        const ProgramMapping& map = p.mappings[m];
        if (m > 0 && !(p.mappings[m - 1].id < map.id)) return fail("mapping ids are not strictly ascending at mapping " + std::to_string(m));
        if (map.macro_slot >= macro_slot_count) return fail("mapping " + std::to_string(m) + " drives macro slot " + std::to_string(map.macro_slot) + ", above 7");
        if (map.default_value.precision() != p.macro_precision) return fail("mapping " + std::to_string(m) + " has a value of the other precision");
        for (const MacroRoute& t : map.targets) {
            if (t.node >= p.nodes.size() || t.column >= p.nodes[t.node].values.size()) {
                return fail("mapping " + std::to_string(m) + " targets a parameter beyond the program");
            }
        }
    }
    if (p.oversampling > 2) return fail("oversampling " + std::to_string(p.oversampling) + " is above 2");
    if (p.voice_mode.glide_law > 3) return fail("glide law " + std::to_string(p.voice_mode.glide_law) + " is above 3");
    return {};
}

}  // namespace velmora::synth::modular
