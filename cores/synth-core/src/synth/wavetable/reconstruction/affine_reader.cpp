#include "velmora/synth/wavetable/affine_reader.hpp"

#include <bit>
#include <cmath>

#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

bool finite(Enclosure e) { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// |e| rounded up, nothing for an exact zero.
double deviation(Enclosure e) { return iv::is_exact_zero(e) ? 0.0 : iv::magnitude(e); }

}  // namespace

std::optional<PanelPhase> AffineReader::panel_phase(const AffinePhase& phase, std::uint64_t panel) noexcept {
    const double d = phase.increment;
    const Enclosure offset = d != d ? iv::whole_line()
                                    : iv::mul_unless_zero(iv::point(d), iv::point(static_cast<double>(panel) / 32.0));
    const Enclosure at = iv::add_unless_zero(phase.start, offset);
    const Enclosure w = iv::div(iv::point(d), iv::point(32.0));
    if (!finite(at) || !finite(w)) return std::nullopt;
    const double s = at.upper / 2 + at.lower / 2;
    const double n = std::floor(s);
    PanelPhase out;
    out.start = s - n;
    out.advance = d * 0.03125;
    if (!std::isfinite(out.start) || out.start < 0.0 || out.start > 1.0 || !std::isfinite(out.advance)) {
        return std::nullopt;
    }
    const double a = deviation(iv::sub_unless_zero(iv::sub_unless_zero(at, iv::point(n)), iv::point(out.start)));
    const double b = deviation(iv::sub_unless_zero(w, iv::point(out.advance)));
    out.radius = a == 0.0 && b == 0.0 ? 0.0 : iv::add(iv::point(a), iv::point(b)).upper;
    if (!std::isfinite(out.radius) || out.radius < 0.0) return std::nullopt;
    return out;
}

std::optional<CellSpan> moment_grid::sample_index_span(const PanelPhase& phase, std::int64_t cells) noexcept {
    if (cells < 8 || cells > 65536 || !std::has_single_bit(static_cast<std::uint64_t>(cells))) return std::nullopt;
    const double w = static_cast<double>(cells);
    CellSpan out;
    out.position = w * phase.start;
    out.speed = w * phase.advance;
    const double p = out.position, v = out.speed;
    if (!std::isfinite(p) || !std::isfinite(v) || p < 0.0 || p > w || std::fabs(v) > 128.0) return std::nullopt;
    out.first = static_cast<std::int64_t>(std::floor(p));
    if (v == 0.0) {
        return out;
    }
    const Enclosure e = iv::add(iv::point(p), iv::point(v));
    if (!finite(e) || e.lower < -129.0 || e.upper > w + 129.0) return std::nullopt;
    if (v < 0.0 && p == std::floor(p)) out.first -= 1;
    const auto last = static_cast<std::int64_t>(std::floor(v > 0.0 ? e.upper : e.lower));
    out.direction = v > 0.0 ? 1 : -1;
    const std::int64_t count = (last - out.first) * out.direction + 1;
    if (count < 1 || count >= 129) return std::nullopt;
    out.count = static_cast<std::uint32_t>(count);
    return out;
}

std::optional<Enclosure> AffineReader::cell_position(double p, double v, Enclosure time, std::int64_t cell) noexcept {
    Enclosure x = iv::add_unless_zero(iv::point(p), iv::mul_unless_zero(iv::point(v), time));
    if (cell != 0) x = iv::sub_unless_zero(x, iv::point(static_cast<double>(cell)));
    x = iv::clamp(x, 0.0, 1.0);
    if (!finite(x)) return std::nullopt;
    return x;
}

std::optional<PanelReading> AffineReader::accept_panel(const BernsteinMoments8& moments, double tolerance,
                                                       double accuracy_target) noexcept {
    if (!std::isfinite(tolerance) || tolerance < 0.0) return std::nullopt;
    Lanes8 spread{};
    spread.fill(tolerance);
    const auto widened = moments8::widen(moments, spread);
    if (!widened) return std::nullopt;
    const Lanes8 r = moments8::radii(*widened);
    for (double radius : r) {
        if (!std::isfinite(radius) || radius > accuracy_target) return std::nullopt;
    }
    const auto mid = moments8::finite_points(moments8::midpoints(*widened));
    if (!mid) return std::nullopt;
    return PanelReading{*widened, *mid, r, 1};
}

}  // namespace velmora::synth::phase_reconstruction
