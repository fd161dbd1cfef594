/*
 * Turns lists of sine partials into wavetable templates whose bounds are computed from the
 * partials themselves. make_template cuts each frame to the partials of each level, derives
 * records, coefficients, series and value range from that one cut list, and takes the
 * template-wide bounds as maxima over them. make_cell_template starts from a one-level result of
 * make_template, adds Taylor cells with the data from moment_data, and then replaces the
 * derivative bound. Sums that serve as upper bounds are widened slightly, so rounding cannot pull
 * them below the true value.
 */
#include "velmora/synth/testing/wavetable_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace velmora::synth::testing {

using phase_reconstruction::Enclosure;

Waveform sine_wave() { return {{1, 1.0, 0.0}}; }

// Amplitudes run 2/π, −1/π, 2/(3π) and so on, about 0.637, −0.318, 0.212. Zero harmonics give an
// empty, silent waveform.
Waveform saw_wave(std::uint32_t harmonics) {
    Waveform w;
    for (std::uint32_t n = 1; n <= harmonics; ++n) {
        w.push_back({n, (n % 2 == 1 ? 2.0 : -2.0) / (std::numbers::pi * n), 0.0});
    }
    return w;
}

Waveform pulse_wave(std::uint32_t harmonics, double width) {
    // A pulse of the given duty cycle about zero mean: cosine terms (4/πn)·sin(πn·width)/2·2.
    Waveform w;
    for (std::uint32_t n = 1; n <= harmonics; ++n) {
        // The phase π/2 turns each sine into a cosine. At width 0.5 the even harmonics come out
        // near 1e-17 or so rather than exactly zero, because π is rounded, and they stay in the
        // list.
        w.push_back({n, 2.0 * std::sin(std::numbers::pi * n * width) / (std::numbers::pi * n), std::numbers::pi / 2});
    }
    return w;
}

phase_reconstruction::IntegrationSettings moving_settings(double target) {
    phase_reconstruction::IntegrationSettings s;
    s.accuracy_target = target;
    s.split_fraction = 0.25;
    s.panel_budget = 200000;
    s.component_budget = 200000;
    s.panel_divisor = 16;
    s.maximum_split_depth = 16;
    return s;
}

phase_reconstruction::IntegrationSettings constant_settings(double target) {
    phase_reconstruction::IntegrationSettings s;
    s.accuracy_target = target;
    s.split_fraction = 0.25;
    s.panel_budget = 64;
    s.component_budget = 16;
    s.panel_divisor = 4;
    return s;
}

long double waveform_value(const Waveform& w, long double phase) {
    // The phase counts cycles, so 0.25 on the sine gives sin(π/2) = 1. An empty waveform gives 0.
    long double sum = 0.0L;
    for (const Partial& p : w) {
        sum += p.amplitude * std::sin(2.0L * std::numbers::pi_v<long double> * p.n * phase + p.phase);
    }
    return sum;
}

