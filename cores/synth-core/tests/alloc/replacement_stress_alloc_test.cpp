#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_fakes.hpp"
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

// A control thread posts programs and collects what comes back while the render thread
// renders, commits and retires old tails: the render thread never allocates or frees.
TEST(ReplacementStress, RenderThreadNeverAllocatesWhileProgramsArrive) {
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::make_unique<FadingTone>());
    list.push_back(std::make_unique<FadingTone>());
    EngineRequest request;
    request.tracks.resize(2);
    Engine engine = test::build_engine(std::move(request), std::move(list));
    ReplacementMailbox mailbox = ReplacementMailbox::create(16);
    ASSERT_TRUE(engine.attach_replacement(5, std::move(mailbox.consumer), 2));

    std::atomic<bool> done{false};
    std::uint64_t render_allocations = 0, render_frees = 0, commits = 0;
    std::thread render([&] {
        std::array<float, 128> l{}, r{};
        const velmora::testing::AllocationCounter counter;
        while (!done.load(std::memory_order_acquire)) {
            engine.render(l, r);
        }
        for (int i = 0; i < 200; ++i) engine.render(l, r);  // drain what is still pending
        render_allocations = counter.allocations();
        render_frees = counter.frees();
        for (const Track& t : engine.tracks()) commits += t.program_generation;
    });
    for (int n = 0; n < 400; ++n) {
        ReplacementProgram program;
        for (std::uint64_t t = 0; t < (n % 3 == 0 ? 2u : 1u); ++t) {
            ReplacementMember m;
            m.engine_identity = 5;
            m.track_index = (t + static_cast<std::uint64_t>(n)) % 2;
            m.instrument = std::make_unique<FadingTone>();
            program.members.push_back(std::move(m));
        }
        mailbox.producer.post(std::move(program));
        while (mailbox.producer.has_pending()) {
            mailbox.producer.free_returned();
            std::this_thread::yield();
        }
    }
    done.store(true, std::memory_order_release);
    render.join();
    mailbox.producer.free_returned();
    std::printf("programs committed: %llu generations over two tracks\n", static_cast<unsigned long long>(commits));
    EXPECT_EQ(render_allocations, 0u);
    EXPECT_EQ(render_frees, 0u);
    EXPECT_GT(commits, 0u);
}

}  // namespace
}  // namespace velmora::synth
