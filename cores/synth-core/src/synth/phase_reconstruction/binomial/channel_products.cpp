/*
 * Evaluates channel polynomials of degree at most 19, their derivatives and their binomially
 * weighted Taylor terms in interval arithmetic. Each product C(n, k)·c_n is computed on first use
 * and kept in a write-once cell, which the Horner loops read from the top degree down. Where a
 * product sits depends on the evaluator, so one set of cells serves one coefficient set and one
 * layout. ValidatedControls copies products that are already known into the triangular layout, so
 * that later readers find them set.
 */
#include <cmath>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {

namespace iv = dsp::interval;

namespace {

// Pascal's triangle, rows 0..19.
constexpr std::array<std::array<std::uint64_t, 20>, 20> pascal = [] {
    std::array<std::array<std::uint64_t, 20>, 20> c{};
    for (std::size_t n = 0; n < 20; ++n) {
        c[n][0] = 1;
        for (std::size_t k = 1; k <= n; ++k) c[n][k] = c[n - 1][k - 1] + (k < n ? c[n - 1][k] : 0);
    }
    return c;
}();

// Row n starts at n(n + 1)/2, so (3, 1) lies at 6 + 1 = 7. Needs k <= n, as a larger k would land
// in a later row.
constexpr std::size_t triangle_index(std::size_t n, std::size_t k) { return k + n * (n + 1) / 2; }

// The cell at `index`, holding C(n, k)·c_n, filled on first read.
Enclosure cell(ChannelProducts& p, std::size_t index, std::size_t n, std::size_t k) {
    if (index >= p.cells.size()) fatal("product cell index");
    ProductCell& c = p.cells[index];
    if (!c.is_set) binomial::coefficient_interval(c, p.coefficients, n, k);
    return c.value;
}

// One Horner step with the zero shortcuts: a zero accumulator is not multiplied and a zero side
// of the sum gives the other side.
Enclosure horner(Enclosure acc, Enclosure x, Enclosure next) {
    return iv::add_unless_zero(iv::is_exact_zero(acc) ? acc : iv::mul(acc, x), next);
}

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

}  // namespace

// To take a new value a cell must first be cleared; cell() tests is_set before it fills, and
// ValidatedControls::build starts from empty tables.
void ProductCell::set(Enclosure v) noexcept {
    if (is_set) fatal("a product cell is written once");
    is_set = true;
    value = v;
}

std::uint64_t binomial::coefficient(std::size_t n, std::size_t k) noexcept {
    // A k above n but below 20 passes and gives 0, since the table is zero above its diagonal.
    if (n >= 20 || k >= 20) fatal("binomial table index");
    return pascal[n][k];
}

void binomial::coefficient_interval(ProductCell& cell, std::span<const Enclosure, 20> coefficients, std::size_t n,
                                    std::size_t k) noexcept {
    // This call also bounds n, so it has to come before coefficients[n] is read.
    const std::uint64_t weight = coefficient(n, k);
    const Enclosure c = coefficients[n];
    // A zero is stored as an exact zero because the outward rounding of mul would widen it, and
    // the zero shortcuts in the Horner steps would no longer see it. The largest weight, C(19, 9)
    // = 92378, converts to double exactly.
    cell.set(iv::is_exact_zero(c) || weight == 0 ? Enclosure{0.0, 0.0} : iv::mul(c, iv::point(static_cast<double>(weight))));
}

// Uses the flat layout in which cell n holds C(n, 0)·c_n. With x exactly zero the result is cell 0
// itself, unwidened, though the loop still fills every cell up to the degree.
Enclosure ChannelProducts::value(ChannelProducts& p, unsigned power, Enclosure x) noexcept {
    if (power != 0) fatal("value cells evaluate power 0");
    if (p.degree >= 20) fatal("channel degree");
    const std::size_t d = p.degree;
    Enclosure acc = cell(p, d, d, 0);
    for (std::size_t n = d; n-- > 0;) {
        const Enclosure next = cell(p, n, n, 0);
        acc = iv::is_exact_zero(x) ? next : horner(acc, x, next);
    }
    return acc;
}

// Cell n - 1 holds n·c_n, so these cells cannot be shared with value(), whose cell n - 1 holds
// c_(n-1). For degree 3 the steps take 3·c_3, then 2·c_2, then c_1.
Enclosure ChannelProducts::derivative(ChannelProducts& p, unsigned power, Enclosure x) noexcept {
    if (power != 1) fatal("derivative cells evaluate power 1");
    if (p.degree >= 20) fatal("channel degree");
    const std::size_t d = p.degree;
    if (d == 0) return {0.0, 0.0};
    Enclosure acc = cell(p, d - 1, d, 1);
    for (std::size_t n = d - 1; n >= 1; --n) {
        const Enclosure next = cell(p, n - 1, n, 1);
        acc = iv::is_exact_zero(x) ? next : horner(acc, x, next);
    }
    return acc;
}

