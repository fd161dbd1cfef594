#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/modular/parameter_value.hpp"
#include "velmora/synth/modular/runtime/node_utilities.hpp"  // ParameterStorage

// The parameter rows a modular instrument keeps: one row per node, in node order, each holding
// its node's values in the row's precision. Built cold, in exactly the shape the storage recipe
// planned; a shape other than the plan's stops with a fixed text.
namespace velmora::synth::modular {

struct ModularProgram;
struct MacroValues;
struct ControlProgram;

// One node's parameter row as the storage recipe plans it: its precision and its value count.
struct MatrixRow {
    ValuePrecision precision = ValuePrecision::Binary32;
    std::uint32_t value_count = 0;
};

// One node's values: a binary64 row keeps them in `values64`, a binary32 row in `values32`; the
// other list stays empty, so a row is one allocation (none when it holds no values).
struct ParameterRow {
    ValuePrecision precision = ValuePrecision::Binary32;
    std::vector<float> values32;
    std::vector<double> values64;

    std::size_t size() const noexcept;
    // A slot past the end stops with an index error.
    ParameterValue at(std::size_t slot) const;
    // Stores `value` in the row's precision; a binary64 value in a binary32 row stops with
    // "admitted parameter domain", a slot past the end with an index error.
    void set(std::size_t slot, ParameterValue value);
    // Same precision and length.
    bool same_shape(const ParameterRow& other) const noexcept {
        return precision == other.precision && size() == other.size();
    }
};

// What the row lists are built from: the program, the instrument's base rows (for the effective
// rows), the macro snapshot with the laws that read it, and the instrument's rate.
struct ParameterRowContext {
    const ModularProgram* program = nullptr;
    std::span<const ParameterRow> base;
    const MacroValues* macros = nullptr;
    const ControlProgram* control = nullptr;
    float sample_rate = 48000.0f;
};

struct ParameterRows {
    // Row i from matrix entry i ("compiled matrix row" when missing): value j is the node's
    // stored value j admitted through its parameter table at the rate. At most 128 rows.
    static std::vector<ParameterRow> build_base(std::size_t count, std::span<const MatrixRow> matrix,
                                                const ParameterRowContext& context);
    // Same shape; value j is the effective value of base value j under the macros.
    static std::vector<ParameterRow> build_effective(std::size_t count, std::span<const MatrixRow> matrix,
                                                     const ParameterRowContext& context);
    // The twin's copy: every owner row must exist with exactly the planned length.
    static std::vector<ParameterRow> copy_for_twin(std::size_t count, std::span<const MatrixRow> matrix,
                                                   std::span<const ParameterRow> owner);
};

}  // namespace velmora::synth::modular
