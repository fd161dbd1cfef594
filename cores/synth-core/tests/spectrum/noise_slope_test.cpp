/*
 * Renders coloured noise, averages its power spectrum and checks that a straight line fitted
 * through it, in dB over octaves, has the requested slope. One test runs the colouring law sample
 * by sample, the other the modular node for 60 seconds; both pass their samples through welch and
 * then fit_slope, and both cover the tilt and the physical variant. Fixed seeds go in on each run,
 * and only the slope and the scatter around the line are judged, not the absolute level.
 */
#include <fftw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../line_fit.hpp"
#include "velmora/synth/modular/nodes/noise_nodes.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"

namespace velmora::synth::noise {
namespace {

constexpr double rate = 48000.0;
constexpr double two_pi = 6.283185307179586;
// Bins are 48000/8192 = 5.86 Hz wide, so the lowest band of the fit, 50 to 63 Hz, holds bins 9 and
// 10. With 2048 samples it would hold none and its mean would be 0/0.
constexpr std::size_t segment = 8192;
constexpr std::size_t total = std::size_t{1} << 21;

std::vector<float> coloured(float slope, bool physical) {
    NoiseSource source{{}, NoiseColoring::create(static_cast<float>(rate), 32, {slope, 20.0f, 20000.0f, 1000.0f},
                                                 physical)};
    NoiseRng::seed(source, NoiseRng::node_seed(1, 42.0f));
    std::vector<float> out(total);
    for (float& x : out) x = NoiseColoring::process(source.law, NoiseRng::white(source));
    return out;
}

// Welch average: Hann windows of 8192 samples, half overlap.
std::vector<double> welch(const std::vector<float>& x) {
    std::vector<double> psd(segment / 2 + 1, 0.0);
    double* in = fftw_alloc_real(segment);
    fftw_complex* out = fftw_alloc_complex(segment / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(segment), in, out, FFTW_ESTIMATE);
    std::size_t segments = 0;
    // Only whole segments count and a shorter tail is dropped: 2^21 samples give 511 segments,
    // 2880000 samples give 702. Input shorter than one segment would leave the divisor below at
    // zero.
    for (std::size_t start = 0; start + segment <= x.size(); start += segment / 2, ++segments) {
        for (std::size_t i = 0; i < segment; ++i) {
            const double w = 0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(segment));
            in[i] = w * x[start + i];
        }
        fftw_execute(plan);
        for (std::size_t k = 0; k < psd.size(); ++k) psd[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    // The window's gain and the bin width stay in the result, since a constant factor moves the
    // fitted offset and leaves the slope alone.
    for (double& p : psd) p /= static_cast<double>(segments);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return psd;
}

struct Fit {
    double slope;          // dB per octave, least squares over third-octave bands
    double worst_residual; // dB from the fitted line
};

// Third-octave band means from 50 Hz to 15 kHz, then a straight line in dB over log2 f.
Fit fit_slope(const std::vector<double>& psd) {
    std::vector<double> xs, ys;
    const double bin = rate / static_cast<double>(segment);
    // A band counts only if it fits whole under the limit: 24 bands do, the last ending at 50·2^8
    // = 12800 Hz, as the next would reach 16127 Hz.
    for (double lo = 50.0; lo * std::pow(2.0, 1.0 / 3.0) <= 15000.0 * 1.0001; lo *= std::pow(2.0, 1.0 / 3.0)) {
        const double hi = lo * std::pow(2.0, 1.0 / 3.0);
        double sum = 0.0;
        int n = 0;
        for (std::size_t k = static_cast<std::size_t>(std::ceil(lo / bin)); static_cast<double>(k) * bin < hi; ++k, ++n) sum += psd[k];
        // With log2 of the band's geometric centre as x, one unit is one octave and the slope
        // comes out in dB per octave.
        xs.push_back(std::log2(std::sqrt(lo * hi)));
        ys.push_back(10.0 * std::log10(sum / static_cast<double>(n)));
    }
    const auto [slope, offset] = velmora::synth::testing::fit_line(xs, ys);
    double worst = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) worst = std::max(worst, std::abs(ys[i] - (offset + slope * xs[i])));
    return {slope, worst};
}

TEST(NoiseSlopeTest, MeasuredSlopesFollowTheRequest) {
    struct Case {
        const char* colour;
        float slope;
    };
    for (bool physical : {false, true}) {
        // Pink's -3.0103 dB is 10·log10(1/2), a halving of power per octave.
        for (const Case c : {Case{"white", 0.0f}, Case{"pink", -3.0103f}, Case{"brown", -6.0f}, Case{"blue", 3.0103f}}) {
            const Fit fit = fit_slope(welch(coloured(c.slope, physical)));
            std::printf("%-8s %-6s requested %+7.4f measured %+7.4f dB/oct, worst band %.3f dB\n",
                        physical ? "physical" : "tilt", c.colour, c.slope, fit.slope, fit.worst_residual);
            EXPECT_NEAR(fit.slope, c.slope, 0.3) << c.colour << (physical ? " physical" : " tilt");
            // The bilinear law follows its slope on prewarped frequencies, so it bends near Nyquist.
            EXPECT_LT(fit.worst_residual, physical ? 0.5 : 1.5) << c.colour << (physical ? " physical" : " tilt");
        }
    }
}

// The node's coloured output over a minute: the fitted slope within 0.5 dB/oct of the request.
TEST(NoiseSlopeTest, NodeOutputsMeasureTheirSlopeOverAMinute) {
    for (bool physical : {false, true}) {
        for (const float slope : {-3.0103f, -6.0f, 4.5f}) {
            // The same array goes to make and to render, so both see one slope.
            const std::array<float, 8> p{1, slope, 20, 20000, 1000, 7, 0, 0};
            auto node = modular::ColouredNoiseNode::make(static_cast<float>(rate), 32, physical, p, 0x9e37u);
            const std::array<float, 6> in{0, 0, 0, 0, 0, 1};
            std::array<float, 3> out{};
            std::vector<float> x(static_cast<std::size_t>(60 * rate));
            for (float& v : x) {
                node.render(in, p, out);
                v = out[0];
            }
            const Fit fit = fit_slope(welch(x));
            std::printf("node %-8s requested %+7.4f measured %+7.4f dB/oct over 60 s, worst band %.3f dB\n",
                        physical ? "physical" : "tilt", slope, fit.slope, fit.worst_residual);
            EXPECT_NEAR(fit.slope, slope, 0.5) << (physical ? "physical " : "tilt ") << slope;
        }
    }
}

}  // namespace
}  // namespace velmora::synth::noise