Enclosure ChannelProducts::term(ChannelProducts& p, std::size_t k, Enclosure x) noexcept {
    if (p.degree >= 20) fatal("channel degree");
    const std::size_t d = p.degree;
    if (d < k) return {0.0, 0.0};
    Enclosure acc = cell(p, triangle_index(d, k), d, k);
    // The test compares before decrementing, so n runs from d - 1 down to k and the unsigned
    // counter is not used after wrapping, even for k = 0.
    for (std::size_t n = d; n-- > k;) {
        const Enclosure next = cell(p, triangle_index(n, k), n, k);
        acc = iv::is_exact_zero(x) ? next : horner(acc, x, next);
    }
    return acc;
}

// Gives the coefficients of the polynomial re-centred at x, entry k being the sum of C(n,
// k)·c_n·x^(n-k). For 1 + 2t + 3t² at x = 1 that is 6, 8, 3, before rounding outward. Entries
// above the degree keep their initial value.
std::array<Enclosure, 20> ChannelProducts::fill(ChannelProducts& p, Enclosure x, bool packed) noexcept {
    if (p.degree >= 20) fatal("channel degree");
    const std::size_t d = p.degree;
    std::array<Enclosure, 20> out{};
    if (!packed || d == 0) {
        for (std::size_t k = 0; k <= d; ++k) out[k] = term(p, k, x);
        return out;
    }
    // One sweep over the table rows: lane k stops changing once the row reaches k.
    const bool avx2 = dsp::active_kernel_tier() != dsp::KernelTier::Portable;
    for (std::size_t k = 0; k <= d; ++k) out[k] = cell(p, triangle_index(d, k), d, k);
    std::array<Enclosure, 20> row{};
    for (std::size_t n = d; n-- > 0;) {
        for (std::size_t k = 0; k <= n; ++k) row[k] = cell(p, triangle_index(n, k), n, k);
        dsp::packed::real_enclosure(avx2, x, std::span<const Enclosure>(row.data(), n + 1), std::span<Enclosure>(out.data(), n + 1));
    }
    return out;
}

std::optional<Enclosure> ChannelProducts::panel_range(std::uint64_t panel, double begin, double end) noexcept {
    if (!(panel < 32 && std::isfinite(begin) && begin >= 0.0 && std::isfinite(end) && end <= 1.0 && begin <= end)) {
        return std::nullopt;
    }
    // Maps a stretch of one of 32 equal panels to the centred variable on [-0.5, 0.5]. Panel 8
    // with begin 0 and end 1 gives [8, 9], then [0.25, 0.28125], then [-0.25, -0.21875], apart
    // from outward rounding. The clamp drops what rounding adds outside [0, 1].
    const Enclosure s = iv::add_unless_zero(iv::point(static_cast<double>(panel)), {begin, end});
    return iv::sub_unless_zero(iv::clamp(iv::div(s, iv::point(32.0)), 0.0, 1.0), iv::point(0.5));
}

std::optional<Enclosure> ChannelProducts::amplitude_over_panel(const ControlChannels& controls, ValueCells& amplitude_cells,
                                                               std::uint64_t panel, double begin, double end) noexcept {
    const auto range = panel_range(panel, begin, end);
    if (!range) return std::nullopt;
    const ChannelView& view = controls.views[control_channel::amplitude];
    // The products computed here stay in the caller's amplitude_cells, where later panels and
    // ValidatedControls::build can pick them up.
    ChannelProducts p{view.coefficients, amplitude_cells, view.degree};
    const Enclosure v = value(p, 0, *range);
    const Enclosure result = iv::is_exact_zero(v) ? Enclosure{0.0, 0.0} : iv::mul(v, {1.0, 1.0});
    if (!finite(result)) return std::nullopt;
    return result;
}

void ValidatedControls::build(ValidatedControls& out, const ControlChannels& controls, const ValueCells& amplitude_cells) noexcept {
    // Clearing comes first because set() refuses a cell that is already written.
    out.tables = {};
    for (std::size_t c = 0; c < 4; ++c) {
        const ChannelView& view = controls.views[c];
        for (std::size_t n = 1; n <= view.degree; ++n) {
            if (n >= 20) fatal("channel degree");
            // The channel's derivative array has the layout of derivative(), entry n - 1 for
            // degree n, and moves to column k = 1 of the triangle.
            out.tables[c][triangle_index(n, 1)].set(view.derivative[n - 1]);
        }
    }
    for (std::size_t n = 0; n < amplitude_cells.size(); ++n) {
        // Column k = 0 takes just the amplitude products that an earlier evaluation filled; the
        // others stay unset and can be filled on first read.
        if (amplitude_cells[n].is_set) out.tables[control_channel::amplitude][triangle_index(n, 0)].set(amplitude_cells[n].value);
    }
}

}  // namespace velmora::synth::phase_reconstruction
