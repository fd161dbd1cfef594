/*
 * Keeps up to four sets of Taylor coefficients, each computed at a fixed anchor, and moves them to
 * nearby points without evaluating the waveform again. taylor_batches produces the coefficients,
 * store files them under the frame's address, and shift re-expands them with a bound for the
 * cut-off remainder. Results that are not finite are refused, and callers then need another route.
 */
#include "velmora/synth/wavetable/derivative_anchors.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "velmora/dsp/taylor_batch.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

bool all_finite(const TaylorBatch& b) { return std::all_of(b.begin(), b.end(), finite); }

// C(24, i) for i = 0..24; exact in binary64.
constexpr std::array<double, 25> binomial24 = [] {
    std::array<double, 25> c{};
    c[0] = 1.0;
    // Multiplying before dividing keeps each step a whole number: 24 * 23 / 2 = 276.
    for (std::size_t i = 1; i < 25; ++i) c[i] = c[i - 1] * static_cast<double>(25 - i) / static_cast<double>(i);
    return c;
}();

// A template so that const and mutable tables share one search. Frames match by address, not by
// content.
template <class Table>
auto* slot_of(Table& table, const FrameMagnitudes& frame) {
    decltype(&table.slots[0]) found = nullptr;
    for (auto& s : table.slots) {
        if (s.owner == &frame) return &s;
    }
    return found;
}

// x − a, exact when the rounded difference is (two-sum error zero), else stepped outward; so a
// shift to the anchor itself moves by exactly [0, 0].
double difference_bound(double x, double a, bool upper) {
    const double s = x - a;
    const double bb = s - x;
    const double error = (x - (s - bb)) + (-a - bb);
    if (error == 0.0) return s;
    return upper ? iv::step_up(s) : iv::step_down(s);
}

Enclosure offset(double x0, double x1, double a) {
    // A NaN anchor gives the whole line, which shift then rejects as not finite.
    if (a != a) return iv::whole_line();
    return {difference_bound(x0, a, false), difference_bound(x1, a, true)};
}

template <std::size_t N>
void fill_entries(TaylorBatchSet& out, const std::array<dsp::TaylorCoefficients, N>& results) {
    for (std::size_t k = 0; k < N; ++k) {
        if (results[k]) out[k] = {1, *results[k]};
    }
}

// Dereferences the first N pointers, so the caller must have ruled out null.
template <std::size_t N>
dsp::taylor_batch::Waveforms<N> waveforms(const std::array<const dsp::PeriodicSeries*, 4>& frames) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return dsp::taylor_batch::Waveforms<N>{std::cref(*frames[I])...};
    }(std::make_index_sequence<N>{});
}

}  // namespace

void DerivativeAnchorTable::clear() noexcept {
    // A null owner marks a slot as empty; the old anchor and batch may stay because they are
    // reached only through the owner.
    for (AnchorSlot& s : slots) s.owner = nullptr;
    next = 0;
}

// All checks come before the first write, so a refused batch leaves the table as it was. A known
// frame reuses its slot; a new one takes the next in rotation, so a fifth frame overwrites slot 0.
bool DerivativeAnchorTable::store(DerivativeAnchorTable& table, const FrameMagnitudes& frame, double anchor_lower,
                                  double anchor_upper, const TaylorBatch& batch) noexcept {
    if (!std::isfinite(anchor_lower) || !std::isfinite(anchor_upper) || !all_finite(batch)) return false;
    for (double m : frame.bounds) {
        if (!(std::isfinite(m) && m >= 0.0)) return false;
    }
    AnchorSlot* slot = slot_of(table, frame);
    if (slot == nullptr) {
        if (table.next > 3) fatal("the anchor table's next slot is 0..3");
        slot = &table.slots[table.next];
        table.next = (table.next + 1) % 4;
    }
    slot->owner = &frame;
    slot->anchor = anchor_lower;
    slot->batch = batch;
    return true;
}

