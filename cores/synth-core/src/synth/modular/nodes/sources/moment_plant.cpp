/*
 * Computes one output sample together with an interval meant to enclose it. A step copies the live
 * areas to a working set, advances the phase track, integrates the 20-entry window into 32 panels,
 * then sends midpoints and enclosures through matching prefilter, optional latency and decimation
 * stages. A failure at any stage returns the fault with the work done so far and leaves the live
 * areas as they were. The caller accepts a good step by calling commit, which swaps the two sets.
 */
#include "velmora/synth/modular/nodes/moment_plant.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "velmora/synth/modular/enclosure_decimator.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/phase_reconstruction/moment_latency.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "unit_phase.hpp"

namespace velmora::synth::modular {

namespace pr = phase_reconstruction;
using dsp::Enclosure;

// Every area one sample replaces as a whole.
struct MomentPlant::Areas {
    PhaseTrack track;
    pr::PrefilterState prefilter;
    DecimatorState decimator;
    EnclosureDecimatorState enclosure;
    // Prefilter state of the enclosure path; its count has to agree with that of the value path
    // before a sample may proceed.
    pr::PrefilterClosingState closing;
    pr::LatencyRecord latency;
};

// The live areas and the working copy a sample runs on; a commit swaps their roles.
struct MomentPlant::Parts {
    std::array<Areas, 2> areas{};
    // Either 0 or 1, so flipping the lowest bit names the other set.
    std::uint8_t live = 0;
    pr::IntegrationSettings budget{};
    // Scratch for the integrator's result, refilled by each step that integrates; state_hash and
    // copy_state_from leave it out.
    pr::MixtureReading reading{};

