/*
 * Colours noise by running each sample through a cascade of filter sections that together
 * approximate a chosen slope in decibels per octave. A request is clamped into a geometry, which
 * yields poles spaced evenly on a logarithmic scale, and from these come the section coefficients.
 * The two laws, one of first-order and one of second-order sections, share these steps, and
 * `NoiseColoring` picks one and forwards calls to it. Retuning changes coefficients but leaves the
 * filter memory alone, so the signal runs on.
 */
#include <algorithm>
#include <cmath>

#include "synth/noise/retune_constants.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::noise {

namespace {

constexpr double sample_limit = 1.0e6;
constexpr double db_per_octave = -6.020599913279624;

float clamp_or(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

double widened_rate(float sample_rate) {
    if (!std::isfinite(sample_rate)) {
        return 48000.0;
    }
    return std::clamp(static_cast<double>(sample_rate), 8000.0, 1536000.0);
}

std::size_t clamped_count(std::uint8_t count) { return std::clamp<std::size_t>(count, 1, max_noise_sections); }

double input_sample(float x) {
    return std::isfinite(x) ? std::clamp(static_cast<double>(x), -sample_limit, sample_limit) : 0.0;
}

float output_sample(double y) { return static_cast<float>(std::clamp(y, -sample_limit, sample_limit)); }

// N geometric band centres covering lo..hi.
double fill_poles(NoisePoleTable& poles, std::size_t count, double lo, double hi) {
    // Two poles over 1 to 16 split it into bands 1 to 4 and 4 to 16, and their centres are 2 and
    // 8.
    const double log_step = std::log(hi / lo) / static_cast<double>(count);
    const double ratio = std::exp(log_step);
    poles[0] = lo * std::exp(0.5 * log_step);
    for (std::size_t k = 1; k < count; ++k) {
        poles[k] = poles[k - 1] * ratio;
    }
    return log_step;
}

double zero_ratio(float slope, double log_step) {
    // Gives the distance from each pole to its zero. A slope of 0 gives 1, so zero and pole cancel
    // and the section is flat. About -6.02 dB per octave puts the zero on the next pole, and -3.01
    // puts it halfway on the log scale.
    return std::exp(static_cast<double>(slope) / db_per_octave * log_step);
}

struct RequestChange {
    bool any;
    bool edges;
};

// Stores a new request and its geometry; reports whether the geometry and its edges moved.
RequestChange take_request(NoiseSpectrumParams& last, NoiseSpectrumGeometry& geometry,
                           const NoiseSpectrumParams& request, double sample_rate) {
    // The same raw request resolves to the same geometry: four comparisons and done.
    if (request.same_as(last)) {
        return {false, false};
    }
    last = request;
    const NoiseSpectrumGeometry next = NoiseSpectrumGeometry::resolve(request, sample_rate);
    // Different requests can clamp to the same geometry, and then no coefficients need to be
    // computed.
    if (next == geometry) {
        return {false, false};
    }
    // Poles depend on the edges alone, so a new slope or unity frequency lets the callers keep
    // them.
    const bool edges = next.lower != geometry.lower || next.upper != geometry.upper;
    geometry = next;
    return {true, edges};
}

// A non-finite cascade output restarts the law from silence.
template <class Law>
float finished(Law& law, double v) {
    if (std::isfinite(v)) {
        return output_sample(v);
    }
    // Feedback would carry a non-finite state into later samples, so the state is wiped; the
    // coefficients stay.
    law.clear_memory();
    return 0.0f;
}

}  // namespace

NoiseSpectrumGeometry NoiseSpectrumGeometry::resolve(const NoiseSpectrumParams& request, double sample_rate) {
    // At 48000 Hz, 0.45 of the rate is 21600, so the cap of 20000 applies; at 8000 Hz the limit is
    // 3600.
    const float limit = std::min(static_cast<float>(sample_rate * 0.45), 20000.0f);
    // Written as a negated comparison so that a NaN limit fails too; the clamps below need a limit
    // of at least 1.
    if (!(limit >= 1.0f)) {
        fatal("noise spectrum limit is below 1 Hz");
    }
    const float lower = clamp_or(request.range_start, 1.0f, limit, std::min(limit, 20.0f));
    const float upper = clamp_or(request.range_end, 1.0f, limit, limit);
    const float slope = clamp_or(request.slope, -6.0f, 6.0f, -3.0103f);
    const float unity = clamp_or(request.unity_frequency, 1.0f, limit, std::min(limit, 1000.0f));
    // A range given backwards is put in order here, so `lower` never exceeds `upper`.
    return {slope, std::min(lower, upper), std::max(lower, upper), unity};
}

// ---- first-order cascade ----

NoiseTilt::NoiseTilt(float sample_rate, std::uint8_t section_count, const NoiseSpectrumParams& request)
    : sample_rate_(widened_rate(sample_rate)), count_(clamped_count(section_count)) {
    geometry_ = NoiseSpectrumGeometry::resolve(request, sample_rate_);
    last_request_ = request;
    rebuild_poles();
    compute_sections();
}

void NoiseTilt::rebuild_poles() {
    const double fs = sample_rate_;
    // The tangent warps the edges to match the bilinear transform used for the sections. The poles
    // then span four octaves beyond each edge, 1/16 below and 16 times above.
    const double lo = std::tan(detail::pi * static_cast<double>(geometry_.lower) / fs) * 2.0 * fs * 0.0625;
    const double hi = std::tan(detail::pi * static_cast<double>(geometry_.upper) / fs) * 2.0 * fs * 16.0;
    log_step_ = fill_poles(poles_, count_, lo, hi);
}

void NoiseTilt::compute_sections() {
    const double fs = sample_rate_;
    const double g = zero_ratio(geometry_.slope, log_step_);
    const double k = 2.0 * fs;
    const double wu = 2.0 * fs * std::tan(detail::pi * static_cast<double>(geometry_.unity) / fs);
    const double wu2 = wu * wu;
    for (std::size_t i = 0; i < count_; ++i) {
        const double p = poles_[i];
        const double z = g * p;
        // Scales each section to a gain of one at the unity frequency, so the whole cascade has a
        // gain of one there whatever the slope. `wu` is warped like the poles, so this holds for
        // the digital filter.
        const double n = std::sqrt((p * p + wu2) / (z * z + wu2));
        Section& s = sections_[i];
        s.b0 = n * (z + k) / (p + k);
        s.b1 = n * (z - k) / (p + k);
        s.a1 = (p - k) / (p + k);
    }
}

void NoiseTilt::retune(const NoiseSpectrumParams& request) {
    const RequestChange change = take_request(last_request_, geometry_, request, sample_rate_);
    if (!change.any) {
        return;
    }
    if (change.edges) {
        rebuild_poles();
    }
    compute_sections();
}

float NoiseTilt::process(float x) {
    double v = input_sample(x);
    for (std::size_t i = 0; i < count_; ++i) {
        Section& s = sections_[i];
        // The state is updated from both the input and the new output, so `y` must be computed
        // first and `v` replaced last.
        const double y = s.b0 * v + s.state;
        s.state = s.b1 * v - s.a1 * y;
        v = y;
    }
    return finished(*this, v);
}

void NoiseTilt::clear_memory() {
    for (Section& s : sections_) {
        s.state = 0.0;
    }
}

// ---- second-order cascade ----

PhysicalNoiseSpectrum::PhysicalNoiseSpectrum(float sample_rate, std::uint8_t section_count,
                                             const NoiseSpectrumParams& request)
    : sample_rate_(widened_rate(sample_rate)), count_(clamped_count(section_count)) {
    geometry_ = NoiseSpectrumGeometry::resolve(request, sample_rate_);
    last_request_ = request;
    rebuild_poles();
    // The kernel is chosen once from the section count, and must be set before the first
    // `compute_sections` runs it.
    kernel_ = NoiseRetuner::choose(count_);
    compute_sections(true);
}

void PhysicalNoiseSpectrum::rebuild_poles() {
    // The poles reach five octaves beyond each edge, and the edges are passed on in hertz without
    // warping.
    log_step_ = fill_poles(poles_, count_, static_cast<double>(geometry_.lower) * 0.03125,
                           static_cast<double>(geometry_.upper) * 32.0);
}

void PhysicalNoiseSpectrum::compute_sections(bool poles_rebuilt) {
    const double s = std::sin(detail::pi * static_cast<double>(geometry_.unity) / sample_rate_);
    const NoiseRetuneJob job{&poles_, sample_rate_, zero_ratio(geometry_.slope, log_step_), s * s, count_,
                             poles_rebuilt};
    NoiseRetuner::run(kernel_, job, cache_, sections_);
}

void PhysicalNoiseSpectrum::retune(const NoiseSpectrumParams& request) {
    const RequestChange change = take_request(last_request_, geometry_, request, sample_rate_);
    if (!change.any) {
        return;
    }
    if (change.edges) {
        rebuild_poles();
    }
    // The flag tells the retune job whether the poles have moved since its last run; the
    // constructor passes true because its poles are new.
    compute_sections(change.edges);
}

float PhysicalNoiseSpectrum::process(float x) {
    double v = input_sample(x);
    for (std::size_t i = 0; i < count_; ++i) {
        PhysicalNoiseSection& s = sections_[i];
        const double y = s.b0 * v + s.s1;
        // Each state takes in the one after it, so `s1` must be updated before `s2` is
        // overwritten.
        s.s1 = s.b1 * v - s.a1 * y + s.s2;
        s.s2 = s.b2 * v - s.a2 * y;
        v = y;
    }
    return finished(*this, v);
}

void PhysicalNoiseSpectrum::clear_memory() {
    for (PhysicalNoiseSection& s : sections_) {
        s.s1 = 0.0;
        s.s2 = 0.0;
    }
}

// ---- dispatch ----

NoiseSpectrumLaw NoiseColoring::create(float sample_rate, std::uint8_t section_count,
                                       const NoiseSpectrumParams& request, bool physical) {
    // The law is built in place inside the variant, and that choice decides which filter the later
    // `retune` and `process` calls reach.
    if (physical) {
        return NoiseSpectrumLaw(std::in_place_type<PhysicalNoiseSpectrum>, sample_rate, section_count, request);
    }
    return NoiseSpectrumLaw(std::in_place_type<NoiseTilt>, sample_rate, section_count, request);
}

void NoiseColoring::retune(NoiseSpectrumLaw& law, const NoiseSpectrumParams& request) {
    std::visit([&](auto& l) { l.retune(request); }, law);
}

float NoiseColoring::process(NoiseSpectrumLaw& law, float x) {
    return std::visit([&](auto& l) { return l.process(x); }, law);
}

}  // namespace velmora::synth::noise
