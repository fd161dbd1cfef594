// A binary of its own: the allocation counter must see nothing but the render loop.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// Voices that ring for a fixed number of frames after their note-off, each adding a decaying
// value; a modelled work profile so that the work budget runs too. Fixed storage only.
class BusyInstrument final : public Instrument {
public:
    explicit BusyInstrument(float latency) : latency_(latency) {}
    std::optional<WorkProfile> work_profile() const override {
        WorkProfile p;
        p.components[0] = 1;
        return p;
    }
    float latency_frames() const override { return latency_; }
    void note_on(std::uint8_t key, float, float velocity) override {
        key = key > 127 ? std::uint8_t{127} : key;
        level_[key] = velocity;
        held_[key] = true;
        tail_[key] = 64;
    }
    void note_off(std::uint8_t key) override { held_[key > 127 ? 127 : key] = false; }
    void release_all() override { held_.fill(false); }
    void silence_all() override { tail_.fill(0); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        for (std::size_t k = 0; k < 128; ++k) {
            if (tail_[k] == 0) continue;
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] += level_[k] * 0.01f;
                right[i] -= level_[k] * 0.01f;
            }
            if (!held_[k]) tail_[k] = tail_[k] > left.size() ? tail_[k] - left.size() : 0;
        }
    }
    bool is_silent() const override { return active_voice_count() == 0; }
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (std::uint64_t t : tail_) n += t > 0 ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return tail_[key > 127 ? 127 : key] > 0; }
    void reset() override { tail_.fill(0); }

private:
    float latency_;
    std::array<float, 128> level_{};
    std::array<bool, 128> held_{};
    std::array<std::uint64_t, 128> tail_{};
};

// Two tracks: the first with 3.5 frames of latency, so the second plays through a fractional
// delay line.
InstrumentBuild busy_factory(float, const InstrumentSpec& spec, std::uint32_t, const dsp::SynthesisMemoryBudget*,
                             bool) {
    return std::make_unique<BusyInstrument>(spec.model == InstrumentModel::Piano ? 3.5f : 0.0f);
}

TEST(EngineRenderAllocation, TenThousandBlocksWithBusyVoicesAllocateNothing) {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.voice_limit = 1024;
    for (int t = 0; t < 2; ++t) {
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument.model = t == 0 ? InstrumentModel::Piano : InstrumentModel::Fm;
        std::vector<ScheduledNote> notes;
        // 24 notes held over the whole loop per track, and short notes coming and going.
        for (std::uint8_t k = 0; k < 24; ++k) notes.push_back({0, 1u << 30, 0.0f, 0.7f, static_cast<std::uint8_t>(30 + k)});
        for (std::uint64_t f = 0; f < 20000; f += 37) {
            notes.push_back({f, 90, 3.0f, 0.5f, static_cast<std::uint8_t>(70 + f % 40)});
        }
        std::stable_sort(notes.begin(), notes.end(),
                         [](const ScheduledNote& a, const ScheduledNote& b) { return a.start_frame < b.start_frame; });
        track.content_end_frame = 1u << 30;
        track.notes = std::move(notes);
    }
    auto built = InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &busy_factory);
    ASSERT_TRUE(built);
    Engine engine = std::move(*built);
    WorkLimits limits;
    limits.ceilings[0] = 1000;
    engine.set_work_limits(limits);
    ASSERT_TRUE(engine.install_master_chain(std::make_unique<PassThroughChain>(16)));
    std::vector<float> left(512);
    std::vector<float> right(512);
    engine.render(left, right);  // first call outside the count: nothing lazy may hide in it either
    engine.apply_playback(PlaybackAction::loop(0, 24000));

    std::uint64_t busiest = 0;
    const testing::AllocationCounter counter;
    for (int block = 0; block < 10000; ++block) {
        switch (block % 500) {
            case 100: engine.set_track_hold(1, true); break;
            case 140: engine.set_track_hold(1, false); break;
            case 250: engine.apply_playback(PlaybackAction::seek(static_cast<std::uint64_t>(block) * 7 % 20000)); break;
            case 300: engine.apply_playback(PlaybackAction::stop()); break;
            case 310: engine.apply_playback(PlaybackAction::play()); break;
            default: break;
        }
        const std::size_t n = block % 7 == 0 ? 300 : 512;
        engine.render(std::span(left.data(), n), right);
        busiest = std::max<std::uint64_t>(busiest, engine.shared()->counters.active_voices);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_GE(busiest, 48u);
    EXPECT_EQ(engine.render_count(), 10001u);
    EXPECT_TRUE(std::isfinite(left[0]));
}

}  // namespace
}  // namespace velmora::synth
