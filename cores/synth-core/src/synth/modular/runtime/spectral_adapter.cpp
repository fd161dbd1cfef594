/*
 * Renders one sample of an additive voice whose partials are interpolated between two neighbouring
 * frames of a spectral bank. The morph position selects the frames, then each partial advances its
 * own phase and envelope and adds a sine to the sum. After make or reset, the first render that
 * finds a usable bank sets the starting phases, because they depend on the frame ratios at that
 * moment.
 */
#include "velmora/synth/modular/runtime/spectral_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "../nodes/sources/unit_phase.hpp"

namespace velmora::synth::modular {
namespace {

namespace ps = partial_slot;

namespace slot {
inline constexpr std::size_t level = 3, index = 4, start_phase = 5, morph = 7, morph_cv = 8, scan_start = 9,
                             scan_end = 10;
}

// Controls are one shared block followed by equal blocks per partial; the caller must have checked
// that block k exists.
std::span<const float> partial_of(std::span<const float> c, std::size_t k) {
    return c.subspan(SpectralAdapter::shared_controls + ps::per_partial * k, ps::per_partial);
}

struct Read {
    double ratio, first, second;  // first/second: sine and cosine amplitudes, or amplitude and phase
};

Read between(const SpectralPartialRecord& a, const SpectralPartialRecord& b, double f, bool rectangular) {
    // The end points return the stored value itself, free of rounding from the subtraction. Phase
    // is mixed as a plain number, so halfway from 0.1 to 0.9 is 0.5, with no shorter way round
    // through 0.
    const auto mix = [f](double x, double y) { return f == 0.0 ? x : (f == 1.0 ? y : x + (y - x) * f); };
    const double ratio = mix(a.ratio, b.ratio);
    if (rectangular) return {ratio, mix(a.sine, b.sine), mix(a.cosine, b.cosine)};
    return {ratio, mix(a.amplitude, b.amplitude), mix(a.phase, b.phase)};
}

}  // namespace

SpectralMorphState SpectralMorphState::make(std::shared_ptr<const SpectralBank> bank, std::size_t count,
                                            std::span<const float> c, float sample_rate) {
    SpectralMorphState s;
    // This has to be read before the next line moves the bank away. A null bank is accepted and
    // renders as silence.
    s.rectangular = bank != nullptr && bank->rectangular;
    s.bank = std::move(bank);
    s.partials.resize(count);
    s.reset(c, sample_rate);
    return s;
}

void SpectralMorphState::reset(std::span<const float> c, float sample_rate) noexcept {
    // Phases cannot be set yet, so render is asked to do it.
    restart_pending = 1;
    start_phase = 0.0f;
    tuning = {};
    curves = {};
    for (std::size_t k = 0; k < partials.size(); ++k) {
        // A control span too short to hold this partial's block gives it default envelope settings
        // instead of reading past the end.
        const auto p = c.size() >= SpectralAdapter::shared_controls + ps::per_partial * (k + 1)
                           ? PartialAdapter::envelope_settings(partial_of(c, k))
                           : EnvelopeSettings{};
        partials[k] = SpectralPartialState{};
        partials[k].envelope = ContourLaw::make(sample_rate, p);
    }
}

// Scan start 0.2, scan end 0.8 and morph 0.5 with no modulation give 0.5. A NaN passes through
// std::clamp, so the finite test on the last line is what turns it into 0.
double SpectralAdapter::position(std::span<const float> c, float morph_input) noexcept {
    const double morph = std::clamp(static_cast<double>(c[slot::morph]) +
                                        static_cast<double>(c[slot::morph_cv]) * static_cast<double>(morph_input),
                                    0.0, 1.0);
    const double p = (1.0 - morph) * c[slot::scan_start] + morph * c[slot::scan_end];
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

float SpectralAdapter::render(SpectralMorphState& s, std::span<const float> in, std::span<const float> c,
                              float sample_rate, bool changed) noexcept {
    if (in.size() < inputs) fatal("index out of bounds: spectral morph inputs");
    if (c.size() < shared_controls) fatal("index out of bounds: spectral morph controls");
    if (s.bank == nullptr || s.bank->frames.empty()) return 0.0f;
    const SpectralBank& bank = *s.bank;
    const std::size_t frames = bank.frames.size();
    // Five frames at position 0.6 give x = 2.4, hence frames 2 and 3 with f = 0.4. At position 1
    // both indices are the last frame and f is 0, as they are with a single frame.
    const double x = static_cast<double>(frames - 1) * position(c, in[5]);
    const auto a = std::min(static_cast<std::size_t>(std::floor(x)), frames - 1);
    const std::size_t b = std::min(a + 1, frames - 1);
    const double f = x - static_cast<double>(a);
    const auto& fa = bank.frames[a];
    const auto& fb = bank.frames[b];
    // Counts just the complete control blocks, limited by the partials allocated in make.
    const std::size_t wanted = std::min((c.size() - shared_controls) / ps::per_partial, s.partials.size());
    if (wanted > fa.size() || wanted > fb.size()) fatal("compiled spectral bank matches partial controls");
    const std::size_t n = std::min(wanted, bank.partials);

    if (s.restart_pending == 1) {
        for (std::size_t k = 0; k < n; ++k) {
            const double r = between(fa[k], fb[k], f, s.rectangular).ratio;
            // Scaling by multiplier and ratio gives each partial the phase it would have reached
            // had all run from zero together.
            s.partials[k].phase = start_unit(static_cast<double>(c[slot::start_phase]) * partial_of(c, k)[ps::ratio] * r);
        }
        s.restart_pending = 0;
    }
    const double hz = tuning::pitch_ratio(s.tuning, in, c);
    const double pm = static_cast<double>(c[slot::index]) * static_cast<double>(in[3]);
    const bool gate = in[4] >= 0.5f;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> p = partial_of(c, k);
        SpectralPartialState& part = s.partials[k];
        const Read v = between(fa[k], fb[k], f, s.rectangular);
        const double multiplier = p[ps::ratio];
        // Cycles per sample: multiplier 2, ratio 1 and 480 Hz at 48000 give 0.02.
        const double u = multiplier * v.ratio * hz / static_cast<double>(sample_rate);
        // The sine uses the phase from before the advance, so the first sample after a restart
        // sounds at the start phase.
        const double phi = part.phase;
        part.phase = wrap_unit(phi + u);

        const double gain = PartialAdapter::envelope_gain(s.curves, part.envelope, part.gate, gate, changed, p);
        const double weight = PartialAdapter::nyquist_fade(u);
        const double level = p[ps::signed_level];
        // Phase and envelope have already advanced, so a silent partial stays in step and returns
        // at the right place.
        if (weight == 0.0 || level == 0.0) continue;
        // The modulation is added in radians and grows with the partial's frequency ratio, while
        // phase and offset are in cycles and need the factor 2π.
        double angle = multiplier * v.ratio * pm + 2.0 * std::numbers::pi * (phi + static_cast<double>(p[ps::phase_offset]));
        double contribution;
        if (s.rectangular) {
            if (v.first == 0.0 && v.second == 0.0) continue;
            contribution = (v.first * std::sin(angle) + v.second * std::cos(angle)) * level;
        } else {
            if (v.first == 0.0) continue;
            // The interpolated phase is in cycles too.
            angle += 2.0 * std::numbers::pi * v.second;
            contribution = v.first * level * std::sin(angle);
        }
        sum += gain * weight * contribution;
    }
    return static_cast<float>(static_cast<double>(c[slot::level]) * sum);
}

}  // namespace velmora::synth::modular
