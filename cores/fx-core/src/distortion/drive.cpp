#include "velmora/fx/distortion/drive.hpp"

#include <limits>

#include <immintrin.h>
#include <bit>
#include <cmath>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/library_tanh.hpp"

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

namespace tanh_lanes = dsp::library_tanh;

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef float Floats16 __attribute__((vector_size(64)));
typedef std::int32_t Ints16 __attribute__((vector_size(64)));

[[gnu::target("avx2,fma")]] inline bool any_lane(const Ints8& m) {
    return _mm256_movemask_ps(__builtin_bit_cast(__m256, m)) != 0;
}
[[gnu::target("avx512f,avx2,fma")]] inline bool any_lane(const Ints16& m) {
    return _mm512_test_epi32_mask(__builtin_bit_cast(__m512i, m), __builtin_bit_cast(__m512i, m)) != 0;
}

// channel() for the lanes of x: drive, clamp to ±3 (a NaN passes), the curve, output gain.
// Whether every lane was in the curve's reach; when one is not (only a NaN once clamped), y is
// meaningless and the caller takes the scalar step for the group.
template <DriveShape shape, class F, class I>
[[gnu::always_inline]] inline bool bend_lanes(const F& drive, const F& gain, const F& x, F& y) {
    const F scaled = x * drive;
    const F lo = scaled < -3.0f ? F{} - 3.0f : scaled;
    const F u = lo > 3.0f ? F{} + 3.0f : lo;
    F curve;
    I outside;
    if constexpr (shape == DriveShape::TanhClip) {
        tanh_lanes::tanh_lanes<F, I>(u, curve, outside);
    } else {
        tanh_lanes::exp_clip_lanes<F, I>(u, curve, outside);
    }
    y = curve * gain;
    return !any_lane(outside);
}

// The curve is a template argument so that each loop keeps only its own constants in registers.
template <DriveShape shape, class F, class I>
[[gnu::always_inline]] inline std::size_t bend_block(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    constexpr std::size_t lanes = sizeof(F) / sizeof(float);
    const F drive = F{} + c.drive_factor, gain = F{} + c.output_gain;
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        F x, y;
        __builtin_memcpy(&x, in + i, sizeof x);
        if (bend_lanes<shape, F, I>(drive, gain, x, y)) [[likely]] {
            __builtin_memcpy(out + i, &y, sizeof y);
        } else {
            for (std::size_t lane = 0; lane < lanes; ++lane) out[i + lane] = Drive::channel(c, x[lane]);
        }
    }
    return i;
}

template <class F, class I>
[[gnu::always_inline]] inline std::size_t bend_block(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    return c.curve == DriveShape::TanhClip ? bend_block<DriveShape::TanhClip, F, I>(c, in, out, n)
                                           : bend_block<DriveShape::ExpClip, F, I>(c, in, out, n);
}

[[gnu::target("avx2,fma")]] std::size_t block_avx2(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    return bend_block<Floats8, Ints8>(c, in, out, n);
}

[[gnu::target("avx512f,avx2,fma,prefer-vector-width=512")]] std::size_t block_avx512(const DriveChannel& c, const float* in,
                                                                                   float* out, std::size_t n) {
    return bend_block<Floats16, Ints16>(c, in, out, n);
}

// The tanh and exponential curves' lanes on the vector tiers; 0 samples on the portable one.
std::size_t curve_part(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    if (c.curve != DriveShape::TanhClip && c.curve != DriveShape::ExpClip) return 0;
    switch (dsp::active_kernel_tier()) {
        case dsp::KernelTier::Avx512f: return block_avx512(c, in, out, n);
        case dsp::KernelTier::Avx2: return block_avx2(c, in, out, n);
        case dsp::KernelTier::Portable: break;
    }
    return 0;
}

}  // namespace

void Drive::process_block(const DriveChannel& c, const float* in, float* out, std::size_t n) {
    const float drive = c.drive_factor, gain = c.output_gain;
    std::size_t done = vector_part(c.curve, drive, gain, in, out, n);
    if (done == 0) done = curve_part(c, in, out, n);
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
