#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "velmora/synth/phase_reconstruction/channel_expansion.hpp"

// Rigorous ranges of the controls over a piece of a panel: from the sample's window rows by
// Lagrange interpolation, or from the control channels; and the error radius of a stable read.
namespace velmora::synth::phase_reconstruction {

struct TrajectoryRanges {
    Enclosure phase_rate{};  // derivatives with respect to the position
    Enclosure frequency_rate{};
    Enclosure amplitude_rate{};
    Enclosure position_rate{};
    Enclosure phase{};  // cycles
    Enclosure frequency{};
    Enclosure amplitude{};
    Enclosure position{};
};

struct WindowRanges {
    // The ranges over positions X within [0, 1] of the sample interval (row 9 at 0, row 10 at 1).
    static TrajectoryRanges enclose_range(const PhaseWindow& window, Enclosure x) noexcept;
};

// Frequency and table position over piece [b, e] of panel j; present when all bounds are finite.
std::optional<std::pair<Enclosure, Enclosure>> frequency_position_over_piece(ChannelSource& controls,
                                                                             std::uint64_t panel, double b,
                                                                             double e) noexcept;
std::optional<Enclosure> amplitude_over_piece(ChannelSource& controls, std::uint64_t panel, double b,
                                              double e) noexcept;

struct ReaderErrorRadius {
    bool ok = false;
    double radius = 0.0;
};
// Upper bound of [c, d]·(m + v) + |G|·(v + l·[a, b]) plus the rounding of that product.
ReaderErrorRadius reader_error_radius(double a, double b, Enclosure amplitude_error, Enclosure amplitude, double m,
                                      double v, double l) noexcept;

}  // namespace velmora::synth::phase_reconstruction
