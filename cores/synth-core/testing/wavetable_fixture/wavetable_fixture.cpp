#include "velmora/synth/testing/wavetable_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::synth::testing {

using phase_reconstruction::Enclosure;

Waveform sine_wave() { return {{1, 1.0, 0.0}}; }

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
        if (p.n <= partials) out.push_back(p);
    }
    return out;
}

// Upper bounds, widened by a relative margin far above the rounding of these sums.
double up(long double x) { return x == 0.0L ? 0.0 : static_cast<double>(x * (1.0L + 1e-12L)) + 1e-300; }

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
        for (std::size_t n = 2; n <= 24; ++n) row[n - 1] = iv::div(square, iv::point(static_cast<double>(n * (n - 1))));
    }
    return rows;
}

dsp::PeriodicSeries series_of(const phase_reconstruction::FrameHarmonics& h,
                              const phase_reconstruction::FrameMagnitudes& bounds,
                              std::shared_ptr<const dsp::HarmonicRows> rows) {
    dsp::PeriodicSeries s;
    for (const auto& c : h.coefficients) s.coefficients.push_back({c[0], c[1]});
    s.rows = std::move(rows);
    s.order_bounds = bounds.bounds;
    const Enclosure tau = dsp::periodic::two_pi();
    s.slope = {tau.lower, tau.upper};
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
        const auto rows = harmonic_rows(std::max<std::size_t>(level_partials[k], 1));
        for (const Waveform& full : frames) {
            const Waveform w = truncated(full, level_partials[k]);
            level.records.push_back(records_of(w));
            phase_reconstruction::FrameHarmonics h;
            for (const Partial& p : w) {
                h.coefficients.resize(std::max<std::size_t>(h.coefficients.size(), p.n));
                // a·sin(x + p) = 2·Re(c·e^(ix)) with c = (a/2)·(sin p, −cos p).
                h.coefficients[p.n - 1] = {0.5 * p.amplitude * std::sin(p.phase), -0.5 * p.amplitude * std::cos(p.phase)};
            }
            level.series.push_back(series_of(h, level.records.back(), rows));
            level.harmonics.push_back(std::move(h));
            const double m = magnitude_sum(w);
            level.value_ranges.push_back({-m, m});
            level.frames.push_back({});
            magnitude = std::max(magnitude, m);
            derivative = std::max(derivative, level.records.back().bounds[1]);
        }
        // How much a level loses against the one before it: the dropped partials' amplitudes.
        double dropped = 0.0;
        if (k + 1 < level_partials.size()) {
            for (const Waveform& full : frames) {
                Waveform lost;
                for (const Partial& p : full) {
                    if (p.n <= level_partials[k] && p.n > level_partials[k + 1]) lost.push_back(p);
                }
                dropped = std::max(dropped, magnitude_sum(lost));
            }
        }
        t->level_steps.push_back(dropped);
        t->levels.push_back(std::move(level));
    }
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        frame_step = std::max(frame_step, magnitude_sum(frames[i]) + magnitude_sum(frames[i + 1]));
    }
    t->base_bound = 0.0;
    t->phase_variation_bound = derivative;
    t->frame_step_bound = frame_step;
    t->derivative_bound = derivative;
    t->magnitude_bound = magnitude;
    return t;
}

}  // namespace velmora::synth::testing
