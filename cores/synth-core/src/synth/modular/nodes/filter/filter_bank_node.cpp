/*
 * Splits a signal into a lowpass band, a row of bandpass bands and a highpass band, each made of
 * two state-variable sections in series, then sums the levelled bands and blends them with the
 * input. For each sample, render gathers a design from the controls and hands it to update_design,
 * which retunes just the bands the change touches, before the sections run. Between samples the
 * node keeps the design, the band frequencies, the section states and a cached output gain.
 */
#include "velmora/synth/modular/nodes/filter_bank_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/modular/nodes/filter/svf_section.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

constexpr std::array<float, 12> default_centres{125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600};
// √(√2 − 1): the section Q that gives a cascade of two bandpass sections the bank's Q.
constexpr float bandpass_q_scale = 0.64359426f;
// The two section Qs of a fourth-order Butterworth response.
constexpr float butterworth_q1 = 0.5411961f, butterworth_q2 = 1.306563f;
constexpr float bound = 1000000.0f;

float sanitised_value(float v, float fallback, float lo, float hi) noexcept {
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

float clamped_signal(float v) noexcept { return std::isfinite(v) ? std::clamp(v, -bound, bound) : 0.0f; }

// Zeroes tiny states so that a decaying tail does not linger in subnormal numbers, which are slow
// on many processors.
void flush(float& v) noexcept {
    if (std::abs(v) < 1e-30f) v = 0.0f;
}

float section_sample(TptSvf32& f, std::uint8_t type, float gain, float x) noexcept {
    const SvfStep s = svf_step(f, x);
    flush(f.state1);
    flush(f.state2);
    switch (type) {
        case FilterBankBand::Lowpass: return s.low;
        case FilterBankBand::Bandpass: return s.band * gain;
        default: return x - f.k * s.band - s.low;
    }
}

}  // namespace

FilterBankDesign FilterBankDesign::defaults() noexcept {
    FilterBankDesign d;
    d.centres = default_centres;
    return d;
}

FilterBankNode FilterBankNode::make(float rate) noexcept {
    FilterBankNode n;
    n.sample_rate = std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1536000.0f) : 48000.0f;
    // Types must be set before the second loop, since apply picks its coefficients by type. That
    // loop tunes every band itself, as update_design would skip a design equal to the stored one.
    for (std::size_t j = 0; j < band_count; ++j) {
        FilterBankBand& b = n.bands[j];
        b.sections = {TptSvf32::create(n.sample_rate), TptSvf32::create(n.sample_rate)};
        b.type = j == 0 ? FilterBankBand::Lowpass : j == band_count - 1 ? FilterBankBand::Highpass : FilterBankBand::Bandpass;
    }
    n.design = FilterBankDesign::defaults();
    for (std::size_t j = 0; j < band_count; ++j) {
        n.frequencies[j] = n.band_frequency(j, n.design, tuning_ratio(n.design));
        n.apply(j);
    }
    return n;
}

FilterBankDesign FilterBankNode::sanitised(const FilterBankDesign& raw) const noexcept {
    const float m = 0.45f * sample_rate;
    FilterBankDesign d;
    // A non-finite field takes its default, while a finite one moves to the nearest limit; at
    // 48000 Hz the upper limit m is 21600 Hz.
    for (std::size_t j = 0; j < 12; ++j) d.centres[j] = sanitised_value(raw.centres[j], default_centres[j], 20.0f, m);
    d.tuning = sanitised_value(raw.tuning, 0.0f, -192.0f, 192.0f);
    d.q = sanitised_value(raw.q, 7.0f, 0.5f, 32.0f);
    d.spacing = sanitised_value(raw.spacing, 1.0f, 0.25f, 4.0f);
    d.lowpass = sanitised_value(raw.lowpass, 100.0f, 20.0f, m);
    d.highpass = sanitised_value(raw.highpass, 7500.0f, 20.0f, m);
    return d;
}

namespace {

float listed(std::size_t band, const FilterBankDesign& d) noexcept {
    if (band == 0) return d.lowpass;
    if (band == FilterBankNode::band_count - 1) return d.highpass;
    return d.centres[band - 1];
}

}  // namespace

double FilterBankNode::tuning_ratio(const FilterBankDesign& d) noexcept {
    return std::exp2(static_cast<double>(d.tuning) / 12.0);
}

float FilterBankNode::band_frequency(std::size_t band, const FilterBankDesign& d, double ratio) const noexcept {
    const double f = static_cast<double>(listed(band, d));
    // Spacing stretches the bands around a fixed 1000 Hz: at spacing 2, 2000 Hz moves to 4000 and
    // 500 to 250. The ratio comes after it, so tuning shifts the bands by equal intervals until
    // the clamp. Spacing 1 skips the power and its rounding.
    const double moved = d.spacing == 1.0f ? f * ratio
                                           : 1000.0 * std::pow(f / 1000.0, static_cast<double>(d.spacing)) * ratio;
    return static_cast<float>(std::clamp(moved, 20.0, 0.45 * static_cast<double>(sample_rate)));
}

