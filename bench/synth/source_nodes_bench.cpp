// Per-sample cost of the comb, granular and noise nodes, each beside its floor measured here:
// the comb beside a bare ring read-and-write at the same delay and capacity (memory-bound
// floor, target at most 2×) and beside the same ring with the comb's taps, damping and
// feedback; the granular node with 64 sounding grains per frame; the coloured
// noise nodes beside one xoshiro256++ step. The FM operator with its reconstructed numerics
// beside point sampling (the anti-aliasing's price: at most 40× and 2 µs per sample). The slew and wavefolder nodes are reported too.
// The wavetable node under moment numerics beside point sampling, with its integrator work per
// sample against the integration budget's ceilings, and its failure rate on the catalogue's
// moment programs across the keyboard.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "velmora/synth/modular/nodes/comb_node.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/nodes/noise_nodes.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/modular/nodes/slew_node.hpp"
#include "velmora/synth/modular/nodes/wavefolder_node.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::modular;

// Each benchmark prepares a node or a floor loop, then renders 256 samples per iteration with
// state kept between iterations, and a shared helper turns the count into a rate. Outputs are
// summed into a sink, or the written buffer is exposed, so the work cannot be removed. The
// wavetable benchmarks share a builder that makes a moment bank and a point bank of the same saw,
// and they read their work per sample from accumulated statistics. One of them swaps the
// integrator for a stored answer to isolate the remaining cost, and another counts failures, where
// time is secondary.
constexpr int frames_per_iteration = 256;

void per_frame(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames_per_iteration);
}

void BM_CombNode(benchmark::State& state) {
    // The node is handed this layout's address, so the layout is declared first and outlives it.
    const CombLayout layout = *plan_comb_layout(48000.0, 20);
    CombNode node = CombNode::make(&layout, layout, velmora::synth::CombMode::DecayPositive);
    const std::array<float, 9> c{1, 0, 0, 2000, 0.2f, 1, 1, 1, 1};
    std::array<float, 10> out{};
    float sink = 0.0f;
    std::array<float, 9> in{1, 100, 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            node.render(in, c, out);
            // Only the first sample of a block carries the impulse; the other 255 render with zero
            // input and measure the ringing loop.
            in[0] = 0.0f;
            sink += out[0];
        }
        in[0] = 1.0f;  // an impulse every block keeps the loop ringing
    }
    benchmark::DoNotOptimize(sink);
    // The delay is read from the node after rendering, so the report shows the one really used for
    // the 100 Hz input rather than a figure worked out here.
    state.counters["delay"] = static_cast<double>(node.design.delay);
    per_frame(state);
}

// One read at the comb's delay and one write per sample in a ring of the comb's capacity.
void BM_RingFloor(benchmark::State& state) {
    const CombLayout layout = *plan_comb_layout(48000.0, 20);
    CombNode comb = CombNode::make(&layout, layout, velmora::synth::CombMode::DecayPositive);
    std::array<float, 10> first{};
    // One render with BM_CombNode's frequency and controls comes before the delay is read, so the
    // floor uses the node's own design instead of a constant that could fall out of step with it.
    comb.render(std::array<float, 9>{0, 100, 0, 0, 0, 0, 0, 0, 0}, std::array<float, 9>{1, 0, 0, 2000, 0.2f, 1, 1, 1, 1},
                first);
    const std::uint64_t capacity = layout.capacity, delay = comb.design.delay;
    std::vector<double> ring(capacity);
    std::uint64_t write = 0;
    double v = 1.0;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            // The branch wraps without a modulo and keeps the unsigned subtraction from going
            // below zero. With a capacity of 1000, a delay of 480 and write at 100, it reads slot
            // 620. The delay must not exceed the capacity.
            const double tap = ring[write >= delay ? write - delay : write + capacity - delay];
            // The read comes before this write, so the tap is a value stored a full delay ago. v
            // is 1 only for the very first sample; after that the loop feeds on its own output at
            // half gain.
            ring[write] = 0.5 * tap + v;
            write = write + 1 == capacity ? 0 : write + 1;
            v = 0.0;
        }
        benchmark::DoNotOptimize(ring.data());
    }
    per_frame(state);
}

