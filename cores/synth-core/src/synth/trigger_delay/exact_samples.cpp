/*
 * Works out how many whole samples a time in milliseconds plus an offset lasts, rounded up, in
 * integer arithmetic so that float rounding cannot shift the count. exact_product places a product
 * of two floats on a 256-bit fixed-point grid; exact_samples combines two such products, caps the
 * total and divides by 1000.
 */
#include <bit>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace velmora::synth::modular {

namespace {

constexpr int fraction_bits = 160;

// m × 2^s as a fixed-point value; m below 2^48, s from 0 to 200.
Fixed256 shifted(std::uint64_t m, int s) noexcept {
    const uint128 v = m;
    // Zero needs its own branch: v >> (128 - s) would shift by the full width, which is undefined.
    if (s == 0) return {0, v};
    if (s < 128) return {v >> (128 - s), v << s};
    return {v << (s - 128), 0};
}

Fixed256 add(const Fixed256& a, const Fixed256& b) noexcept {
    // A wrapped low sum is smaller than its operand, which signals the carry.
    const uint128 low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

Fixed256 sub(const Fixed256& a, const Fixed256& b) noexcept {
    return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

bool less(const Fixed256& a, const Fixed256& b) noexcept {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

}  // namespace

// The sign bits are dropped, so the result is the product of magnitudes and callers must handle
// signs.
Fixed256 exact_product(float a, float b) noexcept {
    const auto split = [](float v, std::uint64_t& m, int& e) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        const std::uint32_t field = bits >> 23 & 0xFFu;
        m = bits & 0x7FFFFFu;
        if (field == 0) {
            e = -149;
        } else {
            m |= 0x800000u;
            e = static_cast<int>(field) - 150;
        }
    };
    std::uint64_t ma = 0, mb = 0;
    int ea = 0, eb = 0;
    split(a, ma, ea);
    split(b, mb, eb);
    const std::uint64_t m = ma * mb;
    if (m == 0) return {};
    // For 48000 and 10 the exponents are -8 and -20, so s is 132. At a rate of 8000 the exponent
    // is -11, and the smallest float's is -149, so s is exactly 0: the 160 fraction bits just
    // suffice.
    const int s = ea + eb + fraction_bits;
    if (s < 0) fatal("exact trigger delay product below the fixed-point grid");
    return shifted(m, s);
}

std::uint64_t exact_samples(float rate, const Fixed256& cap, float ms, float offset) noexcept {
    float o = std::isfinite(offset) ? offset : 0.0f;
    o = o < -60000.0f ? -60000.0f : (o > 60000.0f ? 60000.0f : o);
    Fixed256 total = exact_product(rate, ms);
    const Fixed256 shift = exact_product(rate, std::fabs(o));
    if (o >= 0.0f) {
        total = add(total, shift);
    } else if (less(total, shift)) {
        // An offset that outweighs the time gives zero samples instead of a wrapped difference.
        return 0;
    } else {
        total = sub(total, shift);
    }
    if (less(cap, total)) total = cap;
    // The integer part sits above the 160 fraction bits: bits 32 and up of the high limb.
    const uint128 whole = total.high >> (fraction_bits - 128);
    const bool fraction = (total.high & ((uint128{1} << (fraction_bits - 128)) - 1)) != 0 || total.low != 0;
    const uint128 q = whole / 1000, r = whole % 1000;
    // Any remainder rounds up: 44100 Hz and 0.5 ms give 22050, so q is 22, r is 50 and the result
    // is 23.
    return static_cast<std::uint64_t>(q + ((r != 0 || fraction) ? 1 : 0));
}

}  // namespace velmora::synth::modular
