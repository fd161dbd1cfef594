/*
 * Finds narrow peaks in the spectrum of a stereo signal and cuts them with a small bank of moving
 * notches. Each input frame goes through process, which feeds the analyzer first; once a spectrum
 * is complete, its peaks go to assign, which only sets targets for the bands. The sample loop then
 * eases depth and frequency towards those targets, so the analysis can run in small slices over
 * many calls. Descriptor values enter through update_parameters, which create runs once before any
 * audio.
 */
#include "velmora/fx/resonance/resonance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "dynamics/value_steps.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/filter/smoothing.hpp"

namespace velmora::fx {

namespace {

constexpr std::array<double, 6> butterworth_qs = {0.5043144802900764, 0.541196100146197,  0.6302362070051323,
                                                  0.8213398158522908, 1.3065629648763764, 3.830648787770191};

// 1 − exp(−1000/(ms·fs)) rounded to f32, as the band coefficients are kept.
double ms_coefficient(double ms, double fs) {
    // expm1 keeps precision for the tiny exponents met here: 7 ms at 48 kHz gives about 0.00297. A
    // time of 0 ms makes the exponent −∞ and the result 1, so the smoothed value reaches its
    // target in one step.
    return static_cast<double>(static_cast<float>(-std::expm1(-1000.0 / (ms * fs))));
}

TptSvf64 band_filter(float fs) { return TptSvf64::create(fs); }

NotchBand fresh_band(float fs) {
    NotchBand b;
    b.left = b.right = band_filter(fs);
    return b;
}

// 20 dB gives 0.9 and 0 dB gives 0. The depth is the share of the band signal that process
// subtracts, so 0.9 leaves a tenth of it.
double cut_depth(double cut_db) { return 1.0 - std::pow(10.0, -cut_db / 20.0); }

}  // namespace

// Decimates to at least 36 kHz where the input rate allows, then picks the power of two that keeps
// bins no wider than 38 Hz. 48 kHz stays undecimated and needs 1264 points, so 2048; 192 kHz is
// divided by 5 to 38.4 kHz and needs 1011, so 1024.
AnalysisLayout AnalysisLayout::at_rate(float sample_rate) {
    AnalysisLayout l;
    l.sample_rate = sample_rate;
    const double fs = static_cast<double>(sample_rate);
    const double q = std::floor(fs / 36000.0);
    l.decimation = q >= 1.0 ? static_cast<std::uint64_t>(q) : 1;
    l.analysis_rate = fs / static_cast<double>(l.decimation);
    const double bins = std::ceil(l.analysis_rate / 38.0);
    l.fft_size = bins < 2.0 ? 1 : std::bit_ceil(static_cast<std::uint64_t>(bins));
    return l;
}

std::array<TptSvf64, 6> ResonanceAnalyzer::design_lowpass(float sample_rate, double cutoff) {
    std::array<TptSvf64, 6> sections;
    for (std::size_t i = 0; i < 6; ++i) {
        sections[i] = TptSvf64::create(sample_rate);
        sections[i].set_cutoff_q(cutoff, butterworth_qs[i]);
    }
    return sections;
}

ResonanceAnalyzer ResonanceAnalyzer::create(const AnalysisLayout& layout) {
    const std::uint64_t n = layout.fft_size;
    ResonanceAnalyzer a{.fft = fft::PreparedFft(n)};
    // The cutoff sits below half the decimated rate, so content that would fold back is reduced
    // before samples are dropped.
    a.cascade_left = a.cascade_right = design_lowpass(layout.sample_rate, 0.39 * layout.analysis_rate);
    // Holds 2n interleaved stereo frames, twice the window, so a window can be copied over several
    // calls while new frames arrive.
    a.ring.assign(4 * n, 0.0f);
    a.window = resonance::periodic_hann_window(n, 0, n);
    a.real.assign(n, 0.0f);
    a.imaginary.assign(n, 0.0f);
    a.power.assign(n / 2 + 1, 0.0);
    // One entry more than power: sums[0] stays 0, and sums[b] − sums[a] is the power of bins a to
    // b − 1.
    a.sums.assign(n / 2 + 2, 0.0);
    a.hop_countdown = n;
    a.layout = layout;
    return a;
}

// The work buffers keep old data, since each phase refills them before a later one reads them.
void ResonanceAnalyzer::reset() {
    for (auto* cascade : {&cascade_left, &cascade_right})
        for (TptSvf64& s : *cascade) s.ic1 = s.ic2 = 0.0;
    std::fill(ring.begin(), ring.end(), 0.0f);
    ring_index = 0;
    decimation_counter = 0;
    hop_countdown = layout.fft_size;
    phase = Phase::Waiting;
}

std::optional<PeakSlots> ResonanceAnalyzer::push(float left, float right, const PeakSettings& s) {
    const std::uint64_t n = layout.fft_size;
    if (layout.decimation > 1) {
        auto through = [](std::array<TptSvf64, 6>& cascade, float x) {
            double y = static_cast<double>(x);
            // The filters run on every input sample, including those dropped below, because their
            // states depend on the full-rate signal.
            for (TptSvf64& section : cascade) {
                y = section.process(y).low;
                detail::flush_states(section);
            }
            return static_cast<float>(y);
        };
        left = through(cascade_left, left);
        right = through(cascade_right, right);
        if (++decimation_counter < layout.decimation) return std::nullopt;
        decimation_counter = 0;
    }
    ring[2 * ring_index] = left;
    ring[2 * ring_index + 1] = right;
    ring_index = (ring_index + 1) % (2 * n);

    // The first window waits for n frames, later ones for n/4, a 75% overlap. Reaching zero
    // restarts at Windowing whatever the phase, so a frame still unfinished is abandoned.
    if (--hop_countdown == 0) {
        hop_countdown = n / 4;
        phase = Phase::Windowing;
        // Adding n modulo 2n is the same as stepping back n: the oldest of the latest n frames.
        // The writer needs n more frames to reach it.
        frame_start = (ring_index + n) % (2 * n);
        copied = 0;
    }
    if (phase == Phase::Waiting) return std::nullopt;
    if (phase == Phase::Windowing) {
        const std::uint64_t end = std::min(n, copied + window_budget);
        for (std::uint64_t i = copied; i < end; ++i) {
            const std::uint64_t at = (frame_start + i) % (2 * n);
            real[i] = ring[2 * at] * window[i];
            imaginary[i] = ring[2 * at + 1] * window[i];
        }
        if (copied + window_budget >= n) {
            phase = Phase::Transforming;
            progress = {};
        }
        copied = end;
        return std::nullopt;
    }
    if (phase == Phase::Transforming) {
        if (!fft.process(real, imaginary, progress, fft_budget)) return std::nullopt;
        phase = Phase::Spectrum;
        spectrum_bin = 0;
        return std::nullopt;
    }
    // One complex transform carries both channels: the left one's bin k is (X[k] + X*[n−k])/2,
    // the right one's (X[k] − X*[n−k])/2i.
    const double scale = (2.0 / static_cast<double>(n)) * (2.0 / static_cast<double>(n));
    const std::uint64_t end = std::min(n / 2 + 1, spectrum_bin + spectrum_budget);
    for (std::uint64_t k = spectrum_bin; k < end; ++k) {
        // The modulo pairs bin 0 with itself instead of reading index n.
        const std::uint64_t m = (n - k) % n;
        const double rk = real[k], rm = real[m], ik = imaginary[k], im = imaginary[m];
        // The halving in the formulas above is left out, so l and r are four times the squared
        // magnitudes; scale absorbs this.
        const double l = (ik - im) * (ik - im) + (rk + rm) * (rk + rm);
        const double r = (rk - rm) * (rk - rm) + (ik + im) * (ik + im);
        // Keeps the louder channel, so a resonance on one side alone still counts. A NaN survives
        // only if both channels have it.
        power[k] = scale * (std::isnan(l) || r > l ? r : l);
        sums[k + 1] = sums[k] + power[k];
    }
    spectrum_bin = end;
    if (end < n / 2 + 1) return std::nullopt;
    phase = Phase::Waiting;
    return resonance::find_peaks(power, sums, layout.analysis_rate / static_cast<double>(n), s);
}

Resonance Resonance::create(const AnalysisLayout& layout, std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("resonance descriptor shape");
    Resonance r{.analyzer = ResonanceAnalyzer::create(layout)};
    r.sample_rate = layout.sample_rate;
    const auto fs = static_cast<double>(layout.sample_rate);
    for (NotchBand& b : r.bands) b = fresh_band(r.sample_rate);
    r.fast_release_coefficient = ms_coefficient(2.5, fs);
    r.glide_coefficient = ms_coefficient(7.0, fs);
    r.difference_listen.current = r.difference_listen.target = std::isfinite(v[10]) ? v[10] : 0.0;
    r.difference_listen.coefficient = std::isfinite(fs) ? time_coefficient(0.004, std::max(fs, 1.0)) : 1.0;
    // NaN equals nothing, so the first update_parameters cannot return early.
    r.values.fill(std::numeric_limits<double>::quiet_NaN());
    r.update_parameters(v);
    return r;
}

void Resonance::update_parameters(std::span<const double> p) {
    if (p.size() != value_count) dsp::detail::stop_broken("resonance descriptor shape");
    if (std::equal(p.begin(), p.end(), values.begin())) return;
    const auto fs = static_cast<double>(sample_rate);
    const double ceiling = std::min(0.42 * fs, 12500.0);
    // Written negated so that a NaN ceiling fails too.
    if (!(ceiling >= 300.0)) dsp::detail::stop_broken("resonance detection range is empty");
    const double high = std::clamp(p[1], 300.0, ceiling);
    // The divisor is a semitone, which keeps low below high: a high of 300 Hz limits low to about
    // 283 Hz.
    const double low_limit = std::min(high / 1.059463094359, 10000.0);
    if (!(low_limit >= 90.0)) dsp::detail::stop_broken("resonance detection range is empty");
    const double low = std::clamp(p[0], 90.0, low_limit);
    // The order is positional and differs from the descriptor: p[2] comes fifth, after p[4].
    settings = {low, high, p[3], p[4], p[2], p[5]};
    parallel_mix = p[9];
    persistence_ms = p[6];
    if (std::isfinite(p[10])) difference_listen.target = p[10];
    if (detail::differs(p[7], values[7])) attack_coefficient = ms_coefficient(p[7], fs);
    if (detail::differs(p[8], values[8])) release_coefficient = ms_coefficient(p[8], fs);
    // Copied last, as the comparisons above need the previous values.
    std::copy(p.begin(), p.end(), values.begin());
}

void Resonance::assign(const PeakSlots& peaks) {
    const double bin = analyzer.layout.analysis_rate / static_cast<double>(analyzer.layout.fft_size);
    // A hop is a quarter window, 250·n/rate ms: about 10.7 ms for 2048 points at 48 kHz.
    const double hop_ms = 250.0 / bin;
    const double q = settings.notch_q;
    PeakSlots candidates = peaks;
    std::array<bool, 4> matched{};
    for (std::size_t i = 0; i < bands.size(); ++i) {
        NotchBand& b = bands[i];
        if (b.target_frequency == 0.0) continue;
        // Half the notch's bandwidth, but at least 1.4 bins: 1000 Hz with q 10 gives 50 Hz.
        const double tolerance = std::max(b.target_frequency / (2.0 * q), 1.4 * bin);
        std::size_t best = candidates.size();
        double closest = 0.0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (!(candidates[c].score > 0.0)) continue;
            const double distance = std::fabs(candidates[c].frequency - b.target_frequency);
            if (distance < tolerance && (best == candidates.size() || distance < closest)) {
                best = c;
                closest = distance;
            }
        }
        if (best < candidates.size()) {
            // Time counts from the second sighting. With 10.7 ms hops and a persistence of 20 ms,
            // held_ms runs 0, 10.7, 21.3, so the third sighting starts the cut.
            b.held_ms = b.active ? std::min(b.held_ms + hop_ms, 500.0) : 0.0;
            b.active = true;
            b.releasing = false;
            b.target_frequency = candidates[best].frequency;
            b.target_depth = b.held_ms >= persistence_ms ? cut_depth(candidates[best].score) : 0.0;
            // Clearing the slot stops a later band, or the placement loop below, from taking the
            // same peak.
            candidates[best] = {};
            matched[i] = true;
        } else {
            b.target_depth = 0.0;
            b.held_ms = 0.0;
            b.active = false;
            // The frequency is kept while the cut fades, so a returning peak can pick the band up
            // again. Zero marks the slot as free.
            if (b.depth == 0.0) b.target_frequency = 0.0;
        }
    }
    // Largest cut first, equal cuts in slot order (an insertion sort: stable, and no buffer).
    for (std::size_t i = 1; i < candidates.size(); ++i)
        for (std::size_t j = i; j > 0 && candidates[j].score > candidates[j - 1].score; --j)
            std::swap(candidates[j], candidates[j - 1]);
    for (const Peak& c : candidates) {
        if (!(c.score > 0.0)) break;
        NotchBand* host = nullptr;
        for (std::size_t i = 0; i < bands.size() && host == nullptr; ++i)
            if (!matched[i] && bands[i].depth < 2e-4) {
                host = &bands[i];
                matched[i] = true;
            }
        if (host != nullptr) {
            // Both are set, so a new notch starts on its peak instead of gliding from the old one.
            host->frequency = host->target_frequency = c.frequency;
            host->depth = 0.0;
            host->held_ms = 0.0;
            for (TptSvf64* f : {&host->left, &host->right}) {
                // Tuned here because process retunes only every eighth sample.
                f->set_cutoff_q(c.frequency, q);
                f->ic1 = f->ic2 = 0.0;
            }
            host->active = true;
            host->releasing = false;
            host->target_depth = persistence_ms == 0.0 ? cut_depth(c.score) : 0.0;
            continue;
        }
        NotchBand* weakest = nullptr;
        for (NotchBand& b : bands)
            if (!b.active && !b.releasing && (weakest == nullptr || b.depth < weakest->depth)) weakest = &b;
        // The peak itself is not stored. This band fades at the faster rate, and a later frame
        // that finds the peak again can use it.
        if (weakest != nullptr) weakest->releasing = true;
    }
}

