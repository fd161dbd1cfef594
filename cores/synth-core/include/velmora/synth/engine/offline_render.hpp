#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/engine/engine_request.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"

namespace velmora::synth {

class EffectRuntimeBuilder;

struct OfflineRenderOptions {
    std::uint64_t block_frames = 512;  // 0: 512; above 65536: 65536
    float tail_seconds = 8.0f;         // non-finite 8, then 0..600
    float cap_seconds = 600.0f;        // non-finite 600, then 0.1..36000
};

enum class OfflineRenderErrorCode : std::uint8_t {
    Io,
    DecodeFailed,
    EncodeFailed,
    UnsupportedSampleRate,
    InvalidInput,
    AllocationFailed,
    BackendUnavailable,
};

struct OfflineRenderError {
    OfflineRenderErrorCode code = OfflineRenderErrorCode::InvalidInput;
    std::string text;         // DecodeFailed, EncodeFailed, InvalidInput, BackendUnavailable; the what of AllocationFailed
    std::error_code io;       // Io
    std::uint32_t rate = 0;   // UnsupportedSampleRate
    std::uint64_t bytes = 0;  // AllocationFailed

    static OfflineRenderError invalid_input(std::string text) {
        return {OfflineRenderErrorCode::InvalidInput, std::move(text), {}, 0, 0};
    }
    static OfflineRenderError allocation_failed(std::string what, std::uint64_t bytes) {
        return {OfflineRenderErrorCode::AllocationFailed, std::move(what), {}, 0, bytes};
    }
    friend bool operator==(const OfflineRenderError&, const OfflineRenderError&) = default;
};

// The text shown to the caller.
std::string message(const OfflineRenderError& error);

// The text of a render stopped by its cancel flag, after "invalid input: ".
inline constexpr const char* render_cancelled_text = "operation cancelled";

struct PreparedNotes {
    std::vector<ScheduledNote> notes;  // sorted by start, no spare room
    std::uint64_t content_end_frame = 0;
};

struct NoteList {
    // Clamps every note into range (key 0..127, detune −1200..1200 and velocity 0..1 with
    // non-finite values 0, duration at least 1), sorts by start keeping the input order of equal
    // starts, and computes the content end (the largest saturated start + duration). Never fails.
    static PreparedNotes prepare(std::vector<ScheduledNote> notes);
};

// The frame arithmetic of one render: block size, tail T, cap C, natural end E = D + L + T
// (saturating) and the frame limit M (C when looping, else min(E, C) and at least 1).
struct OfflineRenderPlan {
    std::uint64_t block_frames = 512;
    std::uint64_t tail_frames = 0;
    std::uint64_t cap_frames = 0;
    std::uint64_t natural_end = 0;
    std::uint64_t frame_limit = 1;

    static OfflineRenderPlan make(const OfflineRenderOptions& options, double sample_rate, std::uint64_t content_end,
                                  std::uint64_t output_latency, bool looping);
    friend bool operator==(const OfflineRenderPlan&, const OfflineRenderPlan&) = default;
};

// An engine command a render applies once `frame` frames of its output are rendered, between
// two blocks.
struct TimedEngineCommand {
    std::uint64_t frame = 0;
    EngineCommand command;
};

// What a render is built with beside its inputs; tests hand in fakes.
struct OfflineRenderEnvironment {
    InstrumentFactoryFunction factory = &instrument_factory::build;
    const EffectRuntimeBuilder* effects = nullptr;  // none: the standard builder
    // Called once the output is reserved (frames 0) and after every block with the frames
    // rendered so far; for checks of the block loop.
    void (*block_hook)(void* context, std::uint64_t frames) = nullptr;
    void* hook_context = nullptr;
    // Starts `body` on a thread of its own and returns true, or returns false without running
    // it. Given one, the sources of each block (schedules, instruments, track mixing) render on
    // that thread a few blocks ahead of the master stage and the output on the calling thread;
    // the samples are the same bits either way. None, or a thread that does not start: all on
    // the calling thread.
    std::function<bool(std::move_only_function<void()>)> start_thread;
    // On the sources' thread when it has one: called before its first block (frames 0) and
    // after each block it rendered, with the frames it has rendered so far.
    void (*sources_hook)(void* context, std::uint64_t frames) = nullptr;
    // Helper threads started through `start_voice_thread` (at most `VoiceCrew::most_helpers`)
    // that render the sounding voices of each sub-block beside the thread rendering the
    // sources, with the same samples; those that do not start leave their share to the others.
    std::size_t voice_helpers = 0;
    std::function<bool(std::move_only_function<void()>)> start_voice_thread;
    // With `start_thread`: a master graph of nodes in one line is cut before each plate reverb
    // and chorus and after each plate reverb (at most three cuts), and every part but the last
    // runs on a thread of its own started through it
    // (on the calling thread when it does not start), each a block behind the one before, with
    // the samples of the whole graph.
    bool cut_master_graph = false;
    // Commands in frame order, after the Play that starts the render: a block ends at each
    // command's frame and the command applies before the next one, on every thread and every
    // stage of the master chain exactly as on one thread (a master effect parameter goes to the
    // stage holding its node, a master reset to every stage).
    std::span<const TimedEngineCommand> commands;
};

struct EngineControl {
    // Builds an engine from the request, installs the insert effects, plays and renders blocks
    // until the content end + output latency + tail (earlier once silent after the content end;
    // exactly the cap when looping), then cuts trailing silence down to 0.05 s. The cancel flag
    // is checked once per block. The output is reserved up front and grown only between blocks;
    // a size that cannot be allocated is AllocationFailed. With the environment's thread the
    // sources run ahead on it and the call returns only once that thread has let the engine go;
    // with voice helpers it returns once they have left too. A staged instrument that stops a
    // block ends the render with InvalidInput naming the track, the frame and the failure.
    static std::expected<pcm::AudioBuffer, OfflineRenderError> render_offline(
        float sample_rate, EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
        const OfflineRenderOptions& options, const CancelFlag* cancel = nullptr,
        const OfflineRenderEnvironment& environment = {});
};

}  // namespace velmora::synth
