/*
 * Runs a stereo frame through three fixed-frequency equaliser bands and a compressor that applies
 * one gain to both channels, then crossfades with the input. New settings only move targets; the
 * running values glide towards them. Band gains and compressor parameters advance in blocks,
 * because each move means redesigning coefficients, while the compressor amount and the wet level
 * advance every frame. A separate path drops the filter and compressor states and jumps straight
 * to the stored settings.
 */
#include "velmora/fx/dynamics/channel_strip.hpp"

#include <cmath>

namespace velmora::fx {

namespace {

struct BandShape {
    double frequency;
    double q;
    EqShape shape;
};
// The order must match gains_of, since both are indexed by the same band number.
constexpr std::array<BandShape, 3> band_shapes{{
    {120.0, 0.707, EqShape::LowShelf},
    {1000.0, 0.8, EqShape::Peak},
    {8000.0, 0.707, EqShape::HighShelf},
}};

float strip_coefficient(float ms, float rate) {
    const float samples = ms / 1000.0f * std::max(rate, 1.0f);
    // A glide time that is tiny, NaN or infinite gives 1, so the value arrives in one step.
    // Normally 12 ms at 48 kHz is 576 samples and a coefficient of about 0.00174.
    if (!(samples > 1.1920929e-7f) || !std::isfinite(samples)) return 1.0f;
    return 1.0f - std::exp(-1.0f / samples);
}

bool gain_ok(float g) { return std::isfinite(g) && std::fabs(g) <= 12.0f; }

std::expected<void, std::string_view> check(const ChannelStripSettings& s) {
    if (s.schema_version != 1) return std::unexpected("schema version");
    if (!gain_ok(s.low_shelf_gain)) return std::unexpected("low shelf gain");
    if (!gain_ok(s.middle_gain)) return std::unexpected("middle gain");
    if (!gain_ok(s.high_shelf_gain)) return std::unexpected("high shelf gain");
    if (auto c = s.compressor.validate(); !c) return std::unexpected(c.error());
    return {};
}

std::array<float, 3> gains_of(const ChannelStripSettings& s) { return {s.low_shelf_gain, s.middle_gain, s.high_shelf_gain}; }

// This order is the one design_compressor unpacks; change both together.
std::array<float, 6> compressor_of(const CompressorSettings& c) {
    return {c.threshold, c.ratio, c.attack, c.release, c.knee, c.makeup};
}

// Bypass alone is not enough: the compressor must be off and all three gains zero before the strip
// may start idle.
bool flat_bypass(const ChannelStripSettings& s) {
    return s.bypass && !s.compressor.enabled && s.low_shelf_gain == 0.0f && s.middle_gain == 0.0f &&
           s.high_shelf_gain == 0.0f;
}

// In f32 a glide stalls a few ulps short of its target once one step rounds back to the same
// value (for a 6 dB gain about 9e-6 away, above the snap threshold), so a step that does not
// move the value ends the glide as well.
bool glide_block(Smoothed& v, float decay) {
    // Kept to report whether the value moved, which tells the caller if coefficients need a
    // redesign.
    const float before = v.current;
    v.current = v.target + (v.current - v.target) * decay;
    if (std::isfinite(v.target) &&
        (v.current == before || std::fabs(v.current - v.target) <= 1e-6f * std::max(std::fabs(v.target), 1.0f)))
        v.current = v.target;
    return v.current != before;
}

void glide_sample(Smoothed& v) {
    const float before = v.current;
    v.current += (v.target - v.current) * v.coefficient;
    if (std::isfinite(v.target) && (v.current == before || std::fabs(v.current - v.target) <= 1e-6f)) v.current = v.target;
}

// Sets both ends so that no glide remains; a non-finite value leaves the old one in place.
void jump(Smoothed& v, float to) {
    if (std::isfinite(to)) v.current = v.target = to;
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

std::expected<ChannelStrip, std::string_view> ChannelStrip::create(float rate, const ChannelStripSettings& settings) {
    if (auto ok = check(settings); !ok) return std::unexpected(ok.error());
    if (!(rate >= 8000.0f && rate <= 384000.0f)) return std::unexpected("sample rate");
    ChannelStrip strip;
    strip.sample_rate = rate;
    const auto gains = gains_of(settings);
    for (std::size_t i = 0; i < 3; ++i) {
        strip.bands[i] = EqBand::create(rate, {band_shapes[i].frequency, gains[i], band_shapes[i].q, band_shapes[i].shape});
        strip.gains[i] = {gains[i], gains[i], strip_coefficient(12.0f, rate)};
    }
    // A copy, because Compressor::create clamps its argument in place and settings is const.
    CompressorSettings c = settings.compressor;
    strip.compressor = Compressor::create(rate, c);
    const auto values = compressor_of(settings.compressor);
    for (std::size_t i = 0; i < 6; ++i) strip.compressor_values[i] = {values[i], values[i], strip_coefficient(12.0f, rate)};
    const float on = settings.compressor.enabled ? 1.0f : 0.0f;
    strip.compressor_amount = {on, on, strip_coefficient(8.0f, rate)};
    const float wet = settings.bypass ? 0.0f : 1.0f;
    strip.wet = {wet, wet, strip_coefficient(8.0f, rate)};
    // Sixteen per-sample steps folded into one factor: at 48 kHz it is exp(−16/576) ≈ 0.973, so a
    // block update leaves about 97.3% of the distance to the target.
    strip.control_decay = std::pow(1.0f - strip.gains[0].coefficient, 16.0f);
    strip.control_countdown = 0;
    strip.settings = settings;
    strip.idle = flat_bypass(settings);
    return strip;
}

// Checks the settings and also applies them to the strip. The check comes first, so rejected
// settings leave the strip untouched. Accepted ones change targets only, and control_update and
// process_frame do the gliding.
std::expected<void, std::string_view> ChannelStripSettings::validate(ChannelStrip& strip) const {
    if (auto ok = check(*this); !ok) return ok;
    if (*this == strip.settings) return {};
    // Must be cleared before the next frame, because an idle strip returns early and its glides
    // would never advance.
    if (!flat_bypass(*this)) strip.idle = false;
    const auto gains = gains_of(*this);
    for (std::size_t i = 0; i < 3; ++i)
        if (std::isfinite(gains[i])) strip.gains[i].target = gains[i];
    const auto values = compressor_of(compressor);
    for (std::size_t i = 0; i < 6; ++i)
        if (std::isfinite(values[i])) strip.compressor_values[i].target = values[i];
    strip.compressor_amount.target = compressor.enabled ? 1.0f : 0.0f;
    strip.wet.target = bypass ? 0.0f : 1.0f;
    strip.settings = *this;
    return {};
}

void ChannelStrip::design_compressor(const std::array<float, 6>& v) {
    CompressorSettings s{v[0], v[1], v[2], v[3], v[4], v[5]};
    compressor.set_parameters(s);
}

void ChannelStrip::control_update() {
    for (std::size_t i = 0; i < 3; ++i) {
        if (glide_block(gains[i], control_decay))
            bands[i].update({band_shapes[i].frequency, gains[i].current, band_shapes[i].q, band_shapes[i].shape});
    }
    bool changed = false;
    std::array<float, 6> now{};
    for (std::size_t i = 0; i < 6; ++i) {
        // The non-short-circuit |= matters: all six values have to glide even after one has
        // reported a change.
        changed |= glide_block(compressor_values[i], control_decay);
        now[i] = compressor_values[i].current;
    }
    if (changed) design_compressor(now);
}

std::array<float, 2> ChannelStrip::process_frame(float in_left, float in_right) {
    // Idle frames return the input unaltered and leave the countdown, filters and glides where
    // they are.
    if (idle) return {in_left, in_right};
    if (control_countdown == 0) {
        control_update();
        control_countdown = control_frames;
    }
    --control_countdown;

    // One NaN or infinity would otherwise stay in the recursive filter states.
    const float xl = finite_or_zero(in_left), xr = finite_or_zero(in_right);
    float el = xl, er = xr;
    for (EqBand& band : bands) {
        const auto y = band.process(el, er);
        el = static_cast<float>(y[0]);
        er = static_cast<float>(y[1]);
    }
    const float al = std::fabs(el), ar = std::fabs(er);
    // The louder channel drives the shared gain. If one level is NaN the other is used, so a
    // single bad channel does not upset the detector.
    const float level = std::isnan(al) ? ar : (std::isnan(ar) ? al : std::max(al, ar));
    const float gain = compressor.step(level);

    glide_sample(compressor_amount);
    glide_sample(wet);
    // Checked only after the filters and compressor have run, so their states stay current for a
    // later fade-in. The raw input is returned here, non-finite samples included.
    if (wet.current == 0.0f) return {in_left, in_right};
    // Scales the gain's distance from unity: gain 0.5 at amount 0.5 gives 0.75, and amount 0 gives
    // exactly 1.
    const float g = (gain - 1.0f) * compressor_amount.current + 1.0f;
    float ol = finite_or_zero(g * el), or_ = finite_or_zero(g * er);
    if (wet.current != 1.0f) {
        ol = wet.current * (ol - xl) + xl;
        or_ = wet.current * (or_ - xr) + xr;
    }
    return {ol, or_};
}

// Acts as a hard restart from the stored settings: states are cleared and the glides jump, so the
// change is abrupt. Zeroing the countdown makes the next active frame run a control update.
void ChannelStrip::update_eq() {
    const auto gains_now = gains_of(settings);
    for (std::size_t i = 0; i < 3; ++i) {
        bands[i].state.clear();
        bands[i].update({band_shapes[i].frequency, gains_now[i], band_shapes[i].q, band_shapes[i].shape});
        jump(gains[i], gains_now[i]);
    }
    compressor.clear_state();
    const auto values = compressor_of(settings.compressor);
    design_compressor(values);
    for (std::size_t i = 0; i < 6; ++i) jump(compressor_values[i], values[i]);
    compressor_amount.current = compressor_amount.target = settings.compressor.enabled ? 1.0f : 0.0f;
    wet.current = wet.target = settings.bypass ? 0.0f : 1.0f;
    control_countdown = 0;
}

}  // namespace velmora::fx
