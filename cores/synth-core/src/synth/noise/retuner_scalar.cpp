/*
 * Holds the scalar reference for section retuning and the choice between it and the vector
 * kernels. The scalar loop serves both as a complete kernel from index 0 and as the tail of the
 * wider ones, so a change to its arithmetic must be repeated in them to keep results identical.
 * choose() picks a kernel from the section count and CPU tier, and run() dispatches on that
 * choice.
 */
#include <cmath>

#include "synth/noise/retune_constants.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::noise {

namespace {

struct Factor {
    double t, h, q, l, u;
};

// The minimum-phase factor T + h z^-1 + q z^-2 of a corner at f Hz.
Factor factor(double sample_rate, double f) {
    const double x = sample_rate / (detail::pi * f);
    const double l = x * x;
    const double m = std::sqrt(detail::k1 * l + detail::k2);
    const double t = (1.0 + m) * 0.5;
    const double u = detail::k3 - detail::k4 * l;
    // Worked for l = 1: m is about 0.4942, t 0.7471 and u -0.5711, giving big_t 0.7922, q -0.0451
    // and h 0.2529, which add up to 1.
    const double big_t = (t + std::sqrt(t * t - u * 0.25)) * 0.5;
    const double q = (u * 0.25) / (4.0 * big_t);
    const double h = (1.0 - m) * 0.5;
    return {big_t, h, q, l, u};
}

double power(double l, double u, double c) { return u * (c * c) + (l - detail::k5) * c + 1.0; }

}  // namespace

// Handles sections from start up to section_count; a start equal to the count leaves everything
// untouched.
void NoiseRetuner::retune(const NoiseRetuneJob& job, NoisePoleCacheTable& cache, PhysicalNoiseSections& sections,
                          std::size_t start) {
    if (job.section_count > max_noise_sections) {
        fatal(detail::capacity_text);
    }
    const NoisePoleTable& poles = *job.poles;
    for (std::size_t k = start; k < job.section_count; ++k) {
        const double p = poles[k];
        Factor fp;
        if (job.poles_rebuilt) {
            fp = factor(job.sample_rate, p);
            cache[k] = {fp.t, fp.h, fp.q, fp.l};
        } else {
            const NoisePoleCache& c = cache[k];
            // The cached l is enough to restore u, using the same expression as factor().
            fp = {c.t, c.h, c.q, c.l, detail::k3 - detail::k4 * c.l};
        }
        const Factor fz = factor(job.sample_rate, job.zero_ratio * p);
        const double e = std::sqrt(power(fp.l, fp.u, job.unity_term) / power(fz.l, fz.u, job.unity_term));
        const double r = 1.0 / fp.t;
        PhysicalNoiseSection& s = sections[k];
        s.a1 = fp.h * r;
        s.a2 = fp.q * r;
        // Exact comparison is intended: a zero_ratio of 1 gives the same l for both corners, and
        // the section becomes an exact pass-through free of rounding.
        if (fz.l == fp.l) {
            s.b0 = 1.0;
            s.b1 = s.a1;
            s.b2 = s.a2;
        } else {
            s.b0 = (fz.t * e) * r;
            s.b1 = (fz.h * e) * r;
            s.b2 = (fz.q * e) * r;
        }
    }
}

void NoiseRetuner::retune_all(const NoiseRetuneJob& job, NoisePoleCacheTable& cache, PhysicalNoiseSections& sections) {
    retune(job, cache, sections, 0);
}

NoiseKernel NoiseRetuner::choose(std::size_t section_count) {
    // On an Avx512f tier, 3 sections run scalar, 4 to 7 use four lanes, and 8 or more use eight.
    if (section_count < 4) {
        return NoiseKernel::Scalar;
    }
    const dsp::KernelTier tier = dsp::active_kernel_tier();
    if (section_count >= 8 && tier == dsp::KernelTier::Avx512f) {
        return NoiseKernel::Lanes8;
    }
    // Any tier other than Portable is taken to have AVX, so a new tier lacking it needs its own
    // case before this test.
    if (tier != dsp::KernelTier::Portable) {
        return NoiseKernel::Lanes4;
    }
    return NoiseKernel::Scalar;
}

void NoiseRetuner::run(NoiseKernel kernel, const NoiseRetuneJob& job, NoisePoleCacheTable& cache,
                       PhysicalNoiseSections& sections) {
    switch (kernel) {
    case NoiseKernel::Lanes8:
        retune_avx512(job, cache, sections);
        return;
    case NoiseKernel::Lanes4:
        retune_avx(job, cache, sections);
        return;
    case NoiseKernel::Scalar:
        break;
    }
    retune_all(job, cache, sections);
}

}  // namespace velmora::synth::noise