void FilterBankNode::apply(std::size_t band) noexcept {
    FilterBankBand& b = bands[band];
    const float f = frequencies[band];
    if (b.type == FilterBankBand::Bandpass) {
        // A design q of 7 gives a section q of about 4.505 and a gain of about 0.222, which
        // offsets the peak a state-variable bandpass has at its centre.
        const float q = bandpass_q_scale * design.q;
        b.gain = 1.0f / q;
        b.sections[0].set_cutoff_q(f, q);
        tune_like_first(b);
    } else {
        b.sections[0].set_cutoff_q(f, butterworth_q1);
        b.sections[1].set_cutoff_q(f, butterworth_q2);
    }
}

// A bandpass band's sections share rate, cutoff and Q, so the second takes the first's
// tangent and coefficients as they are and keeps its own states.
void FilterBankNode::tune_like_first(FilterBankBand& b) noexcept {
    const TptSvf32& first = b.sections[0];
    TptSvf32& second = b.sections[1];
    second.cutoff = first.cutoff;
    second.g = first.g;
    second.k = first.k;
    second.a1 = first.a1;
    second.a2 = first.a2;
    second.a3 = first.a3;
}

void FilterBankNode::update_design(const FilterBankDesign& raw) noexcept {
    if (raw == design) return;
    const FilterBankDesign next = sanitised(raw);
    // An out-of-range request differs from the stored design each time, so it is compared again
    // once sanitised: a raw tuning of 300 becomes 192 and matches a stored 192.
    if (next == design) return;
    const FilterBankDesign previous = design;
    // Stored before the loop, because apply reads q from the member.
    design = next;
    // Tuning and spacing move every band; other changes move a band only if its own listed
    // frequency differs.
    const bool full = !(next.tuning == previous.tuning && next.spacing == previous.spacing);
    const bool q_changed = !(next.q == previous.q);
    const double ratio = tuning_ratio(next);
    for (std::size_t j = 0; j < band_count; ++j) {
        const bool moved = full || !(listed(j, next) == listed(j, previous));
        if (moved) frequencies[j] = band_frequency(j, next, ratio);
        if (moved || (q_changed && bands[j].type == FilterBankBand::Bandpass)) apply(j);
    }
}

void FilterBankNode::render(std::span<const float> in, std::span<const float> p, float note_pitch,
                            std::span<float> out) noexcept {
    if (p.size() != control_count) fatal("compiled node control storage matches its catalog");
    if (in.size() < input_count) fatal("index out of bounds: filter bank inputs");
    FilterBankDesign raw;
    std::copy(p.begin() + 22, p.begin() + 34, raw.centres.begin());
    // Tuning is in semitones: note 72 with p[7] at 1 adds 12, an octave up.
    raw.tuning = (note_pitch - 60.0f) * p[7] + p[0] + in[1];
    raw.q = p[1] + in[2];
    raw.spacing = p[2];
    raw.lowpass = p[3];
    raw.highpass = p[4];
    update_design(raw);
    // Comparing bits spares the power function while the control rests, even on a NaN, which never
    // equals itself by value.
    if (std::bit_cast<std::uint32_t>(p[5]) != std::bit_cast<std::uint32_t>(output_db)) {
        output_db = p[5];
        output_factor = std::pow(10.0f, output_db / 20.0f);
    }
    // A NaN entering a section would stay in its states, because each step feeds them back.
    const float x = clamped_signal(in[0]);
    std::array<float, band_count> levelled{};
    float wet = 0.0f;
    for (std::size_t j = 0; j < band_count; ++j) {
        FilterBankBand& b = bands[j];
        const float first = section_sample(b.sections[0], b.type, b.gain, x);
        const float v = clamped_signal(section_sample(b.sections[1], b.type, b.gain, first));
        // A negative level inverts the band, and a non-finite one mutes it.
        const float level = sanitised_value(p[8 + j] + in[4 + j], 0.0f, -4.0f, 4.0f);
        levelled[j] = v * level;
        wet += levelled[j];
    }
    // A non-finite blend takes the control's default, all wet.
    const float blend = sanitised_value(p[6] + in[3], 1.0f, 0.0f, 1.0f);
    if (!out.empty()) out[0] = ((wet - in[0]) * blend + in[0]) * output_factor;
    // The band outputs follow the mix in out[0] and skip the blend; the size test keeps size() - 1
    // from wrapping around on an empty span.
    const std::size_t n = std::min(out.size() > 0 ? out.size() - 1 : 0, band_count);
    for (std::size_t j = 0; j < n; ++j) out[j + 1] = levelled[j] * output_factor;
}

void FilterBankNode::reset() noexcept {
    for (FilterBankBand& b : bands)
        for (TptSvf32& s : b.sections) s.state1 = s.state2 = 0.0f;
}

void FilterBankNode::copy_checkpoint(FilterBankNode& checkpoint, const FilterBankNode& live) noexcept {
    // The cached level and its factor stay with the checkpoint as a pair, because render
    // recomputes the factor only when p[5] differs from output_db.
    const float db = checkpoint.output_db, factor = checkpoint.output_factor;
    copy_record(checkpoint, live);
    checkpoint.output_db = db;
    checkpoint.output_factor = factor;
}

}  // namespace velmora::synth::modular
