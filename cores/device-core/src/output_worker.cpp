/*
 * Opens an output stream on a worker thread and hands the caller the parts that control it.
 * start_playback spawns the worker and follows it over a Rendezvous: Started, RendererReported,
 * then Ready, or an OutputFailure that ends the sequence. The renderer's control parts travel
 * separately in a RendererSlot. Once playing, the worker renews the latency until the
 * CommandChannel is stopped, then drops the stream and marks WorkerEnd, which
 * OutputWorkerHandle::stop waits for.
 */
#include "velmora/device/output_worker.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "velmora/base/tracked_thread.hpp"
#include "velmora/device/device_callback.hpp"

namespace velmora::device {

using playback::PlaybackError;
using playback::PlaybackErrorCode;

namespace {

// mapped uses text for Device and Stream, and milliseconds for TimedOut.
struct OutputFailure {
    enum class Kind : std::uint8_t { Device, Stream, TimedOut } kind;
    std::string text;
    std::uint64_t milliseconds = 0;
};

// Started pauses the caller's time budget while the tracks are built; RendererReported lets it run
// again.
struct Started {};
struct RendererReported {};
struct Ready {
    OutputInfo info;
};
using StartupMessage = std::variant<Started, RendererReported, Ready, OutputFailure>;

// A channel of capacity zero: a send completes only when the receiver takes the message and
// fails once the receiver is gone.
class Rendezvous {
public:
    // Blocks without a time limit until the message is taken or the receiver closes. The receiving
    // side must therefore call close_receiver when it stops receiving, or the worker would hang
    // here.
    bool send(StartupMessage m) {
        std::unique_lock lock(mutex_);
        if (receiver_gone_) return false;
        item_ = std::move(m);
        taken_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return taken_ || receiver_gone_; });
        if (!taken_) item_.reset();
        return taken_;
    }
    // Wakes a receiver that waits without a deadline; it would otherwise wait forever for a worker
    // that has nothing more to send.
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
        changed_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        changed_.notify_all();
    }
    enum class Outcome { Message, Closed, Deadline };
    // Without a deadline the wait has no time limit.
    Outcome receive(std::optional<std::chrono::steady_clock::time_point> deadline, StartupMessage& out) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return item_.has_value() || sender_gone_; };
        if (deadline) {
            // The predicate is tested once more at the deadline, so a message that is already
            // there is still delivered even with no time left.
            if (!changed_.wait_until(lock, *deadline, ready)) return Outcome::Deadline;
        } else {
            changed_.wait(lock, ready);
        }
        // A pending message wins over a closed sender; Closed means the sender left with nothing
        // to deliver.
        if (!item_) return Outcome::Closed;
        out = std::move(*item_);
        item_.reset();
        // Emptying item_ is not enough to release the sender: send waits for this flag and returns
        // it.
        taken_ = true;
        changed_.notify_all();
        return Outcome::Message;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<StartupMessage> item_;
    bool taken_ = false;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

struct RendererReport {
    std::optional<playback::BufferPlayer::SettingsMailbox::Producer> settings;
    // Empty when the tracks were built, else the error that start_playback returns.
    std::optional<PlaybackError> result;
    std::shared_ptr<playback::TransportShared> transport;
    std::uint64_t length = 0;
    std::shared_ptr<PitchShiftControl> pitch;
};

struct RendererSlot {
    std::mutex mutex;
    std::optional<RendererReport> report;
};

// Moved into the worker and owned by it, so these references are released before WorkerEnd is
// marked.
struct WorkerInput {
    std::shared_ptr<Host> host;
    OutputRequest request;
    playback::TransportSettings settings;
    playback::TrackSources tracks;
    std::shared_ptr<RendererSlot> renderer_slot;
    std::uint64_t start_frame = 0;
    std::shared_ptr<Rendezvous> startup;
    std::shared_ptr<CommandChannel> commands;
    std::shared_ptr<OutputState> state;
};

