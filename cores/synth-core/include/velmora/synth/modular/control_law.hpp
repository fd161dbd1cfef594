#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

namespace velmora::synth::modular {

inline constexpr std::size_t macro_count = 8;

// The eight macro values of a program, all binary32 (kept widened, exactly) or all binary64.
struct MacroValues {
    ValuePrecision precision = ValuePrecision::Binary32;
    std::array<double, macro_count> values{};
};

// One route of a mapping: adds amount x macro value to one parameter of one node.
struct MacroRoute {
    ParameterValue amount;
    std::uint64_t node = 0;
    std::uint64_t column = 0;
};

// A macro mapping: its routes sorted ascending by (node, column), its current value and the
// macro slot it drives (0..7).
struct MacroMapping {
    std::vector<MacroRoute> routes;
    MappingValue value;
    std::uint64_t slot = 0;
};

// What the laws read of a compiled program.
struct ControlProgram {
    std::span<const MacroMapping> mappings;
    bool binary64 = false;
    std::span<const NodeKind> node_kinds;
};

// Control side only: these run when an instrument is built or a mapping changes, never per frame.
namespace control_law {

// Base plus every route to (node, column), the products summed as exact double-double pairs and
// rounded once; the routes are found by binary search. Not yet clamped.
ParameterValue exact_value(std::span<const MacroMapping> mappings, ParameterValue base, const MacroValues& macros,
                           std::uint64_t node, std::uint64_t column);
// Base plus every route to (node, column) with binary32 amounts and macros, one rounded multiply
// and one rounded add per route in binary64; scans every row. Not yet clamped.
ParameterValue plain_value(std::span<const MacroMapping> mappings, ParameterValue base, const MacroValues& macros,
                           std::uint64_t node, std::uint64_t column);
// The parameter's effective value: the program's law, then the column's domain clamp. A node or
// column beyond the tables stops the program.
ParameterValue effective_value(const ControlProgram& program, ParameterValue base, const MacroValues& macros,
                               float sample_rate, std::uint64_t node, std::uint64_t column);

}  // namespace control_law

namespace macros {

// The eight macro values at build: each mapping's value in its slot, in list order (a later
// mapping on a slot wins), 0 elsewhere.
MacroValues select_values(const ControlProgram& program);

}  // namespace macros

}  // namespace velmora::synth::modular
