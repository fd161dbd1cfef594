/*
 * Splits a stereo signal into three bands, compresses them separately and sums them again, with a
 * gain floor, a parallel mix and a solo gain per band. Settings arrive as one flat span: five
 * shared values, then nine for each band. create builds the state from that span and keeps a copy.
 * update_parameters compares new values with the copy and reconfigures only what differs, without
 * rebuilding crossovers or compressors. process handles one stereo sample using whatever was
 * configured last.
 */
#include "velmora/fx/multiband/multiband.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

namespace {

enum Value : std::size_t { low_hz, high_hz, mix, link, solo_value, first_band };
constexpr std::size_t band_values = 9;

// Negated equality makes NaN differ from everything, itself included, so a NaN setting is applied
// again on each update.
bool differs(double a, double b) { return !(a == b); }

void check_shape(std::span<const double> v) {
    if (v.size() != Multiband::value_count) dsp::detail::stop_broken("multiband descriptor shape");
}

BandSettings settings_of(std::span<const double> v, std::size_t band) {
    // Band 0 starts at index 5, band 1 at 14 and band 2 at 23.
    const std::size_t b = first_band + band * band_values;
    auto f = [&](std::size_t i) { return static_cast<float>(v[b + i]); };
    return {f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8)};
}

// Targets (low, mid, high) of a solo choice: all bands, one band, or none above 3.
std::array<double, 3> solo_targets(std::uint64_t solo) {
    std::array<double, 3> t{};
    // A solo of 0 gives 1, 1, 1; a solo of 2 gives 0, 1, 0; a solo of 7 gives silence.
    for (std::uint64_t b = 0; b < 3; ++b) t[b] = solo == 0 || solo == b + 1 ? 1.0 : 0.0;
    return t;
}

}  // namespace

MultibandBand Multiband::make_band(float sample_rate, const BandSettings& settings, float link_value) {
    MultibandBand band{CompressorBand::create(sample_rate, DynamicsSettings{})};
    configure_band(band, settings, link_value);
    return band;
}

void Multiband::configure_band(MultibandBand& band, const BandSettings& s, float link_value) {
    // A cap of 0 dB permits no reduction, so the ratio becomes 1 whatever was asked for.
    const float ratio = s.reduction_cap_db == 0.0f ? 1.0f : s.ratio;
    band.dynamics.set_dynamics({s.threshold_db, ratio, s.attack_ms, s.release_ms, s.knee_db, s.makeup_db});
    // Both sidechain filters off, no hold and no program release.
    band.dynamics.set_detector({.low_cut = 0.0f,
                                .high_cut = 0.0f,
                                .rms_ms = s.rms_ms,
                                .blend = s.rms_blend,
                                .reduction_limit = s.reduction_cap_db,
                                .hold_ms = 0.0f,
                                .program_release = 0.0f,
                                .link = link_value,
                                .listen = false});
    if (differs(s.reduction_cap_db, band.cap_db) || differs(s.makeup_db, band.makeup_db)) {
        // The floor is the makeup gain less the largest permitted reduction: 6 dB makeup with a 12
        // dB cap gives 10^(-6/20), about 0.501. The cached pair spares this pow while other
        // settings move.
        band.floor_gain = static_cast<float>(std::pow(10.0, (static_cast<double>(s.makeup_db) - s.reduction_cap_db) / 20.0));
        band.cap_db = s.reduction_cap_db;
        band.makeup_db = s.makeup_db;
    }
}

Multiband Multiband::create(float sample_rate, std::span<const double> v) {
    check_shape(v);
    Multiband m;
    m.sample_rate = sample_rate;
    m.frequencies = Crossover::clamp_frequencies(sample_rate, v[low_hz], v[high_hz]);
    m.left = Crossover::create(sample_rate, m.frequencies);
    m.right = m.left;
    const auto link_value = static_cast<float>(v[link]);
    for (std::size_t b = 0; b < 3; ++b) m.bands[b] = make_band(sample_rate, settings_of(v, b), link_value);
    m.parallel_mix = v[mix];
    m.solo_band = whole_delay(v[solo_value]);
    const std::array<double, 3> t = solo_targets(m.solo_band);
    const double c = time_coefficient(0.004, std::max(static_cast<double>(sample_rate), 1.0));
    // Both leading values equal the target, so a new instance starts at its solo gains without a
    // fade.
    for (std::size_t b = 0; b < 3; ++b) m.solo[b] = {t[b], t[b], c};
    std::copy(v.begin(), v.end(), m.values.begin());
    return m;
}

void Multiband::update_parameters(std::span<const double> v) {
    check_shape(v);
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    if (differs(v[low_hz], values[low_hz]) || differs(v[high_hz], values[high_hz])) {
        const auto next = Crossover::clamp_frequencies(sample_rate, v[low_hz], v[high_hz]);
        // Different requests can clamp to the same pair, so the clamped values decide whether the
        // filters are retuned.
        if (next != frequencies) {
            left.retune(next);
            right.retune(next);
            frequencies = next;
        }
    }
    parallel_mix = v[mix];
    const std::uint64_t solo_next = whole_delay(v[solo_value]);
    if (solo_next != solo_band) {
        const std::array<double, 3> t = solo_targets(solo_next);
        // Only the target moves here; process steps the glides once per sample.
        for (std::size_t b = 0; b < 3; ++b) solo[b].target = t[b];
        solo_band = solo_next;
    }
    const bool link_changed = differs(v[link], values[link]);
    for (std::size_t b = 0; b < 3; ++b) {
        const std::size_t first = first_band + b * band_values;
        // Link is shared, so changing it reconfigures the three bands; otherwise a band is touched
        // only when one of its own nine values differs.
        bool changed = link_changed;
        for (std::size_t i = first; i < first + band_values; ++i) changed = changed || differs(v[i], values[i]);
        if (changed) configure_band(bands[b], settings_of(v, b), static_cast<float>(v[link]));
    }
    // Stored last, because the comparisons above need the previous values.
    std::copy(v.begin(), v.end(), values.begin());
}

std::pair<float, float> Multiband::process(float l, float r) {
    const Crossover::Bands bl = left.bands(l);
    const Crossover::Bands br = right.bands(r);
    const std::array<std::array<double, 2>, 3> split{{{bl.low, br.low}, {bl.mid, br.mid}, {bl.high, br.high}}};
    std::array<std::array<double, 2>, 3> contribution{};
    for (std::size_t b = 0; b < 3; ++b) {
        const BandStep step = bands[b].dynamics.process(static_cast<float>(split[b][0]), static_cast<float>(split[b][1]));
        const double solo_gain = solo[b].step();
        const float floor = bands[b].floor_gain;
        for (std::size_t c = 0; c < 2; ++c) {
            // A NaN gain fails the comparison and takes the floor.
            const float g = step.gain[c] > floor ? step.gain[c] : floor;
            // The mix blends the gain instead of two signals, so dry and compressed parts stay in
            // phase. With mix 0.5 and gain 0.25 the weight is 0.625; mix 0 always gives 1.
            const double weight = 1.0 + parallel_mix * (static_cast<double>(g) - 1.0);
            contribution[b][c] = split[b][c] * weight * solo_gain;
        }
    }
    return {static_cast<float>(contribution[2][0] + (contribution[0][0] + contribution[1][0])),
            static_cast<float>(contribution[2][1] + (contribution[0][1] + contribution[1][1]))};
}

void Multiband::reset() {
    left.clear();
    right.clear();
    for (MultibandBand& b : bands) b.dynamics.reset();
    for (Glide& g : solo) g.snap();
}

}  // namespace velmora::fx
