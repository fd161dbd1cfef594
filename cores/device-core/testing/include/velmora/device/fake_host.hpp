#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/device/host.hpp"

namespace velmora::device {

// A scripted output host for tests: no sound card, the test drives the stream's callbacks.
struct FakeDeviceSpec {
    std::optional<std::string> name = "Fake Output";  // absent: the name cannot be read
    std::expected<OutputConfig, HostError> default_config = OutputConfig{};
    std::expected<std::vector<ConfigRange>, HostError> ranges = std::vector<ConfigRange>{};
    std::optional<std::string> fixed_build_error;    // the build with a fixed buffer fails
    std::optional<std::string> default_build_error;  // the build with the device's buffer fails
    std::optional<std::string> play_error;
    double latency_s = 0.0;  // what its streams report as their latency
};

// What one stream build received; shared with the test so it can pump the callbacks.
class FakeStreamRecord {
public:
    OutputConfig config;
    std::optional<std::uint32_t> buffer_frames;

    // Calls the data callback with a buffer of `samples` samples of the stream's format, as the
    // library's stream thread would; false once the stream is dropped or before it plays.
    bool pump(void* data, std::size_t samples);
    void raise_error(StreamErrorKind kind);
    bool playing() const;
    bool dropped() const;

private:
    friend class FakeDevice;
    friend class FakeStream;
    mutable std::mutex mutex_;
    DataCallback data_;
    ErrorCallback error_;
    bool playing_ = false;
    bool dropped_ = false;
};

class FakeDevice : public OutputDevice {
public:
    explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
    std::expected<std::string, HostError> name() const override;
    std::expected<OutputConfig, HostError> default_output_config() const override;
    std::expected<std::vector<ConfigRange>, HostError> supported_output_configs() const override;
    std::expected<std::unique_ptr<OutputStream>, HostError> build_output_stream(
        const OutputConfig& config, std::optional<std::uint32_t> buffer_frames, DataCallback data,
        ErrorCallback error) override;

    // Every build attempt, successful or not, in order.
    std::vector<std::shared_ptr<FakeStreamRecord>> builds() const;
    std::shared_ptr<FakeStreamRecord> last_build() const;
    int range_queries() const;

private:
    FakeDeviceSpec spec_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeStreamRecord>> builds_;
    mutable int range_queries_ = 0;
};

class FakeHost : public Host {
public:
    std::shared_ptr<FakeDevice> default_device;             // null: no default device
    std::vector<std::shared_ptr<FakeDevice>> devices;
    std::optional<std::string> enumerate_error;
    // Runs at the start of device selection on the worker thread (a test holds it there).
    std::function<void()> on_select;

    std::shared_ptr<OutputDevice> default_output_device() override;
    std::expected<std::vector<std::shared_ptr<OutputDevice>>, HostError> output_devices() override;
};

}  // namespace velmora::device
