/*
 * Turns a note's reference frequency, transposition and two semitone offsets into a frequency,
 * with an optional glide between notes, and smooths four performance signals. For a glide,
 * set_reference records the starting frequency and the semitones to cover, and each call of
 * frequency advances by one step until the distance is reached, after which the new reference is
 * used directly. The performance signals run separately: receive sets targets, step or value
 * advances the smoothers, and reset_for_note decides which values carry over into the next note.
 */
#include "velmora/synth/modular/controls/pitch_delivery.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "velmora/dsp/double_double.hpp"
#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/mono_voice.hpp"

namespace velmora::synth::modular {

namespace {

double semitones_to_ratio(double reference, double semitones) {
    return semitones == 0.0 ? reference : reference * std::exp2(semitones / 12.0);
}

// The held-note state's rule, for the laws a glide runs by.
bool valid_glide(const GlideSettings& s) {
    return s.mode <= glide_law::exponential_time && MonoHeldNotes::valid(MonoSettings{s.mode, s.rise, s.fall});
}

}  // namespace

SlewLaw SlewLaw::create(float sample_rate, std::uint8_t mode, SlewSettings settings) {
    SlewLaw law;
    // A rate that is not finite becomes 48000; the rest are held between 1 and 1536000.
    law.sample_rate = std::isfinite(sample_rate) ? std::clamp(static_cast<double>(sample_rate), 1.0, 1536000.0) : 48000.0;
    law.mode = mode;
    law.limits(settings);
    law.output = law.reset_value;
    return law;
}

double SlewLaw::step(double target) {
    // A target equal to the output counts as rising. The step updates the compensation as well, so
    // both belong to one running state.
    output = dsp::interval::split_at_fraction(target >= output ? rise_step : fall_step, mode, output, target, compensation);
    return output;
}

PitchDelivery PitchDelivery::create(float sample_rate, const std::optional<GlideSettings>& settings) {
    PitchDelivery pitch;
    if (!settings) return pitch;
    auto glide = std::make_unique<GlideState>();
    GlideSettings s = *settings;
    // Invalid settings still get a glide state, but with the mode off, so frequency goes straight
    // to the target.
    if (!valid_glide(s)) {
        s.mode = glide_law::off;
        s.flags = {1, 0, 1, 0};
    }
    glide->mode = s.mode;
    glide->rise = s.rise;
    glide->fall = s.fall;
    glide->flags = s.flags;
    glide->slew = s.mode == glide_law::exponential_time ? SlewLaw::create(sample_rate, 1, {s.rise, s.fall, 0.0f})
                : s.mode == glide_law::linear_rate ? SlewLaw::create(sample_rate, 0, {s.rise, s.fall, 0.0f})
                              : SlewLaw::create(sample_rate, 0, {24.0f, 36.0f, 0.0f});
    pitch.glide = std::move(glide);
    return pitch;
}

std::uint8_t PitchDelivery::set_reference(std::uint8_t key, double reference, double transpose_semitones, bool legato) {
    const double new_reference = std::isfinite(reference) && reference >= 1e-6 && reference <= 1e6 ? reference : 440.0;
    const double new_transpose = std::isfinite(transpose_semitones) ? std::clamp(transpose_semitones, -96.0, 96.0) : 0.0;
    if (glide) {
        GlideState& g = *glide;
        // The pitch sounding now: the old reference and transposition once settled, otherwise the
        // glide's start raised by the semitones covered so far. This has to be read before the new
        // reference and transposition are stored below.
        const double current = g.settled != 0 ? semitones_to_ratio(reference_hz, transpose)
                                              : g.base_hz * std::exp2(g.position / 12.0);
        const double target = semitones_to_ratio(new_reference, new_transpose);
        g.legato = legato ? 1 : 0;
        // A glide needs an earlier note and a mode other than 0. A nonzero flags[2] limits it to
        // legato notes; frequency applies the same rule.
        if (g.sounded != 0 && g.mode != 0 && (legato || g.flags[2] == 0)) {
            // A new glide starts from the current pitch, even in the middle of another one. The
            // distance is counted in semitones from here: 220 to 440 gives 12.
            g.base_hz = current;
            // Within an octave the log1p form keeps an exact octave exact.
            g.distance = target >= current / 2.0 && target <= 2.0 * current
                             ? 12.0 * (std::log1p((target - current) / current) / std::numbers::ln2)
                             : 12.0 * std::log2(target / current);
            g.settled = g.distance == 0.0 ? 1 : 0;
        } else {
            g.base_hz = target;
            g.distance = 0.0;
            g.settled = 1;
        }
        // Position and slew are measured from the new base, so they restart at zero; keeping the
        // old position would add the previous glide on top.
        g.position = 0.0;
        g.slew.output = 0.0;
        g.slew.compensation = 0.0;
        g.sounded = 1;
    }
    reference_hz = new_reference;
    transpose = new_transpose;
    const std::uint8_t limited = std::min<std::uint8_t>(key, 127);
    note_pitch = limited + transpose;
    return limited;
}

double PitchDelivery::frequency(double offset_a, double offset_b) {
    const double a = std::isfinite(offset_a) ? offset_a : 0.0;
    const double b = std::isfinite(offset_b) ? offset_b : 0.0;
    double base = reference_hz;
    double middle = transpose;
    if (glide) {
        GlideState& g = *glide;
        const bool jump = g.mode == glide_law::off || (g.flags[2] != 0 && g.legato == 0);
        if (jump) {
            g.position = g.distance;
            g.slew.output = g.distance;
            g.slew.compensation = 0.0;
        } else {
            // Each call moves the glide on, so the number of calls sets its speed.
            g.position = g.slew.step(std::isfinite(g.distance) ? std::clamp(g.distance, -1e6, 1e6) : 0.0);
        }
        // The glide ends only when position and distance match bit for bit. From then on the
        // stored reference and transposition give the pitch, free of rounding left by the glide.
        g.settled = jump || std::bit_cast<std::uint64_t>(g.position) == std::bit_cast<std::uint64_t>(g.distance) ? 1 : 0;
        if (g.settled == 0) {
            // The distance already includes the new transposition, so position replaces it here
            // instead of being added to it.
            base = g.base_hz;
            middle = g.position;
        }
    }
    // A compensated three-term sum.
    const dsp::DoubleDouble first = dsp::dd::two_sum(a, middle);
    const dsp::DoubleDouble second = dsp::dd::two_sum(first.hi, b);
    const double s = second.hi + (first.lo + second.lo);
    const std::uint64_t base_bits = std::bit_cast<std::uint64_t>(base);
    const std::uint64_t sum_bits = std::bit_cast<std::uint64_t>(s);
    // The last result is reused while base and sum keep the same bits, which skips exp2 for a
    // steady pitch. The glide above still advances.
    if (base_bits == cached_base && sum_bits == cached_sum) return cached_result;
    cached_base = base_bits;
    cached_sum = sum_bits;
    // A sum of 12 doubles the base. A zero sum, or one that is not finite, leaves the base as it
    // is.
    const double ratio = s == 0.0 || !std::isfinite(s) ? base : base * std::exp2(s / 12.0);
    cached_result = std::clamp(ratio, 1e-6, 1e6);
    return cached_result;
}

void PitchDelivery::copy_checkpoint(PitchDelivery& twin, const PitchDelivery& live) {
    // The glide is copied by value into the twin's own allocation, so either both sides have one
    // or neither does.
    if ((twin.glide == nullptr) != (live.glide == nullptr)) fatal("one pitch topology owns the cold checkpoint shape");
    twin.reference_hz = live.reference_hz;
    twin.transpose = live.transpose;
    twin.note_pitch = live.note_pitch;
    twin.cached_base = live.cached_base;
    twin.cached_sum = live.cached_sum;
    twin.cached_result = live.cached_result;
    if (live.glide) *twin.glide = *live.glide;
}

PerformanceSignals PerformanceSignals::create(float sample_rate) {
    PerformanceSignals signals;
    const OnePoleSmoother five_ms = OnePoleSmoother::create(0.0, 5.0, sample_rate);
    const float coefficient = binary32_coefficient(sample_rate, 5.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        signals.channel[i] = five_ms;
        signals.note[i] = five_ms;
        signals.expression[i] = five_ms;
        signals.narrow[i] = {0.0f, 0.0f, coefficient};
    }
    return signals;
}

void PerformanceSignals::receive(std::size_t signal, float value) {
    if (signal >= 4) fatal("performance signal index");
    // Stored even when it is not finite; the targets keep their last finite value, and later
    // readers of latest test it again.
    latest[signal] = value;
    if (!std::isfinite(value)) return;
    narrow[signal].target = value;
    channel[signal].target = value;
}

std::array<double, 4> PerformanceSignals::step() {
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // All rows advance on each call, including those not used for this output, so a later
        // change of mode finds them up to date.
        const float n = step_binary32_row(narrow[i]);
        const double a = channel[i].step();
        const double b = note[i].step();
        const double c = expression[i].step();
        if (!note_values_present) {
            out[i] = n;
            continue;
        }
        const double sum = expression_active ? a + b + c : a + b;
        // Signal 0 passes unclamped. The others are held to 0 through 1: 0.8 + 0.5 gives 1.
        out[i] = i == 0 ? sum : static_cast<double>(std::clamp(static_cast<float>(sum), 0.0f, 1.0f));
    }
    return out;
}

