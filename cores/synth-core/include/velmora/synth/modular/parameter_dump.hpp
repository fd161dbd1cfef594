#pragma once

#include <string>

#include "velmora/synth/modular/node_kind.hpp"

namespace velmora::synth::modular {

// One view as text: a header line "<Kind> [<field>=<n>]: <rows> rows", then one line per row:
// slot | "name" | minimum | maximum | default | smoothing ms | role | index | unit | scale,
// numbers in their shortest exact decimal form.
std::string dump_parameter_table(NodeType type);

// Every view of every kind: counted kinds at every count from 0 to their maximum + 1, mode
// selections once per mode, other kinds once. Rows that a view shares, slot for slot, with the
// view of the same kind just above are left out and the header says how many.
std::string dump_parameter_tables();

}  // namespace velmora::synth::modular