PlaybackError mapped(const OutputFailure& f) {
    switch (f.kind) {
    case OutputFailure::Kind::Device: return PlaybackError::with_text(PlaybackErrorCode::Device, f.text);
    case OutputFailure::Kind::Stream: return PlaybackError::with_text(PlaybackErrorCode::Stream, f.text);
    case OutputFailure::Kind::TimedOut: return PlaybackError::start_timed_out(f.milliseconds);
    }
    return PlaybackError::with_text(PlaybackErrorCode::Stream, f.text);
}

OutputFailure device_failure(std::string text) { return {OutputFailure::Kind::Device, std::move(text)}; }
OutputFailure stream_failure(std::string text) { return {OutputFailure::Kind::Stream, std::move(text)}; }

struct Renderer {
    playback::BufferPlayer player;
    fx::PitchShifter left;
    fx::PitchShifter right;
    std::shared_ptr<PitchShiftControl> pitch;
};

constexpr const char* not_awaited = "output startup is no longer being awaited";

std::expected<Renderer, OutputFailure> startup(WorkerInput& in, std::uint32_t rate) {
    // Returns only after start_playback has taken the message, so a long track build is not
    // charged to the budget.
    if (!in.startup->send(Started{})) return std::unexpected(stream_failure(not_awaited));
    // Tracks are built for the stream's rate, so the configuration must be settled before this. A
    // failure is not returned from here: it goes into the report, the stream still opens with an
    // empty player, and start_playback then stops it and returns the error.
    auto tracks = playback::BufferPlayer::build_tracks(std::move(in.tracks), rate);
    std::optional<PlaybackError> result;
    std::vector<playback::PlaybackTrack> built;
    if (tracks) built = std::move(*tracks);
    else result = tracks.error();
    // The player starts with the initial settings applied; a failed track build gets none.
    playback::BufferPlayerStart start = playback::BufferPlayer::create(
        rate, std::move(built), result ? playback::TransportSettings{} : in.settings, in.start_frame);
    const auto frate = static_cast<float>(rate);
    Renderer r{std::move(start.player), fx::PitchShifter(frate), fx::PitchShifter(frate),
               std::make_shared<PitchShiftControl>()};
    {
        // Both sides share one pitch control: the report takes it to the caller and r.pitch takes
        // the same object to the data callback.
        std::lock_guard lock(in.renderer_slot->mutex);
        in.renderer_slot->report =
            RendererReport{std::move(start.settings), std::move(result), start.transport, r.player.length(), r.pitch};
    }
    if (!in.startup->send(RendererReported{})) return std::unexpected(stream_failure(not_awaited));
    return r;
}

}  // namespace

// The flags stay set once raised, so a stop sent before the worker starts waiting is not lost.
struct CommandChannel {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool sender_gone = false;

    void send_stop() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    void close_sender() {
        std::lock_guard lock(mutex);
        sender_gone = true;
        changed.notify_all();
    }
    // True once stopped; false when `period` passed first.
    bool wait_for(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, period, [&] { return stop || sender_gone; });
    }
};

// Set by the worker as its very last step, after it dropped the stream and its inputs.
struct WorkerEnd {
    std::atomic<bool> ended{false};

    void mark() {
        ended.store(true, std::memory_order_release);
        ended.notify_all();
    }
    // The acquire pairs with the release in mark, so whoever returns from here sees everything the
    // worker did before it ended.
    void wait() const { ended.wait(false, std::memory_order_acquire); }
};