// This is not a plain read: each call advances the signal's smoothers. Unlike step, it leaves the
// float rows alone and advances the expression only while it is active.
double PerformanceSignals::value(std::size_t signal) {
    if (signal >= 4) fatal("performance signal index");
    const double a = channel[signal].step();
    double sum = a;
    if (note_values_present) {
        const double b = note[signal].step();
        const double c = expression_active ? expression[signal].step() : 0.0;
        if (a != 0.0 || b != 0.0 || c != 0.0) {
            const dsp::DoubleDouble ab = dsp::dd::two_sum(a, b);
            const dsp::DoubleDouble abc = dsp::dd::two_sum(ab.hi, c);
            sum = abc.hi + (ab.lo + abc.lo);
        } else {
            sum = a + b + c;
        }
    }
    // For signals 1 to 3 a NaN sum comes out as 0, because fmax returns its other operand.
    return signal == 0 ? sum : std::fmin(std::fmax(sum, 0.0), 1.0);
}

void PerformanceSignals::seed_from_latest() {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isfinite(latest[i])) continue;
        // Current and target are set together, so there is no ramp; a latest value that is not
        // finite leaves the row unchanged.
        narrow[i].current = narrow[i].target = latest[i];
        channel[i].current = channel[i].target = latest[i];
    }
}

