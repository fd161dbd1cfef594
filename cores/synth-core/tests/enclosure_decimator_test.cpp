#include <cmath>
#include <cstdio>
#include <expected>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "velmora/synth/modular/enclosure_decimator.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace velmora::synth::modular {
namespace {

using dsp::Enclosure;

const SourceKernelTables& tables() {
    static const auto t = [] {
        auto p = std::make_unique<SourceKernelTables>();
        SourceKernel::tables_init(*p);
        return p;
    }();
    return *t;
}

// A deterministic signal with sharp steps, so every tap meets values of both signs.
double signal(std::size_t n) { return std::sin(0.37 * static_cast<double>(n)) + ((n / 7) % 2 == 0 ? 0.5 : -0.5); }

TEST(EnclosureDecimator, PointInputsEncloseThePointDecimationTightly) {
    auto point = std::make_unique<DecimatorState>();
    auto box = std::make_unique<EnclosureDecimatorState>();
    double widest = 0.0;
    for (std::size_t block = 0; block < 400; ++block) {
        std::array<double, 32> x{};
        std::array<Enclosure, 32> e{};
        for (std::size_t i = 0; i < 32; ++i) {
            x[i] = signal(32 * block + i);
            e[i] = {x[i], x[i]};
        }
        const auto v = Decimator::decimate_checked(*point, tables(), x);
        const auto b = EnclosureDecimator::decimate(*box, tables(), e);
        ASSERT_TRUE(v.has_value() && b.has_value()) << block;
        ASSERT_LE(b->lower, *v) << block;
        ASSERT_GE(b->upper, *v) << block;
        widest = std::max(widest, b->upper - b->lower);
    }
    std::printf("widest enclosure of a point run: %.3e\n", widest);
    EXPECT_LT(widest, 1e-12);
}

TEST(EnclosureDecimator, AWideInputWidensTheResultAroundThePoint) {
    auto box = std::make_unique<EnclosureDecimatorState>();
    std::array<Enclosure, 32> ones{};
    ones.fill({0.999, 1.001});
    Enclosure last{};
    for (int n = 0; n < 200; ++n) last = *EnclosureDecimator::decimate(*box, tables(), ones);
    // Unit gain at DC: the settled result holds the whole input range; taps of both signs widen
    // it by the filters' absolute sums, well under fifty times the input width.
    std::printf("settled enclosure of [0.999, 1.001]: [%.6f, %.6f]\n", last.lower, last.upper);
    EXPECT_LE(last.lower, 0.999);
    EXPECT_GE(last.upper, 1.001);
    EXPECT_LT(last.upper - last.lower, 0.1);
}

TEST(EnclosureDecimator, ANonFiniteBoundIsNamedAndAnInputOneWritesNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    auto box = std::make_unique<EnclosureDecimatorState>();
    std::array<Enclosure, 32> e{};
    for (std::size_t i = 0; i < 32; ++i) e[i] = {signal(i), signal(i)};
    ASSERT_TRUE(EnclosureDecimator::decimate(*box, tables(), e).has_value());
    const EnclosureDecimatorState before = *box;
    e[7].upper = inf;
    const auto bad = EnclosureDecimator::decimate(*box, tables(), e);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), (PhaseReturnFailure{DecimatorStage::Input, 7}));
    EXPECT_TRUE(*box == before);

    // Bounds at the largest double overflow once the first stage adds two of them; the first
    // blocks only meet older, smaller values.
    const double top = std::numeric_limits<double>::max();
    e.fill({-top, top});
    std::expected<Enclosure, PhaseReturnFailure> overflow;
    for (int n = 0; n < 4 && overflow.has_value(); ++n) overflow = EnclosureDecimator::decimate(*box, tables(), e);
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().stage, DecimatorStage::Halfband1);
    std::printf("overflow reported at stage %d lane %d\n", static_cast<int>(overflow.error().stage),
                static_cast<int>(overflow.error().lane));
}

}  // namespace
}  // namespace velmora::synth::modular
