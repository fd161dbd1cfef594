#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/device/host.hpp"
#include "velmora/device/pitch_control.hpp"
#include "velmora/fx/pitch_shifter.hpp"
#include "velmora/playback/buffer_player.hpp"

namespace velmora::device {

// Everything the data callback needs, built on the output worker before the stream exists.
struct CallbackState {
    playback::BufferPlayer renderer;
    fx::PitchShifter left_shifter;
    fx::PitchShifter right_shifter;
    std::shared_ptr<PitchShiftControl> pitch;
    std::vector<float> left;   // n frames
    std::vector<float> right;  // n frames
    std::uint64_t channels = 1;
    std::uint64_t n = 0;
    std::uint32_t promote_pending = 0;
    std::uint32_t promote_frames = 0;
    std::uint32_t promote_rate = 0;
};

// Shared by the worker and every callback built for the stream. The worker may build the
// stream twice; the state waits here until the first call of the stream that runs claims it.
struct CallbackSlot {
    std::optional<CallbackState> state;
    std::atomic<std::uint8_t> claim{0};
};

// The closure given to the library for one stream.
class DeviceCallback {
public:
    explicit DeviceCallback(std::shared_ptr<CallbackSlot> slot) : slot_(std::move(slot)) {}

    // Each fills the whole buffer: silence until the state is claimed, else the rendered,
    // pitch-shifted mix in chunks of at most n frames.
    void render_i8(std::span<std::int8_t> out) noexcept;
    void render_i16(std::span<std::int16_t> out) noexcept;
    void render_i32(std::span<std::int32_t> out) noexcept;
    void render_i64(std::span<std::int64_t> out) noexcept;
    void render_u8(std::span<std::uint8_t> out) noexcept;
    void render_u16(std::span<std::uint16_t> out) noexcept;
    void render_u32(std::span<std::uint32_t> out) noexcept;
    void render_u64(std::span<std::uint64_t> out) noexcept;
    void render_f32(std::span<float> out) noexcept;
    void render_f64(std::span<double> out) noexcept;

    const std::optional<CallbackState>& state() const { return state_; }

    template <class T, class Convert>
    void render(std::span<T> out, T silence, Convert convert) noexcept;

private:
    bool installed() noexcept;

    std::optional<CallbackState> state_;
    std::shared_ptr<CallbackSlot> slot_;
};

// The library's data callback for streams of `format`, over one DeviceCallback.
DataCallback make_data_callback(SampleFormat format, std::shared_ptr<CallbackSlot> slot);

// Asks for real-time scheduling (SCHED_FIFO) of the calling thread, once per thread; a refusal
// is quiet and leaves the thread as it was. True when the thread is promoted.
bool promote_callback_thread(std::uint32_t frames, std::uint32_t rate) noexcept;
// Attempts of the operating-system call made on the calling thread so far.
std::uint32_t promotion_attempts_on_this_thread() noexcept;

}  // namespace velmora::device