// The comb's arithmetic without the node around it: two taps blended, the one-pole damping and
// the feedback written back, in the same ring.
void BM_DampedRingFloor(benchmark::State& state) {
    const CombLayout layout = *plan_comb_layout(48000.0, 20);
    // Unlike BM_RingFloor, the delay is fixed here, and together with j = 0.3 it makes an
    // effective delay of 479.3 samples.
    const std::uint64_t capacity = layout.capacity, delay = 479;
    std::vector<double> ring(capacity);
    std::uint64_t write = 0;
    double v = 0.0, x = 1.0;
    const double j = 0.3, u = 0.2, c = 0.99;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            const double newer = ring[write >= delay ? write - delay : write + capacity - delay];
            // This tap is one sample further back, so it wraps one step earlier and tests >
            // instead of >=. At write = 479 the newer tap is slot 0 and the older one is the last
            // slot. It needs a capacity of at least delay + 1.
            const double older = ring[write > delay ? write - delay - 1 : write + capacity - delay - 1];
            // The weights 0.2 and 0.8 add to 1, as do 0.3 and 0.7, so the damping passes a
            // constant unchanged and c = 0.99 alone sets the loop gain at DC. Staying below 1
            // makes the ringing decay.
            v = u * v + (1.0 - u) * (j * older + (1.0 - j) * newer);
            ring[write] = x + c * v;
            write = write + 1 == capacity ? 0 : write + 1;
            x = 0.0;
        }
        // Rearms the impulse for the next block, the same excitation the comb gets.
        x = 1.0;
        benchmark::DoNotOptimize(ring.data());
    }
    benchmark::DoNotOptimize(v);
    per_frame(state);
}

void BM_GranularNode(benchmark::State& state) {
    const auto grains = static_cast<std::uint64_t>(state.range(0));
    std::vector<float> l(48000 * 4), r(48000 * 4);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        r[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i)));
    }
    // The four seconds of left and right audio are moved into the sample, so l and r must not be
    // relied on after this line.
    const auto sample = *PreparedSample::prepare(std::move(l), std::move(r), 48000.0, 3, false);
    GrainStoragePlan plan;
    plan.capacity = grains;
    // The last number is the second, 2^17, minus one, so the two have to change together.
    plan.memo = {8, 1 << 17, (1 << 17) - 1};
    GranularAdapter node{GrainCloud::create(sample, 48000.0, plan, 7), 440.0, {}};
    std::array<float, 27> c{1, 0, 0, 1, 1, 0.5f, 0, 1, 1000, 2000, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f,
                            0, 1, 0, 0, 0, 1};
    const std::array<float, 12> in{440, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 5> out{};
    // Untimed warm-up that gives the cloud time to fill: 48 frames per grain plus one, 385 frames
    // for 8 grains and 3073 for 64. Without it the first iterations would time a sparser cloud.
    // The active counter below shows how many grains are sounding when the timing ends.
    for (std::uint64_t i = 0; i < grains * 48 + 1; ++i) node.render(in, c, out);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            node.render(in, c, out);
            sink += out[0];
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["active"] = static_cast<double>(node.cloud.active_grains());
    per_frame(state);
}

void BM_ColouredNoiseNode(benchmark::State& state) {
    // The first argument picks the physical variant and the second the number of sections, so the
    // registered runs show how the cost grows from 8 to 32 sections in both variants.
    const bool physical = state.range(0) != 0;
    const auto sections = static_cast<std::uint8_t>(state.range(1));
    const std::array<float, 8> p{1, -3.0103f, 20, 20000, 1000, 0, 0, 0};
    ColouredNoiseNode node = ColouredNoiseNode::make(48000.0f, sections, physical, p, 5);
    const std::array<float, 6> in{0, 0, 0, 0, 0, 1};
    std::array<float, 3> out{};
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            node.render(in, p, out);
            sink += out[0];
        }
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

void BM_XoshiroStep(benchmark::State& state) {
    noise::NoiseSource source{{}, noise::NoiseColoring::create(48000.0f, 1, {}, false)};
    // The generator is seeded explicitly after construction, with a fixed number, so each run
    // steps through the same sequence.
    noise::NoiseRng::seed(source, 12345);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) sink += noise::NoiseRng::white(source);
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

void BM_WhiteNoiseNode(benchmark::State& state) {
    WhiteNoiseNode node = WhiteNoiseNode::make(0x12345679u);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) sink += node.render(1.0f);
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