std::optional<TaylorBatch> DerivativeAnchorTable::shift(const DerivativeAnchorTable& table, const FrameMagnitudes& frame,
                                                        double x0, double x1) noexcept {
    const AnchorSlot* slot = slot_of(table, frame);
    if (slot == nullptr || !std::isfinite(x0) || !std::isfinite(x1)) return std::nullopt;
    if (frame.bounds[0] == 0.0) return TaylorBatch{};
    const Enclosure delta = offset(x0, x1, slot->anchor);
    const double l = frame.bounds[24];
    if (!all_finite(slot->batch) || !finite(delta) || !(std::isfinite(l) && l >= 0.0)) return std::nullopt;
    const TaylorBatch& b = slot->batch;
    TaylorBatch a{};
    if (iv::is_exact_zero(delta)) {
        std::copy(b.begin(), b.begin() + 24, a.begin());
    } else {
        // Horner's scheme on whole polynomials: each round multiplies by (t + delta) and adds the
        // next coefficient. For b0, b1, b2 the result is b0 + delta * (b1 + delta * b2), b1 + 2 *
        // delta * b2, b2.
        a[0] = b[23];
        for (std::size_t i = 23; i-- > 0;) {
            // Runs downward so that a[j - 1] is read before it changes.
            for (std::size_t j = 23 - i; j >= 1; --j) a[j] = iv::add_unless_zero(a[j - 1], iv::mul_unless_zero(delta, a[j]));
            a[0] = iv::add_unless_zero(b[i], iv::mul_unless_zero(delta, a[0]));
        }
    }
    const Enclosure p = iv::point(iv::magnitude(delta));
    std::array<Enclosure, 25> powers{};
    powers[0] = {1.0, 1.0};
    for (std::size_t k = 0; k < 24; ++k) powers[k + 1] = iv::mul_unless_zero(powers[k], p);
    const Enclosure lp = iv::point(l);
    for (std::size_t i = 0; i < 24; ++i) {
        // The term of degree 24 is known only by its bound l, and moving it spreads l * C(24, i) *
        // |delta|^(24 - i) into coefficient i. For i = 23, l = 2 and |delta| = 0.5 that is 2 * 0.5
        // * 24 = 24. A zero shift adds nothing.
        const Enclosure product = iv::mul_unless_zero(iv::mul_unless_zero(lp, powers[24 - i]), iv::point(binomial24[i]));
        const double u = product.upper;
        if (!std::isfinite(product.lower) || !(std::isfinite(u) && u >= 0.0)) return std::nullopt;
        a[i] = iv::add_unless_zero(a[i], Enclosure{-u, u});
    }
    a[24] = {-l, l};
    if (!all_finite(a)) return std::nullopt;
    return a;
}

TaylorBatchSet taylor_batches(const std::array<const dsp::PeriodicSeries*, 4>& frames, std::uint64_t n, double lower,
                              double upper) noexcept {
    if (n > 4) fatal("Taylor batches take at most four frames");
    for (std::uint64_t k = 0; k < n; ++k) {
        if (frames[k] == nullptr) fatal("every batched frame is present");
    }
    TaylorBatchSet out{};
    // The frame count is a template argument of the kernels, so it has to be chosen by case. n = 0
    // reaches the default and returns an empty set.
    switch (n) {
        case 1: fill_entries(out, dsp::taylor_batch::evaluate_d(waveforms<1>(frames), lower, upper)); break;
        case 2: fill_entries(out, dsp::taylor_batch::evaluate_a(waveforms<2>(frames), lower, upper)); break;
        case 3: fill_entries(out, dsp::taylor_batch::evaluate_c(waveforms<3>(frames), lower, upper)); break;
        case 4: fill_entries(out, dsp::taylor_batch::evaluate_b(waveforms<4>(frames), lower, upper)); break;
        default: break;
    }
    return out;
}

}  // namespace velmora::synth::phase_reconstruction
