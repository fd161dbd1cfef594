/*
 * Renders phase-modulated sine operators in two widths, Fm64Source in double and FmSource in
 * float. The make functions fix one of two laws for the life of a source: a point law that
 * evaluates a sine at a running phase, or a reconstructing plant that keeps its own phase and
 * history. Render, reset and checkpoint copying branch on whether the plant slot is filled, and
 * the source's own phase member takes no further part once a plant is present. A checkpoint can
 * receive state from a live source of the same law and no other.
 */
#include "velmora/synth/modular/nodes/fm_operator.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "unit_phase.hpp"

namespace velmora::synth::modular {

namespace {

constexpr double two_pi = 6.283185307179586;

// A reconstructed plant when the numerics ask for one; `missing` names the absent plan.
// Any numerics but the point law and the reconstruction reach `refuse`, which stops the program.
PlantSlot granted(std::uint8_t numerics, const SourceTablesRef& tables, float rate, double start, const char* missing,
                  void (*refuse)()) {
    if (numerics == static_cast<std::uint8_t>(FmNumerics::Reconstructed20)) {
        if (!tables) fatal(missing);
        return PlantSlot(tables, rate, start);
    }
    // The callback has to end the program: if it returned, an unknown value would get an empty
    // slot and play by the point law.
    if (numerics != static_cast<std::uint8_t>(FmNumerics::LegacyPoint)) refuse();
    return {};
}

// Reading the law back from the slot keeps the stored value and the plant in step, and
// copy_checkpoint relies on that.
FmNumerics numerics_of(const PlantSlot& plant) noexcept {
    return plant ? FmNumerics::Reconstructed20 : FmNumerics::LegacyPoint;
}

template <class T>
void require(std::span<const T> in, std::span<const T> c) noexcept {
    // Render reads in[3] as the modulation input, so four inputs are the least it can work with.
    if (in.size() < 4 || c.size() < 5) fatal("index out of bounds: FM operator slots");
}

}  // namespace

Fm64Source Fm64Source::make(float rate, double start_phase, std::uint8_t numerics, SourceTablesRef tables) {
    Fm64Source s;
    s.plant = granted(numerics, tables, rate, start_phase, "prepared native FM reconstruction plan",
                      [] { fatal("native FM does not grant Moment20"); });
    s.numerics = numerics_of(s.plant);
    s.phase = start_unit(start_phase);
    s.rate = rate;
    return s;
}

double Fm64Source::render(std::span<const double> in, std::span<const double> c) noexcept {
    double hz = cache.frequency(in, c);
    // The plant path returns before the fallback and clamp below and leaves the phase member
    // untouched.
    if (plant) {
        require(in, c);
        return NativeFmSource::render(*plant.get(), {hz, in[3] * c[fm_slot::index], c[fm_slot::level], 0.0});
    }
    const double limit = 0.45 * static_cast<double>(rate);
    if (limit < -limit) fatal("min > max, or either was NaN");
    // Done before the clamp, so an infinite frequency plays at 440 Hz instead of at the limit.
    if (!std::isfinite(hz)) hz = 440.0;
    require(in, c);
    // At a rate of 48000 the limit is 21600, so 30000 becomes 21600 and -30000 becomes -21600.
    hz = std::min(limit, std::max(-limit, hz));
    // Modulation is in radians, while the phase member counts cycles and is scaled by two_pi
    // before the two are added.
    const double pm = in[3] * c[fm_slot::index];
    // The sample is taken before the phase moves, so the first one after a reset sounds at the
    // start phase itself. At 48000, a 12000 Hz tone then advances by 0.25 cycles.
    const double sample = c[fm_slot::level] * std::sin(pm + phase * two_pi);
    phase = wrap_unit(phase + hz / static_cast<double>(rate));
    return sample;
}

void Fm64Source::note_start(std::span<const double> c) noexcept {
    if (c.size() < fm_slot::count) fatal("index out of bounds: FM operator slots");
    // A restart control below 0.5 lets the oscillator run on from its present phase into the new
    // note.
    if (c[fm_slot::restart] >= 0.5) reset_phase(c[fm_slot::start_phase]);
}

void Fm64Source::reset_phase(double start_phase) noexcept {
    if (plant) plant->reset(start_phase);
    else phase = start_unit(start_phase);
}

void Fm64Source::copy_checkpoint(Fm64Source& checkpoint, const Fm64Source& live) noexcept {
    // Equal laws mean that both sides hold a plant or neither does, which is what makes the
    // checkpoint's plant safe to dereference below.
    if (checkpoint.numerics != live.numerics) fatal("checkpoint program binds native FM source law");
    checkpoint.phase = live.phase;
    checkpoint.cache = live.cache;
    checkpoint.rate = live.rate;
    if (live.plant) checkpoint.plant->copy_state_from(*live.plant.get());
}

FmSource FmSource::make(float start_phase, std::uint8_t numerics, SourceTablesRef tables, float rate) {
    FmSource s;
    s.plant = granted(numerics, tables, rate, static_cast<double>(start_phase), "prepared reconstructed phase source plan",
                      [] { check_oscillator_numerics(OscillatorNumerics::Moment20, true, false); });
    s.numerics = numerics_of(s.plant);
    s.phase = start_unit(static_cast<double>(start_phase));
    return s;
}

float FmSource::render(std::span<const float> in, std::span<const float> c, float rate) noexcept {
    float hz = tuning::pitch_ratio(cache, in, c);
    const float limit = 0.45f * rate;
    require(in, c);
    if (plant) {
        // The negated comparison stops on a NaN rate as well as on a negative one.
        if (!(-limit <= limit)) fatal("min > max, or either was NaN");
        // A NaN frequency goes on to the plant, which plays it at 440 Hz.
        if (!std::isnan(hz)) hz = std::min(limit, std::max(-limit, hz));
        const double pm = static_cast<double>(c[fm_slot::index]) * static_cast<double>(in[3]);
        return static_cast<float>(plant->render(SourceRequest{pm, hz, c[fm_slot::level], 0.0f}));
    }
    // The argument order matters: comparisons with NaN are false, so std::max returns -limit and a
    // NaN frequency never reaches the phase.
    hz = std::min(limit, std::max(-limit, hz));
    const double pm = static_cast<double>(c[fm_slot::index]) * static_cast<double>(in[3]);
    // The phase is advanced before the sine is taken, so the old value is kept to place the sample
    // at the start of its step.
    const double before = phase;
    phase = wrap_unit(static_cast<double>(hz) / static_cast<double>(rate) + phase);
    // The product stays in double and is rounded to float once, at the end.
    return static_cast<float>(std::sin(pm + before * two_pi) * static_cast<double>(c[fm_slot::level]));
}

void FmSource::note_start(std::span<const float> c) noexcept {
    if (c.size() < fm_slot::count) fatal("index out of bounds: FM operator slots");
    if (c[fm_slot::restart] >= 0.5f) reset_phase(c[fm_slot::start_phase]);
}

void FmSource::reset_phase(float start_phase) noexcept {
    if (plant) plant->reset(static_cast<double>(start_phase));
    else phase = start_unit(static_cast<double>(start_phase));
}

void FmSource::copy_checkpoint(FmSource& checkpoint, const FmSource& live) noexcept {
    if (checkpoint.numerics != live.numerics) fatal("checkpoint construction source law");
    checkpoint.phase = live.phase;
    checkpoint.cache = live.cache;
    if (live.plant) checkpoint.plant->copy_state_from(*live.plant.get());
}

}  // namespace velmora::synth::modular
