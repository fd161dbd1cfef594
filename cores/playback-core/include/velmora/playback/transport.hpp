#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::playback {

struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// The record the control side posts to the audio thread through the settings mailbox. Frames
// are at the output rate. The defaults are those a player starts with.
struct TransportSettings {
    // The end modes of `mode_word`. Hold: a seek leaves the ended state as it is and playing
    // after the end stays there. Rewind: a seek clears the ended state and playing after the
    // end starts again at frame 0.
    static constexpr std::uint64_t end_mode_hold = 0;
    static constexpr std::uint64_t end_mode_rewind = 1;

    bool loop_active = false;
    std::uint64_t loop_start = 0;
    std::uint64_t loop_end = 0;
    std::optional<FrameRange> second_range;  // carried along; the render does not use it
    std::uint64_t mode_word = end_mode_hold;
    std::vector<float> track_gains;  // one per track, in track order
    double speed = 1.0;
    float master_gain = 1.0f;
    float ramp_seconds = 0.0f;  // fade at the loop seam
    bool playing = false;
    friend bool operator==(const TransportSettings&, const TransportSettings&) = default;
};

// Shared by the control side and the render. The render takes pending_seek by exchange at the
// start of a block and stores the others at its end; each is consistent by itself only.
struct TransportShared {
    static constexpr std::uint64_t no_seek = ~std::uint64_t{0};

    std::atomic<std::uint64_t> current_frame{0};   // playhead, at most the playable length
    std::atomic<std::uint64_t> pending_seek{no_seek};
    std::atomic<bool> playing{false};               // playing and not at the end
    std::atomic<bool> ended{false};
    // The render still writes sound: playing, or fading out after a stop. The output may be
    // let go once this is false and the device has played what it holds.
    std::atomic<bool> sounding{false};

    // Control side. A newer request overwrites an untaken one; the largest frame is stored one
    // lower so that a request never looks like the empty marker.
    void request_seek(std::uint64_t frame) noexcept {
        pending_seek.store(std::min(frame, no_seek - 1), std::memory_order_release);
    }
    // Audio thread.
    std::optional<std::uint64_t> take_seek() noexcept {
        const std::uint64_t s = pending_seek.exchange(no_seek, std::memory_order_acq_rel);
        if (s == no_seek) return std::nullopt;
        return s;
    }
};

}  // namespace velmora::playback
