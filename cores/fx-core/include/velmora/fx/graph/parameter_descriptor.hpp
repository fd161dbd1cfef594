#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::fx {

// The role number of a parameter: one number means the same role in every kind that has it
// (0 level, 2 frequency, 3 gain or trim in dB, 7 dry/wet, ...); numbers in use are 0..215.
using ParameterId = std::uint8_t;

// One constant row of a kind's parameter table. The row order of a kind is the order of a node's
// parameter values everywhere downstream.
struct ParameterDescriptor {
    std::string_view name;
    std::string_view unit;      // empty for "Bass mono slope" and "Image monitor"
    double minimum = 0.0;       // inclusive
    double maximum = 0.0;       // inclusive; 172800 Hz is 0.45 × the highest rate, narrowed later
    double default_value = 0.0;
    double smoothing_ms = 0.0;  // one-pole time constant at run time; 0 takes effect at once
    ParameterId id = 0;         // unique within a kind's table
    bool discrete = false;      // whole numbers only: switches, choices, counts, indexes

    friend bool operator==(const ParameterDescriptor&, const ParameterDescriptor&) = default;
};

}  // namespace velmora::fx
