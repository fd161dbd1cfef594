#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "velmora/synth/phase_reconstruction/control_channels.hpp"

// Control channels re-expanded about a position inside the sample interval: 20-term series
// S_k = T_k(E)·F^k in a local variable, single values, and the amplitude panel of one piece.
namespace velmora::synth::phase_reconstruction {

using Series20 = std::array<Enclosure, 20>;

struct MomentTableCell;  // the shared once-filled moment table of a whole panel

// What the completion hands the panel builder: the four channel handles (phase, amplitude,
// frequency, position) with their error intervals, the moment table cell and the packed flag.
struct ChannelSource {
    std::array<ChannelProducts, 4> channels;
    std::array<Enclosure, 4> errors{};
    const MomentTableCell* moment_table = nullptr;
    std::uint8_t packed = 0;
};

// The position clamp((j + [x, b]) / 32, 0, 1) − 0.5 of a fraction range of panel j, and the
// half-width c / 32 of c panel units (the whole line for a NaN c).
std::optional<Enclosure> piece_position(std::uint64_t panel, double x, double b) noexcept;
Enclosure piece_half_width(double c) noexcept;

struct ExpansionState {
    ChannelProducts* channel = nullptr;
    Enclosure position{};
    Enclosure power{1.0, 1.0};
    Enclosure step{};  // F
};

namespace expansion {
// S_k, then the power advanced by F. A degree-0 channel gives its stored constant at k = 0.
Enclosure expand_coefficient(ExpansionState& state, std::size_t k) noexcept;
Series20 expand_at(ChannelProducts& channel, Enclosure position, Enclosure step, bool fill) noexcept;
Series20 expand_by_terms(ChannelProducts& channel, Enclosure position, Enclosure step) noexcept;

using Pair = std::pair<Series20, Series20>;  // phase, amplitude
std::optional<Pair> channel_pair_series(ChannelSource& source, std::uint64_t panel, double x, double b, double c,
                                        bool packed) noexcept;
std::optional<Pair> channel_pair_series_by_terms(ChannelSource& source, std::uint64_t panel, double x, double b,
                                                 double c) noexcept;
// Phase, amplitude, frequency and position series.
std::optional<std::array<Series20, 4>> panel_channel_series(ChannelSource& source, std::uint64_t panel, double x,
                                                            double b, double c, bool packed) noexcept;

std::optional<std::pair<Enclosure, Enclosure>> channel_pair_values(ChannelProducts& phase, ChannelProducts& amplitude,
                                                                   std::uint64_t panel, double x, double b,
                                                                   double c) noexcept;
std::optional<Enclosure> second_channel_value(ChannelProducts& phase, ChannelProducts& amplitude, std::uint64_t panel,
                                              double x, double b) noexcept;
// Frequency and position.
std::optional<std::pair<Enclosure, Enclosure>> record_channel_values(ChannelSource& source, std::uint64_t panel,
                                                                     double x, double b) noexcept;
}  // namespace expansion

enum class AmplitudePanelFailure : std::uint8_t { PanelIndex = 0, Fractions = 1, Series = 2, HalfWidth = 3 };

struct AmplitudePanel {
    std::array<ChannelProducts, 4> channels;
    std::array<Enclosure, 4> errors{};
    const MomentTableCell* moment_table = nullptr;
    std::uint64_t panel = 0;
    double lower = 0.0;  // x
    double upper = 0.0;  // b
    double midpoint = 0.0;
    double half_width = 0.0;
    std::array<Series20, 4> series{};
    Enclosure lower_u{};
    Enclosure upper_u{};
    std::array<Enclosure, 8> weights{};
    std::uint8_t packed = 0;

    static std::expected<AmplitudePanel, AmplitudePanelFailure> build(ChannelSource& source, std::uint64_t panel, double x,
                                                                      double b, const std::array<Enclosure, 8>& weights) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
