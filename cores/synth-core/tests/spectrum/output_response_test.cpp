#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/output.hpp"
#include "../runtime/output_fixture.hpp"

// The output stage's decimation response, measured end to end: impulses at every sub-sample
// phase rebuild the response at the oversampled rate, and its spectrum gives the passband
// ripple and the attenuation of everything that would fold into the output band.
namespace velmora::synth::modular {
namespace {

using Lanes = std::array<float, 4>;

constexpr std::size_t fft_size = 1 << 16;

OutputStage make_stage(bool graph, std::uint8_t oversampling) {
    return testing::make_output_stage(graph, oversampling, graph ? 0u : 79u);
}

// The response at the oversampled rate, one impulse per sub-sample phase.
std::vector<double> impulse_response(bool graph, std::uint8_t oversampling) {
    const std::size_t factor = std::size_t{1} << oversampling;
    constexpr std::size_t settle = 8, frames = 96;
    std::vector<double> h(factor * frames, 0.0);
    for (std::size_t phase = 0; phase < factor; ++phase) {
        OutputStage stage = make_stage(graph, oversampling);
        for (std::size_t n = 0; n < settle + frames; ++n) {
            Lanes x{};
            if (n == settle) x[phase] = 1.0f;
            const float y = stage.process(x, x, 1.0f, 1.0f)[0];
            // Output j after the impulse reads the response at factor·j + (factor − 1) − phase.
            if (n >= settle) h[factor * (n - settle) + (factor - 1 - phase)] = y;
        }
    }
    return h;
}

// |H| in dB at bins 0..fft_size/2 of the oversampled rate.
std::vector<double> response_db(const std::vector<double>& h) {
    double* in = fftw_alloc_real(fft_size);
    fftw_complex* out = fftw_alloc_complex(fft_size / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(fft_size), in, out, FFTW_ESTIMATE);
    std::fill(in, in + fft_size, 0.0);
    std::copy(h.begin(), h.end(), in);
    fftw_execute(plan);
    std::vector<double> db(fft_size / 2 + 1);
    for (std::size_t b = 0; b < db.size(); ++b) db[b] = 20.0 * std::log10(std::max(std::hypot(out[b][0], out[b][1]), 1e-30));
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    return db;
}

struct Measured {
    std::size_t factor;
    std::vector<double> db;  // bin b is b·factor/fft_size of the output rate
    double ripple_to_04;     // largest |gain| in dB up to 0.4 × the output rate
    double ripple_edge;      // highest frequency up to which |gain| stays within 0.05 dB
    double stop_from_05;     // least attenuation from 0.5 × the output rate up
    double stop_from_06;     // least attenuation from 0.6 × the output rate up

