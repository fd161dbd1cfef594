#pragma once

#include <cstdint>
#include <memory>

#include "velmora/synth/sample/prepared_sample.hpp"

namespace velmora::synth {

// The SamplePlayer node's settings.
struct SamplePlayerSettings {
    float region_start = 0.0f;
    float region_end = 1.0f;
    float note_start = 0.0f;      // fraction of the region
    float loop_overlap_ms = 0.0f;
    float cosine_blend = 1.0f;    // 0 linear, 1 cosine cross-fade
    std::uint8_t mode = 0;        // 0 one-shot, 1 forward loop, 2 ping-pong
    std::uint8_t restart_on_note = 1;
    std::uint8_t freeze = 0;
};

struct PlaybackFrame {
    double cursor = 0.0;  // frames, before this step's advance
    float left = 0.0f;
    float right = 0.0f;
    bool ended = false;
};

// One read cursor through a region of a shared sample. Render thread; never allocates.
class SamplePlayback {
public:
    explicit SamplePlayback(std::shared_ptr<const PreparedSample> sample, double sample_rate);

    PlaybackFrame step(const SamplePlayerSettings& settings, double speed, float displacement, bool trigger,
                       bool gate) noexcept;

    // A voice reset: not started, cursor 0, every flag cleared.
    void reset() noexcept;

    double cursor() const noexcept { return cursor_; }
    bool started() const noexcept { return started_; }
    bool ended() const noexcept { return ended_; }

private:
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 1;
    double frame_ratio_ = 1.0;
    double cursor_ = 0.0;
    double phase_ = 0.0;
    std::shared_ptr<const PreparedSample> sample_;
    std::uint8_t mode_ = 0;
    bool started_ = false;
    bool ended_ = false;
    bool armed_ = true;
    bool previous_trigger_ = false;
    bool previous_gate_ = false;
};

}  // namespace velmora::synth