namespace {

// Leaves the playing stream in `stream` on success. On failure `stream` is empty, so the device is
// released before run_worker reports the error.
std::expected<OutputInfo, OutputFailure> open_and_play(WorkerInput& in, std::unique_ptr<OutputStream>& stream) {
    // Device.
    std::shared_ptr<OutputDevice> device;
    if (!in.request.device_name) {
        device = in.host->default_output_device();
        if (!device) return std::unexpected(device_failure("no default output device available"));
    } else {
        auto list = in.host->output_devices();
        if (!list) return std::unexpected(device_failure("could not enumerate output devices: " + list.error().text));
        std::string kept;
        int kept_count = 0;
        for (const auto& d : *list) {
            auto name = d->name();
            // A device whose name cannot be read is passed over instead of ending the search.
            if (!name) continue;
            if (*name == *in.request.device_name) {
                device = d;
                break;
            }
            // Limits the error text to the first eight names.
            if (kept_count < 8) {
                if (kept_count > 0) kept += ", ";
                kept += *name;
                ++kept_count;
            }
        }
        if (!device) {
            std::string text = "output device not found: " + *in.request.device_name;
            if (kept_count > 0) text += "; available output devices: " + kept;
            return std::unexpected(device_failure(std::move(text)));
        }
    }
    // Label.
    std::string label;
    if (auto name = device->name()) label = *name;
    else label = in.request.device_name.value_or("default");
    // Configuration.
    auto defaults = device->default_output_config();
    if (!defaults)
        return std::unexpected(device_failure("could not read the default output format: " + defaults.error().text));
    OutputConfig config = *defaults;
    // A different rate is looked up first among ranges with the default's channels and format,
    // then among all ranges. With a 48000 Hz stereo F32 default and 44100 wanted, a stereo F32
    // range covering 44100 wins over an I16 range listed earlier. If nothing fits or the ranges
    // cannot be read, the default rate stays, and OutputInfo tells the caller which rate is in
    // use.
    if (in.request.sample_rate && *in.request.sample_rate != defaults->sample_rate) {
        const std::uint32_t want = *in.request.sample_rate;
        if (auto ranges = device->supported_output_configs()) {
            const ConfigRange* pick = nullptr;
            for (const auto& r : *ranges)
                if (r.min_rate <= want && want <= r.max_rate && r.channels == defaults->channels &&
                    r.format == defaults->format) {
                    pick = &r;
                    break;
                }
            if (!pick)
                for (const auto& r : *ranges)
                    if (r.min_rate <= want && want <= r.max_rate) {
                        pick = &r;
                        break;
                    }
            if (pick) config = pick->at_rate(want);
        }
    }
    const std::uint32_t n = choose_buffer_frames(in.request.buffer_frames, config.buffer_size);
    const std::uint16_t channels = std::max<std::uint16_t>(config.channels, 1);

    auto renderer = startup(in, config.sample_rate);
    if (!renderer) return std::unexpected(renderer.error());

    auto slot = std::make_shared<CallbackSlot>();
    // All buffers are allocated here, on the worker, so the data callback only has to move the
    // state. Each scratch vector holds n frames, the most render handles in one chunk.
    slot->state.emplace(CallbackState{std::move(renderer->player), std::move(renderer->left),
                                      std::move(renderer->right), renderer->pitch, std::vector<float>(n, 0.0f),
                                      std::vector<float>(n, 0.0f), channels, n,
                                      in.request.promote_thread ? 1u : 0u, n, config.sample_rate});
    // A weak reference, so the stream's error callback does not keep the state alive; an error
    // that arrives after the state is gone is dropped.
    std::weak_ptr<OutputState> state = in.state;
    auto on_error = [state](StreamErrorKind kind) {
        if (auto s = state.lock())
            s->status.store(kind == StreamErrorKind::DeviceNotAvailable ? 1 : 2, std::memory_order_relaxed);
    };
    // The first try asks for exactly n frames, the second leaves the size to the device. Both
    // closures share the slot, so the one that runs first takes the state. n remains the chunk
    // size either way: if the device asks for 5000 frames and n is 2048, render makes chunks of
    // 2048, 2048 and 904.
    auto built = device->build_output_stream(config, n, make_data_callback(config.format, slot), on_error);
    if (!built) {
        auto second = device->build_output_stream(config, std::nullopt, make_data_callback(config.format, slot), on_error);
        if (!second)
            return std::unexpected(stream_failure("output stream failed with fixed buffer (" + built.error().text +
                                                  "); default buffer also failed: " + second.error().text));
        built = std::move(second);
    }
    stream = std::move(*built);
    if (auto played = stream->play(); !played) {
        stream.reset();
        return std::unexpected(stream_failure("could not start the output stream: " + played.error().text));
    }
    return OutputInfo{label, config.sample_rate, n, channels};
}

void run_worker(WorkerInput in) {
    std::unique_ptr<OutputStream> stream;
    auto info = open_and_play(in, stream);
    if (!info) {
        (void)in.startup->send(info.error());
        in.startup->close_sender();
        return;
    }
    // Stored before Ready is sent, so the caller finds a latency as soon as start_playback
    // returns.
    in.state->latency_s.store(stream->latency_seconds(), std::memory_order_relaxed);
    // Fails when the budget ran out while the stream was opening. Nobody will hold a handle then,
    // so the stream is dropped at once.
    if (!in.startup->send(Ready{*info})) {
        in.startup->close_sender();
        stream.reset();
        return;
    }
    in.startup->close_sender();
    // The latency changes as the device's buffer fills and as the sound server adapts.
    do {
        // Renewed about every 100 ms; a stop wakes the wait early, so the stream is dropped
        // without waiting out the period.
        in.state->latency_s.store(stream->latency_seconds(), std::memory_order_relaxed);
    } while (!in.commands->wait_for(std::chrono::milliseconds(100)));
    stream.reset();
}

}  // namespace

