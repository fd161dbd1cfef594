#include "velmora/filter/ladder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace velmora::filter {

namespace {

constexpr double bound = 1000000.0;
constexpr double infinity = std::numeric_limits<double>::infinity();
// The precise solver's weighted residual norm at convergence.
constexpr double precise_tolerance = 1.4210854715202004e-14;  // 2^-46

void count(std::uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

double clamped_tap(double v) noexcept { return std::isfinite(v) ? std::clamp(v, -bound, bound) : 0.0; }

// The unknowns y1..y4 with y0 = u = x − k·y4 in front.
struct Point {
    std::array<double, 4> y;
    double u;
};

// What one residual evaluation leaves for the Jacobian: sat'(v) for u, y1..y4.
struct Evaluation {
    std::array<double, 4> r;
    std::array<double, 5> slope;
    double norm;
    std::array<double, 5> t;  // tanh of u, y1..y4 (plain form only)
};

// Tangents of the last solve's stage outputs, keyed by their bits.
struct TanhMemo {
    std::array<double, 4>& at;
    std::array<double, 4>& value;
};

bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

struct Stage {
    double x, g, k, c;
    const std::array<double, 4>& s;
};

// |r| / w, where a zero weight is harmless only for a zero residual.
double weighted(double r, double w) noexcept {
    if (!std::isfinite(r) || !std::isfinite(w)) return infinity;
    if (w == 0.0) return r == 0.0 ? 0.0 : infinity;
    return std::abs(r) / w;
}

// Binary32 form: tanh as the library gives it, the largest absolute residual.
struct PlainSolver {
    static double tolerance(const Stage& st) noexcept {
        double m = 0.0;
        for (double v : st.s) m = std::max(m, std::abs(v));
        return (1.0 + m) * 1e-10;
    }

    static Evaluation evaluate(const Stage& st, const Point& p, const TanhMemo* memo = nullptr) noexcept {
        Evaluation e{};
        std::array<double, 5> sat{};
        const std::array<double, 5> v{p.u, p.y[0], p.y[1], p.y[2], p.y[3]};
        for (std::size_t i = 0; i < 5; ++i) {
            const bool known = memo != nullptr && i > 0 && same_bits(v[i], memo->at[i - 1]);
            const double t = known ? memo->value[i - 1] : std::tanh(v[i]);
            e.t[i] = t;
            sat[i] = st.c * t + (1.0 - st.c) * v[i];
            e.slope[i] = st.c * (1.0 - t * t) + (1.0 - st.c);
        }
        e.norm = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            e.r[i] = v[i + 1] - st.s[i] - st.g * (sat[i] - sat[i + 1]);
            const double a = std::abs(e.r[i]);
            e.norm = std::isfinite(a) ? std::max(e.norm, a) : infinity;
        }
        return e;
    }

    static double linear_norm(const Stage& st, const std::array<double, 5>& v, std::array<double, 4>& r) noexcept {
        double norm = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            r[i] = v[i + 1] - st.s[i] - st.g * (v[i] - v[i + 1]);
            norm = std::isfinite(r[i]) ? std::max(norm, std::abs(r[i])) : infinity;
        }
        return norm;
    }
};

// Binary64 form: differences of tangents without cancellation, residuals with one rounding
// in the step, and a norm weighted by the size of each equation's terms.
struct PreciseSolver {
    static double tolerance(const Stage&) noexcept { return precise_tolerance; }

    // tanh(a) − tanh(b), given m1_a = expm1(−2|a|) and the like.
    static double tanh_difference(double a, double b, double m1_a, double m1_b) noexcept {
        const double ta = -m1_a / (2.0 + m1_a), tb = -m1_b / (2.0 + m1_b);  // tanh|a|, tanh|b|
        if (std::signbit(a) != std::signbit(b)) return std::copysign(ta, a) - std::copysign(tb, b);
        const bool a_smaller = std::abs(a) < std::abs(b);
        const double t = a_smaller ? std::abs(a) : std::abs(b), m = a_smaller ? std::abs(b) : std::abs(a);
        const double et = 1.0 + (a_smaller ? m1_a : m1_b), em = 1.0 + (a_smaller ? m1_b : m1_a);
        double d = -2.0 * et * std::expm1(-2.0 * (m - t)) / ((1.0 + em) * (1.0 + et));
        if (a_smaller) d = -d;
        return std::signbit(a) ? -d : d;
    }

