/*
 * Finds stored blocks in a binary tree kept in one array, and re-expresses a block's eight
 * Bernstein moments on part of the unit interval. block_at picks the largest aligned block at a
 * position; span_moments places a node's moments on [s, e] by chaining map_to_prefix and
 * map_to_suffix, then scales them by the length. Results pass through if_finite, so overflow
 * surfaces as nullopt.
 */
#include "velmora/dsp/moment_tree.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp {

namespace iv = interval;

namespace {

constexpr Enclosure zero{0.0, 0.0};
constexpr Enclosure one{1.0, 1.0};

bool is_one(Enclosure a) { return a.lower == 1.0 && a.upper == 1.0; }

Enclosure unit_clamp(Enclosure a) { return iv::clamp(a, 0.0, 1.0); }

BernsteinMoments8 reversed(const BernsteinMoments8& m) {
    BernsteinMoments8 r;
    std::reverse_copy(m.begin(), m.end(), r.begin());
    return r;
}

// 1 − t clamped to [0, 1]; the ends pass exactly.
Enclosure complement(Enclosure t) {
    if (iv::is_exact_zero(t)) return one;
    if (is_one(t)) return zero;
    return unit_clamp(iv::sub_unless_zero(one, t));
}

}  // namespace

std::optional<BernsteinMoments8> moments::if_finite(const BernsteinMoments8& m) noexcept {
    for (const Enclosure& e : m) {
        if (!std::isfinite(e.lower) || !std::isfinite(e.upper)) return std::nullopt;
    }
    return m;
}

// The factor B + t·y equals 1 at y = 1, so the moments keep their sum up to widening. With only
// m_7 = 1 and t = 1/2, entry j becomes C(7, j)/128.
std::optional<BernsteinMoments8> moments::map_to_prefix(const BernsteinMoments8& m, Enclosure t) noexcept {
    if (is_one(t)) return if_finite(m);
    const Enclosure b = complement(t);
    // S(y) ← m_k + (B + t·y)·S(y), from m_7 down.
    BernsteinMoments8 s{};
    s[0] = m[7];
    for (std::size_t k = 7; k-- > 0;) {
        const std::size_t top = 7 - k;  // S has coefficients 0..top-1 before this step
        s[top] = iv::mul_unless_zero(t, s[top - 1]);
        // Descending order keeps s[j - 1] at its old value until s[j] has used it.
        for (std::size_t j = top - 1; j >= 1; --j) {
            s[j] = iv::add_unless_zero(iv::mul_unless_zero(b, s[j]), iv::mul_unless_zero(t, s[j - 1]));
        }
        s[0] = iv::add_unless_zero(m[k], iv::mul_unless_zero(b, s[0]));
    }
    return if_finite(s);
}

std::optional<BernsteinMoments8> moments::map_to_suffix(const BernsteinMoments8& m, Enclosure t) noexcept {
    // Mirroring the unit interval reverses the Bernstein index, so [t, 1] becomes the prefix [0, 1
    // − t]; the second reversal mirrors back.
    const auto mapped = map_to_prefix(reversed(m), complement(t));
    if (!mapped) return std::nullopt;
    return reversed(*mapped);
}

std::optional<MomentTree::Block> MomentTree::block_at(std::uint64_t first, std::uint64_t count) const noexcept {
    if (count < 8 || first % 8 != 0 || first >= span) return std::nullopt;
    std::uint64_t e = 8;
    const std::uint64_t room = std::min(span - first, count);
    while (2 * e <= room && first % (2 * e) == 0) e *= 2;
    // Levels are stored from the root down. With span = 64, first = 16 and count = 40, e stops at
    // 16 because 16 is not a multiple of 32, and the index is 4 + 1 − 1 = 4. The returned pointer
    // refers into nodes, so it must not outlive them.
    const std::uint64_t index = span / e + first / e - 1;
    if (index >= nodes.size()) detail::stop_broken("moment tree node index");
    return Block{&nodes[index], e};
}

std::optional<BernsteinMoments8> MomentTree::span_moments(const BernsteinMoments8& node, Enclosure s, Enclosure e,
                                                          bool reverse) noexcept {
    const BernsteinMoments8 m = reverse ? reversed(node) : node;
    const bool finite = std::isfinite(s.lower) && std::isfinite(s.upper) && std::isfinite(e.lower) && std::isfinite(e.upper);
    if (!finite || !(s.lower >= 0.0) || !(s.upper <= 1.0) || !(e.upper <= 1.0) || !(s.lower <= e.upper) || !(e.lower >= 0.0)) {
        return std::nullopt;
    }
    // Equal point ends enclose an empty interval, whose moments are exactly zero.
    if (s.lower == s.upper && e.lower == e.upper && s.lower == e.lower) return BernsteinMoments8{};
    const bool from_start = iv::is_exact_zero(s);
    if (from_start && is_one(e)) return moments::if_finite(m);
    const Enclosure width = from_start ? e : (is_one(s) && is_one(e)) ? zero : unit_clamp(iv::sub_unless_zero(e, s));
    const Enclosure remainder = from_start ? one : unit_clamp(iv::sub_unless_zero(one, s));
    std::optional<BernsteinMoments8> placed;
    // Both routes reach [s, e]; this test picks the larger divisor, 1 − s or e. For s = 0.25 and e
    // = 0.5 it is 0.75: the share is 1/3, and mapping [0, 1/3] onto [0.25, 1] ends at 0.5.
    if (remainder.lower > 0.0 && e.lower <= remainder.lower) {
        // Onto [0, F/U] of the remainder, then the remainder onto [s, 1].
        const Enclosure share = unit_clamp(iv::is_exact_zero(width) ? zero : iv::div(width, remainder));
        const auto prefix = moments::map_to_prefix(m, share);
        if (prefix) placed = moments::map_to_suffix(*prefix, s);
    } else {
        if (!(e.lower > 0.0)) return std::nullopt;
        // Onto [s/e, 1] of the end, then the end onto [0, e].
        const Enclosure share = unit_clamp(iv::is_exact_zero(s) ? zero : iv::div(s, e));
        const auto suffix = moments::map_to_suffix(m, share);
        if (suffix) placed = moments::map_to_prefix(*suffix, e);
    }
    if (!placed) return std::nullopt;
    BernsteinMoments8 out{};
    // The maps only move the basis; the change of variable also brings in the length of [s, e] as
    // a factor.
    for (std::size_t j = 0; j < 8; ++j) out[j] = iv::mul_unless_zero((*placed)[j], width);
    return moments::if_finite(out);
}

}  // namespace velmora::dsp
