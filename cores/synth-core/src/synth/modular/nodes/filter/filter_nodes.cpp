/*
 * Runs three filter nodes one sample at a time: a single-precision state-variable filter with one
 * output, a state-variable filter with up to seven outputs on a binary64 core, and a ladder filter
 * with up to eight. Each render turns note pitch, tracking and modulation into a cutoff ratio
 * through KeyTracking, sets the core's coefficients and then processes the sample, in that order.
 * Ratios and decibel gains are cached beside their settings, so the power functions run just on a
 * change.
 */
#include "velmora/synth/modular/nodes/filter_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "synth/modular/nodes/filter/svf_section.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Bits rather than values are compared, so a NaN matches itself and is not computed again, while
// 0.0 and -0.0 count as different.
template <class T>
bool same_bits(T a, T b) noexcept {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

// A gain in dB and its factor, computed again when the value's bits change.
template <class T>
void refresh_gain(T& cached_db, T& factor, T db) noexcept {
    if (same_bits(db, cached_db)) return;
    cached_db = db;
    factor = std::pow(T{10}, db / T{20});
}

// A non-finite level falls back to 0 dB, a factor of one, rather than to either limit.
template <class T>
T sanitised_db(T db, T lo, T hi) noexcept {
    return std::isfinite(db) ? std::clamp(db, lo, hi) : T{0};
}

}  // namespace

template <class T>
T KeyTracking<T>::ratio_for(T note_pitch, T tracking, T input) noexcept {
    // The offset is in semitones from note 60: note 72 at tracking 0.5 with no input gives 6 and a
    // ratio of about 1.414. The limits keep the ratio between 2^-16 and 2^16.
    const T wanted = std::clamp((note_pitch - T{60}) * tracking + input, T{-192}, T{192});
    if (!same_bits(wanted, offset)) {
        offset = wanted;
        ratio = std::exp2(wanted / T{12});
    }
    return ratio;
}

// The template bodies live in this source file, so other sources link against these two
// instantiations.
template struct KeyTracking<float>;
template struct KeyTracking<double>;

FilterNode FilterNode::make(float sample_rate, std::uint8_t mode) noexcept {
    FilterNode n;
    n.core = TptSvf32::create(sample_rate);
    // render reads the mode back from the flag: 0 gives low, 1 band and other values high.
    n.core.flag = mode;
    return n;
}

float FilterNode::render(std::span<const float> in, std::span<const float> p, float note_pitch) noexcept {
    if (in.size() < 3 || p.size() < 3) fatal("index out of bounds: filter node slots");
    const float ratio = key.ratio_for(note_pitch, p[2], in[1]);
    core.set_cutoff_resonance(p[0] * ratio, p[1] + in[2]);
    const float x = in[0];
    const SvfStep s = svf_step(core, x);
    switch (core.flag) {
        case 0: return s.low;
        case 1: return s.band;
        default: return x - core.k * s.band - s.low;
    }
}

void FilterNode::reset() noexcept { core.state1 = core.state2 = 0.0f; }

template <class T>
StateVariableFilterState<T> StateVariableFilterState<T>::make(float sample_rate) noexcept {
    StateVariableFilterState n;
    n.core = fx::TptSvf64::create(sample_rate);
    return n;
}

template <class T>
void StateVariableFilterState<T>::render(std::span<const T> in, std::span<const T> p, T note_pitch,
                                         std::span<T> out) noexcept {
    if (in.size() < 4) fatal("index out of bounds: filter node slots");
    if (p.size() != 8) fatal("compiled node control storage matches its catalog");
    const T ratio = key.ratio_for(note_pitch, p[2], in[1]);
    if constexpr (std::is_same_v<T, float>) {
        core.set_cutoff_q_f32(p[0] * ratio, p[1] + in[2]);
    } else {
        core.set_cutoff_q(p[0] * ratio, p[1] + in[2]);
    }
    refresh_gain(input_db, input_factor, sanitised_db(p[6] + in[3], T{-96}, T{24}));
    refresh_gain(output_db, output_factor, sanitised_db(p[7], T{-96}, T{24}));
    const T x = input_factor * in[0];
    const fx::TptSvf64::Outputs o = core.process(static_cast<double>(x));
    const double kb = core.k * o.band;
    const double high = static_cast<double>(x) - kb - o.low;
    // Each filter value is formed in binary64 and rounded to the form's precision before
    // weighting and scaling.
    const T low_t = static_cast<T>(o.low), band_t = static_cast<T>(o.band), high_t = static_cast<T>(high);
    // Since x is low plus high plus kb, low + high is the notch, and taking kb away once more
    // gives the allpass x - 2 kb. These are summed in binary64 and rounded once, whereas the
    // weighted mix uses the rounded parts.
    const T values[7] = {p[3] * low_t + p[4] * band_t + p[5] * high_t,
                         low_t,
                         band_t,
                         high_t,
                         static_cast<T>(o.low + high),
                         static_cast<T>(o.low + high - kb),
                         static_cast<T>(kb)};
    // Fewer than seven outputs are allowed; elements past the seventh are left as they were.
    const std::size_t n = std::min<std::size_t>(out.size(), 7);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * output_factor;
}

template <class T>
void StateVariableFilterState<T>::reset() noexcept {
    core.ic1 = core.ic2 = 0.0;
}

template struct StateVariableFilterState<float>;
template struct StateVariableFilterState<double>;

template <class T>
LadderFilterState<T> LadderFilterState<T>::make(float sample_rate, std::uint8_t mode) noexcept {
    LadderFilterState n;
    n.core = filter::LadderFilter::create(sample_rate);
    n.response = mode;
    return n;
}

template <class T>
void LadderFilterState<T>::render(std::span<const T> in, std::span<const T> p, T note_pitch,
                                  std::span<T> out) noexcept {
    constexpr bool narrow = std::is_same_v<T, float>;
    // The binary32 form insists on eight outputs; the binary64 one fills as many as it is given.
    if (in.size() < 4 || p.size() < 8 || (narrow && out.size() < 8)) fatal("index out of bounds: ladder node slots");
    const T ratio = key.ratio_for(note_pitch, p[2], in[1]);
    std::array<T, 10> taps;
    if constexpr (narrow) {
        core.update_controls(p[0] * ratio, p[1] + in[2], p[3] + in[3], p[4], p[5]);
        taps = core.process(in[0]);
        refresh_gain(output_db, output_factor, p[7]);
    } else {
        core.update_controls_f64(p[0] * ratio, p[1] + in[2], p[3] + in[3], p[4], p[5]);
        taps = core.process_f64(in[0]);
        refresh_gain(output_db, output_factor, sanitised_db(p[7], T{-36}, T{12}));
    }
    const auto group = response == 1 ? filter::LadderResponse::Highpass : filter::LadderResponse::Lowpass;
    // The first output is the tap picked by p[6] and the response group; taps 4 to 6 have no
    // output of their own.
    const T values[8] = {filter::slope_tap(taps, group, p[6]), taps[0], taps[1], taps[2], taps[3], taps[7], taps[8],
                         taps[9]};
    const std::size_t n = std::min<std::size_t>(out.size(), 8);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * output_factor;
}

// The key ratio and gain caches are kept, and they stay valid because each is checked against its
// setting at the next render.
template <class T>
void LadderFilterState<T>::reset() noexcept {
    core.reset();
}

template struct LadderFilterState<float>;
template struct LadderFilterState<double>;

}  // namespace velmora::synth::modular
