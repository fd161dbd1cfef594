#include "velmora/fx/oversample/oversampler.hpp"

#include <algorithm>

#include "velmora/fx/filter/fir_design.hpp"

namespace velmora::fx {

namespace {

template <std::size_t N>
bool all_zero(const std::array<float, N>& a) {
    return std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; });
}

}  // namespace

void HalfbandStage::upsample(const Taps& c, std::span<const float> in, std::span<float> out) {
    const std::size_t count = std::min(in.size(), out.size() / 2);
    for (std::size_t n = 0; n < count; ++n) {
        interpolation_index = (interpolation_index + 1) & 31;
        const std::uint64_t i = interpolation_index;
        interpolation[i] = in[n];
        float sum = c[0] * interpolation[i];
        for (std::uint64_t k = 1; k < 24; ++k) sum += c[k] * interpolation[(i - k) & 31];
        out[2 * n] = 2.0f * sum;
        out[2 * n + 1] = interpolation[(i - 11) & 31];
    }
}

float HalfbandStage::decimate(const Taps& c) const {
    const std::uint64_t a = decimation_index;
    float y = HalfbandFilter::centre_tap * decimation[(a - 23) & 63];
    for (std::uint64_t k = 0; k < 24; ++k) y += c[k] * decimation[(a - 2 * k) & 63];
    return y;
}

Oversampler Oversampler::create() {
    Oversampler o;
    o.fir = OversampleFir::design();
    o.halfband = HalfbandFilter::design();
    return o;
}

std::array<float, 4> Oversampler::upsample(float x) {
    std::array<float, 2> u{};
    first.upsample(halfband, std::span(&x, 1), u);
    std::array<float, 4> t{};
    second.upsample(halfband, u, t);
    return t;
}

float Oversampler::downsample(const std::array<float, 4>& w) {
    const std::uint64_t i = second.decimation_index;
    second.decimation_index = (i + 1) & 63;
    second.decimation[second.decimation_index] = w[0];
    const float p = second.decimate(halfband);
    second.decimation[(i + 2) & 63] = w[1];
    second.decimation_index = (i + 3) & 63;
    second.decimation[second.decimation_index] = w[2];
    const float q = second.decimate(halfband);
    second.decimation_index = (i + 4) & 63;
    second.decimation[second.decimation_index] = w[3];

    fir_history[(fir_index + 1) & 127] = p;
    fir_history[(fir_index + 2) & 127] = q;
    fir_index = (fir_index + 2) & 127;
    const std::uint64_t j = fir_index;
    float y = fir[0] * fir_history[j];
    for (std::uint64_t k = 1; k < 79; ++k) y += fir[k] * fir_history[(j - k) & 127];
    return y;
}

void Oversampler::reset() {
    fir_history.fill(0.0f);
    fir_index = 0;
    first = HalfbandStage{};
    second = HalfbandStage{};
}

bool Oversampler::is_idle() const {
    return all_zero(fir_history) && all_zero(first.interpolation) && all_zero(second.decimation) &&
           all_zero(second.interpolation);
}

}  // namespace velmora::fx
