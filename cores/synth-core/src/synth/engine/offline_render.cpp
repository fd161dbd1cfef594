#include "velmora/synth/engine/offline_render.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <new>
#include <stdexcept>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

constexpr std::uint64_t default_block_frames = 512;
constexpr std::uint64_t largest_block_frames = 65536;
constexpr float kept_silence_seconds = 0.05f;
constexpr float audible_level = 1e-6f;
constexpr const char* output_what = "offline render output";

float sanitised(float value, float fallback, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

std::uint64_t seconds_to_frames(float seconds, double rate) {
    return saturate_cast<std::uint64_t>(static_cast<double>(seconds) * rate);
}

bool loops(const EngineRequest& request) {
    const PlaybackAction& a = request.initial_action;
    if (a.kind != PlaybackKind::Loop || a.end_frame <= a.start_frame) return false;
    return std::any_of(request.tracks.begin(), request.tracks.end(),
                       [](const TrackSpec& t) { return t.notes && !t.notes->empty(); });
}

// Room for `frames` stereo frames, checked: an impossible size is refused before any memory is
// touched.
std::expected<void, OfflineRenderError> reserve_frames(std::vector<float>& output, std::uint64_t frames) {
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(frames, std::uint64_t{2}, &samples) ||
        __builtin_mul_overflow(samples, std::uint64_t{sizeof(float)}, &bytes) || samples > output.max_size()) {
        return std::unexpected(OfflineRenderError::allocation_failed(output_what, saturating_mul(frames, 8)));
    }
    try {
        output.reserve(static_cast<std::size_t>(samples));
    } catch (const std::bad_alloc&) {
        return std::unexpected(OfflineRenderError::allocation_failed(output_what, bytes));
    } catch (const std::length_error&) {
        return std::unexpected(OfflineRenderError::allocation_failed(output_what, bytes));
    }
    return {};
}

std::string stopped_text(const RenderReport& report, std::uint64_t block_start) {
    const std::uint64_t frame = saturating_add(block_start, report.stop_frame);
    using std::to_string;
    const std::string who = report.status == RenderStatus::OldTailStopped
                                ? "old tail " + to_string(report.old_tail_index) + " of track " +
                                      to_string(report.track_index)
                                : "track " + to_string(report.track_index);
    return who + " stopped rendering at frame " + to_string(frame) + " (status " + to_string(report.failure_status) +
           ", reason " + to_string(report.failure_reason) + ", detail " + to_string(report.failure_detail) + ")";
}

}  // namespace

std::string message(const OfflineRenderError& error) {
    switch (error.code) {
        case OfflineRenderErrorCode::Io: return "io error: " + error.io.message();
        case OfflineRenderErrorCode::DecodeFailed: return "decode failed: " + error.text;
        case OfflineRenderErrorCode::EncodeFailed: return "encode failed: " + error.text;
        case OfflineRenderErrorCode::UnsupportedSampleRate: return "unsupported sample rate: " + std::to_string(error.rate);
        case OfflineRenderErrorCode::InvalidInput: return "invalid input: " + error.text;
        case OfflineRenderErrorCode::AllocationFailed:
            return "audio allocation failed for " + error.text + " (" + std::to_string(error.bytes) + " bytes requested)";
        case OfflineRenderErrorCode::BackendUnavailable: return "backend unavailable: " + error.text;
    }
    return "offline render error";
}

OfflineRenderPlan OfflineRenderPlan::make(const OfflineRenderOptions& options, double sample_rate,
                                          std::uint64_t content_end, std::uint64_t output_latency, bool looping) {
    OfflineRenderPlan plan;
    plan.block_frames = options.block_frames == 0 ? default_block_frames
                                                  : std::min(options.block_frames, largest_block_frames);
    plan.tail_frames = seconds_to_frames(sanitised(options.tail_seconds, 8.0f, 0.0f, 600.0f), sample_rate);
    plan.cap_frames = seconds_to_frames(sanitised(options.cap_seconds, 600.0f, 0.1f, 36000.0f), sample_rate);
    plan.natural_end = saturating_add(saturating_add(content_end, output_latency), plan.tail_frames);
    plan.frame_limit =
        looping ? plan.cap_frames : std::max<std::uint64_t>(std::min(plan.natural_end, plan.cap_frames), 1);
    return plan;
}