    Areas& live_areas() noexcept { return areas[live]; }
    const Areas& live_areas() const noexcept { return areas[live]; }
    Areas& work_areas() noexcept { return areas[live ^ 1]; }
};

namespace {

// FNV-1a over the values of the state areas, field by field so that padding never counts.
class StateHash {
public:
    // Bytes are taken lowest first by shifting, so the result does not depend on the byte order of
    // the machine.
    void add(std::uint64_t v) noexcept {
        for (int i = 0; i < 8; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001b3ull;
        }
    }
    // Hashing the bit pattern tells 0.0 from -0.0, which an arithmetic comparison would treat as
    // equal.
    void add(double v) noexcept { add(std::bit_cast<std::uint64_t>(v)); }
    void add(float v) noexcept { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(const Enclosure& e) noexcept {
        add(e.lower);
        add(e.upper);
    }
    template <class T, std::size_t N>
    void add(const std::array<T, N>& a) noexcept {
        for (const T& v : a) add(v);
    }
    std::uint64_t value() const noexcept { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

void hash_areas(StateHash& h, const MomentPlant& plant, const PhaseTrack& t) {
    h.add(t.phase);
    for (const PhaseHistoryEntry& e : t.history) {
        h.add(e.phase_modulation);
        h.add(e.level);
        h.add(e.frame_position);
        h.add(e.frequency);
        h.add(e.start_phase);
        h.add(e.increment);
    }
    h.add(static_cast<std::uint64_t>(t.primed));
    h.add(plant.sample_rate());
}

// Either decimator: its four stages, then its output ring.
template <class D>
void hash_decimator(StateHash& h, const D& d) {
    for (const auto& s : d.stages) {
        h.add(s.fir);
        h.add(s.centre);
        // The ring position counts too: equal contents at different positions give different
        // hashes.
        h.add(s.index);
    }
    h.add(d.output);
    h.add(d.index);
}

std::unexpected<MomentFailure> failed(OscillatorPhaseFault fault, const PhaseMixtureWork& work) noexcept {
    return std::unexpected(MomentFailure{fault, work});
}

}  // namespace

std::uint64_t MomentPlant::parts_bytes() noexcept { return sizeof(Parts); }

MomentPlant::MomentPlant(SourceTablesRef tables, PrefilterRef prefilter, float rate, double initial_phase,
                         bool with_latency)
    : tables_(std::move(tables)),
      prefilter_(std::move(prefilter)),
      parts_(std::make_unique<Parts>()),
      rate_(plant_rate(rate)),
      with_latency_(with_latency) {
    // Both handles are refused here when empty because step dereferences the filters and the
    // prefilter without checking.
    if (!tables_) fatal("prepared source reconstruction");
    if (!prefilter_) fatal("prepared moment prefilter");
    filters_ = tables_;
    parts_->live_areas().track.phase = start_unit(initial_phase);
}

// The areas are copied into a new allocation, so stepping the copy cannot disturb the original.
MomentPlant::MomentPlant(const MomentPlant& o)
    : cache(o.cache),
      tables_(o.tables_),
      filters_(o.filters_),
      prefilter_(o.prefilter_),
      parts_(std::make_unique<Parts>(*o.parts_)),
      bank_(o.bank_),
      integrator_(o.integrator_),
      rate_(o.rate_),
      with_latency_(o.with_latency_) {}

// The full copy is built first and then moved in, so a failed allocation leaves the target
// unchanged.
MomentPlant& MomentPlant::operator=(const MomentPlant& o) {
    if (this != &o) *this = MomentPlant(o);
    return *this;
}

// Defaulted here because destroying or moving the owner needs Parts to be a complete type. A
// moved-from plant has no parts and may only be destroyed or assigned to.
MomentPlant::MomentPlant(MomentPlant&&) noexcept = default;
MomentPlant& MomentPlant::operator=(MomentPlant&&) noexcept = default;
MomentPlant::~MomentPlant() = default;

void MomentPlant::set_budget(const pr::IntegrationSettings& budget) noexcept { parts_->budget = budget; }

const PhaseTrack& MomentPlant::track() const noexcept { return parts_->live_areas().track; }

// Gives the greatest distance from the value to a point of the bounds, or nothing if an input or
// the result is not finite. For value 1.0 and bounds 0.75 to 1.5 the difference runs from about
// -0.5 to 0.25, so the radius is about 0.5.
std::optional<double> MomentPlant::error_radius(double value, Enclosure bounds) noexcept {
    if (!std::isfinite(value) || !std::isfinite(bounds.lower) || !std::isfinite(bounds.upper)) return std::nullopt;
    if (value == bounds.lower && value == bounds.upper) return 0.0;
    const Enclosure d = dsp::interval::sub(dsp::interval::point(value), bounds);
    // The first two cases have the value on one side of the bounds; in the last it lies inside,
    // and the farther end decides.
    const double err = d.lower >= 0.0 ? d.upper : (d.upper <= 0.0 ? -d.lower : std::max(d.upper, -d.lower));
    if (!std::isfinite(err)) return std::nullopt;
    return err;
}

// Leaves the result pending in the working areas. Calling it again without a commit starts from
// the same live state. The bank must have been set beforehand.
std::expected<MomentValue, MomentFailure> MomentPlant::step(const SourceRequest& request) noexcept {
    if (!bank_.plan) fatal("compiled moment bank");
    Parts& p = *parts_;
    const Areas& live = p.live_areas();
    Areas& w = p.work_areas();
    // A full copy also discards whatever an earlier failed or uncommitted step left behind.
    w = live;

    const double inc = w.track.advance(rate_, request);
    const bool constant = w.track.constant(inc);
    // Phases are chained from the increments even for a steady tone; steadiness reaches the
    // integrator through the window's linear flag instead.
    const std::array<double, 20> phases = w.track.trajectory_phases(false);
    pr::PhaseWindow window;
    window.linear = constant ? 1 : 0;
    window.increment = inc;
    for (std::size_t k = 0; k < 20; ++k) {
        const PhaseHistoryEntry& e = w.track.history[k];
        window.rows[k] = {phases[k], e.phase_modulation, e.level, e.frame_position, e.frequency};
    }

    PhaseMixtureWork work{};
    pr::MixtureReading& reading = p.reading;
    // An installed integrator replaces the built-in one and writes straight into the reading,
    // while the built-in result is copied there.
    if (integrator_.run != nullptr) {
        if (auto r = integrator_.run(integrator_.context, p.budget, window, *bank_.plan, work, reading); !r)
            return failed(phase_fault::Integration{r.error()}, r.error().work);
    } else {
        pr::IntegrationResult r = pr::mixture_integrator::render_source(p.budget, window, *bank_.plan, work);
        if (!r) return failed(phase_fault::Integration{r.error()}, r.error().work);
        reading = *r;
    }

    pr::PrefilterValues values{};
    // Panels must go through in order, since the prefilter state carries from one to the next.
    for (std::size_t i = 0; i < 32; ++i) {
        const std::optional<double> y = pr::Prefilter::apply(w.prefilter, *prefilter_, reading.panels[i].midpoints);
        if (!y) return failed(phase_fault::Prefilter{i, work}, work);
        values[i] = *y;
    }
    // The live counts are compared because the working value path has already taken in this
    // sample's panels and the closing path has not.
    if (live.prefilter.count != live.closing.count)
        return failed(phase_fault::Bounds{bounds_failure::Prefilter{0}, work}, work);
    pr::PrefilterBlock block;
    for (std::size_t i = 0; i < 32; ++i) block[i] = {reading.panels[i].moments, reading.panels[i].midpoints};
    pr::PrefilterOutputs enclosures{};
    if (auto done = pr::Prefilter::finish(w.closing, *prefilter_, block, enclosures); !done)
        return failed(phase_fault::Bounds{bounds_failure::Prefilter{done.error()}, work}, work);

    if (with_latency_) {
        auto aligned = pr::MomentLatency::align(w.latency, values, enclosures);
        if (!aligned) {
            const PhaseReturnFailure f = aligned.error().failure;
            if (aligned.error().enclosure) return failed(phase_fault::Bounds{bounds_failure::Return{f}, work}, work);
            return failed(phase_fault::Return{f, work}, work);
        }
        // Both are replaced together, so the bounds still belong to the same moment as the values.
        values = aligned->values;
        enclosures = aligned->enclosures;
    }

    const auto value = Decimator::decimate_checked(w.decimator, *filters_, values);
    if (!value) return failed(phase_fault::Return{value.error(), work}, work);
    const auto bounds = EnclosureDecimator::decimate(w.enclosure, *filters_, enclosures);
    if (!bounds) return failed(phase_fault::Bounds{bounds_failure::Return{bounds.error()}, work}, work);
    // Refuses a value or bounds that are not finite; the size of the radius is not judged here.
    if (!error_radius(*value, *bounds)) return failed(phase_fault::Bounds{bounds_failure::Output{}, work}, work);
    return MomentValue{*value, *bounds, work};
}

// Call once after each successful step. After a failed step it would make half-updated areas live,
// and a second call would bring back the previous state.
void MomentPlant::commit() noexcept { parts_->live ^= 1; }

// Clearing the live set is enough, as step overwrites the working one. Budget, bank and tuning
// cache stay.
void MomentPlant::reset(double phase) noexcept {
    Areas& a = parts_->live_areas();
    a = Areas{};
    a.track.phase = start_unit(phase);
}

void MomentPlant::copy_state_from(const MomentPlant& from) noexcept {
    if (with_latency_ != from.with_latency_) fatal("checkpoint alignment");
    // Copies live set to live set, whichever index each plant uses. Budget, bank and tables are
    // not carried over, so the receiver must already have its own.
    parts_->live_areas() = from.parts_->live_areas();
    cache = from.cache;
    rate_ = from.rate_;
}

// Reads the live areas and the tuning cache, so a step not yet committed leaves the areas' share
// of the hash unchanged.
std::uint64_t MomentPlant::state_hash() const noexcept {
    const Areas& a = parts_->live_areas();
    StateHash h;
    hash_areas(h, *this, a.track);
    h.add(a.prefilter.history.rows);
    h.add(static_cast<std::uint64_t>(a.prefilter.history.index));
    h.add(a.prefilter.count);
    hash_decimator(h, a.decimator);
    hash_decimator(h, a.enclosure);
    h.add(a.closing.history.rows);
    h.add(static_cast<std::uint64_t>(a.closing.history.index));
    h.add(a.closing.count);
    h.add(a.latency.values);
    h.add(a.latency.enclosures);
    h.add(static_cast<std::uint64_t>(cache.key));
    h.add(cache.ratio);
    return h.value();
}

}  // namespace velmora::synth::modular