    static Evaluation evaluate(const Stage& st, const Point& p, const TanhMemo* = nullptr) noexcept {
        Evaluation e{};
        const std::array<double, 5> v{p.u, p.y[0], p.y[1], p.y[2], p.y[3]};
        std::array<double, 5> m1{}, sat_abs{};
        for (std::size_t i = 0; i < 5; ++i) {
            m1[i] = std::expm1(-2.0 * std::abs(v[i]));
            const double ev = 1.0 + m1[i];
            e.slope[i] = st.c * 4.0 * ev / ((1.0 + ev) * (1.0 + ev)) + (1.0 - st.c);
            sat_abs[i] = std::abs(st.c * std::copysign(-m1[i] / (2.0 + m1[i]), v[i]) + (1.0 - st.c) * v[i]);
        }
        e.norm = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double diff = st.c * tanh_difference(v[i], v[i + 1], m1[i], m1[i + 1]) + (1.0 - st.c) * (v[i] - v[i + 1]);
            e.r[i] = std::fma(-st.g, diff, v[i + 1] - st.s[i]);
            const double w = std::abs(v[i + 1]) + std::abs(st.s[i]) + std::abs(st.g) * (sat_abs[i] + sat_abs[i + 1]);
            e.norm = std::max(e.norm, weighted(e.r[i], w));
        }
        return e;
    }

    // The norm of linear stages: no tangents.
    static double linear_norm(const Stage& st, const std::array<double, 5>& v, std::array<double, 4>& r) noexcept {
        double norm = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            r[i] = std::fma(-st.g, v[i] - v[i + 1], v[i + 1] - st.s[i]);
            const double w = std::abs(v[i + 1]) + std::abs(st.s[i]) + std::abs(st.g) * (std::abs(v[i]) + std::abs(v[i + 1]));
            norm = std::max(norm, weighted(r[i], w));
        }
        return norm;
    }
};

Point at(const Stage& st, const std::array<double, 4>& y) noexcept { return {y, st.x - st.k * y[3]}; }

struct Solution {
    std::array<double, 4> y;
    double residual;
    bool missed;
    std::uint8_t iterations;
};

template <class Solver>
Solution solve_closed(const Stage& st) noexcept {
    const double h = st.g / (1.0 + st.g);
    std::array<double, 4> l{};
    for (std::size_t i = 0; i < 4; ++i) l[i] = st.s[i] / (1.0 + st.g);
    const double sum = ((l[0] * h + l[1]) * h + l[2]) * h + l[3];
    const double u = (st.x - st.k * sum) / (1.0 + st.k * (h * h) * (h * h));
    std::array<double, 4> y{};
    y[0] = h * u + l[0];
    y[1] = h * y[0] + l[1];
    y[2] = h * y[1] + l[2];
    y[3] = h * y[2] + l[3];
    std::array<double, 4> r{};
    const double norm = Solver::linear_norm(st, {u, y[0], y[1], y[2], y[3]}, r);
    double largest = 0.0;
    for (double v : r) largest = std::isfinite(v) ? std::max(largest, std::abs(v)) : infinity;
    return {y, largest, !(norm <= Solver::tolerance(st)), 0};
}