std::uint32_t choose_buffer_frames(std::uint32_t requested, const std::optional<BufferSizeRange>& range) {
    // 0 gives 512 and other requests are held to 16..16384, so 8 becomes 16.
    std::uint32_t n = requested == 0 ? 512 : std::clamp<std::uint32_t>(requested, 16, 16384);
    // A range of 0..0 counts as unknown. Otherwise it has the last word, even over the limits
    // above: 2048 with a range of 256..1024 gives 1024. Swapped ends are put in order, and the
    // lower end is at least 1 so that the result cannot be 0.
    if (range && (range->min != 0 || range->max != 0) && std::max(range->min, range->max) != 0) {
        const std::uint32_t lo = std::max<std::uint32_t>(std::min(range->min, range->max), 1);
        const std::uint32_t hi = std::max(range->min, range->max);
        n = std::clamp(n, lo, std::max(lo, hi));
    }
    return n;
}

std::optional<std::string> output_status_message(OutputStatus status) {
    switch (status) {
    // Status 4 gives no message, just like 0, while 5 and above are reported as unknown errors.
    case 0:
    case 4: return std::nullopt;
    case 1: return "audio output device is no longer available";
    case 2: return "audio output backend reported a stream error";
    case 3: return "audio output device is consuming samples without a playback clock";
    default: return "audio output stream reported an unknown error";
    }
}

OutputWorkerHandle::OutputWorkerHandle(std::shared_ptr<CommandChannel> commands, OutputInfo info,
                                       std::shared_ptr<OutputState> state, std::shared_ptr<WorkerEnd> end)
    : commands_(std::move(commands)), info_(std::move(info)), state_(std::move(state)), end_(std::move(end)) {}

OutputWorkerHandle::~OutputWorkerHandle() { stop(); }

void OutputWorkerHandle::stop() {
    // A moved-from handle holds null pointers, so destroying it does nothing. Calling stop twice
    // is fine too, because both the stop flag and the end mark stay set.
    if (commands_) commands_->send_stop();
    if (end_) end_->wait();
}

