#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "velmora/dsp/cell_taylor.hpp"
#include "velmora/synth/phase_reconstruction/channel_expansion.hpp"
#include "velmora/synth/wavetable/moment_table.hpp"

// The numeric core of a piece's component moments: amplitude series from the amplitude channel
// and up to two crossfade weights, truncated series products and compositions, the powers of the
// piece's phase offset, the integral of one cell-polynomial read and the per-moment acceptance.
// Outward interval arithmetic with the zero shortcuts; fixed storage, nothing allocates.
namespace velmora::synth::phase_reconstruction {

struct AffineWeight;

using Series24 = std::array<Enclosure, 24>;
using Series25 = std::array<Enclosure, 25>;
using Moments8 = std::array<Enclosure, 8>;

// The moment table of a whole panel, filled on first use and then shared by every whole-panel
// piece of the source, failure included. Filling it again while it fills stops the program.
struct MomentTableCell {
    enum class State : std::uint8_t { Empty, Filling, Filled };
    mutable State state = State::Empty;
    mutable bool ok = false;
    mutable modular::PhaseMixtureFailure failure = modular::PhaseMixtureFailure::NonfiniteEnclosure;
    mutable BernsteinMomentTable table{};

    const BernsteinMomentTable* get(const AmplitudePanel& piece, modular::PhaseMixtureFailure& failure_out) const noexcept;
};

struct AmplitudeFactors {
    std::array<Series20, 3> rows{};
    std::array<std::uint64_t, 3> degrees{};
    std::uint64_t count = 0;

    // Weights carry their axis raised by one: 0 reads the amplitude, 1 the table position and
    // anything else the frequency. Absent for three or more weights or a non-finite row.
    static std::optional<AmplitudeFactors> build(const Series20& amplitude, const Series20& position,
                                                 const Series20& frequency, std::span<const AffineWeight> weights) noexcept;
    // The product of the rows truncated to degree 24; absent unless finite.
    static std::optional<Series25> product(const AmplitudeFactors& factors) noexcept;

    friend bool operator==(const AmplitudeFactors&, const AmplitudeFactors&) = default;
};

namespace truncated_series {
// a·b truncated to 24 coefficients; `packed` accumulates each row with the packed kernel.
Series24 product(std::span<const Enclosure> a, std::span<const Enclosure> b, bool packed) noexcept;
Series24 product_scalar(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept;
// Σ w_j·P^j truncated to 25 coefficients; at most 25 outer coefficients.
Series25 compose(std::span<const Enclosure> w, std::span<const Enclosure> p) noexcept;
}  // namespace truncated_series

using PowerRows = std::array<Series24, 24>;

// The caller's storage for the powers and moment table of one piece at a time.
struct PowerWorkspace {
    static constexpr std::uint64_t own_table = 1, not_initialised = 2;
    std::uint64_t state = not_initialised;
    BernsteinMomentTable moments{};
    PowerRows powers{};
};

struct CellGeometryStorage {
    BernsteinMomentTable moments{};
    std::array<Series24, 8> powers{};
};

struct PanelGeometry {
    const AmplitudePanel* piece = nullptr;
    const Series24* powers = nullptr;  // row k holds P(u)^k
    std::uint32_t rows = 0;
    const BernsteinMomentTable* moments = nullptr;

    // 24 power rows; the whole panel (x = +0.0, b = 1.0) reads the shared table.
    static std::expected<PanelGeometry, modular::PhaseMixtureFailure> for_anchor(const AmplitudePanel& piece,
                                                                                 PowerWorkspace& workspace) noexcept;
    // 8 power rows, all bounds finite.
    static std::expected<PanelGeometry, modular::PhaseMixtureFailure> for_cells(const AmplitudePanel& piece,
                                                                                CellGeometryStorage& storage) noexcept;
};

// Whether x is +0.0 and b is 1.0.
bool is_whole_panel(double x, double b) noexcept;
// The larger magnitude of the piece's ends in u.
double piece_radius(const AmplitudePanel& piece) noexcept;

struct ReaderPolynomialRead {
    const AmplitudePanel* piece = nullptr;
    dsp::CellPolynomial cell{};
    Enclosure alpha{};  // position in the cell at the piece midpoint
    Enclosure cells{};  // [n, n]
    Series20 offset{};  // the phase offset in cells
    AmplitudeFactors factors{};
    Series25 amplitude{};

    // Absent unless n is a power of two, the read's series are finite and the factors build.
    static std::optional<ReaderPolynomialRead> prepare(const AmplitudePanel& piece, const dsp::CellPolynomial& cell,
                                                       std::uint64_t n, std::int64_t k,
                                                       std::span<const AffineWeight> weights) noexcept;
    struct Moments {
        std::uint64_t present = 0;
        Moments8 moments{};
        std::uint32_t radius_evaluations = 0;
        friend bool operator==(const Moments&, const Moments&) = default;
    };
    static Moments integrate(const AmplitudePanel& piece, const ReaderPolynomialRead& read,
                             const PanelGeometry& geometry, dsp::TailPowerCache* cache) noexcept;
};
using ReadMoments = ReaderPolynomialRead::Moments;

struct MomentTolerance {
    // Every moment finite with its outward radius within its tolerance.
    static bool accepts(const Moments8& moments, const std::array<double, 8>& tolerances) noexcept;
};

struct IntervalMidpoint {
    // (midpoint, outward radius); no finiteness test.
    static std::pair<double, double> split(double lower, double upper) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