PreparedNotes NoteList::prepare(std::vector<ScheduledNote> notes) {
    std::uint64_t end = 0;
    for (ScheduledNote& n : notes) {
        n.key = std::min<std::uint8_t>(n.key, 127);
        n.detune_cents = std::isfinite(n.detune_cents) ? std::clamp(n.detune_cents, -1200.0f, 1200.0f) : 0.0f;
        n.velocity = std::isfinite(n.velocity) ? std::clamp(n.velocity, 0.0f, 1.0f) : 0.0f;
        n.duration_frames = std::max<std::uint64_t>(n.duration_frames, 1);
        end = std::max(end, saturating_add(n.start_frame, n.duration_frames));
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ScheduledNote& a, const ScheduledNote& b) { return a.start_frame < b.start_frame; });
    notes.shrink_to_fit();
    return {std::move(notes), end};
}

std::expected<pcm::AudioBuffer, OfflineRenderError> EngineControl::render_offline(
    float sample_rate, EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
    const OfflineRenderOptions& options, const CancelFlag* cancel, const OfflineRenderEnvironment& environment) {
    const bool looping = loops(request);

    auto built = InstrumentContract::construct(std::move(request), sample_rate, std::nullopt, environment.factory);
    if (!built) fatal("ordinary engine construction has no resource limit");
    Engine engine = std::move(*built);
    if (graph) {
        const EffectRuntimeBuilder& builder = environment.effects ? *environment.effects : standard_effects();
        auto installed = InsertChain::install(std::move(engine), *graph, builder);
        if (!installed) return std::unexpected(OfflineRenderError::invalid_input(fx::message(installed.error())));
        engine = std::move(*installed);
    }
    engine.apply_command(EngineCommand{EngineCommand::Playback{PlaybackAction::play()}});

    const std::uint64_t content_end = engine.declared_content_end();
    const double rate = engine.sample_rate();
    const OfflineRenderPlan plan =
        OfflineRenderPlan::make(options, rate, content_end, engine.output_latency(), looping);
    const std::uint64_t block = plan.block_frames;
    const std::uint64_t cap = plan.cap_frames;
    const std::uint64_t natural_end = plan.natural_end;
    const std::uint64_t limit = plan.frame_limit;

    std::vector<float> left(block, 0.0f);
    std::vector<float> right(block, 0.0f);
    std::vector<float> output;
    // The expected length and one block; a render that runs past it grows between blocks.
    if (auto reserved = reserve_frames(output, std::min(cap, saturating_add(natural_end, block))); !reserved) {
        return std::unexpected(reserved.error());
    }
    if (environment.block_hook) environment.block_hook(environment.hook_context, 0);

    std::uint64_t frames = 0;
    while (true) {
        if (cancel != nullptr && cancel->is_cancelled()) {
            return std::unexpected(OfflineRenderError::invalid_input(render_cancelled_text));
        }
        const std::uint64_t n = std::min(block, limit - frames);
        const std::uint64_t needed = saturating_add(frames, n);
        if (saturating_mul(needed, 2) > output.capacity()) {
            const std::uint64_t doubled = saturating_mul(output.capacity() / 2, 2);
            if (auto grown = reserve_frames(output, std::min(limit, std::max(doubled, needed))); !grown) {
                return std::unexpected(grown.error());
            }
        }
        const auto count = static_cast<std::size_t>(n);
        engine.render(std::span(left.data(), count), std::span(right.data(), count));
        if (const RenderReport& report = engine.last_render_report(); !report.completed()) {
            return std::unexpected(OfflineRenderError::invalid_input(stopped_text(report, frames)));
        }
        for (std::size_t i = 0; i < count; ++i) {
            output.push_back(left[i]);
            output.push_back(right[i]);
        }
        frames = needed;
        if (environment.block_hook) environment.block_hook(environment.hook_context, frames);
        if (frames >= limit) break;
        if (frames < content_end || looping) continue;
        if (engine.is_silent() || frames >= natural_end) break;
    }

    if (!looping) {
        const std::uint64_t kept_silence = seconds_to_frames(kept_silence_seconds, rate);
        std::uint64_t kept = std::min(frames, std::max<std::uint64_t>(kept_silence, 1));
        for (std::size_t j = output.size(); j-- > 0;) {
            if (std::fabs(output[j]) > audible_level) {
                kept = std::min(frames, saturating_add(j / 2 + 1, kept_silence));
                break;
            }
        }
        output.resize(static_cast<std::size_t>(kept * 2));
    }

    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::stereo();
    audio.samples = std::move(output);
    audio.sample_rate = saturate_round<std::uint32_t>(rate);
    audio.planar = false;
    return audio;
}

}  // namespace velmora::synth
