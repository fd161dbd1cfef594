#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "velmora/synth/modular/source_kernel_tables.hpp"

// The per-node engine of reconstructed-phase sources: a 64-bit phase, the controls of the last
// 20 samples, the carrier evaluated at 32 points per sample period along the interpolated
// trajectory, and the decimation chain back to the output rate.
namespace velmora::synth::modular {

using SourceTablesRef = std::shared_ptr<const SourceKernelTables>;

struct PhaseHistoryEntry {
    double phase_modulation = 0.0;  // radians
    double level = 0.0;
    double frame_position = 0.0;
    double frequency = 0.0;  // Hz, clamped
    double start_phase = 0.0;  // cycles, wrapped
    double increment = 0.0;  // cycles per sample
    friend bool operator==(const PhaseHistoryEntry&, const PhaseHistoryEntry&) = default;
};
using PhaseHistory = std::array<PhaseHistoryEntry, 20>;  // oldest first

// One sample's controls from the 32-bit node path.
struct SourceRequest {
    double phase_modulation = 0.0;
    float frequency = 0.0f;
    float level = 0.0f;
    float frame_position = 0.0f;
};

// The same from the binary64 path.
struct SourceRequest64 {
    double frequency = 0.0;
    double phase_modulation = 0.0;
    double level = 0.0;
    double frame_position = 0.0;
};

// The phase state the advance step works on; the moment plant advances a copy of it.
struct PhaseTrack {
    double phase = 0.0;
    PhaseHistory history{};
    bool primed = false;

    double advance(float rate, const SourceRequest& request) noexcept;
    double advance(double rate, const SourceRequest64& request) noexcept;
    // Every history increment equals inc exactly.
    bool constant(double inc) const noexcept;
    // The phase at each entry: the stored start phases when constant, else rebuilt without
    // wrapping around entry 9.
    std::array<double, 20> trajectory_phases(bool constant) const noexcept;
    friend bool operator==(const PhaseTrack&, const PhaseTrack&) = default;
};

class ReconstructedPhasePlant {
public:
    // A missing table set stops the program. rate: non-finite gives 48000, else clamped to
    // [8000, 1536000]; phase wrapped, non-finite as 0.
    ReconstructedPhasePlant(SourceTablesRef tables, float rate, double initial_phase);
    ReconstructedPhasePlant(const ReconstructedPhasePlant& other);
    ReconstructedPhasePlant& operator=(const ReconstructedPhasePlant& other);
    ReconstructedPhasePlant(ReconstructedPhasePlant&&) noexcept;
    ReconstructedPhasePlant& operator=(ReconstructedPhasePlant&&) noexcept;
    ~ReconstructedPhasePlant();

    double advance(const SourceRequest& request) noexcept { return track_.advance(rate_, request); }
    double advance(const SourceRequest64& request) noexcept { return track_.advance(static_cast<double>(rate_), request); }
    // One output sample; never fails (non-finite controls replaced, non-finite stage values as 0).
    double render(const SourceRequest& request) noexcept;
    double render(const SourceRequest64& request) noexcept;
    // Note start: phase wrapped (non-finite as 0), history cleared and unprimed, filters zeroed.
    void reset(double phase) noexcept;
    // The running state of `from` (same tables); never allocates.
    void copy_state_from(const ReconstructedPhasePlant& from) noexcept;

    const PhaseTrack& track() const noexcept { return track_; }
    float sample_rate() const noexcept { return rate_; }
    const SourceKernelTables& tables() const noexcept { return *tables_; }
    const DecimatorState& decimator() const noexcept { return working_; }
    bool same_state(const ReconstructedPhasePlant& other) const noexcept;

private:
    double finish(double inc) noexcept;

    SourceTablesRef tables_;   // Lagrange and sine tables
    SourceTablesRef filters_;  // halfband and final taps
    PhaseTrack track_;
    float rate_ = 48000.0f;
    // Inline and last, so that a checkpoint copy reads the plant as one run of memory.
    DecimatorState working_{};
};

// An optional owned plant that copies deeply, so that a source holding one stays a value.
class PlantSlot {
public:
    PlantSlot() = default;
    // Builds the plant in place: its record, working state included, is one block.
    PlantSlot(SourceTablesRef tables, float rate, double initial_phase)
        : plant_(std::make_unique<ReconstructedPhasePlant>(std::move(tables), rate, initial_phase)) {}
    PlantSlot(const PlantSlot& o) : plant_(o.plant_ ? std::make_unique<ReconstructedPhasePlant>(*o.plant_) : nullptr) {}
    PlantSlot& operator=(const PlantSlot& o) {
        if (this != &o) plant_ = o.plant_ ? std::make_unique<ReconstructedPhasePlant>(*o.plant_) : nullptr;
        return *this;
    }
    PlantSlot(PlantSlot&&) noexcept = default;
    PlantSlot& operator=(PlantSlot&&) noexcept = default;
    ~PlantSlot() = default;

    ReconstructedPhasePlant* get() const noexcept { return plant_.get(); }
    ReconstructedPhasePlant* operator->() const noexcept { return plant_.get(); }
    explicit operator bool() const noexcept { return plant_ != nullptr; }

private:
    std::unique_ptr<ReconstructedPhasePlant> plant_;
};

struct NativeFmSource {
    static double render(ReconstructedPhasePlant& plant, const SourceRequest64& request) noexcept {
        return plant.render(request);
    }
};

}  // namespace velmora::synth::modular
