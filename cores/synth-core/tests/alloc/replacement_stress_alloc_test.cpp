#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_fakes.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// Sounds for a fixed number of frames after its release; holds no containers, so nothing it
// does on the render thread touches the heap.
class FadingTone final : public Instrument {
public:
    void note_on(std::uint8_t, float, float) override { left_frames = 1u << 30; }
    void note_off(std::uint8_t) override {}
    void release_all() override { left_frames = std::min<std::uint64_t>(left_frames, 300); }
    void silence_all() override { left_frames = 0; }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> l, std::span<float> r) override {
        for (std::size_t i = 0; i < l.size() && left_frames > 0; ++i, --left_frames) {
            l[i] += 0.01f;
            r[i] += 0.01f;
        }
    }
    bool is_silent() const override { return left_frames == 0; }
    std::uint64_t active_voice_count() const override { return left_frames > 0 ? 1 : 0; }
    bool is_note_active(std::uint8_t) const override { return left_frames > 0; }
    void reset() override { left_frames = 0; }
    std::uint64_t left_frames = 1u << 30;
};

// The render side of a stress run: renders until stopped, then 200 more blocks to drain what
// is still pending, counting the heap calls of its own thread.
class StressRenderThread {
public:
    explicit StressRenderThread(Engine& engine)
        : thread_([this, &engine] {
              std::array<float, 128> l{}, r{};
              const velmora::testing::AllocationCounter counter;
              while (!done_.load(std::memory_order_acquire)) engine.render(l, r);
              for (int i = 0; i < 200; ++i) engine.render(l, r);
              allocations = counter.allocations();
              frees = counter.frees();
          }) {}
    void stop() {
        done_.store(true, std::memory_order_release);
        thread_.join();
    }
    std::uint64_t allocations = 0, frees = 0;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

Engine two_fading_tracks() {
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::make_unique<FadingTone>());
    list.push_back(std::make_unique<FadingTone>());
    EngineRequest request;
    request.tracks.resize(2);
    return test::build_engine(std::move(request), std::move(list));
}

// Posts a program and frees what comes back until the render thread has taken it.
void post_and_collect(ReplacementMailbox& mailbox, ReplacementProgram program, const std::function<void()>& look = {}) {
    mailbox.producer.post(std::move(program));
    while (mailbox.producer.has_pending()) {
        if (look) look();
        mailbox.producer.free_returned();
        std::this_thread::yield();
    }
}

// A control thread posts programs and collects what comes back while the render thread
// renders, commits and retires old tails: the render thread never allocates or frees.
TEST(ReplacementStress, RenderThreadNeverAllocatesWhileProgramsArrive) {
    Engine engine = two_fading_tracks();
    ReplacementMailbox mailbox = ReplacementMailbox::create(16);
    ASSERT_TRUE(engine.attach_replacement(5, std::move(mailbox.consumer), 2));

    StressRenderThread render(engine);
    for (int n = 0; n < 400; ++n) {
        ReplacementProgram program;
        for (std::uint64_t t = 0; t < (n % 3 == 0 ? 2u : 1u); ++t) {
            ReplacementMember m;
            m.engine_identity = 5;
            m.track_index = (t + static_cast<std::uint64_t>(n)) % 2;
            m.instrument = std::make_unique<FadingTone>();
            program.members.push_back(std::move(m));
        }
        post_and_collect(mailbox, std::move(program));
    }
    render.stop();
    mailbox.producer.free_returned();
    std::uint64_t commits = 0;
    for (const Track& t : engine.tracks()) commits += t.program_generation;
    std::printf("programs committed: %llu generations over two tracks\n", static_cast<unsigned long long>(commits));
    EXPECT_EQ(render.allocations, 0u);
    EXPECT_EQ(render.frees, 0u);
    EXPECT_GT(commits, 0u);
}

