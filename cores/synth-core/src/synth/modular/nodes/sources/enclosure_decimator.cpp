/*
 * Reduces 32 interval samples to one while keeping guaranteed bounds. Four half-band stages give
 * 16, 8, 4 and 2 samples, and a symmetric 129-point filter over a history of those yields the
 * result. Each step is checked for non-finite bounds and names the stage and lane that failed. Bad
 * input is refused before any state changes, but a later failure leaves the earlier stages already
 * advanced.
 */
#include "velmora/synth/modular/enclosure_decimator.hpp"

#include <cmath>

#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace velmora::synth::modular {

namespace {

namespace iv = dsp::interval;
using dsp::Enclosure;

bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

template <std::size_t N>
std::expected<void, std::uint8_t> first_bad(const std::array<Enclosure, N>& values) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (!finite(values[i])) return std::unexpected(static_cast<std::uint8_t>(i));
    return {};
}

// tap × e with both bounds stepped outward, a zero bound included.
Enclosure product(double tap, const Enclosure& e) noexcept {
    const double p = e.lower * tap, q = e.upper * tap;
    if (std::isnan(p) || std::isnan(q)) return iv::whole_line();
    // A negative tap swaps the bounds: [1, 2] times -0.5 gives -0.5 and -1, so q becomes the lower
    // one.
    return p <= q ? Enclosure{iv::step_down(p), iv::step_up(q)} : Enclosure{iv::step_down(q), iv::step_up(p)};
}

template <std::size_t M>
std::array<Enclosure, M> stage(EnclosureStageState& s, const pr::DecimatorCoefficients& c,
                               std::span<const Enclosure, 2 * M> in) noexcept {
    for (std::size_t j = 0; j < M; ++j) {
        const std::size_t at = (s.index + j) % 64;
        // Each sample is written twice, 64 apart, so a 32-sample window can be read without
        // wrapping. With index 0 the window starts at 33 and its newest sample is the copy at 64.
        s.fir[at] = s.fir[at + 64] = in[2 * j];
        s.centre[(s.index + j) % 32] = in[2 * j + 1];
    }
    const std::size_t start = (s.index + 64 - 31) % 64;
    std::array<Enclosure, M> out{};
    for (std::size_t j = 0; j < M; ++j) {
        const Enclosure* w = s.fir.data() + start;
        // The centre sample lies 16 pairs back. With at most 16 pairs written per call, it has not
        // been overwritten yet.
        Enclosure sum = product(0.5, s.centre[(s.index + j + 16) % 32]);
        for (std::size_t k = 0; k < 16; ++k) sum = iv::add(sum, product(c.halfband[k], iv::add(w[j + k], w[j + 31 - k])));
        out[j] = sum;
    }
    s.index = (s.index + M) % 64;
    return out;
}

std::unexpected<PhaseReturnFailure> failed(DecimatorStage stage, std::uint8_t lane) noexcept {
    return std::unexpected(PhaseReturnFailure{stage, lane});
}

}  // namespace

std::expected<Enclosure, PhaseReturnFailure> EnclosureDecimator::decimate(EnclosureDecimatorState& state,
                                                                          const SourceKernelTables& tables,
                                                                          std::span<const Enclosure, 32> in) noexcept {
    for (std::size_t i = 0; i < 32; ++i)
        if (!finite(in[i])) return failed(DecimatorStage::Input, static_cast<std::uint8_t>(i));
    const pr::DecimatorCoefficients& c = tables.filters;
    const auto h1 = stage<16>(state.stages[0], c, in);
    if (const auto bad = first_bad(h1); !bad) return failed(DecimatorStage::Halfband1, bad.error());
    const auto h2 = stage<8>(state.stages[1], c, std::span<const Enclosure, 16>(h1));
    if (const auto bad = first_bad(h2); !bad) return failed(DecimatorStage::Halfband2, bad.error());
    const auto h3 = stage<4>(state.stages[2], c, std::span<const Enclosure, 8>(h2));
    if (const auto bad = first_bad(h3); !bad) return failed(DecimatorStage::Halfband3, bad.error());
    const auto h4 = stage<2>(state.stages[3], c, std::span<const Enclosure, 4>(h3));
    if (const auto bad = first_bad(h4); !bad) return failed(DecimatorStage::Halfband4, bad.error());
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = (state.index + 1 + i) % 256;
        state.output[at] = state.output[at + 256] = h4[i];
    }
    state.index = (state.index + 2) % 256;
    // index now marks the newest sample, so x[128] is the newest and x[0] is 128 samples older.
    const Enclosure* x = state.output.data() + (state.index + 256 - 128) % 256;
    Enclosure sum{0.0, 0.0};
    for (std::size_t k = 0; k <= 128; ++k) {
        // Only half the taps are stored: k = 70 uses tap 58. Zero taps are skipped because product
        // would still widen the bounds.
        const double tap = c.final_taps[k <= 64 ? k : 128 - k];
        if (tap != 0.0) sum = iv::add(sum, product(tap, x[k]));
    }
    if (!finite(sum)) return failed(DecimatorStage::FinalReturn, 0);
    return sum;
}

}  // namespace velmora::synth::modular
