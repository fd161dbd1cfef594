#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velmora/device/host.hpp"
#include "velmora/device/pitch_control.hpp"
#include "velmora/playback/buffer_player.hpp"
#include "velmora/playback/playback_error.hpp"
#include "velmora/playback/playback_source.hpp"
#include "velmora/playback/transport.hpp"

namespace velmora::device {

struct OutputRequest {
    std::optional<std::string> device_name;  // absent: the host's default output device
    std::optional<std::uint32_t> sample_rate;  // absent: the device's default rate
    std::uint32_t buffer_frames = 2048;       // 0 means 512
    bool promote_thread = true;
};

struct OutputInfo {
    std::string device_label;
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
    std::uint16_t channels = 1;
};

// 0 no fault, 1 device gone, 2 other stream error; 3 and above are defined by their texts only.
using OutputStatus = std::uint8_t;
std::optional<std::string> output_status_message(OutputStatus status);

// Written by the stream's error callback, read by the control side.
struct OutputState {
    std::atomic<OutputStatus> status{0};
    // The stream's latency (OutputStream::latency_seconds), renewed while it plays.
    std::atomic<double> latency_s{0.0};
};

struct CommandChannel;
struct WorkerEnd;

// The control side's hold on the output worker, a tracked thread (the program's exit waits for
// it). Releasing the hold stops the worker and waits until the worker has dropped the stream.
class OutputWorkerHandle {
public:
    OutputWorkerHandle(std::shared_ptr<CommandChannel> commands, OutputInfo info, std::shared_ptr<OutputState> state,
                       std::shared_ptr<WorkerEnd> end);
    OutputWorkerHandle(OutputWorkerHandle&&) noexcept = default;
    OutputWorkerHandle& operator=(OutputWorkerHandle&&) = delete;
    ~OutputWorkerHandle();

    void stop();
    const OutputInfo& info() const { return info_; }
    const OutputState& state() const { return *state_; }

private:
    std::shared_ptr<CommandChannel> commands_;
    OutputInfo info_;
    std::shared_ptr<OutputState> state_;
    std::shared_ptr<WorkerEnd> end_;
};

// Running playback: what the player is assembled from.
struct PlaybackParts {
    OutputWorkerHandle worker;
    playback::BufferPlayer::SettingsMailbox::Producer settings;
    std::shared_ptr<playback::TransportShared> transport;
    std::shared_ptr<PitchShiftControl> pitch;
};

struct StartOptions {
    // Covers device selection and stream opening, not track preparation.
    std::chrono::nanoseconds budget = std::chrono::seconds(5);
};

// Starts the output worker on `host`, waits until the stream plays (or fails, or the budget
// runs out) and returns the control-side parts. Blocks the calling thread. A worker still
// opening the stream when the budget runs out is left to end by itself: it drops the stream it
// gets, and the program's exit waits for it like for every tracked thread.
std::expected<PlaybackParts, playback::PlaybackError> start_playback(std::shared_ptr<Host> host,
                                                                     const OutputRequest& request,
                                                                     playback::TrackSources tracks,
                                                                     const playback::TransportSettings& settings,
                                                                     std::uint64_t start_frame,
                                                                     const StartOptions& options = {});

// The buffer size chosen for a request and the configuration's supported range.
std::uint32_t choose_buffer_frames(std::uint32_t requested, const std::optional<BufferSizeRange>& range);

}  // namespace velmora::device