namespace {

Waveform truncated(const Waveform& w, std::uint32_t partials) {
    Waveform out;
    for (const Partial& p : w) {
        // The cut goes by harmonic number, not by how many partials are listed: with a limit of 4,
        // a wave of harmonics 1 and 8 keeps only the first.
        if (p.n <= partials) out.push_back(p);
    }
    return out;
}

// Upper bounds, widened by a relative margin far above the rounding of these sums.
double up(long double x) { return x == 0.0L ? 0.0 : static_cast<double>(x * (1.0L + 1e-12L)) + 1e-300; }

// Bounds |w(φ)| at every phase, since no sine exceeds 1 in size. Two saw harmonics give 0.637 +
// 0.318 = 0.955; silence gives exactly 0.
double magnitude_sum(const Waveform& w) {
    long double s = 0.0L;
    for (const Partial& p : w) s += std::fabs(p.amplitude);
    return up(s);
}

// Σ|a_n|(2πn)^j/j! for j = 0..24.
phase_reconstruction::FrameMagnitudes records_of(const Waveform& w) {
    phase_reconstruction::FrameMagnitudes m;
    for (std::size_t j = 0; j < m.bounds.size(); ++j) {
        long double s = 0.0L;
        for (const Partial& p : w) {
            long double term = std::fabs(p.amplitude);
            // The power and the factorial are built together, one factor 2πn/i at a time, so
            // neither grows large alone. For amplitude 1, n = 1 and j = 2 the factors are 6.283
            // and 3.142, giving 19.74 = (2π)²/2. At j = 0 the loop does not run and the amplitude
            // remains.
            for (std::size_t i = 1; i <= j; ++i) term *= 2.0L * std::numbers::pi_v<long double> * p.n / i;
            s += term;
        }
        m.bounds[j] = up(s);
    }
    return m;
}

// Row k − 1 encloses 2πk and (2πk)²/(n(n − 1)) for n = 2..24.
std::shared_ptr<const dsp::HarmonicRows> harmonic_rows(std::size_t count) {
    namespace iv = dsp::interval;
    auto rows = std::make_shared<dsp::HarmonicRows>();
    rows->rows.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        dsp::HarmonicRow& row = rows->rows[i];
        row[0] = iv::scale(dsp::periodic::two_pi(), static_cast<double>(i + 1));
        const Enclosure square = iv::mul(row[0], row[0]);
        // These are the ratios between power series terms two orders apart: x^n/n! is
        // x^(n−2)/(n−2)! times x²/(n(n − 1)). Interval arithmetic keeps the exact ratio inside
        // each entry. Order n sits at index n − 1, because index 0 already holds 2πk.
        for (std::size_t n = 2; n <= 24; ++n) row[n - 1] = iv::div(square, iv::point(static_cast<double>(n * (n - 1))));
    }
    return rows;
}

dsp::PeriodicSeries series_of(const phase_reconstruction::FrameHarmonics& h,
                              const phase_reconstruction::FrameMagnitudes& bounds,
                              std::shared_ptr<const dsp::HarmonicRows> rows) {
    dsp::PeriodicSeries s;
    for (const auto& c : h.coefficients) s.coefficients.push_back({c[0], c[1]});
    // The frames of a level share one set of rows, since the rows depend only on the harmonic
    // number.
    s.rows = std::move(rows);
    s.order_bounds = bounds.bounds;
    const Enclosure tau = dsp::periodic::two_pi();
    s.slope = {tau.lower, tau.upper};
    // Only exact zeros count as silent. A frame without coefficients is flagged too, because
    // all_of is true on an empty range.
    s.is_zero = std::all_of(h.coefficients.begin(), h.coefficients.end(),
                            [](const auto& c) { return c[0] == 0.0 && c[1] == 0.0; });
    return s;
}

}  // namespace