void BM_SlewNode(benchmark::State& state) {
    const std::array<float, 6> p{240, 360, 0, 0, 1, 0};
    SlewNode node = SlewNode::make(48000.0f, static_cast<std::uint8_t>(state.range(0)), p);
    std::array<float, 5> out{};
    float sink = 0.0f;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i, ++n) {
            // A square wave of 2400 samples high and 2400 low, 10 Hz at 48 kHz, so the output
            // keeps having a new target to move towards. n runs on across blocks, since 256 does
            // not divide 2400 and restarting it per block would leave the input stuck at +1.
            node.render(std::array<float, 6>{n % 4800 < 2400 ? 1.0f : -1.0f, 0, 0, 0, 0, 0}, p, out);
            sink += out[0];
        }
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

void BM_WavefolderNode(benchmark::State& state) {
    const std::array<float, 7> c{4, 0, 1, 1, 1, 0, 1};
    WavefolderNode node = WavefolderNode::make(c);
    std::array<float, 4> out{};
    float sink = 0.0f;
    float phase = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            // The phase climbs by 0.654 up to 6.54 and then returns to 0, a cycle of 11 samples
            // that covers about one turn of the sine. The std::sin call below is part of the
            // measured time.
            phase = phase < 6.2f ? phase + 0.654f : 0.0f;
            node.render(std::array<float, 6>{std::sin(phase), 0, 0, 0, 0, 0}, c, out);
            sink += out[0];
        }
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

BENCHMARK(BM_CombNode);
BENCHMARK(BM_RingFloor);
BENCHMARK(BM_DampedRingFloor);
BENCHMARK(BM_GranularNode)->Arg(8)->Arg(64);
BENCHMARK(BM_ColouredNoiseNode)->Args({0, 8})->Args({0, 32})->Args({1, 8})->Args({1, 32});
// A 1 kHz carrier under a moving modulation input, so the reconstruction takes its full path.
void BM_FmOperator(benchmark::State& state) {
    auto tables = std::make_shared<SourceKernelTables>();
    SourceKernel::tables_init(*tables);
    // Argument 0 runs point sampling and 1 the reconstruction. Both are given the tables, so the
    // setup is the same and only the numerics differ.
    FmSource fm = FmSource::make(0.0f, static_cast<std::uint8_t>(state.range(0)), tables, 48000.0f);
    const std::array<float, 7> c{1, 0, 0, 1, 2, 0, 0};
    float sink = 0.0f, mod = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            const std::array<float, 4> in{1000.0f, 0.0f, 0.0f, mod};
            sink += fm.render(in, c, 48000.0f);
            // A leaky sum of the running output moves the modulation on each sample and ties every
            // call to the result before it.
            mod = 0.999f * mod + 0.01f * sink;
        }
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

BENCHMARK(BM_FmOperator)->Arg(0)->Arg(1);

namespace pr = velmora::synth::phase_reconstruction;

// A 64-harmonic saw in three levels (64, 16, 4 partials), compiled for 32 × `rate`, and the
// matching point bank of 2048-sample frames.
struct SawBanks {
    // Built for one particular rate, so a node using it must be prepared with that same rate.
    MomentResources moment;
    std::shared_ptr<const WavetableBank> point;
};

SawBanks saw_banks(float rate) {
    const std::vector<std::uint32_t> partials{64, 16, 4};
    const auto table = velmora::synth::testing::make_template({velmora::synth::testing::saw_wave(64)}, partials);
    // The plan is compiled for 32 sub-samples per output sample, 1,536,000 per second at 48 kHz.
    // The next two arguments follow from the number of levels, 3 and 96, so adding a level adjusts
    // them.
    auto plan = pr::WavetableMixturePlan::bind({table, 32.0 * static_cast<double>(rate), partials.size(), 32 * partials.size()},
                                               std::nullopt);
    // Binding can fail, and no caller has a fallback, so the process stops here rather than timing
    // an empty bank.
    if (!plan) std::abort();
    auto tables = std::make_shared<SourceKernelTables>();
    SourceKernel::tables_init(*tables);
    SawBanks banks;
    banks.moment = {tables, std::make_shared<pr::PrefilterKernel>(pr::Prefilter::build_kernel()),
                    MomentBank{std::make_shared<const pr::WavetableMixturePlan>(std::move(*plan)), std::nullopt}};
    auto point = std::make_shared<WavetableBank>();
    for (const std::uint32_t h : partials) {
        const auto wave = velmora::synth::testing::saw_wave(h);
        std::vector<float> frame(2048);
        // Phases are i / 2048, so they stop just short of 1; the value at phase 1 equals the one
        // at 0 and is not stored twice. Levels are added in the order of the partials, most
        // harmonics first, as in the moment table.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<float>(velmora::synth::testing::waveform_value(wave, static_cast<long double>(i) / 2048.0L));
        point->levels.push_back({{frame}, h});
    }
    banks.point = point;
    return banks;
}

