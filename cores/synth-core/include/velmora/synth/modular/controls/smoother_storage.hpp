#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

namespace velmora::synth::modular {

// The numeric form of a node's parameter smoothers, fixed when the voice is built.
enum class SmootherForm : std::uint8_t { Binary32 = 0, Binary64 = 1, Compensated = 2 };

struct SmootherRow32 {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;
};

struct SmootherRow64 {
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;
};

// The current value is (high + low) x 2^-512: the scale keeps values down to about 2^-510 in the
// normal range while the pair is updated, so the pair keeps full relative precision.
struct SmootherRowCompensated {
    double high = 0.0;
    double low = 0.0;
    double target = 0.0;
    double coefficient = 1.0;
};

// The active bits of a node's slots: slots 0..63 in `first`, slot s >= 64 at bit s % 64 of
// group word s / 64 - 1, with summary bit g set while group word g may hold a set bit.
struct ActiveSlots {
    std::uint64_t& first;
    std::span<std::uint64_t> groups;
    std::uint64_t& summary;
};

inline constexpr std::size_t max_smoother_slots = 64 + 64 * 64;

// A slot's value pair after a target change, widened to binary64.
struct SmootherValues {
    double current = 0.0;
    double target = 0.0;
};

// One one-pole smoother per parameter slot. Built cold; every other operation runs on the render
// thread and never allocates. Structural misuse stops the program with a fixed text.
class SmootherStorage {
public:
    using Rows = std::variant<std::vector<SmootherRow32>, std::vector<SmootherRow64>, std::vector<SmootherRowCompensated>>;

    SmootherStorage() = default;

    static SmootherStorage build_catalog(std::span<const ParameterSpec> specs, float sample_rate,
                                         std::span<const float> values, SmootherForm form);
    static SmootherStorage build_catalog(std::span<const ParameterSpec> specs, float sample_rate,
                                         std::span<const double> values, SmootherForm form);

    SmootherForm form() const { return static_cast<SmootherForm>(rows_.index()); }
    std::size_t size() const;
    const Rows& rows() const { return rows_; }
    Rows& rows() { return rows_; }

    // Advances every active slot once, writes its value at the slot index and clears the bits of
    // slots that settled (bit-equal successive states).
    void step_binary64(std::span<double> out, ActiveSlots active);
    void step_binary32(std::span<float> out, ActiveSlots active);

    // Every current value jumps to its target and is written out.
    void snap_binary32(std::span<float> out);
    void snap_binary64(std::span<double> out);

    // A non-finite value (or one beyond the binary32 range in the compensated form) keeps the old
    // target. Binary32 storage takes only binary32 values.
    SmootherValues set_target(std::size_t slot, ParameterValue value);
    float target_f32(std::size_t slot) const;
    // The target in binary64: binary32 targets widened exactly.
    double target_f64(std::size_t slot) const;

    static void copy_checkpoint(SmootherStorage& twin, const SmootherStorage& live);

private:
    Rows rows_;
};

// The binary32 one-pole: coefficient 1 - e^(-1/g), g the time in frames (1 when g <= 2^-23),
// and one step as three rounded operations.
float binary32_coefficient(float sample_rate, float time_ms);
// Inline: the voice loop steps six of these per sample.
inline float step_binary32_row(SmootherRow32& row) {
    const float gap = row.target - row.current;
    const float moved = gap * row.coefficient;
    row.current = moved + row.current;
    return row.current;
}

// The compensated form's read-out: (high + low) x 2^-512 rounded once to nearest-even, through
// the subnormal range.
double scaled_back(double high, double low);

}  // namespace velmora::synth::modular