std::shared_ptr<phase_reconstruction::WavetableTemplate> make_template(const std::vector<Waveform>& frames,
                                                                       const std::vector<std::uint32_t>& level_partials) {
    auto t = std::make_shared<phase_reconstruction::WavetableTemplate>();
    double derivative = 0.0, magnitude = 0.0, frame_step = 0.0;
    for (std::size_t k = 0; k < level_partials.size(); ++k) {
        phase_reconstruction::TemplateLevel level;
        level.partials = level_partials[k];
        // A level of zero partials still gets one row, so the table is not empty.
        const auto rows = harmonic_rows(std::max<std::size_t>(level_partials[k], 1));
        for (const Waveform& full : frames) {
            const Waveform w = truncated(full, level_partials[k]);
            level.records.push_back(records_of(w));
            phase_reconstruction::FrameHarmonics h;
            for (const Partial& p : w) {
                // Harmonic n is stored at index n − 1, so partial numbers start at 1 and should
                // appear once per waveform, as a repeat would overwrite the earlier coefficient.
                // Skipped harmonics become exact zeros: a wave with only n = 3 gets three slots,
                // two of them zero.
                h.coefficients.resize(std::max<std::size_t>(h.coefficients.size(), p.n));
                // a·sin(x + p) = 2·Re(c·e^(ix)) with c = (a/2)·(sin p, −cos p).
                h.coefficients[p.n - 1] = {0.5 * p.amplitude * std::sin(p.phase), -0.5 * p.amplitude * std::cos(p.phase)};
            }
            level.series.push_back(series_of(h, level.records.back(), rows));
            level.harmonics.push_back(std::move(h));
            const double m = magnitude_sum(w);
            level.value_ranges.push_back({-m, m});
            // An empty frame keeps this list in step with records, series and harmonics;
            // make_cell_template later gives it cells.
            level.frames.push_back({});
            magnitude = std::max(magnitude, m);
            // Order 1 of the records is Σ|a_n|·2πn, the steepest slope per cycle the frame can
            // have.
            derivative = std::max(derivative, level.records.back().bounds[1]);
        }
        // How much a level loses against the one before it: the dropped partials' amplitudes.
        double dropped = 0.0;
        if (k + 1 < level_partials.size()) {
            for (const Waveform& full : frames) {
                Waveform lost;
                for (const Partial& p : full) {
                    // With levels of 16 and 4 partials, step 0 sums harmonics 5 to 16. The counts
                    // must descend for this to measure a loss, and the last level, with nothing
                    // after it, records 0.
                    if (p.n <= level_partials[k] && p.n > level_partials[k + 1]) lost.push_back(p);
                }
                dropped = std::max(dropped, magnitude_sum(lost));
            }
        }
        t->level_steps.push_back(dropped);
        t->levels.push_back(std::move(level));
    }
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        // Two frames cannot differ by more than the sum of their magnitudes. The uncut frames are
        // used, which covers every level; a single frame leaves the bound at 0.
        frame_step = std::max(frame_step, magnitude_sum(frames[i]) + magnitude_sum(frames[i + 1]));
    }
    t->base_bound = 0.0;
    t->phase_variation_bound = derivative;
    t->frame_step_bound = frame_step;
    t->derivative_bound = derivative;
    t->magnitude_bound = magnitude;
    return t;
}

phase_reconstruction::FrameMomentData moment_data(std::span<const dsp::AffineMomentCell> cells, bool tree) {
    phase_reconstruction::FrameMomentData data;
    const std::uint64_t w = cells.size();
    double value = 0.0, slope = 0.0;
    for (const auto& cell : cells) {
        double v = 0.0, d = 0.0;
        for (std::size_t j = 0; j < 8; ++j) {
            v += std::fabs(cell.c[j]);
            // For a polynomial Σ c_j·u^j on [0, 1], Σ|c_j| bounds the value and Σ j·|c_j| the
            // slope. Coefficients 1, 2, 3 give 6 and 2 + 6 = 8.
            d += static_cast<double>(j) * std::fabs(cell.c[j]);
        }
        value = std::max(value, v);
        slope = std::max(slope, d);
    }
    data.point = dsp::CellBoundPair{value * (1.0 + 1e-12), slope * (1.0 + 1e-12)};
    // w & (w − 1) is zero only for powers of two: 12 & 11 = 8 ends here, 2048 goes on. Without a
    // tree only the point bounds are filled in.
    if (!tree || w < 8 || (w & (w - 1)) != 0) return data;
    // Each cell's moments over its own coordinate, placed into every block that holds it.
    const auto table = dsp::AffineMomentTable::build();
    std::vector<dsp::BernsteinMoments8> own(w);
    for (std::uint64_t i = 0; i < w; ++i) {
        own[i] = *cells[i].evaluate(table, {0.0, 0.0}, {1.0, 1.0}, {0.0, 0.0}, {1.0, 1.0}, false);
    }
    data.span = w;
    // Blocks of 8, 16, up to w cells number w/8 + … + 2 + 1 = w/4 − 1. For 32 cells that is 4 + 2
    // + 1 = 7.
    data.nodes.assign(w / 4 - 1, dsp::BernsteinMoments8{});
    for (std::uint64_t e = 8; e <= w; e *= 2) {
        for (std::uint64_t first = 0; first < w; first += e) {
            // Heap order, largest block first: the whole table is node 0, and with 32 cells the
            // four blocks of 8 are nodes 3 to 6.
            dsp::BernsteinMoments8& node = data.nodes[w / e + first / e - 1];
            for (std::uint64_t i = 0; i < e; ++i) {
                // Since e is a power of two, i/e is exact in double, and the point intervals
                // passed on hold the true ends of the cell within its block.
                const double a = static_cast<double>(i) / static_cast<double>(e);
                const double b = static_cast<double>(i + 1) / static_cast<double>(e);
                const auto placed = *dsp::MomentTree::span_moments(own[first + i], {a, a}, {b, b}, false);
                for (std::size_t k = 0; k < 8; ++k) node[k] = dsp::interval::add_unless_zero(node[k], placed[k]);
            }
        }
    }
    return data;
}

