#include "velmora/fx/reverb/dattorro_reverb.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmora::fx {

namespace {

constexpr std::uint64_t longest_length = std::uint64_t{1} << 61;  // exclusive

std::uint64_t at_rate(double length_48k, double fs) {
    const double n = std::round(length_48k * fs / 48000.0);
    return n < 1.0 ? 1 : static_cast<std::uint64_t>(n);
}

// Bytes and histories of histories of these lengths, each used `copies` times.
std::optional<StorageTotals> storage(std::span<const std::uint64_t> lengths, std::uint64_t copies) {
    StorageTotals t;
    for (const std::uint64_t n : lengths) {
        if (n >= longest_length) return std::nullopt;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(n, 4 * copies, &bytes) || __builtin_add_overflow(t.bytes, bytes, &t.bytes))
            return std::nullopt;
        if (n > 0) t.histories += copies;
    }
    return t;
}

}  // namespace

std::expected<PlateLayout, PlateLayoutError> DattorroReverb::create(float sample_rate) {
    const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 384000.0f) : 48000.0f;
    const double fs = rate;
    PlateLayout p;
    p.sample_rate = rate;

    // 3072 samples at 48 kHz plus 200 ms, the top of the predelay range, in whole samples.
    const auto whole_rate = static_cast<std::uint64_t>(std::floor(fs));
    p.predelay = at_rate(3072.0, fs) + whole_rate * 200 / 8 / 125;

    constexpr std::array<double, 4> a{147, 112, 384, 282}, b{142, 107, 379, 277}, c{672, 4453, 1800, 3720};
    constexpr std::array<double, 2> d{677, 913};
    p.excursion = at_rate(4.0, fs);
    for (std::size_t i = 0; i < 4; ++i) {
        p.input_diffusers[i] = at_rate(a[i], fs);
        p.tank_allpasses[i] = at_rate(b[i], fs) + p.excursion + 1;
        p.tank_delays[i] = at_rate(c[i], fs);
    }
    for (std::size_t i = 0; i < 2; ++i) p.output_allpasses[i] = at_rate(d[i], fs);

    const auto ga = storage(p.input_diffusers, 1), gb = storage(p.tank_allpasses, 1), gc = storage(p.tank_delays, 1),
               gd = storage(p.output_allpasses, 2), pre = storage(std::span(&p.predelay, 1), 1);
    if (!ga || !gb || !gc || !gd || !pre) return std::unexpected(PlateLayoutError::Unaddressable);
    const auto groups = StorageTotals::sum({*ga, *gb, *gc, *gd});
    if (!groups) return std::unexpected(PlateLayoutError::Unaddressable);
    const auto total = StorageTotals::sum({*groups, *pre, {}, {}});
    if (!total) return std::unexpected(PlateLayoutError::Unaddressable);
    p.input_diffuser_storage = *ga;
    p.tank_allpass_storage = *gb;
    p.tank_delay_storage = *gc;
    p.output_allpass_storage = *gd;
    p.predelay_storage = *pre;
    p.total = *total;

    const float ratio = 48000.0f / rate;
    constexpr std::array<float, 4> increments{0.00053f, 0.00089f, 0.00101f, 0.00121f};
    for (std::size_t i = 0; i < 4; ++i) p.modulation_increments[i] = ratio * increments[i];
    return p;
}

}  // namespace velmora::fx