std::expected<PlaybackParts, PlaybackError> start_playback(std::shared_ptr<Host> host, const OutputRequest& request,
                                                           playback::TrackSources tracks,
                                                           const playback::TransportSettings& settings,
                                                           std::uint64_t start_frame, const StartOptions& options) {
    if (tracks.empty())
        return std::unexpected(
            PlaybackError::with_text(PlaybackErrorCode::InvalidInput, "playback needs at least one track"));
    auto slot = std::make_shared<RendererSlot>();
    auto channel = std::make_shared<Rendezvous>();
    auto commands = std::make_shared<CommandChannel>();
    auto state = std::make_shared<OutputState>();

    auto end = std::make_shared<WorkerEnd>();
    const std::error_code spawned = base::start_tracked_thread(
        "velm-out-worker", [in = WorkerInput{std::move(host), request, settings, std::move(tracks), slot, start_frame,
                                             channel, commands, state},
                            end]() mutable {
            run_worker(std::move(in));
            end->mark();
        });
    // A non-zero code means that no thread runs, so there is no worker to wait for.
    if (spawned) {
        return std::unexpected(PlaybackError::with_text(
            PlaybackErrorCode::Stream, std::string("could not spawn output worker: ") + spawned.message()));
    }

    const auto budget_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(options.budget).count());
    // What remains of the budget, reduced only by timed waits. With 5 s, a Started after 0.3 s
    // leaves 4.7 s; a track build of 20 s costs nothing, and opening the stream then has the 4.7
    // s.
    std::chrono::nanoseconds left = options.budget;
    bool timed = true;
    std::optional<OutputInfo> ready;
    for (;;) {
        StartupMessage m;
        const auto before = std::chrono::steady_clock::now();
        const auto outcome = channel->receive(timed ? std::optional(before + left) : std::nullopt, m);
        if (outcome == Rendezvous::Outcome::Deadline) {
            // The worker goes on alone: its next send finds no receiver, and it drops what it
            // opened.
            channel->close_receiver();
            // No handle will exist to send a stop, so the closed channel stands in for one in
            // wait_for. There is no wait for the worker here, since it may still be held up
            // opening the device.
            commands->close_sender();
            return std::unexpected(PlaybackError::start_timed_out(budget_ms));
        }
        if (outcome == Rendezvous::Outcome::Closed) {
            // The worker has already closed its side, so this waits only for it to release its
            // inputs.
            end->wait();
            return std::unexpected(PlaybackError::with_text(PlaybackErrorCode::Stream,
                                                            "output worker exited before the stream became ready"));
        }
        if (timed) left = std::max(left - (std::chrono::steady_clock::now() - before), std::chrono::nanoseconds{0});
        if (std::holds_alternative<Started>(m)) {
            timed = false;
        } else if (std::holds_alternative<RendererReported>(m)) {
            timed = true;
        } else if (auto* f = std::get_if<OutputFailure>(&m)) {
            // The receiver is closed before the wait so that no send of the worker could block
            // while this thread waits for its end.
            channel->close_receiver();
            end->wait();
            return std::unexpected(mapped(*f));
        } else {
            ready = std::get<Ready>(m).info;
            break;
        }
    }
    // Made before the report is checked, so each return from here on, through fail or the
    // destructor, stops the worker and waits for it to drop the stream.
    OutputWorkerHandle handle(commands, *ready, state, std::move(end));
    channel->close_receiver();
    std::optional<RendererReport> report;
    {
        std::lock_guard lock(slot->mutex);
        report = std::move(slot->report);
        slot->report.reset();
    }
    auto fail = [&](PlaybackError e) -> std::expected<PlaybackParts, PlaybackError> {
        handle.stop();
        return std::unexpected(std::move(e));
    };
    // The report is checked only now, with the stream already playing, so each failure below has
    // to stop the worker before returning its error.
    if (!report || !report->settings)
        return fail(PlaybackError::with_text(PlaybackErrorCode::Stream, "playback renderer factory never reported back"));
    if (report->result) return fail(*report->result);
    if (report->length == 0)
        return fail(PlaybackError::with_text(PlaybackErrorCode::InvalidInput,
                                             "the playback tracks contained no playable samples"));
    if (!report->pitch)
        return fail(PlaybackError::with_text(PlaybackErrorCode::Stream, "pitch-shift control never reported back"));
    // Moving the handle leaves the local one empty, so its destructor does not stop the stream
    // just handed out.
    return PlaybackParts{std::move(handle), std::move(*report->settings), report->transport, report->pitch};
}

}  // namespace velmora::device