// A peaking EQ (node 1; key 2 its frequency) into a plate reverb (node 2): a graph with a tail,
// compiled by the engine's standard builder on the calling thread.
fx::EffectGraphDocument eq_into_plate() {
    fx::EffectGraphDocument d;
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    d.add_node(1, fx::EffectNodeKind::eq_band(0)).add_input(0, 1.0).set_parameter(3, 4.0);
    d.add_node(2, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb)).add_input(1, 1.0);
    d.output = 2;
    d.schema = d.required_schema();
    return d;
}

std::unique_ptr<EffectChain> graph_chain(const fx::EffectGraphDocument& d, float rate) {
    const fx::EffectBus bus{d, fx::EffectBusTarget::track(1)};
    auto setup = standard_effects().set_up(bus, rate);
    EXPECT_TRUE(setup.has_value());
    auto chain = standard_effects().compile(bus, *setup, rate);
    return std::move(*chain);
}

// The same with effect parts: programs bring new graph chains (which take over the running
// chain's tail) or batches of controls beside their members; outgoing chains go back with the
// programs and are dropped on the control thread.
TEST(ReplacementStress, EffectPartsCommitWithoutRenderThreadAllocations) {
    const fx::EffectGraphDocument document = eq_into_plate();
    const std::vector<fx::EffectBus> buses = {{document, fx::EffectBusTarget::master()},
                                              {document, fx::EffectBusTarget::track(1)}};
    auto installed = InsertChain::install_buses(two_fading_tracks(), buses);
    ASSERT_TRUE(installed);
    Engine engine = std::move(*installed);
    const float rate = engine.sample_rate();
    ASSERT_TRUE(engine.attach_effects_owner(8));
    ReplacementMailbox mailbox = ReplacementMailbox::create(16);
    ASSERT_TRUE(engine.attach_replacement(5, std::move(mailbox.consumer), 2));

    StressRenderThread render(engine);
    std::uint64_t effects_posted = 0, controls_applied = 0;
    // Counts the applied batches among the programs back so far (a program that comes back
    // between this look and the next free goes uncounted).
    const auto count_applied = [&] {
        for (std::size_t i = 0; i < mailbox.producer.slot_count(); ++i) {
            const ReplacementProgram* back = mailbox.producer.returned(i);
            if (back != nullptr && back->controls && back->controls->applied) ++controls_applied;
        }
    };
    for (int n = 0; n < 400; ++n) {
        ReplacementProgram program;
        ReplacementMember m;
        m.engine_identity = 5;
        m.track_index = static_cast<std::uint64_t>(n) % 2;
        m.instrument = std::make_unique<FadingTone>();
        program.members.push_back(std::move(m));
        if (n % 4 == 0) {
            program.effects.reset(new EffectsProgram);
            program.effects->owner = 8;
            program.effects->tracks.push_back(nullptr);
            program.effects->tracks.push_back(graph_chain(document, rate));
            ++effects_posted;
        } else {
            // Prepared against the generation the posted chains lead to; refused as stale when
            // the last of them is not committed yet.
            program.controls.reset(new EffectControls);
            program.controls->owner = 8;
            program.controls->expected_generation = effects_posted;
            program.controls->expected_layout = buses;
            program.controls->changes = {{1, 2, 200.0 + 100.0 * (n % 10), EffectTarget::track_chain(1)}};
            program.channel = EffectChannelRecord{8, false};
        }
        post_and_collect(mailbox, std::move(program), count_applied);
    }
    render.stop();
    count_applied();
    mailbox.producer.free_returned();
    const std::uint64_t effects_generation = engine.effects_owner()->generation;
    std::printf("effects generation %llu of %llu posted; %llu batches of controls applied (a few uncounted)\n",
                static_cast<unsigned long long>(effects_generation), static_cast<unsigned long long>(effects_posted),
                static_cast<unsigned long long>(controls_applied));
    EXPECT_EQ(render.allocations, 0u);
    EXPECT_EQ(render.frees, 0u);
    EXPECT_GT(effects_generation, 0u);
    EXPECT_GT(controls_applied, 0u);
}

}  // namespace
}  // namespace velmora::synth