// Counter i of the statistics per sample (0 counts the samples).
double per_sample(const RenderStatistics& s, std::size_t i) {
    // Returns 0 when no samples were counted, which avoids dividing by zero.
    return s.counters[0] == 0 ? 0.0 : static_cast<double>(s.counters[i]) / static_cast<double>(s.counters[0]);
}

// A 440 Hz saw under a slow phase-modulation input at 48 kHz.
void BM_WavetableNode(benchmark::State& state) {
    // 0 selects point sampling and 2 the moment numerics; the work counters further down are
    // reported only for 2.
    const std::uint8_t numerics = static_cast<std::uint8_t>(state.range(0));
    const SawBanks banks = saw_banks(48000.0f);
    WavetableSourceState node = WavetableSourceState::prepare(banks.point, 0.0f, numerics, 48000.0f, banks.moment);
    const std::array<float, 8> c{1, 0, 0, 0.5f, 0, 0, 0, 1};
    RenderStatistics stats;
    std::uint64_t failures = 0, samples = 0, most_panels = 0, most_components = 0;
    float sink = 0.0f;
    double t = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i, t += 1.0) {
            // The modulation swings by ±0.5 at about 15 Hz. t keeps counting across blocks, so the
            // sweep has no jumps at block edges.
            const std::array<float, 5> in{440.0f, 0.0f, 0.0f, static_cast<float>(0.5 * std::sin(t * 0.002)), 0.0f};
            // The counters only accumulate, so the work of a single sample is the difference from
            // this copy: 120 panels before and 123 after means 3. The maxima can then be set
            // against the per-sample ceilings, which an average would hide.
            const RenderStatistics before = stats;
            const auto y = MomentSource::render_block(node, in, c, 48000.0f, stats);
            ++samples;
            // A failed sample yields no value; it is counted and left out of the sink, and the
            // loop goes on with the same node.
            if (y) sink += *y;
            else ++failures;
            most_panels = std::max<std::uint64_t>(most_panels, stats.counters[1] - before.counters[1]);
            most_components = std::max<std::uint64_t>(most_components, stats.counters[4] - before.counters[4]);
        }
    }
    benchmark::DoNotOptimize(sink);
    const auto budget = IntegrationBudget::wavetable();
    if (numerics == 2) {
        state.counters["panels_per_sample"] = per_sample(stats, 1);
        state.counters["components_per_sample"] = per_sample(stats, 4);
        state.counters["most_panels"] = static_cast<double>(most_panels);
        state.counters["panel_ceiling"] = budget.panel_budget;
        state.counters["most_components"] = static_cast<double>(most_components);
        state.counters["component_ceiling"] = budget.component_budget;
        state.counters["failure_rate"] = static_cast<double>(failures) / static_cast<double>(samples);
    }
    per_frame(state);
}