template <class Solver>
Solution solve_newton(const Stage& st, const std::array<double, 4>& start, const TanhMemo& memo) noexcept {
    const double tolerance = Solver::tolerance(st);
    Point p = at(st, start);
    Evaluation e = Solver::evaluate(st, p, &memo);
    int steps = 0;
    for (; steps < LadderFilter::max_steps; ++steps) {
        if (e.norm <= tolerance) break;
        // J·δ = −r with J lower bidiagonal plus the feedback corner (row 1, column 4).
        const std::array<double, 4> d{1.0 + st.g * e.slope[1], 1.0 + st.g * e.slope[2], 1.0 + st.g * e.slope[3],
                                      1.0 + st.g * e.slope[4]};
        const std::array<double, 3> sub{st.g * e.slope[1], st.g * e.slope[2], st.g * e.slope[3]};
        const double corner = st.k * st.g * e.slope[0];
        std::array<double, 4> pv{}, qv{};
        pv[0] = -e.r[0] / d[0];
        qv[0] = corner / d[0];
        for (std::size_t i = 1; i < 4; ++i) {
            pv[i] = (sub[i - 1] * pv[i - 1] - e.r[i]) / d[i];
            qv[i] = sub[i - 1] * qv[i - 1] / d[i];
        }
        std::array<double, 4> delta{};
        delta[3] = pv[3] / (1.0 + qv[3]);
        for (std::size_t i = 0; i < 3; ++i) delta[i] = pv[i] - qv[i] * delta[3];
        double lambda = 1.0;
        for (int attempt = 0;; ++attempt) {
            std::array<double, 4> y{};
            for (std::size_t i = 0; i < 4; ++i) y[i] = p.y[i] + lambda * delta[i];
            const Point candidate = at(st, y);
            const Evaluation ce = Solver::evaluate(st, candidate);
            // The ninth try, at λ = 1/256, is taken whatever its norm.
            if (ce.norm < e.norm || attempt == 8) {
                p = candidate;
                e = ce;
                break;
            }
            lambda *= 0.5;
        }
    }
    if constexpr (std::is_same_v<Solver, PlainSolver>) {
        memo.at = p.y;
        for (std::size_t i = 0; i < 4; ++i) memo.value[i] = e.t[i + 1];
    }
    return {p.y, e.norm, !(e.norm <= tolerance), static_cast<std::uint8_t>(steps)};
}

template <class T>
T sanitised_control(T v, T fallback, T lo, T hi) noexcept {
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

}  // namespace

LadderFilter LadderFilter::create(float rate) noexcept {
    LadderFilter f;
    f.sample_rate = std::isfinite(rate) ? std::clamp(static_cast<double>(rate), 8000.0, 1536000.0) : 48000.0;
    const float c0 = std::min(static_cast<float>(0.45 * f.sample_rate), 1200.0f);
    f.g = std::tan(std::numbers::pi * static_cast<double>(c0) / f.sample_rate);
    f.k = 4.0 * static_cast<double>(0.2f);
    f.input_factor = 1.0;
    f.cache_tag = 0;
    f.cached = {static_cast<double>(c0), static_cast<double>(0.2f), 0.0, 1.0, 0.0};
    return f;
}

