#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "velmora/synth/wavetable/amplitude_solve.hpp"
#include "velmora/synth/wavetable/derivative_anchors.hpp"

// The two ways of computing one piece's component moments: a Taylor expansion of the frame
// about the piece's midpoint phase composed with the phase powers (with a rigorous bound on the
// dropped terms, prepared before any moment is computed), and, while every component's phase
// stays inside one table cell, the cell polynomials themselves.
namespace velmora::synth::phase_reconstruction {

struct MixtureClassification;
struct WavetableMixturePlan;

// The piece's own phase series, as the Cauchy bound reads it.
struct PhaseSeriesReference {
    const Enclosure* data = nullptr;
    std::size_t length = 0;
};

struct AnchorPreparation {
    const AmplitudePanel* piece = nullptr;
    const FrameMagnitudes* frame = nullptr;
    Series25 amplitude{};
    std::array<double, 8> errors{};
    double remainder = 0.0;
};

struct AnchorPanelMoments {
    Moments8 moments{};
    Moments8 widened{};
    std::array<double, 8> midpoints{};
    std::array<double, 8> radii{};
    std::array<double, 8> widened_midpoints{};
    std::array<double, 8> widened_radii{};
    std::array<std::uint64_t, 8> zero{};
    double remainder = 0.0;
    friend bool operator==(const AnchorPanelMoments&, const AnchorPanelMoments&) = default;
};

struct RemainderBound {
    bool ok = false;
    double bound = 0.0;
    friend bool operator==(const RemainderBound&, const RemainderBound&) = default;
};

// What a frame offers the component numerics: its magnitude bounds (the table's owner key), the
// highest harmonic for the Cauchy bound, and its waveform for fresh Taylor batches.
struct FrameView {
    const FrameMagnitudes* record = nullptr;
    std::uint64_t harmonics = 0;
    const dsp::PeriodicSeries* series = nullptr;
};

struct AnchorPanel {
    static std::expected<AnchorPreparation, modular::PhaseMixtureFailure> prepare(
        const ChannelSource& source, const AmplitudePanel& piece, const FrameView& frame,
        std::span<const AffineWeight> weights, dsp::TailPowerCache* cache, PhaseSeriesReference reference) noexcept;
    static RemainderBound remainder_bound(const AmplitudePanel& piece, const FrameView& frame,
                                          const AmplitudeFactors& factors, std::span<const AffineWeight> weights,
                                          dsp::TailPowerCache* cache, PhaseSeriesReference reference) noexcept;
    static std::expected<AnchorPanelMoments, modular::PhaseMixtureFailure> evaluate(
        const ChannelSource& source, const AnchorPreparation& prep, const FrameMagnitudes& frame,
        const PanelGeometry& geometry, const std::optional<TaylorBatch>& anchor) noexcept;
};

struct MixtureGeometry {
    // Declined (no value), the eight summed moments, or WorkBudgetExceeded.
    using Outcome = std::expected<std::optional<Moments8>, modular::PhaseMixtureFailure>;
    static Outcome reader_polynomial(const WavetableMixturePlan& plan, const AmplitudePanel& piece,
                                     const MixtureClassification& classification, const Moments8& weights,
                                     const std::array<double, 8>& tolerances, double reader_error, Enclosure amplitude,
                                     modular::PhaseMixtureWork& work, dsp::TailPowerCache* cache) noexcept;
};

// Whether the piece was built from this source: the same channel data and moment table.
bool built_from(const ChannelSource& source, const AmplitudePanel& piece) noexcept;

}  // namespace velmora::synth::phase_reconstruction
