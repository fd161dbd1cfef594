#pragma once

#include <cstdint>
#include <optional>

#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

// The geometry of reading a frame's cells along a linear phase: where each panel starts in the
// cycle, which run of cells it sweeps, the cell-local positions of a piece, and the acceptance
// of a panel's moments against its tolerance.
namespace velmora::synth::phase_reconstruction {

struct AffinePhase;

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

struct AffineReader {
    static std::optional<PanelPhase> panel_phase(const AffinePhase& phase, std::uint64_t panel) noexcept;
    // The cell-local position range over panel times [t0, t1] of cell c, clamped to [0, 1].
    static std::optional<Enclosure> cell_position(double p, double v, Enclosure time, std::int64_t cell) noexcept;
    static std::optional<PanelReading> accept_panel(const BernsteinMoments8& moments, double tolerance,
                                                    double accuracy_target) noexcept;
};

namespace moment_grid {
// The cells a panel sweeps in a grid of w cells per cycle; none unless w is a power of two in
// 8..65536 and the run stays within 128 cells.
std::optional<CellSpan> sample_index_span(const PanelPhase& phase, std::int64_t cells) noexcept;
}  // namespace moment_grid

}  // namespace velmora::synth::phase_reconstruction