namespace {

template <class T>
void update(LadderFilter& f, T cutoff, T resonance, T drive, T saturation, T compensation) noexcept {
    const std::uint8_t tag = sizeof(T) == sizeof(double) ? 1 : 0;
    const T fc = sanitised_control<T>(cutoff, T{1200}, T{20}, static_cast<T>(0.45 * f.sample_rate));
    const T res = sanitised_control<T>(resonance, T(0.2), T{0}, T(1.25));
    const T dr = sanitised_control<T>(drive, T{0}, T{-24}, T{36});
    const T comp = sanitised_control<T>(compensation, T{0}, T{0}, T{1});
    const T sat = sanitised_control<T>(saturation, T{1}, T{0}, T{1});
    const std::array<double, 5> now{static_cast<double>(fc), static_cast<double>(res), static_cast<double>(dr),
                                    static_cast<double>(sat), static_cast<double>(comp)};
    const bool same_tag = f.cache_tag == tag;
    if (!same_tag || now[0] != f.cached[0]) f.g = std::tan(std::numbers::pi * now[0] / f.sample_rate);
    if (!same_tag || now[1] != f.cached[1] || now[2] != f.cached[2] || now[4] != f.cached[4]) {
        f.k = 4.0 * now[1];
        f.input_factor = (1.0 + now[4] * f.k) * std::pow(10.0, now[2] / 20.0);
    }
    f.cached = now;
    f.cache_tag = tag;
}

template <class Solver, class T>
std::array<T, 10> run(LadderFilter& f, double input) noexcept {
    const double x = (std::isfinite(input) ? std::clamp(input, -bound, bound) : 0.0) * f.input_factor;
    const Stage st{x, f.g, f.k, f.saturation(), f.s};
    const TanhMemo memo{f.tanh_at, f.tanh_value};
    const Solution sol = f.saturation() == 0.0 ? solve_closed<Solver>(st) : solve_newton<Solver>(st, f.y, memo);
    f.iterations = sol.iterations;
    f.residual = sol.residual;
    if (sol.missed) count(f.missed_tolerance);
    constexpr bool plain = std::is_same_v<Solver, PlainSolver>;
    for (std::size_t i = 0; i < 4; ++i) {
        const double yi = sol.y[i], t = 2.0 * yi - f.s[i];
        if (!std::isfinite(yi) || !std::isfinite(t) || std::abs(yi) > bound || std::abs(t) > bound)
            count(f.sanitised_values);
        const auto clean = [](double v) {
            if (!std::isfinite(v) || (plain && std::abs(v) < 1e-30)) return 0.0;
            return std::clamp(v, -bound, bound);
        };
        f.y[i] = clean(yi);
        f.s[i] = clean(t);
    }
    const auto& y = f.y;
    const double u = x - f.k * y[3];
    const std::array<double, 10> taps{y[0],
                                      y[1],
                                      y[2],
                                      y[3],
                                      u - y[0],
                                      u - 2.0 * y[0] + y[1],
                                      u - 3.0 * y[0] + 3.0 * y[1] - y[2],
                                      u - 4.0 * y[0] + 6.0 * y[1] - 4.0 * y[2] + y[3],
                                      2.0 * (y[0] - y[1]),
                                      4.0 * (y[1] - 2.0 * y[2] + y[3])};
    std::array<T, 10> out{};
    for (std::size_t i = 0; i < 10; ++i) out[i] = static_cast<T>(clamped_tap(taps[i]));
    return out;
}

template <class T>
T slope_value(const std::array<T, 10>& taps, LadderResponse response, T slope) noexcept {
    const T sl = std::clamp(std::isfinite(slope) ? slope : T{24}, T{6}, T{24});
    const T p = sl / T{6} - T{1};
    const std::size_t i = static_cast<std::size_t>(std::floor(p));
    const std::size_t base = response == LadderResponse::Highpass ? 4 : 0;
    const T low = taps[base + i];
    return low + (taps[base + std::min<std::size_t>(i, 2) + 1] - low) * (p - static_cast<T>(i));
}

}  // namespace

void LadderFilter::update_controls(float cutoff_hz, float resonance, float drive_db, float saturation,
                                   float compensation) noexcept {
    update<float>(*this, cutoff_hz, resonance, drive_db, saturation, compensation);
}

void LadderFilter::update_controls_f64(double cutoff_hz, double resonance, double drive_db, double saturation,
                                       double compensation) noexcept {
    update<double>(*this, cutoff_hz, resonance, drive_db, saturation, compensation);
}

LadderTaps32 LadderFilter::process(float x) noexcept { return run<PlainSolver, float>(*this, static_cast<double>(x)); }

LadderTaps64 LadderFilter::process_f64(double x) noexcept { return run<PreciseSolver, double>(*this, x); }

void LadderFilter::reset() noexcept {
    s = {};
    y = {};
    residual = 0.0;
    missed_tolerance = 0;
    sanitised_values = 0;
    iterations = 0;
}

float slope_tap(const LadderTaps32& taps, LadderResponse response, float slope_db) noexcept {
    return slope_value(taps, response, slope_db);
}

double slope_tap(const LadderTaps64& taps, LadderResponse response, double slope_db) noexcept {
    return slope_value(taps, response, slope_db);
}

}  // namespace velmora::filter
