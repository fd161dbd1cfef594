#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "velmora/dsp/enclosure.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/modular/nodes/moment_bank.hpp"
#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::phase_reconstruction {
struct IntegrationSettings;
struct MixtureReading;
struct PhaseWindow;
struct PrefilterKernel;
struct WavetableMixturePlan;
}  // namespace velmora::synth::phase_reconstruction

// The moment-integrated wavetable plant: per output sample the waveform is integrated along the
// reconstructed phase trajectory over 32 sub-intervals, prefiltered, held by the fixed latency
// line and decimated twice, as point values and as outward-rounded enclosures. A sample works on
// a copy of every state area and changes the plant only when it is committed after success.
namespace velmora::synth::modular {

using PrefilterRef = std::shared_ptr<const phase_reconstruction::PrefilterKernel>;

// The integrator a plant calls; empty runs the library's own. Tests put a failing one in front.
struct MomentIntegrator {
    std::expected<void, PhaseMixtureIntegrationError> (*run)(void* context,
                                                             const phase_reconstruction::IntegrationSettings& settings,
                                                             const phase_reconstruction::PhaseWindow& window,
                                                             const phase_reconstruction::WavetableMixturePlan& plan,
                                                             PhaseMixtureWork& work,
                                                             phase_reconstruction::MixtureReading& out) = nullptr;
    void* context = nullptr;
};

struct MomentValue {
    double value = 0.0;
    dsp::Enclosure bounds{};
    PhaseMixtureWork work;
};

struct MomentFailure {
    OscillatorPhaseFault fault;
    PhaseMixtureWork work;
};

class MomentPlant {
public:
    // Missing tables or prefilter stop the program. rate: non-finite gives 48000, else clamped to
    // [8000, 1536000]; phase wrapped, non-finite as 0. Every state area starts zeroed.
    MomentPlant(SourceTablesRef tables, PrefilterRef prefilter, float rate, double initial_phase, bool with_latency);
    MomentPlant(const MomentPlant& other);
    MomentPlant& operator=(const MomentPlant& other);
    MomentPlant(MomentPlant&&) noexcept;
    MomentPlant& operator=(MomentPlant&&) noexcept;
    ~MomentPlant();

    // What one plant allocates at construction beside its own record: its two state areas.
    static std::uint64_t parts_bytes() noexcept;

    void set_bank(MomentBank bank) noexcept { bank_ = std::move(bank); }
    void set_budget(const phase_reconstruction::IntegrationSettings& budget) noexcept;
    void set_integrator(MomentIntegrator integrator) noexcept { integrator_ = integrator; }

    // One sample on the working copy; the plant's own state is only read. Needs a bank plan.
    std::expected<MomentValue, MomentFailure> step(const SourceRequest& request) noexcept;
    // Makes the working copy of the last successful step the plant's state.
    void commit() noexcept;
    // Note start: phase wrapped (non-finite as 0), history unprimed, every filter area zeroed.
    void reset(double phase) noexcept;
    // The running state of a twin from the same program; latency lines on one side only stop
    // ("checkpoint alignment"). Never allocates.
    void copy_state_from(const MomentPlant& from) noexcept;
    // A hash over every state area and the tuning cache, for checks that a sample changed nothing.
    std::uint64_t state_hash() const noexcept;

    // 0 when value and both bounds agree, else the larger distance from value to a bound;
    // nothing when any of them is not finite.
    static std::optional<double> error_radius(double value, dsp::Enclosure bounds) noexcept;

    float sample_rate() const noexcept { return rate_; }
    const MomentBank& bank() const noexcept { return bank_; }
    bool keeps_latency() const noexcept { return with_latency_; }
    const PhaseTrack& track() const noexcept;

    TuningCache cache;

private:
    struct Areas;
    struct Parts;

    SourceTablesRef tables_;   // Lagrange tables
    SourceTablesRef filters_;  // halfband and final taps
    PrefilterRef prefilter_;
    std::unique_ptr<Parts> parts_;
    MomentBank bank_;
    MomentIntegrator integrator_;
    float rate_ = 48000.0f;
    bool with_latency_ = true;
};

}  // namespace velmora::synth::modular
