/*
 * Renders a phase-modulated sine by reconstructing it at 32 points per output sample and
 * decimating the result. PhaseTrack turns a request into a phase step and a 20-entry control
 * history, oldest first, and MomentPlant uses that track as well. The plant's finish then expands
 * the history through the source kernel, looks up the sine, applies the level and filters down to
 * one value. An advance must precede each finish, because finish takes the increment that advance
 * returned.
 */
#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/modular/numeric_routines.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "unit_phase.hpp"

namespace velmora::synth::modular {

namespace {

namespace pr = phase_reconstruction;

// A NaN value would come out as the lower bound, so callers pass theirs through or_else first. NaN
// or reversed bounds stop the program.
template <class T>
T clamped(T v, T lo, T hi) {
    if (!(lo <= hi)) fatal("min > max, or either was NaN");
    return std::min(hi, std::max(lo, v));
}

template <class T>
T or_else(T v, T fallback) {
    return std::isfinite(v) ? v : fallback;
}

struct Controls {
    double frequency, phase_modulation, level, frame_position;
};

// Shared tail of both request forms: phase step and history update.
double step(PhaseTrack& t, double rate, const Controls& c) noexcept {
    const double inc = c.frequency / rate;
    // An entry records the phase at the start of its step, whereas the track holds the phase at
    // the end.
    const double old = t.phase;
    t.phase = wrap_unit(old + inc);
    // A modulation that is not finite becomes 0, and such a level becomes 1, before the limits
    // apply.
    const double pm = clamped(or_else(c.phase_modulation, 0.0), -6.4e7, 6.4e7);
    const double level = clamped(or_else(c.level, 1.0), 0.0, 4.0);
    const double position = clamped(or_else(c.frame_position, 0.0), 0.0, 1.0);
    if (t.primed) {
        // Drops the oldest entry and frees index 19 for the newest.
        std::move(t.history.begin() + 1, t.history.end(), t.history.begin());
        t.history[19] = {pm, level, position, c.frequency, old, inc};
    } else {
        for (std::size_t k = 0; k < 20; ++k) {
            // The first request fills the history as if the tone had been playing all along. With
            // old phase 0 and increment 0.25, entry 19 starts at 0 and entry 18 at -0.25, wrapped
            // to 0.75. Otherwise the filter window would open on empty controls.
            const double start = wrap_unit(old + (static_cast<double>(k) - 19.0) * inc);
            t.history[k] = {pm, level, position, c.frequency, start, inc};
        }
        t.primed = true;
    }
    return inc;
}

}  // namespace

// The limit is computed in float before widening, so results can differ in the last bits from the
// double overload.
double PhaseTrack::advance(float rate, const SourceRequest& r) noexcept {
    const float hi = 0.45f * rate;
    const float f = clamped(or_else(r.frequency, 440.0f), -hi, hi);
    return step(*this, static_cast<double>(rate),
                {static_cast<double>(f), r.phase_modulation, static_cast<double>(r.level),
                 static_cast<double>(r.frame_position)});
}

double PhaseTrack::advance(double rate, const SourceRequest64& r) noexcept {
    const double hi = 0.45 * rate;
    const double f = clamped(or_else(r.frequency, 440.0), -hi, hi);
    return step(*this, rate, {f, r.phase_modulation, r.level, r.frame_position});
}

// Exact equality is intended: after a frequency change this stays false until 20 equal steps have
// filled the history.
bool PhaseTrack::constant(double inc) const noexcept {
    return std::all_of(history.begin(), history.end(), [inc](const PhaseHistoryEntry& e) { return e.increment == inc; });
}

std::array<double, 20> PhaseTrack::trajectory_phases(bool is_constant) const noexcept {
    std::array<double, 20> p{};
    if (is_constant) {
        // Wrapped start phases suffice here, as the caller passes the shared increment along with
        // them.
        for (std::size_t k = 0; k < 20; ++k) p[k] = history[k].start_phase;
        return p;
    }
    // Entry 9 anchors the chain, and the rest follow by adding or subtracting increments without
    // wrapping, so the path has no jumps. From 0.9 with increment 0.2, entry 10 becomes 1.1 where
    // its stored phase would be 0.1.
    p[9] = history[9].start_phase;
    // The test decrements first, so the body runs from 8 down to 0 and the unsigned index never
    // goes negative inside it.
    for (std::size_t k = 9; k-- > 0;) p[k] = p[k + 1] - history[k].increment;
    for (std::size_t k = 10; k < 20; ++k) p[k] = p[k - 1] + history[k - 1].increment;
    return p;
}

ReconstructedPhasePlant::ReconstructedPhasePlant(SourceTablesRef tables, float rate, double initial_phase)
    : tables_(std::move(tables)), rate_(plant_rate(rate)) {
    // Stops here because finish dereferences the tables on each sample without a check.
    if (!tables_) fatal("prepared reconstructed phase source plan");
    filters_ = tables_;
    track_.phase = start_unit(initial_phase);
}

ReconstructedPhasePlant::ReconstructedPhasePlant(const ReconstructedPhasePlant& other)
    : tables_(other.tables_),
      filters_(other.filters_),
      track_(other.track_),
      rate_(other.rate_),
      working_(other.working_) {}

ReconstructedPhasePlant& ReconstructedPhasePlant::operator=(const ReconstructedPhasePlant& other) {
    if (this != &other) *this = ReconstructedPhasePlant(other);
    return *this;
}

ReconstructedPhasePlant::ReconstructedPhasePlant(ReconstructedPhasePlant&&) noexcept = default;
ReconstructedPhasePlant& ReconstructedPhasePlant::operator=(ReconstructedPhasePlant&&) noexcept = default;
ReconstructedPhasePlant::~ReconstructedPhasePlant() = default;

double ReconstructedPhasePlant::finish(double inc) noexcept {
    const bool constant = track_.constant(inc);
    const std::array<double, 20> phases = track_.trajectory_phases(constant);
    pr::ControlWindow trajectory{};
    for (std::size_t k = 0; k < 20; ++k) {
        // Controls are interleaved in threes as phase, modulation and level; the series come back
        // in that same order.
        trajectory[3 * k] = phases[k];
        trajectory[3 * k + 1] = track_.history[k].phase_modulation;
        trajectory[3 * k + 2] = track_.history[k].level;
    }
    MomentsBlock series{};
    SourceKernel::moments_block(*tables_, trajectory, constant, inc, series);
    pr::Phases32 total{};
    // Phase is in cycles and modulation in radians, so a modulation of pi adds half a cycle.
    for (std::size_t p = 0; p < 32; ++p) total[p] = series[0][p] + series[1][p] / (2.0 * std::numbers::pi);
    pr::Phases32 carrier{};
    if (tables_->sine.kernel == 0) carrier = PackedSineKernel::evaluate(total, tables_->sine);
    else pr::phase_table::lookup32(tables_->sine, total, carrier);
    // The level is applied at all 32 points before decimation, so the filter acts on the finished
    // product.
    for (std::size_t p = 0; p < 32; ++p) carrier[p] *= series[2][p];
    return Decimator::decimate(working_, *filters_, carrier);
}

double ReconstructedPhasePlant::render(const SourceRequest& request) noexcept { return finish(advance(request)); }

double ReconstructedPhasePlant::render(const SourceRequest64& request) noexcept { return finish(advance(request)); }

// The new track is unprimed, so the next request back-fills its history. Rate and tables are kept.
void ReconstructedPhasePlant::reset(double phase) noexcept {
    track_ = PhaseTrack{};
    track_.phase = start_unit(phase);
    working_ = DecimatorState{};
}

// The tables stay as they are, so both plants should have been built from the same ones if they
// are to sound alike.
void ReconstructedPhasePlant::copy_state_from(const ReconstructedPhasePlant& from) noexcept {
    track_ = from.track_;
    rate_ = from.rate_;
    copy_record(working_, from.working_);
}

// Tables are not compared; equality covers the track, the rate and the decimator alone.
bool ReconstructedPhasePlant::same_state(const ReconstructedPhasePlant& other) const noexcept {
    return track_ == other.track_ && rate_ == other.rate_ && working_ == other.working_;
}

}  // namespace velmora::synth::modular
