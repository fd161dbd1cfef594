/*
 * Works out a parameter's value from its base, the macro values and the routes that aim at its
 * node and column, then clamps it to the parameter's range. For a binary64 program effective_value
 * picks exact_value, which sums in double-double, and otherwise plain_value; both return the
 * precision of the base. select_values builds the macro values from the settings held in the
 * mappings.
 */
#include "velmora/synth/modular/control_law.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/double_double.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

namespace dd = dsp::dd;
using dsp::DoubleDouble;

std::size_t checked_slot(std::uint64_t slot) {
    if (slot >= macro_count) fatal("macro slot is below 8");
    return static_cast<std::size_t>(slot);
}

ParameterValue in_base_precision(ParameterValue base, double sum) {
    return base.is_binary64() ? ParameterValue::binary64(sum) : ParameterValue::binary32(static_cast<float>(sum));
}

}  // namespace

namespace control_law {

// The binary search needs each mapping's routes sorted by node and then column, (2, 9) before (3,
// 0); plain_value scans them and needs no order.
ParameterValue exact_value(std::span<const MacroMapping> mappings, ParameterValue base, const MacroValues& macros,
                           std::uint64_t node, std::uint64_t column) {
    DoubleDouble sum{base.as_f64(), 0.0};
    // Two comparators are needed because lower_bound passes the route first and upper_bound the
    // key first.
    const auto before = [](const MacroRoute& route, std::pair<std::uint64_t, std::uint64_t> key) {
        return std::pair(route.node, route.column) < key;
    };
    const auto after = [](std::pair<std::uint64_t, std::uint64_t> key, const MacroRoute& route) {
        return key < std::pair(route.node, route.column);
    };
    for (const MacroMapping& mapping : mappings) {
        const double m = macros.values[checked_slot(mapping.slot)];
        const auto first = std::lower_bound(mapping.routes.begin(), mapping.routes.end(), std::pair(node, column), before);
        const auto last = std::upper_bound(first, mapping.routes.end(), std::pair(node, column), after);
        for (auto route = first; route != last; ++route) {
            const double a = route->amount.as_f64();
            const double p = m * a;
            if (m == 0.0 || a == 0.0) {
                sum = dd::accumulate(sum, {p, 0.0});
                continue;
            }
            const double e = std::fma(m, a, -p);
            // p and e together are the whole product barring underflow or overflow. When two
            // non-zero factors underflow, as 1e-200 times 1e-200 does, a zero pair is added and
            // the sign of p is dropped.
            sum = dd::accumulate(sum, p == 0.0 && e == 0.0 ? DoubleDouble{} : dd::two_sum(p, e));
        }
    }
    // Adding a lo of +0.0 would turn a hi of -0.0 into +0.0.
    return in_base_precision(base, sum.lo == 0.0 ? sum.hi : sum.hi + sum.lo);
}

ParameterValue plain_value(std::span<const MacroMapping> mappings, ParameterValue base, const MacroValues& macros,
                           std::uint64_t node, std::uint64_t column) {
    double sum = base.as_f64();
    for (const MacroMapping& mapping : mappings) {
        for (const MacroRoute& route : mapping.routes) {
            if (route.node != node || route.column != column) continue;
            const double amount = static_cast<double>(route.amount.as_f32());
            const double macro = static_cast<double>(static_cast<float>(macros.values[checked_slot(mapping.slot)]));
            // Two binary32 factors multiply exactly in binary64, 24 + 24 bits fitting in 53, so
            // just the additions round.
            sum += amount * macro;
        }
    }
    return in_base_precision(base, sum);
}

ParameterValue effective_value(const ControlProgram& program, ParameterValue base, const MacroValues& macros,
                               float sample_rate, std::uint64_t node, std::uint64_t column) {
    const ParameterValue value = program.binary64 ? exact_value(program.mappings, base, macros, node, column)
                                                  : plain_value(program.mappings, base, macros, node, column);
    if (node >= program.node_kinds.size()) fatal("macro route node is in the program");
    const std::span<const ParameterSpec> specs = program.node_kinds[node].parameter_specs();
    if (column >= specs.size()) fatal("macro route column is in its node's table");
    // Clamping after the sum lets opposite macro contributions cancel before the limit applies.
    return specs[column].clamp_value(value, sample_rate);
}

}  // namespace control_law

namespace macros {

MacroValues select_values(const ControlProgram& program) {
    MacroValues selected;
    selected.precision = program.binary64 ? ValuePrecision::Binary64 : ValuePrecision::Binary32;
    for (const MacroMapping& mapping : program.mappings) {
        if (!program.binary64 && mapping.value.is_binary64()) fatal("binary32 program holds binary32 mapping values");
        // When two mappings share a slot, the later one wins.
        selected.values[checked_slot(mapping.slot)] = mapping.value.as_f64();
    }
    return selected;
}

}  // namespace macros

}  // namespace velmora::synth::modular
