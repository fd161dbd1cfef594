/*
 * Reduces a chosen frequency band when it gets loud, separately for left and right. Each channel's
 * band-pass output feeds a smoothed energy, which drives a compressor stage; the resulting gain
 * acts on the full signal, on the band or on a blend. Both energies are updated before either
 * channel's gain, because linking needs the larger of the two. Creation fills the stored values
 * with NaN, so the first parameter update derives everything.
 */
#include "velmora/fx/dynamics/de_esser.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "dynamics/value_steps.hpp"
#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

using detail::differs;

// These indices follow the order of the incoming span, so reordering them changes which value is
// read.
enum Value : std::size_t {
    frequency, q, threshold, ratio, max_reduction, attack, release, knee, rms_ms, link, split, dry_wet, listen
};

}  // namespace

DeEsser DeEsser::create(float sample_rate, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("de-esser descriptor shape");
    DeEsser d;
    d.sample_rate = sample_rate;
    d.band_left = d.band_right = TptSvf64::create(sample_rate);
    // Only a valid starting point; the update below replaces it before any audio runs.
    CompressorSettings initial{-20.0f, 4.0f, 10.0f, 120.0f, 6.0f, 0.0f};
    d.stage_left = Compressor::create(sample_rate, initial);
    d.stage_right = d.stage_left;
    d.values.fill(std::numeric_limits<double>::quiet_NaN());
    d.update_parameters(v);
    return d;
}

void DeEsser::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("de-esser descriptor shape");
    if (differs(v[frequency], values[frequency]) || differs(v[q], values[q])) {
        band_left.set_cutoff_q(v[frequency], v[q]);
        band_right.set_cutoff_q(v[frequency], v[q]);
    }
    bool stage_changed = false;
    // Link, split, dry/wet and listen are absent because channel_step reads them straight from
    // values.
    for (const std::size_t i : {threshold, ratio, max_reduction, attack, release, knee})
        stage_changed = stage_changed || differs(v[i], values[i]);
    if (stage_changed) {
        auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
        for (Compressor* stage : {&stage_left, &stage_right}) {
            CompressorSettings s{f(threshold), f(ratio), f(attack), f(release), f(knee), 0.0f};
            stage->set_parameters(s);
        }
        // The largest reduction as a linear gain: 12 dB gives about 0.251.
        floor_gain = std::pow(10.0f, static_cast<float>(v[max_reduction]) * -0.05f);
    }
    if (differs(v[rms_ms], values[rms_ms]))
        energy_coefficient = static_cast<float>(-std::expm1(-1000.0 / (v[rms_ms] * static_cast<double>(sample_rate))));
    std::copy(v.begin(), v.end(), values.begin());
}

// Clears filter, stage and energy history; parameters and derived coefficients stay.
void DeEsser::reset() {
    for (TptSvf64* f : {&band_left, &band_right}) f->ic1 = f->ic2 = 0.0;
    stage_left.clear_state();
    stage_right.clear_state();
    energy_left = energy_right = 0.0f;
}

float DeEsser::channel_step(Compressor& stage, float x, float band, float energy, float common) const {
    // Link 0 uses the channel's own energy and link 1 the common one, so both channels then see
    // the same level.
    const float e = energy + (common - energy) * static_cast<float>(values[link]);
    const float level = std::sqrt(std::max(e, 0.0f));
    const float gain = stage.step(level);
    const float g = gain >= floor_gain ? gain : floor_gain;  // NaN takes the floor
    // Split chooses what is turned down. With x = 1, band = 0.4, gain 0.5 and fully wet, split 1
    // gives 0.8 and split 0 gives 0.5.
    const float d = x + (band - x) * static_cast<float>(values[split]);
    const float y = x + (g - 1.0f) * d * static_cast<float>(values[dry_wet]);
    // Listening fades to the band before reduction, not to the part removed.
    return y + (band - y) * static_cast<float>(values[listen]);
}

std::pair<float, float> DeEsser::process(float left, float right) {
    auto band_of = [](TptSvf64& f, float x) {
        const double b = f.process(static_cast<double>(x)).band;
        // Unflushed, the ringing of a loud burst would decay into subnormals and never end.
        detail::flush_states(f);
        // k scales the band-pass to unity gain at the centre.
        return static_cast<float>(f.k * b);
    };
    const float bl = band_of(band_left, left), br = band_of(band_right, right);
    auto energy = [this](float& ms, float b) {
        ms += energy_coefficient * (b * b - ms);
        // Flushing below the smallest normal float lets the energy reach zero after the signal
        // stops.
        if (std::fabs(ms) < FLT_MIN) ms = 0.0f;
    };
    energy(energy_left, bl);
    energy(energy_right, br);
    // Takes the larger energy. A NaN on the left selects the right, and one on the right fails the
    // comparison and selects the left.
    const float common = std::isnan(energy_left) || energy_right > energy_left ? energy_right : energy_left;
    const float yl = channel_step(stage_left, left, bl, energy_left, common);
    const float yr = channel_step(stage_right, right, br, energy_right, common);
    return {yl, yr};
}

}  // namespace velmora::fx
