#include "velmora/fx/distortion/drive.hpp"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

namespace {

#if defined(__SSE2__)
// max(lo, x) and min(hi, x) keep a NaN x as the scalar selects do, and -0 as well.
__m128 clamp4(__m128 x, float limit) {
    return _mm_min_ps(_mm_set1_ps(limit), _mm_max_ps(_mm_set1_ps(-limit), x));
}

// Four samples at a time with the scalar step's operations in the same order: the same bits.
std::size_t vector_part(DriveShape shape, float drive, float gain, const float* in, float* out, std::size_t n) {
    if (shape != DriveShape::CubicClip && shape != DriveShape::HardClip) return 0;
    const __m128 d = _mm_set1_ps(drive), g = _mm_set1_ps(gain), three = _mm_set1_ps(3.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 u = clamp4(_mm_mul_ps(_mm_loadu_ps(in + i), d), 3.0f);
        const __m128 k = clamp4(u, 1.0f);
        const __m128 y = shape == DriveShape::HardClip ? k : _mm_sub_ps(k, _mm_div_ps(_mm_mul_ps(_mm_mul_ps(k, k), k), three));
        _mm_storeu_ps(out + i, _mm_mul_ps(y, g));
    }
    return i;
}
#else
std::size_t vector_part(DriveShape, float, float, const float*, float*, std::size_t) { return 0; }
#endif

}  // namespace

void Drive::process_block(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    const float drive = c.drive_factor, gain = c.output_gain;
    const std::size_t done = vector_part(c.curve, drive, gain, in, out, n);
    in += done;
    out += done;
    n -= done;
    auto each = [&](auto&& bend) {
        for (std::size_t i = 0; i < n; ++i) out[i] = bend(clamp(in[i] * drive, 3.0f)) * gain;
    };
    switch (c.curve) {
        case DriveShape::TanhClip: each([](float u) { return std::tanh(u); }); break;
        case DriveShape::HardClip: each([](float u) { return clamp(u, 1.0f); }); break;
        case DriveShape::ExpClip: each([](float u) { return exp_clip(u); }); break;
        case DriveShape::CubicClip: each([](float u) { return cubic_clip(u); }); break;
    }
}

}  // namespace velmora::fx
