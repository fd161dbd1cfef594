#include "velmora/fx/distortion/drive.hpp"

#include <limits>
#include <bit>
#include <cmath>

namespace velmora::fx {

namespace {

DriveShape shape_of(std::uint8_t byte) {
    return byte <= 3 ? static_cast<DriveShape>(byte) : DriveShape::CubicClip;
}

}  // namespace

DriveNode DriveNode::create(float drive_db, float output_gain, std::uint8_t shape) {
    DriveNode node;
    node.left.curve = node.right.curve = shape_of(shape);
    // NaN differs from every stored value, so the first set always applies.
    node.drive_db = std::numeric_limits<float>::quiet_NaN();
    node.set(drive_db, output_gain);
    return node;
}

void DriveNode::set(float new_drive_db, float new_output_gain) {
    if (std::bit_cast<std::uint32_t>(new_drive_db) == std::bit_cast<std::uint32_t>(drive_db) &&
        std::bit_cast<std::uint32_t>(new_output_gain) == std::bit_cast<std::uint32_t>(output_gain))
        return;
    drive_db = new_drive_db;
    output_gain = new_output_gain;
    const auto factor = static_cast<float>(std::pow(10.0, static_cast<double>(new_drive_db) / 20.0));
    left.drive_factor = right.drive_factor = factor;
    left.output_gain = right.output_gain = new_output_gain;
}

bool DriveNode::is_idle() const {
    return std::isfinite(left.drive_factor) && std::isfinite(right.drive_factor) && std::isfinite(left.output_gain) &&
           std::isfinite(right.output_gain);
}

void Drive::process_block(const DriveChannel& c, float* samples, std::size_t n) {
    const float drive = c.drive_factor, gain = c.output_gain;
    auto each = [&](auto&& bend) {
        for (std::size_t i = 0; i < n; ++i) samples[i] = bend(clamp(samples[i] * drive, 3.0f)) * gain;
    };
    switch (c.curve) {
        case DriveShape::TanhClip: each([](float u) { return std::tanh(u); }); break;
        case DriveShape::HardClip: each([](float u) { return clamp(u, 1.0f); }); break;
        case DriveShape::ExpClip: each([](float u) { return exp_clip(u); }); break;
        case DriveShape::CubicClip: each([](float u) { return cubic_clip(u); }); break;
    }
}

}  // namespace velmora::fx
