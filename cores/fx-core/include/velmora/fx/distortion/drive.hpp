#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velmora::fx {

// The curve of a drive node, the second byte of its node kind; other values bend as CubicClip.
enum class DriveShape : std::uint8_t { CubicClip = 0, TanhClip = 1, HardClip = 2, ExpClip = 3 };

struct DriveChannel {
    float drive_factor = 1.0f;  // 10^(dB/20)
    float output_gain = 1.0f;
    DriveShape curve = DriveShape::CubicClip;
};

// A memoryless waveshaper: drive, clamp to ±3, curve, output gain. No signal state.
struct DriveNode {
    float drive_db = 0.0f;     // as last set
    float output_gain = 1.0f;  // as last set
    DriveChannel left;
    DriveChannel right;

    static DriveNode create(float drive_db, float output_gain, std::uint8_t shape);
    // Replaces both channels' factors and gains when either value differs bit for bit.
    void set(float new_drive_db, float new_output_gain);
    // Idle unless one of the four gains is not finite.
    bool is_idle() const;
};

struct Drive {
    // The curve y(u) for a drive input u already clamped to ±3.
    static float curve(DriveShape shape, float u) {
        switch (shape) {
            case DriveShape::TanhClip: return std::tanh(u);
            case DriveShape::HardClip: return clamp(u, 1.0f);
            case DriveShape::ExpClip: return exp_clip(u);
            case DriveShape::CubicClip: break;
        }
        return cubic_clip(u);
    }
    // Written as selects so that block loops run on vector registers.
    static float clamp(float x, float limit) {
        const float lo = x < -limit ? -limit : x;
        return lo > limit ? limit : lo;
    }
    static float cubic_clip(float u) {
        const float k = clamp(u, 1.0f);
        return k - k * k * k / 3.0f;
    }
    static float exp_clip(float u) { return u > 0.0f ? -std::expm1(-2.0f * u) : std::expm1(2.0f * u); }
    // Audio thread; never allocates.
    static std::pair<float, float> process(const DriveNode& node, float left, float right) {
        return {channel(node.left, left), channel(node.right, right)};
    }
    static float channel(const DriveChannel& c, float x) { return curve(c.curve, clamp(x * c.drive_factor, 3.0f)) * c.output_gain; }
    // The same step over a block of one channel (in may equal out), with the curve chosen once
    // for the block and eight or sixteen samples at a time on the vector tiers; the same bits as
    // channel() per sample.
    static void process_block(const DriveChannel& c, const float* in, float* out, std::size_t n);
};

}  // namespace velmora::fx