namespace {

// A template that owns the cells its frames' tables view.
struct CellTemplate : phase_reconstruction::WavetableTemplate {
    // The views point into the inner vectors. Growing the outer vector moves those without moving
    // their elements, so earlier views stay valid, but an inner vector must not be resized once
    // viewed.
    std::vector<std::vector<dsp::AffineMomentCell>> cells;
};

}  // namespace

std::shared_ptr<phase_reconstruction::WavetableTemplate> make_cell_template(const std::vector<Waveform>& frames,
                                                                            std::uint32_t partials, std::uint64_t cells) {
    auto t = std::make_shared<CellTemplate>();
    // Assigns only the base part; the cell storage of the new object is still empty and is filled
    // per frame below.
    static_cast<phase_reconstruction::WavetableTemplate&>(*t) = *make_template(frames, {partials});
    const double w = static_cast<double>(cells);
    double distance = 0.0;
    t->moment_list.resize(1);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Waveform wave = truncated(frames[f], partials);
        auto& table = t->cells.emplace_back(cells);
        double remainder = 0.0;
        for (const Partial& p : wave) {
            const double step = 2.0 * std::numbers::pi * p.n / w;
            // Taylor's remainder after degree 7 over one cell, with 8! = 40320. Harmonic 64 over
            // 2048 cells advances 0.196 rad per cell, which leaves about 5.5e-11 times its
            // amplitude.
            remainder += std::fabs(p.amplitude) * std::pow(step, 8) / 40320.0;
        }
        // Cell L over its coordinate u: the Taylor terms of Σ a·sin(2πn(L + u)/w + p) at u = 0.
        for (std::uint64_t l = 0; l < cells; ++l) {
            for (const Partial& p : wave) {
                const double step = 2.0 * std::numbers::pi * p.n / w;
                const double angle = step * static_cast<double>(l) + p.phase;
                double scale = p.amplitude;
                for (std::size_t j = 0; j < 8; ++j) {
                    // Each derivative of a sine shifts its phase by π/2, while scale carries
                    // a·step^j/j! from one order to the next. Partials accumulate into the same
                    // coefficients.
                    table[l].c[j] += scale * std::sin(angle + static_cast<double>(j) * std::numbers::pi / 2);
                    scale *= step / static_cast<double>(j + 1);
                }
            }
        }
        // The truncated terms and the rounding of the coefficients, generously.
        distance = std::max(distance, remainder + 1e-13 * magnitude_sum(wave));
        t->levels[0].frames[f].cells = table;
        t->moment_list[0].push_back(moment_data(table));
    }
    // Overwrites the slope that make_template stored here; phase_variation_bound still holds that
    // slope.
    t->derivative_bound = distance;
    // The shared pointer keeps the deleter of CellTemplate after the conversion to the base type,
    // so the cells live exactly as long as the template.
    return t;
}

}  // namespace velmora::synth::testing