// Every Moment20 wavetable node of the catalogue, played at its program's internal rate across
// the keyboard (keys 24..108, 2048 samples each, phase modulation swept), counting failed
// samples. One pass: the figure is the rate, not the time.
void BM_CatalogueMomentFailures(benchmark::State& state) {
    std::uint64_t samples = 0, failures = 0, nodes = 0;
    RenderStatistics stats;
    for (auto _ : state) {
        for (const auto& program : velmora::synth::testing::catalogue::all()) {
            const float rate = 48000.0f * static_cast<float>(program.rate_factor());
            for (const auto& n : program.nodes) {
                // Nodes with other numerics are passed over and do not enter any count.
                if (n.numerics != OscillatorNumerics::Moment20) continue;
                ++nodes;
                // Each node contributes its numerics and controls but plays the test saw, not a
                // table of its own. The bank is rebuilt per node at its program's internal rate,
                // because the plan is compiled for that rate.
                const SawBanks banks = saw_banks(rate);
                const std::vector<float> c = velmora::synth::testing::controls32(n);
                for (int key = 24; key <= 108; key += 12) {
                    // A fresh state for each key keeps the history of one note from affecting the
                    // next. The point bank is null, as numerics 2 draws on the moment bank.
                    WavetableSourceState node =
                        WavetableSourceState::prepare(nullptr, c[wavetable_slot::start_phase], 2, rate, banks.moment);
                    // Key 69 is 440 Hz and twelve keys double it, so the eight keys run from about
                    // 32.7 Hz at 24 to 4186 Hz at 108, giving 8 × 2048 = 16384 samples per node.
                    const float hz = 440.0f * std::exp2(static_cast<float>(key - 69) / 12.0f);
                    for (std::size_t i = 0; i < 2048; ++i) {
                        // Over 2048 samples the angle reaches 2.047 rad, so the modulation rises
                        // from 0 to 1 and falls back to about 0.89.
                        const float pm = static_cast<float>(std::sin(static_cast<double>(i) * 1e-3));
                        const std::array<float, 5> in{hz, 0.0f, 0.0f, pm, 0.0f};
                        ++samples;
                        if (!MomentSource::render_block(node, in, c, rate, stats)) ++failures;
                    }
                }
            }
        }
    }
    state.counters["moment_nodes"] = static_cast<double>(nodes);
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["failures"] = static_cast<double>(failures);
    // With no matching node the sample count stays 0, and the rate is reported as 0 instead of
    // NaN.
    state.counters["failure_rate"] = samples == 0 ? 0.0 : static_cast<double>(failures) / static_cast<double>(samples);
    state.counters["panels_per_sample"] = per_sample(stats, 1);
}

// The moment plant's own share: the same sample path with the integrator replaced by a copy of
// one stored reading, so that only the prefilter, latency line, both decimations and the
// state copies remain.
struct StoredReading {
    pr::MixtureReading reading{};
    // A static function with a context pointer, so self must point to a live StoredReading. It
    // ignores the settings, window and plan, always succeeds, and its cost is the copy of the
    // reading, which stays in the measured time.
    static std::expected<void, PhaseMixtureIntegrationError> run(void* self, const pr::IntegrationSettings&,
                                                                 const pr::PhaseWindow&, const pr::WavetableMixturePlan&,
                                                                 PhaseMixtureWork&, pr::MixtureReading& out) {
        out = static_cast<StoredReading*>(self)->reading;
        return {};
    }
};

void BM_MomentPlantWithoutIntegrator(benchmark::State& state) {
    const SawBanks banks = saw_banks(48000.0f);
    WavetableSourceState node = WavetableSourceState::prepare(nullptr, 0.0f, 2, 48000.0f, banks.moment);
    StoredReading stored;
    // Each panel gets moments 1e-9 either side of its midpoint, giving later stages small, finite,
    // non-zero values to work on.
    for (auto& p : stored.reading.panels) {
        p.midpoints.fill(0.01);
        p.moments.fill({0.01 - 1e-9, 0.01 + 1e-9});
    }
    // The node now holds a pointer to the local stored, which therefore has to stay alive for as
    // long as samples are rendered. The swap must come before the loop, or the first samples would
    // run the real integrator.
    node.moment()->set_integrator({&StoredReading::run, &stored});
    const std::array<float, 8> c{1, 0, 0, 0.5f, 0, 0, 0, 1};
    const std::array<float, 5> in{440.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    RenderStatistics stats;
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            if (const auto y = MomentSource::render_block(node, in, c, 48000.0f, stats)) sink += *y;
        }
    }
    benchmark::DoNotOptimize(sink);
    per_frame(state);
}

BENCHMARK(BM_WavetableNode)->Arg(0)->Arg(2);
BENCHMARK(BM_MomentPlantWithoutIntegrator);
// A single iteration is enough because the sweep is deterministic; more would multiply the node,
// sample and failure totals while leaving the rate unchanged.
BENCHMARK(BM_CatalogueMomentFailures)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XoshiroStep);
BENCHMARK(BM_WhiteNoiseNode);
BENCHMARK(BM_SlewNode)->Arg(0)->Arg(1);
BENCHMARK(BM_WavefolderNode);

}  // namespace
