/*
 * Turns raw settings, which may be non-finite, into parameter sets for a comb loop, a segment
 * envelope and an attack, decay, sustain and release envelope, and lists the performance
 * parameters with their ranges. Sanitising comes before derivation: CombLaw::prepare yields the
 * law that derive_comb_loop reads, and EnvelopeState::new_f32 fixes the sample rate before
 * compute_f32 turns times into coefficients. The segment envelope has a float and a double form
 * built by one template, so both follow the same limits.
 */
#include "velmora/synth/sync/voice_laws.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// A non-finite value takes the fallback, not the nearest bound: for comb damping, infinity gives
// 0.25 while 2.0 gives 0.95. The test has to come first because NaN compares false with both
// bounds and std::clamp would hand it back.
double control(double v, double fallback, double lower, double upper) {
    return std::isfinite(v) ? std::clamp(v, lower, upper) : fallback;
}

float control(float v, float fallback, float lower, float upper) {
    return std::isfinite(v) ? std::clamp(v, lower, upper) : fallback;
}

// Indexed in the order CombLaw::prepare reads: frequency, feedback, damping, decay, excitation
// gain, output gain, mix. The array serves both as per-control fallback and as the complete input
// of CombLaw::defaults.
constexpr std::array<double, 7> comb_defaults{440.0, 0.8, 0.25, 1000.0, 1.0, 1.0, 1.0};

template <class Real, class State>
State build_mseg(double sample_rate, std::uint8_t interpolation, std::span<const MsegSegment> source,
                 const MsegSettings& s) {
    State m;
    m.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0) : 48000.0;
    m.count = source.size();
    // The state owns a copy of the segments, so the source span need not outlive this call.
    m.segments = std::make_unique<MsegSegment[]>(source.size());
    std::copy(source.begin(), source.end(), m.segments.get());
    m.initial_value = static_cast<Real>(control(s.initial_value, 0.0, -1e6, 1e6));
    m.time_multiplier = static_cast<Real>(control(s.time_multiplier, 1.0, 0.001, 1000.0));
    // Loop bounds must index existing segments: with 10 segments a loop_last of 15 becomes 9. An
    // empty source uses 0, since count - 1 would wrap around to a huge unsigned value.
    const std::uint64_t last = m.count == 0 ? 0 : m.count - 1;
    m.loop_first = std::min(s.loop_first, last);
    m.loop_last = std::min(s.loop_last, last);
    // Unlike the loop bounds this may equal the count, an index that matches no segment.
    m.hold_segment = std::min(s.hold_segment, m.count);
    m.loop_mode = s.loop_mode;
    // The release index is copied unclamped on the next line, so it is a valid index only while
    // this flag is true.
    m.release_enabled = s.release_enabled && s.release_segment < m.count;
    m.release_segment = s.release_segment;
    m.restart_level_mode = s.restart_level_mode;
    m.interpolation = interpolation;
    m.current = m.initial_value;
    return m;
}

}  // namespace

CombLaw CombLaw::prepare(const std::array<double, 7>& c, const CombLayout& layout) noexcept {
    // An eighth of the sample rate, 6000 Hz at 48000, keeps the loop delay at eight samples or
    // more.
    const double fmax = layout.sample_rate * 0.125;
    const double fmin = layout.minimum_frequency_hz;
    // Written as a negated comparison so that NaN on either side fails too; std::clamp below needs
    // ordered bounds.
    if (!(fmin <= fmax)) fatal("min > max, or either was NaN");
    CombLaw law;
    law.frequency_hz = control(c[0], comb_defaults[0], fmin, fmax);
    law.feedback = control(c[1], comb_defaults[1], -0.999999, 0.999999);
    law.damping = control(c[2], comb_defaults[2], 0.0, 0.95);
    law.decay_ms = control(c[3], comb_defaults[3], 50.0, 60000.0);
    law.excitation_gain = control(c[4], comb_defaults[4], 0.0, 4.0);
    law.output_gain = control(c[5], comb_defaults[5], -4.0, 4.0);
    law.mix = control(c[6], comb_defaults[6], 0.0, 1.0);
    return law;
}

CombLoop derive_comb_loop(const CombLaw& law, CombMode mode, double sample_rate) noexcept {
    CombLoop loop;
    // The delay keeps its fraction: 48000 / 440 is about 109.09 samples.
    loop.delay_samples = sample_rate / law.frequency_hz;
    loop.damping = law.damping;
    // The feedback control counts in this mode alone; the other modes derive the gain from the
    // decay time and differ in sign.
    if (mode == CombMode::Feedback) {
        loop.feedback = law.feedback;
    } else {
        // −60 dB after decay_ms: g^(periods) = 10^−3.
        const double periods = law.decay_ms * 0.001 * law.frequency_hz;
        // With 1000 ms at 440 Hz there are 440 periods, so g = 10^(-3/440), about 0.984. The cap
        // keeps the gain below one when the periods are so many that the power nears 1.
        const double g = std::min(std::pow(10.0, -3.0 / periods), 0.999999);
        loop.feedback = mode == CombMode::DecayPositive ? g : -g;
    }
    return loop;
}

CombState CombLaw::defaults(const CombLayout& layout, CombMode mode) {
    CombState s;
    s.law = prepare(comb_defaults, layout);
    s.loop = derive_comb_loop(s.law, mode, layout.sample_rate);
    // make_unique value-initialises the array, so the delay history starts as zeros.
    s.history = std::make_unique<double[]>(layout.capacity);
    s.layout = layout;
    s.mode = mode;
    return s;
}

