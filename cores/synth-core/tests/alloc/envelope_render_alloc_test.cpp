/*
 * Builds two ADSR laws, a contour state and two function generators, then steps them together for
 * 100,000 passes while an allocation counter is alive. Setup has to come first, because its
 * vectors take heap memory. The test passes when the counter still reads zero after the loop.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/contour_envelope.hpp"
#include "velmora/synth/modular/nodes/envelope_law.hpp"
#include "velmora/synth/modular/nodes/function_generator_node.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The envelope laws, the contour envelope and the function generator in both precisions run
// with no heap use while gates rise and fall and parameters move.
using synth::AdsrEnvelope;
using synth::EnvelopeLaw;
using synth::EnvelopeTimes;

TEST(EnvelopeRenderAllocation, EnvelopesAndFunctionGeneratorsAllocateNothing) {
    EnvelopeTimes s{2.0f, 20.0f, 0.5f, 30.0f};
    EnvelopeLaw law64 = EnvelopeLaw::make(48000.0f, s, true);
    EnvelopeLaw law32 = EnvelopeLaw::make(48000.0f, s, false);
    std::array<float, contour_slot::count> cp{1, 2, 1, 20, 0.5f, 30, 3, -2, 1, 0, 1};
    ContourState contour = ContourState::make(48000.0, {});
    std::vector<double> p64 = {0, 1, 1, 0, 2, 2, 3, 1, 1, 0};
    // Appends four groups of three to the ten leading values, 22 in total, so index 10 is the
    // first value of the first group, the one the loop rewrites.
    for (int i = 0; i < 4; ++i) p64.insert(p64.end(), {3.0, i % 2 ? -1.0 : 1.0, i - 2.0});
    std::vector<float> p32(p64.begin(), p64.end());
    auto f64 = FunctionGeneratorNode::make64(48000.0, 4, true, p64);
    auto f32 = FunctionGeneratorNode::make(48000.0, 4, false, p32);
    std::array<double, 9> out64{};
    std::array<float, 9> out32{};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 100000; ++n) {
        const bool gate = n % 4000 < 2500;
        // Pass 0 of each 4,000 starts the laws and pass 2,500 releases them, in step with the gate
        // fed to the contour; the run holds 25 full cycles.
        if (n % 4000 == 0) law64.start(), law32.start();
        if (n % 4000 == 2500) law64.release(), law32.release();
        sink += AdsrEnvelope::next(law64) + AdsrEnvelope::next(law32);
        cp[4] = n % 10000 < 5000 ? 0.5f : 0.4f;
        sink += ContourAdapter::tick(contour, gate ? 1.0f : 0.0f, n % 64 == 0, cp);
        p64[10] = 3.0 + (n % 1000) * 0.001;  // a segment time that moves
        p32[10] = static_cast<float>(p64[10]);
        const std::array<double, 5> in64{gate ? 1.0 : 0.0, 0, n % 20000 == 0 ? 1.0 : 0.0, 0, 0};
        const std::array<float, 5> in32{0, n % 3000 == 0 ? 1.0f : 0.0f, 0, 0, 0};
        f64.render(in64, std::span<const double>(p64), out64);
        f32.render(in32, std::span<const float>(p32), out32);
        sink += out64[0] + out32[0];
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // Holds unless sink is NaN, so a NaN in a summed output fails the test too.
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
