/*
 * Implements the host, device and stream interfaces on PortAudio. portaudio_host initialises the
 * library and hands out a host, which makes devices by index, which in turn open output streams;
 * each holds a shared reference to the library, so termination waits for the last one to go. Audio
 * is pulled from the other end: PortAudio calls pa_callback, which passes the buffer to the
 * caller's data callback and records latency for latency_seconds. A stream is opened idle and
 * starts with play().
 */
#include <portaudio.h>

#include <array>
#include <atomic>
#include <mutex>

#include "velmora/device/host.hpp"

namespace velmora::device {

namespace {

// Keeps the library initialised while any host, device or stream lives.
class Library {
public:
    static std::expected<std::shared_ptr<Library>, HostError> acquire() {
        static std::mutex mutex;
        static std::weak_ptr<Library> current;
        // The lock makes the check and the initialisation one step. The static holds just a weak
        // reference, so once the last holder goes the library terminates and a later call
        // initialises it afresh.
        std::lock_guard lock(mutex);
        if (auto live = current.lock()) return live;
        if (const PaError e = Pa_Initialize(); e != paNoError) return std::unexpected(HostError{Pa_GetErrorText(e)});
        auto lib = std::shared_ptr<Library>(new Library());
        current = lib;
        return lib;
    }
    ~Library() { Pa_Terminate(); }

private:
    Library() = default;
};

std::optional<PaSampleFormat> pa_format(SampleFormat f) {
    switch (f) {
    case SampleFormat::I8: return paInt8;
    case SampleFormat::U8: return paUInt8;
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::F32: return paFloat32;
    default: return std::nullopt;
    }
}

HostError pa_error(PaError e) { return HostError{Pa_GetErrorText(e)}; }

// Lives on the heap at a fixed address, because PortAudio keeps a raw pointer to it from opening
// until the stream is closed.
struct StreamCallbacks {
    DataCallback data;
    ErrorCallback error;
    std::size_t channels = 1;
    // Set by the stream's destructor, so pa_finished can tell a deliberate end from a lost device.
    std::atomic<bool> stopping{false};
    // The callback's own measure: when its block reaches the converter, less the time now.
    std::atomic<double> latency{0.0};
};

// A stream that finishes without being stopped has lost its device.
void pa_finished(void* user) {
    auto* cb = static_cast<StreamCallbacks*>(user);
    if (!cb->stopping.load(std::memory_order_acquire) && cb->error) cb->error(StreamErrorKind::DeviceNotAvailable);
}

int pa_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                PaStreamCallbackFlags, void* user) {
    auto* cb = static_cast<StreamCallbacks*>(user);
    // Some host APIs give no times (zeros); those keep the stream's reported latency.
    if (time != nullptr && time->currentTime > 0.0) {
        const double ahead = time->outputBufferDacTime - time->currentTime;
        // A DAC time of 12.03 against a current time of 12.01 stores 0.02 s; differences of zero
        // or less, or of 10 s and up, are ignored and the last good one stays.
        if (ahead > 0.0 && ahead < 10.0) cb->latency.store(ahead, std::memory_order_relaxed);
    }
    // The data callback counts samples, not frames: 512 stereo frames arrive as 1024.
    cb->data(output, static_cast<std::size_t>(frames) * cb->channels);
    return paContinue;
}

class PaOutputStream : public OutputStream {
public:
    PaOutputStream(std::shared_ptr<Library> lib, PaStream* stream, std::unique_ptr<StreamCallbacks> callbacks)
        : lib_(std::move(lib)), stream_(stream), callbacks_(std::move(callbacks)) {}
    ~PaOutputStream() override {
        // The flag must be up before the abort, since ending the stream triggers pa_finished,
        // which would otherwise report a lost device. Closing comes next, while callbacks_ and
        // lib_ still exist: members are destroyed after this body, with lib_ last.
        callbacks_->stopping.store(true, std::memory_order_release);
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
    std::expected<void, HostError> play() override {
        if (const PaError e = Pa_StartStream(stream_); e != paNoError) return std::unexpected(pa_error(e));
        return {};
    }
    double latency_seconds() const override {
        // Zero means no callback has stored a measurement yet, so the stream's own figure is used.
        const double measured = callbacks_->latency.load(std::memory_order_relaxed);
        if (measured > 0.0) return measured;
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        return info != nullptr && info->outputLatency > 0.0 ? info->outputLatency : 0.0;
    }

private:
    std::shared_ptr<Library> lib_;
    PaStream* stream_;
    std::unique_ptr<StreamCallbacks> callbacks_;
};

class PaOutputDevice : public OutputDevice {
public:
    PaOutputDevice(std::shared_ptr<Library> lib, PaDeviceIndex index) : lib_(std::move(lib)), index_(index) {}

