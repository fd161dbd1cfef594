/*
 * Computes compressor gains for a stereo frame from a filtered sidechain, and wraps them in a node
 * that applies gain, dry/wet mix and sidechain listening. One stage follows the louder channel and
 * two more follow left and right; the link amount blends their reductions. Parameters arrive as
 * sixteen values: the first six shape the curve, the seventh is the mix and the rest feed the
 * detector. Detector changes snap before the first processed frame and glide after it, until a
 * reset allows snapping again.
 */
#include "velmora/fx/dynamics/compressor_band.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "velmora/base/fatal.hpp"

namespace velmora::fx {

namespace {

// 0.5 − 2^-26: the switch threshold of a boolean parameter.
constexpr double switch_on = 0.4999999850988388;

double coefficient_ms(double ms, double rate) { return time_coefficient(ms / 1000.0, std::max(rate, 1.0)); }

// A non-finite input yields the fallback as it stands; only finite ones are clamped.
double clamped(float v, double fallback, double lo, double hi) {
    return std::isfinite(v) ? std::clamp(static_cast<double>(v), lo, hi) : fallback;
}

// Saturates rather than converting an out-of-range double, which would be undefined. NaN and
// negative products give 0; 10 ms at 48 kHz gives 480 samples.
std::uint64_t hold_length(float rate, double hold_ms) {
    const double n = std::round(static_cast<double>(rate) * hold_ms / 1000.0);
    if (!(n > 0.0)) return 0;
    if (n >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

void settle_section(ToneSection& s) {
    s.coefficient = s.coefficient_target;
    s.mix = s.mix_target;
    s.state_left = 0.0;
    s.state_right = 0.0;
    s.mix_settled = false;
    s.coefficient_settled = false;
}

[[noreturn]] void stop_short_compressor() {
    base::fatal("velmora: broken invariant: compressor descriptor shape");
}

DynamicsSettings dynamics_of(const std::array<float, 16>& v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }

DetectorSettings detector_of(const std::array<float, 16>& v) {
    return {v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], static_cast<double>(v[15]) >= switch_on};
}

std::array<float, 16> narrowed(std::span<const double> values) {
    // Only a short span is fatal; values beyond the sixteenth are ignored.
    if (values.size() < 16) stop_short_compressor();
    std::array<float, 16> v{};
    for (std::size_t i = 0; i < 16; ++i) v[i] = static_cast<float>(values[i]);
    return v;
}

// Comparing bits lets an unchanged NaN count as equal, so it does not trigger an update each time;
// +0 and −0 count as different.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool any_differs(const std::array<float, 16>& a, const std::array<float, 16>& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (!same_bits(a[i], b[i])) return true;
    return false;
}

}  // namespace

CompressorBand CompressorBand::create(float sample_rate, const DynamicsSettings& dynamics) {
    CompressorBand band;
    // The clamp covers finite rates only; NaN and infinity become 48 kHz.
    const double rate = std::isfinite(sample_rate) ? std::clamp(static_cast<double>(sample_rate), 8000.0, 384000.0) : 48000.0;
    band.init_detector(rate);
    CompressorSettings s = dynamics.stage_settings();
    band.linked = Compressor::create(static_cast<float>(rate), s);
    band.left = band.linked;
    band.right = band.linked;
    // Starts fully linked with listening off; set_detector supplies the requested amounts.
    band.link = {1.0, 1.0, coefficient_ms(16.0, rate)};
    band.listen = {0.0, 0.0, coefficient_ms(8.0, rate)};
    return band;
}

void CompressorBand::init_detector(double rate) {
    sidechain_filter = ToneFilter::create(rate);
    mean_square_left = 0.0;
    mean_square_right = 0.0;
    sample_rate = rate;
    // The one-pole step for a 12 ms mean square, about 0.00174 at 48 kHz. expm1 keeps precision
    // where 1 − exp would cancel.
    double r = -std::expm1(-1000.0 / (12.0 * rate));
    if (!std::isfinite(r)) r = 0.0;
    rms_coefficient = {r, r, coefficient_ms(12.0, rate)};
    blend = {0.0, 0.0, coefficient_ms(12.0, rate)};
}

void CompressorBand::set_dynamics(const DynamicsSettings& dynamics) {
    // These are the sanitised settings, so a request outside the stage limits never compares equal
    // and is applied again, with the same result.
    const CompressorSettings& now = linked.settings;
    if (dynamics.threshold == now.threshold && dynamics.ratio == now.ratio && dynamics.attack == now.attack &&
        dynamics.release == now.release && dynamics.knee == now.knee && dynamics.makeup == now.makeup)
        return;
    for (Compressor* stage : {&linked, &left, &right}) {
        // Built afresh for each stage, because set_parameters clamps its argument in place.
        CompressorSettings s = dynamics.stage_settings();
        stage->set_parameters(s);
    }
}

void CompressorBand::set_detector(const DetectorSettings& settings) {
    if (detector && *detector == settings) return;
    detector = settings;
    sidechain_filter.set_cutoffs(settings.low_cut, settings.high_cut, started);

    const double rms_ms = clamped(settings.rms_ms, 12.0, 1.0, 80.0);
    const double r = -std::expm1(-1000.0 / (rms_ms * sample_rate));
    // A non-finite blend or link keeps its previous target, whereas a non-finite RMS time falls
    // back to 12 ms.
    if (std::isfinite(r)) rms_coefficient.target = r;
    if (std::isfinite(settings.blend)) blend.target = std::clamp(static_cast<double>(settings.blend), 0.0, 1.0);
    if (std::isfinite(settings.link)) link.target = std::clamp(static_cast<double>(settings.link), 0.0, 1.0);
    listen.target = settings.listen ? 1.0 : 0.0;
    // Before any audio has run there is nothing to smooth, so the first settings apply at once
    // instead of gliding in from the defaults.
    if (!started) {
        rms_coefficient.snap();
        blend.snap();
        link.snap();
        listen.snap();
    }

    const double hold_ms = clamped(settings.hold_ms, 0.0, 0.0, 500.0);
    const auto limit = static_cast<float>(clamped(settings.reduction_limit, 0.0, 0.0, 72.0));
    const auto program = static_cast<float>(clamped(settings.program_release, 0.0, 0.0, 1.0));
    for (Compressor* stage : {&linked, &left, &right}) {
        stage->hold_samples = hold_length(stage->sample_rate, hold_ms);
        // Shortening the hold also cuts a hold already in progress; lengthening it does not extend
        // one.
        stage->hold_countdown = std::min(stage->hold_countdown, stage->hold_samples);
        stage->reduction_limit_db = limit;
        stage->program_release = program;
    }
}

std::array<float, 4> CompressorBand::detect(float in_left, float in_right) {
    std::array<double, 2> sc{std::isfinite(in_left) ? in_left : 0.0, std::isfinite(in_right) ? in_right : 0.0};
    ToneFilter::process_section(sidechain_filter.low_cut, sc, true);
    ToneFilter::process_section(sidechain_filter.high_cut, sc, false);
    // Stepped once per frame and shared by both channels; stepping inside the lambda would glide
    // at double speed.
    const double r = rms_coefficient.step();
    const double b = blend.step();
    auto level = [r, b](double x, double& ms) {
        // The mean square is tracked even when blend is 0, so the RMS part is ready when it fades
        // in. Values under 1e-24 become zero to end the decay. With peak 1, RMS 0.5 and blend 0.5
        // the level is 0.75.
        const double next = ms + r * (x * x - ms);
        ms = next < 1e-24 ? 0.0 : next;
        const double peak = std::fabs(x);
        return b == 0.0 ? peak : peak + b * (std::sqrt(ms) - peak);
    };
    const double level_left = level(sc[0], mean_square_left);
    const double level_right = level(sc[1], mean_square_right);
    return {static_cast<float>(sc[0]), static_cast<float>(sc[1]), static_cast<float>(level_left),
            static_cast<float>(level_right)};
}

BandStep CompressorBand::process(float in_left, float in_right) {
    started = true;
    const auto [sc_left, sc_right, level_left, level_right] = detect(in_left, in_right);

    // The old link value is needed beside the new one to spot the frame that leaves full link. The
    // constant is 1 − 2^-25, below which a double no longer rounds to 1.0f, so the copy happens
    // just as the unlinked branch first runs. Without it the channel stages, not stepped while
    // linked, would resume from stale gains.
    const double p = link.current;
    const double k = link.step();
    if (static_cast<float>(p) == 1.0f && k < 0.9999999701976776) {
        // Leaving full link: the channel stages carry on from the linked state.
        for (Compressor* stage : {&left, &right}) {
            stage->gain_db = linked.gain_db;
            stage->program_level = linked.program_level;
            stage->hold_countdown = linked.hold_countdown;
        }
    }
    // Stepped at every link amount, so its state is current whenever linking returns. std::max
    // keeps its first argument when the second is NaN, so only a NaN on the left needs the
    // explicit test.
    const float s = linked.gain_step(std::isnan(level_left) ? level_right : std::max(level_left, level_right));

    BandStep out;
    out.input = {in_left, in_right};
    out.sidechain = {sc_left, sc_right};
    const float makeup = linked.makeup_gain;
    if (static_cast<float>(k) == 1.0f) {
        gain_meter_db = s;
        const float g = Compressor::db_to_gain(s) * makeup;
        out.gain = {g, g};
    } else {
        const float sl = left.gain_step(level_left);
        const float sr = right.gain_step(level_right);
        const auto kf = static_cast<float>(k);
        // Blended in decibels: −2 dB from the channel and −6 dB linked at half link give −4 dB.
        const float gl = sl + (s - sl) * kf;
        const float gr = sr + (s - sr) * kf;
        // The meter shows the stronger reduction of the two channels and skips a NaN on either
        // side.
        gain_meter_db = std::isnan(gl) ? gr : std::min(gl, gr);
        out.gain = {Compressor::db_to_gain(gl) * makeup, Compressor::db_to_gain(gr) * makeup};
    }

    listen.step();
    // Ends the fade at exactly zero, which the node's output test and is_idle compare against.
    if (listen.target == 0.0 && static_cast<float>(listen.current) < 1e-8f) {
        listen.current = 0.0;
        listen.target = 0.0;
    }
    out.listen = static_cast<float>(listen.current);
    return out;
}

// Clears signal history and finishes pending glides but keeps the parameters. With started false,
// the next detector change snaps.
void CompressorBand::reset() {
    started = false;
    for (Compressor* stage : {&linked, &left, &right}) stage->clear_state();
    rms_coefficient.current = rms_coefficient.target;
    blend.current = blend.target;
    settle_section(sidechain_filter.low_cut);
    settle_section(sidechain_filter.high_cut);
    mean_square_left = 0.0;
    mean_square_right = 0.0;
    link.snap();
    listen.snap();
    gain_meter_db = 0.0f;
}

std::array<float, 2> CompressorNode::process(float in_left, float in_right) {
    const BandStep st = band.process(in_left, in_right);
    const float w = dry_wet;
    std::array<float, 2> y{in_left, in_right};
    for (std::size_t c = 0; c < 2; ++c) {
        const float x = st.input[c];
        // The gain already includes makeup. It multiplies the raw input, not the filtered
        // sidechain, and a mix of 0 leaves the input unchanged.
        const float wet = st.gain[c] * x;
        if (w == 1.0f) y[c] = wet;
        else if (w != 0.0f) y[c] = x * (1.0f - w) + wet * w;
        const float e = st.listen;
        if (e == 1.0f) y[c] = st.sidechain[c];
        else if (e != 0.0f) y[c] = y[c] + (st.sidechain[c] - y[c]) * e;
    }
    return y;
}

// With listening off, the output is the input times a gain, so silence in gives silence out
// whatever the detector holds. While listening, the sidechain filters can still ring, so their
// states must be zero.
bool CompressorNode::is_idle() const {
    if (band.listen.current == 0.0 && band.listen.target == 0.0) return true;
    const ToneFilter& f = band.sidechain_filter;
    return f.low_cut.state_left == 0.0 && f.low_cut.state_right == 0.0 && f.high_cut.state_left == 0.0 &&
           f.high_cut.state_right == 0.0;
}

CompressorNode Compressor::compile(float sample_rate, std::span<const double> values) {
    CompressorNode node;
    node.values = narrowed(values);
    node.band = CompressorBand::create(sample_rate, dynamics_of(node.values));
    node.band.set_detector(detector_of(node.values));
    node.dry_wet = node.values[6];
    return node;
}

void Compressor::update_parameters(CompressorNode& node, std::span<const double> values) {
    const std::array<float, 16> v = narrowed(values);
    // Slot 6 lies outside both ranges, as the mix is stored below without smoothing. Separate
    // ranges keep a curve edit from touching the detector.
    if (any_differs(v, node.values, 0, 6)) node.band.set_dynamics(dynamics_of(v));
    if (any_differs(v, node.values, 7, 16)) node.band.set_detector(detector_of(v));
    node.values = v;
    node.dry_wet = v[6];
}

}  // namespace velmora::fx
