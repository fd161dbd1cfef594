#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::device {

// The device sample formats, in the order the output library lists them.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::size_t sample_bytes(SampleFormat format);

struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// One output configuration: what a stream is built with.
struct OutputConfig {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;  // absent: unknown
};

// A supported configuration range; a stream may use any rate in min_rate..max_rate.
struct ConfigRange {
    std::uint16_t channels = 2;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;

    OutputConfig at_rate(std::uint32_t rate) const { return {channels, rate, format, buffer_size}; }
};

// A failure of the output library; only the description is kept.
struct HostError {
    std::string text;
};

enum class StreamErrorKind : std::uint8_t { DeviceNotAvailable, Other };

// Called on the library's stream thread with the device buffer: `samples` interleaved samples
// of the stream's format. Must not allocate, lock or wait.
using DataCallback = std::function<void(void* data, std::size_t samples)>;
using ErrorCallback = std::function<void(StreamErrorKind)>;

// A built stream. Dropping it stops the device and releases both callbacks.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual std::expected<void, HostError> play() = 0;
    // Seconds from a block handed to the data callback until it sounds, as the library last
    // reported it; 0 when it does not know.
    virtual double latency_seconds() const { return 0.0; }
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::expected<std::string, HostError> name() const = 0;
    virtual std::expected<OutputConfig, HostError> default_output_config() const = 0;
    virtual std::expected<std::vector<ConfigRange>, HostError> supported_output_configs() const = 0;
    // `buffer_frames` absent leaves the buffer size to the device.
    virtual std::expected<std::unique_ptr<OutputStream>, HostError> build_output_stream(
        const OutputConfig& config, std::optional<std::uint32_t> buffer_frames, DataCallback data,
        ErrorCallback error) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    virtual std::shared_ptr<OutputDevice> default_output_device() = 0;  // null: none
    virtual std::expected<std::vector<std::shared_ptr<OutputDevice>>, HostError> output_devices() = 0;
};

// The machine's output through PortAudio (ALSA, PulseAudio or JACK), or why it cannot start.
std::expected<std::shared_ptr<Host>, HostError> portaudio_host();

}  // namespace velmora::device
