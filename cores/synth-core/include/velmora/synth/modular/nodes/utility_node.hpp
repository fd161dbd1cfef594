#pragma once

#include <cstdint>
#include <span>

namespace velmora::synth::modular {

enum class UtilityKind : std::uint8_t { Performance = 0, Mixer = 1, Vca = 2, Math = 3, Constant = 4, Output = 5 };
enum class MathOperation : std::uint8_t;  // node_kind.hpp lists the operations

// The small state shared by the performance, mixer, VCA, math, constant and output nodes.
struct UtilityNode {
    UtilityKind kind = UtilityKind::Performance;
    std::uint8_t operation = 0;  // Math: any value past Clamp adds
    double vca_expm1 = 0.0;      // expm1 of the cached response
    float vca_response = 0.0f;

    // `type_word`: node kind in the low byte, mode in the high byte. Other kinds stop the program.
    static UtilityNode make(std::uint16_t type_word, std::span<const float> parameters) noexcept;
    // Copies what the kind caches; states of different kinds stop the program.
    static void copy_checkpoint(UtilityNode& checkpoint, const UtilityNode& live) noexcept;

    // One frame in each precision form; `performance` is the voice context's eight values.
    void render(std::span<const float> in, std::span<const float> p, std::span<const float, 8> performance,
                std::span<float> out) noexcept;
    void render(std::span<const double> in, std::span<const float> p, std::span<const double, 8> performance,
                std::span<double> out) noexcept;
    void render(std::span<const double> in, std::span<const double> p, std::span<const double, 8> performance,
                std::span<double> out) noexcept;

    // The VCA's control law at response r, refreshing the cache when r changes.
    double vca_law(double control, float response) noexcept;
};

}  // namespace velmora::synth::modular
