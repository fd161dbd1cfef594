#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/frame_grid.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

// The geometry of reading a frame's cells along a linear phase: where each panel starts in the
// cycle, which run of cells it sweeps, the cell-local positions of a piece, and the acceptance
// of a panel's moments against its tolerance.
namespace velmora::synth::phase_reconstruction {

struct AffinePhase;
struct FrameMomentData;
struct MixtureClassification;

struct PanelPhase {
    double start = 0.0;    // the panel's start phase reduced to [0, 1]
    double advance = 0.0;  // phase advance over the panel
    double radius = 0.0;   // bound on |true phase − (start + advance·x)| over the panel
};

struct CellSpan {
    double position = 0.0;  // cells
    double speed = 0.0;     // cells per panel
    std::int64_t first = 0;
    std::int32_t direction = 1;
    std::uint32_t count = 1;  // 1..128
};

// One mixture term as the reader sees it: the frame's cells (w = the cell count), its stored
// moment data (absent when the template has none for the frame) and its coefficient.
struct ReaderTerm {
    const dsp::PeriodicFrame* cells = nullptr;
    const FrameMomentData* stored = nullptr;
    Enclosure coefficient{};
};

struct ReaderTerms {
    std::array<ReaderTerm, 4> terms{};
    std::uint32_t count = 0;
};

struct AffineReader {
    template <class T>
    using Step = std::variant<T, PhaseMixtureIntegrationError, NotApplicable>;

    // The panels [first, end) read from the frames' cells along the affine phase; `error_bound`
    // bounds the read error of the mixture.
    static CarrierOutcome read_cells(const IntegratorContext& context, const AffinePhase& phase,
                                     const MixtureClassification& classification, std::uint64_t first_panel,
                                     std::uint64_t end_panel, double error_bound) noexcept;
    // The terms' summed cell moments over panel j; `stored` lets the walk use the moment tree
    // and the point evaluation.
    static Step<BernsteinMoments8> moments(const ReaderTerms& terms, std::uint64_t panel, const PanelPhase& phase,
                                           bool packed, PhaseMixtureWork& work, bool stored) noexcept;
    static std::optional<PanelPhase> panel_phase(const AffinePhase& phase, std::uint64_t panel) noexcept;
    // The cell-local position range over panel times [t0, t1] of cell c, clamped to [0, 1].
    static std::optional<Enclosure> cell_position(double p, double v, Enclosure time, std::int64_t cell) noexcept;
    static std::optional<PanelReading> accept_panel(const BernsteinMoments8& moments, double tolerance,
                                                    double accuracy_target) noexcept;
};

namespace moments8 {
// acc_k += coefficient × m_k, a zero coefficient or product leaving acc_k as it is; false when a
// bound is not finite afterwards.
bool accumulate_scaled(BernsteinMoments8& acc, Enclosure coefficient, const BernsteinMoments8& m) noexcept;
}  // namespace moments8

namespace moment_grid {
// The cells a panel sweeps in a grid of w cells per cycle; none unless w is a power of two in
// 8..65536 and the run stays within 128 cells.
std::optional<CellSpan> sample_index_span(const PanelPhase& phase, std::int64_t cells) noexcept;
}  // namespace moment_grid

}  // namespace velmora::synth::phase_reconstruction
