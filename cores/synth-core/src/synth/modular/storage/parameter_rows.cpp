/*
 * Builds rows of parameter values, one row per node, in the precision and length the matrix
 * prescribes. Base rows take the program's stored values through the clamps of the node's
 * parameter table; effective rows then apply control and macros to those base rows, so the base
 * must already be in the context. A twin's rows are copied from an existing owner. The three
 * builders share one loop and differ in where a value comes from.
 */
#include "velmora/synth/modular/storage/parameter_rows.hpp"

#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth::modular {

namespace {

constexpr std::size_t most_rows = 128;

const MatrixRow& matrix_entry(std::span<const MatrixRow> matrix, std::size_t node) {
    // Two limits apply: the fixed maximum of 128 rows, reported with both numbers, and the actual
    // length of the matrix.
    if (node >= most_rows) stop_unequal("index out of bounds: parameter row node", node, most_rows);
    if (node >= matrix.size()) fatal("compiled matrix row");
    return matrix[node];
}

const ProgramNode& program_node(const ParameterRowContext& context, std::size_t node) {
    if (context.program == nullptr || node >= context.program->nodes.size()) fatal("compiled matrix row");
    return context.program->nodes[node];
}

// The row of the entry's precision with room for its values.
ParameterRow empty_row(const MatrixRow& entry) {
    ParameterRow row;
    row.precision = entry.precision;
    // A row fills just the list of its own precision; the other stays empty. Reserving the full
    // count means the appends that follow do not reallocate.
    if (entry.precision == ValuePrecision::Binary64) {
        row.values64.reserve(entry.value_count);
    } else {
        row.values32.reserve(entry.value_count);
    }
    return row;
}

// A binary32 row never carries a binary64 value: such a value is a broken invariant.
void append(ParameterRow& row, ParameterValue value) {
    // A binary64 row converts whatever it receives; the strictness lies on the narrow side, where
    // a silent conversion would lose digits.
    if (row.precision == ValuePrecision::Binary64) {
        row.values64.push_back(value.as_f64());
        return;
    }
    if (value.is_binary64()) fatal("admitted parameter domain");
    row.values32.push_back(value.as_f32());
}

ParameterValue in_precision(ValuePrecision precision, ParameterValue v) {
    return precision == ValuePrecision::Binary64 ? ParameterValue::binary64(v.as_f64())
                                                 : ParameterValue::binary32(v.as_f32());
}

// The node's stored value in `slot` through its table's admission at the rate.
ParameterValue admitted(const ParameterRowContext& context, std::size_t node, std::size_t slot, ValuePrecision precision) {
    const ProgramNode& n = program_node(context, node);
    const auto specs = n.kind.parameter_specs();
    // The slot has to exist both in the kind's table and among the stored values, as the next step
    // reads one from each.
    if (slot >= specs.size() || slot >= n.values.size())
        stop_unequal("index out of bounds: stored parameter slot", slot, std::min(specs.size(), n.values.size()));
    // Conversion comes before the clamp, so the value is checked in the precision it will be
    // stored in. The sample rate goes along because the clamp takes it into account.
    return specs[slot].clamp_value(in_precision(precision, n.values[slot]), context.sample_rate);
}

ParameterValue effective(const ParameterRowContext& context, ParameterValue base, std::size_t node, std::size_t slot) {
    if (context.control == nullptr || context.macros == nullptr) fatal("compiled matrix row");
    return control_law::effective_value(*context.control, base, *context.macros, context.sample_rate, node, slot);
}

// Calls the source once per slot, node by node in ascending order, so that row i of the result
// belongs to matrix entry i. The length follows the entry's value count, not the source.
template <class Value>
std::vector<ParameterRow> build_rows(std::size_t count, std::span<const MatrixRow> matrix, Value&& value) {
    std::vector<ParameterRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const MatrixRow& entry = matrix_entry(matrix, i);
        ParameterRow row = empty_row(entry);
        for (std::size_t j = 0; j < entry.value_count; ++j) append(row, value(i, j, entry.precision));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::size_t ParameterRow::size() const noexcept {
    // Counts the list in use; the bounds checks in at and set rely on this.
    return precision == ValuePrecision::Binary64 ? values64.size() : values32.size();
}

ParameterValue ParameterRow::at(std::size_t slot) const {
    if (slot >= size()) stop_unequal("index out of bounds: parameter row slot", slot, size());
    return precision == ValuePrecision::Binary64 ? ParameterValue::binary64(values64[slot])
                                                 : ParameterValue::binary32(values32[slot]);
}

void ParameterRow::set(std::size_t slot, ParameterValue value) {
    if (slot >= size()) stop_unequal("index out of bounds: parameter row slot", slot, size());
    if (precision == ValuePrecision::Binary64) {
        values64[slot] = value.as_f64();
        return;
    }
    // Same rule as when a row is first filled: a binary32 row refuses a binary64 value instead of
    // rounding it.
    if (value.is_binary64()) fatal("admitted parameter domain");
    values32[slot] = value.as_f32();
}

std::vector<ParameterRow> ParameterRows::build_base(std::size_t count, std::span<const MatrixRow> matrix,
                                                    const ParameterRowContext& context) {
    return build_rows(count, matrix, [&](std::size_t i, std::size_t j, ValuePrecision precision) {
        return admitted(context, i, j, precision);
    });
}

std::vector<ParameterRow> ParameterRows::build_effective(std::size_t count, std::span<const MatrixRow> matrix,
                                                         const ParameterRowContext& context) {
    // The precision argument is unused, because the base value already carries its own.
    return build_rows(count, matrix, [&](std::size_t i, std::size_t j, ValuePrecision) {
        if (i >= context.base.size()) fatal("compiled matrix row");
        return effective(context, context.base[i].at(j), i, j);
    });
}

std::vector<ParameterRow> ParameterRows::copy_for_twin(std::size_t count, std::span<const MatrixRow> matrix,
                                                       std::span<const ParameterRow> owner) {
    // Checks all rows before copying any. Without the size test a longer owner row would be cut
    // short unnoticed, and without the precision test a binary32 row would be widened into a
    // binary64 one.
    for (std::size_t i = 0; i < count; ++i) {
        const MatrixRow& entry = matrix_entry(matrix, i);
        if (i >= owner.size()) fatal("compiled matrix row");
        if (owner[i].size() != entry.value_count)
            stop_unequal("twin parameter rows of one plan", owner[i].size(), entry.value_count);
        if (owner[i].precision != entry.precision) fatal("admitted parameter domain");
    }
    return build_rows(count, matrix, [&](std::size_t i, std::size_t j, ValuePrecision) { return owner[i].at(j); });
}

// Takes a single slot through the same two steps as the row builders, admission and then control,
// without building a row or needing base rows in the context.
float ParameterStorage::value_at(const ParameterRowContext& context, std::size_t node, std::size_t slot) {
    // The fallback only keeps a null program from being read here; admission still stops on it.
    const ValuePrecision precision = context.program != nullptr ? context.program->parameter_precision : ValuePrecision::Binary32;
    return effective(context, admitted(context, node, slot, precision), node, slot).as_f32();
}

}  // namespace velmora::synth::modular
