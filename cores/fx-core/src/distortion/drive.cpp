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

}  // namespace velmora::fx
