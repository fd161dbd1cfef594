#pragma once

#include <cstdint>

namespace velmora::synth::modular {

enum class ValuePrecision : std::uint8_t { Binary32 = 0, Binary64 = 1 };

// A patch value in the precision the patch was built with. A binary32 value is kept widened,
// which is exact, so both forms share one field.
class ParameterValue {
public:
    constexpr ParameterValue() = default;
    static constexpr ParameterValue binary32(float value) { return {ValuePrecision::Binary32, value}; }
    static constexpr ParameterValue binary64(double value) { return {ValuePrecision::Binary64, value}; }

    constexpr ValuePrecision precision() const { return precision_; }
    constexpr bool is_binary64() const { return precision_ == ValuePrecision::Binary64; }
    // The value widened to binary64 (exact for a binary32 value).
    constexpr double as_f64() const { return value_; }
    // The value rounded to binary32 (exact for a binary32 value).
    constexpr float as_f32() const { return static_cast<float>(value_); }

    friend constexpr bool operator==(const ParameterValue&, const ParameterValue&) = default;

private:
    constexpr ParameterValue(ValuePrecision precision, double value) : precision_(precision), value_(value) {}

    ValuePrecision precision_ = ValuePrecision::Binary32;
    double value_ = 0.0;
};

// The current value of a macro mapping; a binary32 program holds only binary32 mapping values.
using MappingValue = ParameterValue;

}  // namespace velmora::synth::modular