    double at(std::size_t b) const { return static_cast<double>(b * factor) / fft_size; }
};

Measured measure(bool graph, std::uint8_t oversampling) {
    Measured m{std::size_t{1} << oversampling, response_db(impulse_response(graph, oversampling)), 0, 0, 1e9, 1e9};
    bool within = true;
    for (std::size_t b = 0; b < m.db.size(); ++b) {
        const double f = m.at(b), d = m.db[b];
        if (f <= 0.4) m.ripple_to_04 = std::max(m.ripple_to_04, std::abs(d));
        if (within && std::abs(d) > 0.05) {
            within = false;
            m.ripple_edge = m.at(b - 1);
        }
        if (f >= 0.5) m.stop_from_05 = std::min(m.stop_from_05, -d);
        if (f >= 0.6) m.stop_from_06 = std::min(m.stop_from_06, -d);
    }
    return m;
}

void write_plot(const std::vector<std::pair<std::string, const Measured*>>& curves, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream svg(path);
    constexpr double w = 800, ht = 420, x0 = 60, y0 = 20, pw = 720, ph = 360, top = 5, bottom = -140, fmax = 2.0;
    const auto px = [&](double f) { return x0 + pw * f / fmax; };
    const auto py = [&](double d) { return y0 + ph * (top - std::clamp(d, bottom, top)) / (top - bottom); };
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << w << "' height='" << ht << "' font-family='sans-serif' font-size='11'>\n";
    svg << "<rect x='" << x0 << "' y='" << y0 << "' width='" << pw << "' height='" << ph << "' fill='white' stroke='black'/>\n";
    for (double d = 0; d >= bottom; d -= 20)
        svg << "<line x1='" << x0 << "' x2='" << x0 + pw << "' y1='" << py(d) << "' y2='" << py(d) << "' stroke='#ddd'/><text x='"
            << x0 - 6 << "' y='" << py(d) + 4 << "' text-anchor='end'>" << d << "</text>\n";
    for (double f = 0; f <= fmax + 1e-9; f += 0.2)
        svg << "<text x='" << px(f) << "' y='" << y0 + ph + 14 << "' text-anchor='middle'>" << f << "</text>\n";
    for (double f : {0.4, 0.6})
        svg << "<line x1='" << px(f) << "' x2='" << px(f) << "' y1='" << y0 << "' y2='" << y0 + ph
            << "' stroke='#999' stroke-dasharray='4 3'/>\n";
    svg << "<line x1='" << x0 << "' x2='" << x0 + pw << "' y1='" << py(-60) << "' y2='" << py(-60)
        << "' stroke='#c66' stroke-dasharray='4 3'/>\n";
    const char* colours[] = {"#1f5fbf", "#d07010", "#2a9d3a", "#8a3ab9"};
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const Measured& m = *curves[c].second;
        svg << "<polyline fill='none' stroke='" << colours[c % 4] << "' stroke-width='1.2' points='";
        for (std::size_t b = 0; b < m.db.size(); b += 16) svg << px(m.at(b)) << ',' << py(m.db[b]) << ' ';
        svg << "'/>\n<text x='" << x0 + pw - 8 << "' y='" << y0 + 16 + 14 * static_cast<double>(c) << "' text-anchor='end' fill='" << colours[c % 4]
            << "'>" << curves[c].first << "</text>\n";
    }
    svg << "<text x='" << x0 + pw / 2 << "' y='" << ht - 8 << "' text-anchor='middle'>frequency / output rate</text>\n";
    svg << "<text x='14' y='" << y0 + ph / 2 << "' transform='rotate(-90 14 " << y0 + ph / 2
        << ")' text-anchor='middle'>gain (dB)</text>\n</svg>\n";
}

TEST(OutputResponse, TwoAndFourToOneByFft) {
    const Measured graph2 = measure(true, 1), graph4 = measure(true, 2);
    const Measured legacy2 = measure(false, 1), legacy4 = measure(false, 2);
    for (const auto& [name, m] : {std::pair{"graph 2:1", &graph2}, {"graph 4:1", &graph4}, {"legacy 2:1", &legacy2},
                                  {"legacy 4:1", &legacy4}}) {
        std::printf("%-10s |gain| to 0.4: %.3f dB; within 0.05 dB to %.4f; attenuation from 0.5: %.1f dB, from 0.6: %.1f dB\n",
                    name, m->ripple_to_04, m->ripple_edge, m->stop_from_05, m->stop_from_06);
        // Nothing that folds into the output band comes back above -60 dB.
        EXPECT_GE(m->stop_from_06, 60.0) << name;
        EXPECT_GE(m->stop_from_05, 60.0) << name;
        // The passband holds 0.05 dB to 0.38 of the output rate; the 79-tap lowpass's
        // transition band starts just above.
        EXPECT_GE(m->ripple_edge, 0.38) << name;
    }
    // The binary32 form follows the binary64 one to within its rounding.
    const auto linear = [](double db) { return std::pow(10.0, db / 20.0); };
    double widest = 0.0;
    for (std::size_t b = 0; b < graph2.db.size(); ++b) {
        widest = std::max({widest, std::abs(linear(legacy2.db[b]) - linear(graph2.db[b])),
                           std::abs(linear(legacy4.db[b]) - linear(graph4.db[b]))});
    }
    std::printf("largest binary32 - binary64 response difference: %.2e\n", widest);
    EXPECT_LT(widest, 1e-5);
    const std::filesystem::path plot = std::filesystem::current_path() / "test-output" / "output_stage_response.svg";
    write_plot({{"graph return 2:1", &graph2}, {"graph return 4:1", &graph4}}, plot);
    std::printf("response plot: %s\n", plot.c_str());
}

}  // namespace
}  // namespace velmora::synth::modular
