#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

namespace cauchy {

// q^n as n outward-rounded products from [1, 1]; an exactly zero q gives [0, 0].
Enclosure interval_power(Enclosure q, std::uint64_t n);

// k when x is exactly 2^k with k = 0 … 30 (sign clear, mantissa zero), else -1: the radii the
// caches hold a slot or a cell for.
inline int cached_radius_exponent(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    const std::int64_t exponent = static_cast<std::int64_t>(bits >> 52) - 1023;  // sign bit makes it large
    return mantissa == 0 && exponent >= 0 && exponent <= 30 ? static_cast<int>(exponent) : -1;
}

}  // namespace cauchy

// One-time cell of a power table: (e / 2^k)^24 once filled.
struct PowerCell {
    std::uint64_t filled = 0;  // 1 when lower and upper hold the value
    double lower = 0.0;
    double upper = 0.0;
};

// The enclosures (e / 2^k)^24 for k = 0 … 30 and the one e the table met first. A single-thread
// cache: one render worker owns it and nothing shares it. Fixed size, no heap storage.
class CauchyPowerTable {
public:
    static constexpr int cell_count = 31;

    // q^24 for e at the radius rho = 2^k, with q = e / rho: the table's cell while the key is e
    // (set at the first use), else computed directly; a radius without a cell is computed
    // directly too. Bit-identical to the direct product either way.
    Enclosure power(double e, double rho, Enclosure q);

    // Fills the cell with q^24 and returns it; a cell found filled at the moment of storing is a
    // broken invariant and stops the program.
    static Enclosure fill_cell(PowerCell& cell, Enclosure q);

    // Back to the state of a new table: no key, no cell filled. Key and values stay in memory
    // but are not read again until they are written anew.
    void clear();

    bool key_set() const { return key_set_ != 0; }
    double key() const { return key_; }
    const PowerCell& cell(int k) const { return cells_[static_cast<std::size_t>(k)]; }

private:
    std::uint64_t key_set_ = 0;
    double key_ = 0.0;
    std::array<PowerCell, cell_count> cells_{};
};

}  // namespace velmora::dsp