    std::expected<std::string, HostError> name() const override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info || !info->name) return std::unexpected(HostError{"device name unavailable"});
        return std::string(info->name);
    }

    std::expected<OutputConfig, HostError> default_output_config() const override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info || info->maxOutputChannels < 1) return std::unexpected(HostError{"device has no output channels"});
        OutputConfig c;
        // Caps at stereo: an eight-channel device is opened with 2, a mono one with 1.
        c.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
        c.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        c.format = SampleFormat::F32;
        return c;
    }

    std::expected<std::vector<ConfigRange>, HostError> supported_output_configs() const override {
        auto defaults = default_output_config();
        if (!defaults) return std::unexpected(defaults.error());
        std::vector<ConfigRange> ranges;
        constexpr std::array<std::uint32_t, 8> rates{8000, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
        for (SampleFormat f : {SampleFormat::F32, SampleFormat::I16}) {
            // Only the default channel count is probed. Both formats of the loop are mapped in
            // pa_format, so the dereference has a value.
            PaStreamParameters p{index_, defaults->channels, *pa_format(f), 0.0, nullptr};
            for (std::uint32_t r : rates)
                if (Pa_IsFormatSupported(nullptr, &p, r) == paFormatIsSupported)
                    ranges.push_back({defaults->channels, r, r, f, std::nullopt});
        }
        return ranges;
    }

    std::expected<std::unique_ptr<OutputStream>, HostError> build_output_stream(
        const OutputConfig& config, std::optional<std::uint32_t> buffer_frames, DataCallback data,
        ErrorCallback error) override {
        const auto format = pa_format(config.format);
        if (!format) return std::unexpected(HostError{"sample format not supported by this host"});
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        PaStreamParameters p{index_, config.channels, *format, info ? info->defaultHighOutputLatency : 0.0, nullptr};
        auto callbacks = std::make_unique<StreamCallbacks>();
        callbacks->data = std::move(data);
        callbacks->error = std::move(error);
        callbacks->channels = config.channels;
        PaStream* stream = nullptr;
        // PortAudio receives the raw pointer; if opening fails the unique_ptr frees the callbacks,
        // and on success ownership moves to the stream object without changing their address.
        const PaError e = Pa_OpenStream(&stream, nullptr, &p, config.sample_rate,
                                        buffer_frames ? *buffer_frames : paFramesPerBufferUnspecified, paNoFlag,
                                        pa_callback, callbacks.get());
        if (e != paNoError) return std::unexpected(pa_error(e));
        // The hook can be set only on a stopped stream, so it goes in before play() is called.
        Pa_SetStreamFinishedCallback(stream, pa_finished);
        return std::make_unique<PaOutputStream>(lib_, stream, std::move(callbacks));
    }

private:
    std::shared_ptr<Library> lib_;
    PaDeviceIndex index_;
};

class PaHost : public Host {
public:
    explicit PaHost(std::shared_ptr<Library> lib) : lib_(std::move(lib)) {}

    std::shared_ptr<OutputDevice> default_output_device() override {
        const PaDeviceIndex i = Pa_GetDefaultOutputDevice();
        if (i == paNoDevice) return nullptr;
        return std::make_shared<PaOutputDevice>(lib_, i);
    }

    std::expected<std::vector<std::shared_ptr<OutputDevice>>, HostError> output_devices() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        // A negative count is an error code, not a number of devices.
        if (count < 0) return std::unexpected(pa_error(count));
        std::vector<std::shared_ptr<OutputDevice>> out;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // Input-only devices are skipped, but the index kept is PortAudio's, not the position
            // in out.
            if (info && info->maxOutputChannels > 0) out.push_back(std::make_shared<PaOutputDevice>(lib_, i));
        }
        return out;
    }

private:
    std::shared_ptr<Library> lib_;
};

}  // namespace

std::expected<std::shared_ptr<Host>, HostError> portaudio_host() {
    auto lib = Library::acquire();
    if (!lib) return std::unexpected(lib.error());
    return std::make_shared<PaHost>(std::move(*lib));
}

}  // namespace velmora::device
