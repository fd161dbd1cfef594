/*
 * Stands in for a sound device by recording every stream build and letting the test drive the
 * callbacks. A build puts a record in the device's list, and a successful one also hands that
 * record to the stream, so test and stream share it. Buffers and errors go from the test through
 * the record into the stored callbacks; play() opens the way for pump() and the stream's
 * destructor closes it. The device's mutex guards its build list and query count.
 */
#include "velmora/device/fake_host.hpp"

namespace velmora::device {

// The callback runs with the mutex held, so a stream destroyed on another thread waits for the
// current buffer to finish. The callback must not call back into this record, because std::mutex
// is not recursive.
bool FakeStreamRecord::pump(void* data, std::size_t samples) {
    std::lock_guard lock(mutex_);
    if (dropped_ || !playing_ || !data_) return false;
    data_(data, samples);
    return true;
}

// Unlike pump(), this works before play(), since only a dropped stream or an empty callback stops
// it.
void FakeStreamRecord::raise_error(StreamErrorKind kind) {
    std::lock_guard lock(mutex_);
    if (!dropped_ && error_) error_(kind);
}

bool FakeStreamRecord::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool FakeStreamRecord::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

class FakeStream : public OutputStream {
public:
    FakeStream(std::shared_ptr<FakeStreamRecord> record, std::optional<std::string> play_error, double latency_s)
        : record_(std::move(record)), play_error_(std::move(play_error)), latency_s_(latency_s) {}
    ~FakeStream() override {
        // Declared outside the locked block so that the callbacks, and whatever they own, are
        // destroyed after the mutex is released.
        DataCallback data;
        ErrorCallback error;
        {
            std::lock_guard lock(record_->mutex_);
            record_->dropped_ = true;
            record_->playing_ = false;
            data = std::move(record_->data_);
            error = std::move(record_->error_);
        }
    }
    std::expected<void, HostError> play() override {
        if (play_error_) return std::unexpected(HostError{*play_error_});
        std::lock_guard lock(record_->mutex_);
        record_->playing_ = true;
        return {};
    }

    double latency_seconds() const override { return latency_s_; }

private:
    std::shared_ptr<FakeStreamRecord> record_;
    std::optional<std::string> play_error_;
    double latency_s_ = 0.0;
};

std::expected<std::string, HostError> FakeDevice::name() const {
    if (!spec_.name) return std::unexpected(HostError{"name unavailable"});
    return *spec_.name;
}

std::expected<OutputConfig, HostError> FakeDevice::default_output_config() const { return spec_.default_config; }

std::expected<std::vector<ConfigRange>, HostError> FakeDevice::supported_output_configs() const {
    std::lock_guard lock(mutex_);
    ++range_queries_;
    return spec_.ranges;
}

std::expected<std::unique_ptr<OutputStream>, HostError> FakeDevice::build_output_stream(
    const OutputConfig& config, std::optional<std::uint32_t> buffer_frames, DataCallback data, ErrorCallback error) {
    auto record = std::make_shared<FakeStreamRecord>();
    record->config = config;
    record->buffer_frames = buffer_frames;
    {
        // Listing the record before the outcome is decided keeps failed attempts visible to
        // builds() and last_build().
        std::lock_guard lock(mutex_);
        builds_.push_back(record);
    }
    // A requested size selects the fixed-buffer error and an absent one the default-buffer error,
    // so a test can fail the first try and let the fallback succeed.
    const auto& failure = buffer_frames ? spec_.fixed_build_error : spec_.default_build_error;
    if (failure) {
        record->dropped_ = true;
        return std::unexpected(HostError{*failure});
    }
    record->data_ = std::move(data);
    record->error_ = std::move(error);
    return std::make_unique<FakeStream>(record, spec_.play_error, spec_.latency_s);
}

std::vector<std::shared_ptr<FakeStreamRecord>> FakeDevice::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

std::shared_ptr<FakeStreamRecord> FakeDevice::last_build() const {
    std::lock_guard lock(mutex_);
    return builds_.empty() ? nullptr : builds_.back();
}

int FakeDevice::range_queries() const {
    std::lock_guard lock(mutex_);
    return range_queries_;
}

std::shared_ptr<OutputDevice> FakeHost::default_output_device() {
    if (on_select) on_select();
    return default_device;
}

std::expected<std::vector<std::shared_ptr<OutputDevice>>, HostError> FakeHost::output_devices() {
    if (on_select) on_select();
    if (enumerate_error) return std::unexpected(HostError{*enumerate_error});
    // The range constructor converts each FakeDevice pointer to the base type while sharing
    // ownership with the test.
    return std::vector<std::shared_ptr<OutputDevice>>(devices.begin(), devices.end());
}

}  // namespace velmora::device