// Clamps the times in the caller's object as well as storing them, and reads state.sample_rate,
// which must be set beforehand. Each coefficient has the form 1 - exp(-c / n), with n the stage
// length in samples: 5 ms at 48000 Hz gives n = 240.
void EnvelopeCoefficients::compute_f32(EnvelopeState& state, EnvelopeTimes& t) noexcept {
    t.attack_ms = control(t.attack_ms, 5.0f, 0.5f, 20000.0f);
    t.decay_ms = control(t.decay_ms, 150.0f, 1.0f, 20000.0f);
    t.sustain = control(t.sustain, 0.7f, 0.0f, 1.0f);
    t.release_ms = control(t.release_ms, 250.0f, 2.0f, 30000.0f);
    const float k = state.sample_rate / 1000.0f;
    state.attack_coefficient = 1.0f - std::exp(-1.466337f / std::max(t.attack_ms * k, 1.0f));
    // Counts the time constants in which a distance of 1 - sustain + 0.001 shrinks to 0.001;
    // sustain 0.7 gives ln(301), about 5.7. At sustain 1 the logarithm is 0, and the floor keeps g
    // positive.
    const float g = std::max(std::log((1.0f - t.sustain + 0.001f) / 0.001f), 0x1p-23f);
    state.decay_coefficient = 1.0f - std::exp(-g / std::max(t.decay_ms * k, 1.0f));
    state.release_coefficient = 1.0f - std::exp(-9.210441f / std::max(t.release_ms * k, 1.0f));
    state.times = t;
}

EnvelopeState EnvelopeState::new_f32(float sample_rate, const EnvelopeTimes& times) noexcept {
    EnvelopeState s;
    s.sample_rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
    // A local copy is needed because compute_f32 rewrites its argument.
    EnvelopeTimes t = times;
    EnvelopeCoefficients::compute_f32(s, t);
    return s;
}

MsegState MsegState::new_f32(double sample_rate, std::uint8_t interpolation, std::span<const MsegSegment> source,
                             const MsegSettings& settings) {
    return build_mseg<float, MsegState>(sample_rate, interpolation, source, settings);
}

MsegStateOf<double> MsegState::new_f64(double sample_rate, std::uint8_t interpolation,
                                       std::span<const MsegSegment> source, const MsegSettings& settings) {
    return build_mseg<double, MsegStateOf<double>>(sample_rate, interpolation, source, settings);
}

// The span stays valid after the return because the table is static. Ids equal row positions, and
// a choice row's maximum is its label count minus one. Rows 0 to 3 repeat the limits and fallbacks
// of compute_f32, and rows 12 to 15 the glide ranges of MonoHeldNotes::valid, so a change to one
// side belongs in the other.
std::span<const PerformanceParameter> performance_parameters() noexcept {
    using K = PerformanceKind;
    static constexpr std::array<PerformanceParameter, 20> table{{
        {0, "Attack", "ms", 0.5, 20000.0, 5.0, K::Logarithmic, {}, {}},
        {1, "Decay", "ms", 1.0, 20000.0, 150.0, K::Logarithmic, {}, {}},
        {2, "Sustain", "linear", 0.0, 1.0, 0.7, K::Linear, {}, {}},
        {3, "Release", "ms", 2.0, 30000.0, 250.0, K::Logarithmic, {}, {}},
        {4, "Voice gain", "linear", 0.0, 4.0, 0.5, K::Linear, {}, {}},
        {5, "Velocity amount", "linear", 0.0, 1.0, 1.0, K::Linear, {}, {}},
        {6, "Play mode", "", 0.0, 1.0, 0.0, K::Choice, {"Polyphonic", "Monophonic"}, {0, 0, 0, 1}},
        {7, "Note priority", "", 0.0, 2.0, 0.0, K::Choice, {"Last played", "Highest key", "Lowest key"}, {}},
        {8, "Legato", "", 0.0, 1.0, 1.0, K::Choice, {"Off", "On"}, {}},
        {9, "Legato velocity", "", 0.0, 1.0, 0.0, K::Choice, {"Keep first note", "Follow each note"}, {}},
        {10, "Glide application", "", 0.0, 1.0, 1.0, K::Choice, {"Every note", "Overlapping notes only"}, {}},
        {11, "Glide law", "", 0.0, 2.0, 0.0, K::Choice, {"Off", "Linear rate", "Exponential time constant"}, {}},
        {12, "Linear glide rise", "st/s", 0.0, 1e9, 24.0, K::Linear, {}, {}},
        {13, "Linear glide fall", "st/s", 0.0, 1e9, 36.0, K::Linear, {}, {}},
        {14, "Exponential glide rise", "ms", 0.01, 60000.0, 80.0, K::Logarithmic, {}, {}},
        {15, "Exponential glide fall", "ms", 0.01, 60000.0, 120.0, K::Logarithmic, {}, {}},
        {16, "Master transpose", "st", -96.0, 96.0, 0.0, K::Linear, {}, {}},
        {17, "Master fine tune", "cent", -1200.0, 1200.0, 0.0, K::Linear, {}, {}},
        {18, "Override reference", "", 0.0, 1.0, 0.0, K::Choice, {"Off", "On"}, {}},
        {19, "Reference frequency", "Hz", 1e-6, 1e6, 440.0, K::Logarithmic, {}, {0, 0, 1, 0}},
    }};
    return table;
}

}  // namespace velmora::synth
