/*
 * Offers single-channel entry points for fourfold oversampling, each forwarding to a template
 * instantiated for one channel. Filter designs are made in create; the histories change with the
 * signal.
 */
#include "velmora/fx/oversample/oversampler.hpp"

#include <algorithm>

#include "velmora/fx/filter/fir_design.hpp"

namespace velmora::fx {

namespace {

template <std::size_t N>
bool all_zero(const std::array<float, N>& a) {
    // An exact test with no threshold: −0 passes, while NaN or a tiny residue does not.
    return std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; });
}

}  // namespace

void HalfbandStage::upsample(const Taps& c, std::span<const float> in, std::span<float> out) {
    // Inputs without room for two outputs are skipped: 5 inputs and 8 output slots process 4.
    const std::size_t count = std::min(in.size(), out.size() / 2);
    for (std::size_t n = 0; n < count; ++n) {
        std::array<std::array<float, 2>, 1> pair{};
        upsample_one<1>(c, {this}, {in[n]}, pair);
        out[2 * n] = pair[0][0];
        out[2 * n + 1] = pair[0][1];
    }
}

float HalfbandStage::decimate(const Taps& c) const { return decimate_at<1>(c, {this}, {decimation_index})[0]; }

Oversampler Oversampler::create() {
    Oversampler o;
    o.fir = OversampleFir::design();
    o.halfband = HalfbandFilter::design();
    return o;
}

std::array<float, 4> Oversampler::upsample(float x) {
    std::array<std::array<float, 4>, 1> t{};
    upsample_channels<1>({this}, {x}, t);
    return t[0];
}

float Oversampler::downsample(const std::array<float, 4>& w) {
    std::array<float, 1> y{};
    downsample_channels<1>({this}, {w}, y);
    return y[0];
}

// Only histories and stages are cleared; the designs in fir and halfband stay, so no redesign is
// needed.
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