std::pair<float, float> Resonance::process(float in_left, float in_right) {
    // Detection listens to the input, so the cuts do not hide the peaks they act on.
    if (const auto peaks = analyzer.push(in_left, in_right, settings)) assign(*peaks);
    const std::uint64_t c = retune_counter;
    retune_counter = (c + 1) % 8;
    const auto xl = static_cast<double>(in_left), xr = static_cast<double>(in_right);
    double yl = xl, yr = xr;
    for (NotchBand& b : bands) {
        // A larger coefficient is quicker, so a releasing band takes the faster of the two and
        // never slows below its normal release.
        const double falling = b.releasing ? (std::isnan(release_coefficient) || fast_release_coefficient > release_coefficient
                                                  ? fast_release_coefficient
                                                  : release_coefficient)
                                           : release_coefficient;
        if (b.depth == 0.0 && b.target_depth == 0.0) continue;
        b.depth += (b.depth < b.target_depth ? attack_coefficient : falling) * (b.target_depth - b.depth);
        // An exponential fade only creeps towards zero. Snapping it lets the loop skip the band,
        // assign free the slot and is_idle report true.
        if (b.depth < 1e-7 && b.target_depth == 0.0) {
            b.depth = 0.0;
            b.left.ic1 = b.left.ic2 = b.right.ic1 = b.right.ic2 = 0.0;
            continue;
        }
        b.frequency += glide_coefficient * (b.target_frequency - b.frequency);
        if (c == 0) {
            b.left.set_cutoff_q(b.frequency, settings.notch_q);
            b.right.set_cutoff_q(b.frequency, settings.notch_q);
        }
        // The bands run in series, each filtering what the previous one left.
        const double band_l = b.left.process(yl).band;
        detail::flush_states(b.left);
        yl -= band_l * b.left.k * b.depth;
        const double band_r = b.right.process(yr).band;
        detail::flush_states(b.right);
        yr -= band_r * b.right.k * b.depth;
    }
    difference_listen.current = smooth_toward(difference_listen.current, difference_listen.target,
                                              difference_listen.coefficient);
    const double w = difference_listen.current, m = parallel_mix;
    // Returns the input bit for bit, though the notches above have still run and keep their states
    // current.
    if (w == 0.0 && m == 0.0) return {in_left, in_right};
    auto out = [&](double x, double y) {
        const double removed = m * (x - y);
        const double kept = x - removed;
        // Moves from the processed signal at w = 0 to the removed part at w = 1. With x = 1, y =
        // 0.4 and m = 0.5, those are 0.7 and 0.3.
        return static_cast<float>(kept + w * (removed - kept));
    };
    return {out(xl, yl), out(xr, yr)};
}

// Parameters and coefficients stay; tracked peaks, filter states and pending analysis go, and the
// listen blend jumps to its target.
void Resonance::reset() {
    analyzer.reset();
    for (NotchBand& b : bands) b = fresh_band(sample_rate);
    if (std::isfinite(difference_listen.target)) difference_listen.current = difference_listen.target;
    retune_counter = 0;
}

// Looks at the notch states alone; samples still held by the analyzer do not count.
bool Resonance::is_idle() const {
    for (const NotchBand& b : bands)
        if (b.left.ic1 != 0.0 || b.left.ic2 != 0.0 || b.right.ic1 != 0.0 || b.right.ic2 != 0.0) return false;
    return true;
}

}  // namespace velmora::fx