void PerformanceSignals::reset_for_note(bool legato, const std::optional<std::array<float, 4>>& note_values) {
    expression_active = false;
    for (OnePoleSmoother& c : expression) c.current = c.target = 0.0;
    if (!note_values) {
        clear(legato);
        return;
    }
    if (!legato) {
        seed_from_latest();
    } else if (!note_values_present && !legato_blocked) {
        // Until now the output came from the float rows. The channel smoothers take over from
        // their current values and then head for the latest input, so the channel part does not
        // jump on this legato note.
        for (std::size_t i = 0; i < 4; ++i) {
            if (std::isfinite(narrow[i].current)) channel[i].current = channel[i].target = narrow[i].current;
            if (std::isfinite(latest[i])) channel[i].target = latest[i];
        }
    }
    note_values_present = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const float v = (*note_values)[i];
        // Note values apply at once; one that is not finite keeps the previous value.
        if (std::isfinite(v)) note[i].current = note[i].target = v;
    }
}

void PerformanceSignals::clear(bool legato) {
    expression_active = false;
    note_values_present = false;
    for (std::size_t i = 0; i < 4; ++i) {
        note[i].current = note[i].target = 0.0;
        expression[i].current = expression[i].target = 0.0;
    }
    // A legato note skips this and lets the channel smoothers continue from where they are.
    if (!legato) seed_from_latest();
}

}  // namespace velmora::synth::modular
