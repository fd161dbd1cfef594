/*
 * Runs modular source nodes sample by sample inside a heap counter and expects no allocation.
 * Nodes, tables and twins are built first, because building may use the heap; only then does the
 * counter start. The loops drive the nodes with changing inputs and, at fixed intervals, restart
 * notes and copy checkpoints between a node and its twin. Outputs are added to a sink that is
 * compared with itself at the end, so a NaN that reaches it fails the test.
 */
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/comb_node.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/wavetable_source.hpp"
#include "velmora/synth/modular/nodes/noise_nodes.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/modular/nodes/slew_node.hpp"
#include "velmora/synth/modular/nodes/wavefolder_node.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Noise, slew, wavefolder, comb, sample player and granular nodes render, restart, redesign
// and copy checkpoints with no heap use once built.
TEST(SourceNodeAllocation, RenderingAllocatesNothing) {
    std::vector<float> l(9600), r(9600);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
    // The sample is a 9600-frame sine at 0.03 radians per frame, about 211 Hz at 44100 Hz. The
    // buffers are moved into it, so l and r must not be read afterwards.
    const auto sample = *PreparedSample::create(std::move(l), std::move(r), 44100.0);

    const std::array<float, 8> np{1, -3.0103f, 20, 20000, 1000, 3, 1, 0};
    ColouredNoiseNode tilt = ColouredNoiseNode::make(48000.0f, 16, false, np, 5);
    ColouredNoiseNode physical = ColouredNoiseNode::make(48000.0f, 16, true, np, 7);
    WhiteNoiseNode white = WhiteNoiseNode::make(9);
    const std::array<float, 6> sp{2400, 4800, 0, 1, 1, 0};
    SlewNode slew = SlewNode::make(48000.0f, 0, sp);
    const std::array<float, 7> wc{4, 0.1f, 1, 0.8f, 1, 0, 1};
    WavefolderNode fold = WavefolderNode::make(wc);
    const CombLayout layout = *plan_comb_layout(48000.0, 20);
    CombNode comb = CombNode::make(&layout, layout, synth::CombMode::DecayPositive);
    // A twin is built from the same layout or grain plan as its partner, so a checkpoint copy
    // meets storage of the same shape.
    CombNode comb_twin = CombNode::make(&layout, layout, synth::CombMode::DecayPositive);
    SamplePlayerAdapter player = SamplePlayerAdapter::make(sample, 48000.0, 261.63f);
    GrainStoragePlan plan;
    plan.capacity = 32;
    GranularAdapter granular{GrainCloud::create(sample, 48000.0, plan, 3), 261.63, {}};
    GranularAdapter granular_twin{GrainCloud::create(sample, 48000.0, plan, 3), 261.63, {}};
    std::array<float, 15> pc{1, 0, 0, 1, 1, 0.1f, 0.9f, 0.2f, 1, 50, 1, 1, 0, 0, 1};
    std::array<float, 27> gc{1, 0, 0, 1, 1, 0.5f, 0, 1, 200, 40, 0.2f, 100, 0, 0.3f, 3, 0.2f, 0.3f, 0.1f, 0, 0.5f, 0.5f,
                             0.1f, 1, 0, 1, 9, 1};
    std::array<float, 10> out{};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 100000; ++n) {
        const float wobble = static_cast<float>(n % 113) * 0.01f;
        // The gate is up for 6000 samples and down for 3000. Restarts at multiples of 10000
        // therefore meet both states: n = 50000 gives 5000, gate up, and n = 60000 gives 6000,
        // gate down.
        const float gate = n % 9000 < 6000 ? 1.0f : 0.0f;
        const std::array<float, 6> ni{gate, wobble, wobble, -wobble, 0, 1};
        tilt.render(ni, np, std::span<float>(out).first(3));
        // The nodes share out and the next render overwrites its front, so a result must be added
        // to sink before that call.
        sink += out[0];
        physical.render(ni, np, std::span<float>(out).first(3));
        sink += out[0] + white.render(1.0f);
        slew.render(std::array<float, 6>{gate, n % 5000 == 0 ? 1.0f : 0.0f, 0, 0, wobble, 0}, sp,
                    std::span<float>(out).first(5));
        fold.render(std::array<float, 6>{std::sin(0.01f * static_cast<float>(n)), wobble, 0, 0, 0, 0}, wc,
                    std::span<float>(out).first(4));
        sink += out[0];
        // Input 0 pulses for one sample every 4000 and input 8 every 20000, so at n = 20000 both
        // are high together, as they are at n = 0.
        const std::array<float, 9> ci{n % 4000 == 0 ? 1.0f : 0.0f, 220.0f + 10.0f * wobble, 0, 0, 0, wobble * 0.1f, 0, 0,
                                      n % 20000 == 0 ? 1.0f : 0.0f};
        comb.render(ci, std::array<float, 9>{1, 0, 0, 800, 0.2f, 1, 1, 1, 1}, out);
        sink += out[0];
        player.render(std::array<float, 10>{261.63f, wobble, 0, 0, 0, gate, 0, 0, 1, 0}, pc, std::span<float>(out).first(4));
        sink += out[0];
        granular.render(std::array<float, 12>{261.63f, wobble, 0, 0, 0, 0, 0, gate, 0, 0, 0, 1}, gc,
                        std::span<float>(out).first(5));
        sink += out[0];
        if (n % 10000 == 0) {
            tilt.note_start(np);
            player.note_start();
            granular.note_start();
            CombNode::copy_checkpoint(comb_twin, comb);
            GrainCloud::copy_checkpoint(granular_twin.cloud, granular.cloud);
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(sink == sink);
}

// The reconstructed FM operators and the point wavetable render, restart and copy checkpoints
// with no heap use once built.
TEST(SourceNodeAllocation, ReconstructedFmAndWavetablesAllocateNothing) {
    auto tables = std::make_shared<SourceKernelTables>();
    // The tables are initialised before any source is made from them, and the four FM sources
    // share this one table object.
    SourceKernel::tables_init(*tables);
    FmSource fm = FmSource::make(0.1f, 1, tables, 48000.0f), fm_twin = FmSource::make(0.0f, 1, tables, 48000.0f);
    Fm64Source wide = Fm64Source::make(48000.0f, 0.1, 1, tables), wide_twin = Fm64Source::make(48000.0f, 0.0, 1, tables);
    auto bank = std::make_shared<WavetableBank>();
    // The two levels differ in shape: the first has two vectors of 64 samples, the second a single
    // vector of 16.
    bank->levels.push_back({{std::vector<float>(64, 0.5f), std::vector<float>(64, -0.5f)}, 32});
    bank->levels.push_back({{std::vector<float>(16, 0.25f)}, 4});
    WavetableSource table = WavetableSource::prepare(bank, 0.0f, 0), table_twin = table;
    const std::array<float, 7> c{1, 0, 0, 1, 2, 0.25f, 1};
    const std::array<double, 7> c64{1, 0, 0, 1, 2, 0.25, 1};
    const std::array<float, 8> tc{1, 0, 0, 1, 0.5f, 0, 1, 1};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 20000; ++n) {
        // Pitch climbs from 200 to 1196 and starts over every 997 samples, so it changes on each
        // call.
        const float hz = 200.0f + static_cast<float>(n % 997);
        const float mod = std::sin(0.01f * static_cast<float>(n));
        sink += fm.render(std::array<float, 4>{hz, 0, 0, mod}, c, 48000.0f);
        sink += wide.render(std::array<double, 4>{hz, 0, 0, mod}, c64);
        sink += table.render(std::array<float, 5>{hz, 0, 0, mod, 0}, tc, 48000.0f);
        // At n = 0 the restart comes after a single rendered sample; at 5000, 10000 and 15000 it
        // interrupts sources that have been running for thousands.
        if (n % 5000 == 0) {
            fm.note_start(c);
            wide.note_start(c64);
            table.reset_phase(0.25f);
            FmSource::copy_checkpoint(fm_twin, fm);
            Fm64Source::copy_checkpoint(wide_twin, wide);
            WavetableSource::copy_checkpoint(table_twin, table);
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
