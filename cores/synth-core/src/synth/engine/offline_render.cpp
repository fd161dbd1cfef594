#include "velmora/synth/engine/offline_render.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <limits>
#include <new>
#include <stdexcept>
#include <variant>

#include "velmora/base/huge_pages.hpp"
#include "velmora/base/word_wait.hpp"
#include "velmora/fx/graph/effect_bus.hpp"
#include "velmora/pcm/interleave.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"
#include "velmora/synth/voice/voice_crew.hpp"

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
        base::advise_huge_pages(output.data(), output.capacity() * sizeof(float));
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

namespace {

// The output's fresh memory faulted in on a thread of its own, front to back a few MiB at a time
// and well ahead of the appends: where first touches are slow (on some virtual machines a
// megabyte costs more than a block of the render) the calling thread would otherwise stall the
// whole pipeline at every new page.
struct OutputPrefault {
    static constexpr std::size_t least_bytes = std::size_t{8} << 20;
    static constexpr std::size_t step_bytes = std::size_t{8} << 20;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> done{0};

    // Started on `start_thread` over the output's reserved room; none for a small one or when no
    // thread starts.
    static std::shared_ptr<OutputPrefault> start(
        std::vector<float>& output, const std::function<bool(std::move_only_function<void()>)>& start_thread) {
        const std::size_t bytes = output.capacity() * sizeof(float);
        if (!start_thread || bytes < least_bytes) return nullptr;
        auto prefault = std::make_shared<OutputPrefault>();
        auto* data = reinterpret_cast<unsigned char*>(output.data());
        const bool started = start_thread([prefault, data, bytes] {
            for (std::size_t at = 0; at < bytes && !prefault->stop.load(std::memory_order_relaxed); at += step_bytes) {
                if (!base::populate_for_write(data + at, std::min(step_bytes, bytes - at))) break;
            }
            prefault->done.store(1, std::memory_order_release);
            base::wake_all(prefault->done);
        });
        return started ? prefault : nullptr;
    }

    // Returns once the thread has left the buffer, before the buffer moves or goes.
    void finish() noexcept {
        stop.store(true, std::memory_order_relaxed);
        while (done.load(std::memory_order_acquire) == 0) base::wait_while_equal(done, 0);
    }
};

// What the block loops share: the engine, the plan and the growing output.
struct BlockLoop {
    Engine& engine;
    const OfflineRenderPlan& plan;
    std::uint64_t content_end = 0;
    bool looping = false;
    const CancelFlag* cancel = nullptr;
    const OfflineRenderEnvironment& environment;
    std::vector<float> output;
    std::uint64_t frames = 0;
    std::shared_ptr<OutputPrefault> prefault;

    bool cancelled() const { return cancel != nullptr && cancel->is_cancelled(); }

    void stop_prefault() noexcept {
        if (prefault) prefault->finish();
        prefault.reset();
    }

    // Room for the next n frames, doubling between blocks.
    std::expected<void, OfflineRenderError> make_room(std::uint64_t n) {
        const std::uint64_t needed = saturating_add(frames, n);
        if (saturating_mul(needed, 2) <= output.capacity()) return {};
        const std::uint64_t doubled = saturating_mul(output.capacity() / 2, 2);
        stop_prefault();
        return reserve_frames(output, std::min(plan.frame_limit, std::max(doubled, needed)));
    }

    // Within the room `make_room` made.
    void append(std::span<const float> left, std::span<const float> right) {
        const std::size_t at = output.size();
        output.resize(at + 2 * left.size());
        pcm::interleave_stereo(left, right, std::span(output).subspan(at));
        frames = saturating_add(frames, left.size());
        if (environment.block_hook) environment.block_hook(environment.hook_context, frames);
    }

    // After a block: whether the render goes on, given whether the engine is silent now.
    template <class Silent>
    bool goes_on(Silent&& silent) const {
        if (frames >= plan.frame_limit) return false;
        if (frames < content_end || looping) return true;
        return !(silent() || frames >= plan.natural_end);
    }
};

// The leading part of a master chain split into stages: run over each sub-block of a block at
// the block's tempo, as the master stage runs its own part.
void run_stage(EffectChain& chain, std::span<float> left, std::span<float> right, const SubBlockLog& log) noexcept {
    const double tempo = log.tempo_bpm;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < log.count; ++i) {
        const std::size_t y = log.lengths[i];
        if (std::isfinite(tempo) && tempo > 0.0) chain.set_tempo(tempo);
        if (!chain.process_block(left.subspan(pos, y), right.subspan(pos, y))) fatal("equal master stage channels");
        pos += y;
    }
}

using Stages = std::vector<std::unique_ptr<EffectChain>>;

// Where a render's command applies: the sources, every part of the master chain, or one part
// (a leading stage's index, or the stage count for the engine's own last part).
constexpr std::uint8_t sources_part = 255;
constexpr std::uint8_t every_part = 254;

// Each command's part: a master effect parameter goes to the first part that takes it, as the
// whole graph would; a master reset to every part. Cold, before the render's threads start.
std::vector<std::uint8_t> command_parts(std::span<const TimedEngineCommand> commands, const Stages& stages) {
    std::vector<std::uint8_t> parts;
    parts.reserve(commands.size());
    for (const TimedEngineCommand& c : commands) {
        std::uint8_t part = sources_part;
        if (Engine::is_master_command(c.command)) {
            part = static_cast<std::uint8_t>(stages.size());
            if (std::holds_alternative<EngineCommand::EffectReset>(c.command.value)) part = every_part;
            if (const auto* p = std::get_if<EngineCommand::EffectParameter>(&c.command.value)) {
                for (std::size_t i = 0; i < stages.size(); ++i) {
                    if (stages[i]->accepts_parameter(p->node, p->key, p->value)) {
                        part = static_cast<std::uint8_t>(i);
                        break;
                    }
                }
            }
        }
        parts.push_back(part);
    }
    return parts;
}

// One thread's walk over the render's commands: before a block that starts at or after a
// command's frame, each thread applies the commands of its own parts.
struct CommandCursor {
    std::span<const TimedEngineCommand> commands;
    std::span<const std::uint8_t> parts;
    std::size_t next = 0;

    // The length of the block starting at `frame`: at most `longest`, ending at the next
    // command's frame.
    std::uint64_t block_length(std::uint64_t frame, std::uint64_t longest) const noexcept {
        if (next < commands.size() && commands[next].frame > frame)
            return std::min(longest, commands[next].frame - frame);
        return longest;
    }

    // The commands due by `frame` of the sources (with `sources`) and of the master chain's
    // parts [first, last): `stages`, then at index `stages.size()` the engine's own.
    void apply(std::uint64_t frame, Engine& engine, const Stages& stages, std::size_t first, std::size_t last,
               bool sources) noexcept {
        for (; next < commands.size() && commands[next].frame <= frame; ++next) {
            const EngineCommand& command = commands[next].command;
            const std::uint8_t part = parts[next];
            if (part == sources_part) {
                if (sources) engine.apply_command(command);
            } else if (part == every_part) {
                for (std::size_t i = first; i < std::min(last, stages.size()); ++i) stages[i]->reset();
                if (last > stages.size()) engine.apply_command(command);
            } else if (part >= first && part < last) {
                if (part == stages.size()) {
                    engine.apply_command(command);
                } else {
                    const auto& p = std::get<EngineCommand::EffectParameter>(command.value);
                    stages[part]->set_parameter(p.node, p.key, p.value);
                }
            }
        }
    }
};

bool stages_idle(const Stages& stages) {
    return std::all_of(stages.begin(), stages.end(), [](const auto& c) { return c->is_idle(); });
}

// Every block on the calling thread, through two buffers of a block each; with leading master
// stages the block's sources, those stages and the engine's master stage in turn.
std::expected<void, OfflineRenderError> render_alone(BlockLoop& loop, std::vector<float>& left, std::vector<float>& right,
                                                     const Stages& stages, SubBlockLog& log, CommandCursor commands) {
    while (true) {
        if (loop.cancelled()) return std::unexpected(OfflineRenderError::invalid_input(render_cancelled_text));
        commands.apply(loop.frames, loop.engine, stages, 0, stages.size() + 1, true);
        const std::uint64_t n =
            commands.block_length(loop.frames, std::min(loop.plan.block_frames, loop.plan.frame_limit - loop.frames));
        if (auto room = loop.make_room(n); !room) return room;
        const auto count = static_cast<std::size_t>(n);
        const std::span l(left.data(), count);
        const std::span r(right.data(), count);
        if (stages.empty()) {
            loop.engine.render(l, r);
        } else {
            loop.engine.render_sources(l, r, log);
            if (loop.engine.last_render_report().completed()) {
                for (const auto& stage : stages) run_stage(*stage, l, r, log);
                loop.engine.render_master(l, r, log);
            }
        }
        if (const RenderReport& report = loop.engine.last_render_report(); !report.completed()) {
            return std::unexpected(OfflineRenderError::invalid_input(stopped_text(report, loop.frames)));
        }
        loop.append(l, r);
        if (!loop.goes_on([&] { return loop.engine.is_silent() && stages_idle(stages); })) return {};
    }
}

// How many blocks the sources may render ahead of the master stage.
constexpr std::uint32_t split_depth = 8;
// Leading master stages that run on threads of their own.
constexpr std::size_t most_stages = 3;
constexpr std::uint32_t flag_bit = 1u << 31;  // beside a block count: no more blocks come

// One block on its way from the sources' thread to the master stage.
struct SplitBlock {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<std::uint32_t> lengths;
    SubBlockLog log;
    std::uint64_t start = 0;  // the render frame the block starts at
    std::uint64_t frames = 0;
    bool sources_silent = false;
    std::array<bool, most_stages> stage_idle{};
    RenderReport report;
};

// The hand-over between the two threads. Block counts run in 31 bits (a render is capped at
// 36000 s, about 3.1 million blocks of 512 frames) with `flag_bit` beside them: in `published`
// the sources' end, in `taken` the master side's call to stop. Shared so that either thread's
// last touch finds it alive.
// Leading master stages on threads of their own pass each block on in `passed`, in order, the
// way the sources publish it.
struct SplitState {
    std::array<SplitBlock, split_depth> blocks;
    std::atomic<std::uint32_t> published{0};
    std::array<std::atomic<std::uint32_t>, most_stages> passed{};
    std::atomic<std::uint32_t> taken{0};
    std::atomic<std::uint32_t> left{0};  // threads done with the engine and the stages
    std::size_t threaded = 0;  // leading stages meant for threads of their own, set before any starts

    // The blocks finished by the step that reads the sources' output, or stage `index`'s (a
    // later step's count when unsure: it is never ahead, so a wake comes early, never late).
    const std::atomic<std::uint32_t>& consumer_of_sources() const { return threaded == 0 ? taken : passed[0]; }
    const std::atomic<std::uint32_t>& consumer_of_stage(std::size_t index) const {
        return index + 1 < threaded ? passed[index + 1] : taken;
    }
};

std::uint32_t count_of(std::uint32_t word) { return word & ~flag_bit; }

// Blocks that a hand-over passes per wake. A producer wakes a sleeping consumer once this many
// blocks wait for it, and once more before it sleeps itself (so no block waits on a sleeper
// while the producer waits too); the master side wakes the sources, asleep for room, once this
// many slots are free or before it sleeps. Each of the few wakes (a system call, and a switch on
// both sides) so brings a run of blocks instead of one; a step with blocks at hand never waits.
constexpr std::uint32_t wake_batch = split_depth / 2;

// Wakes the step that reads `out` when it may sleep with `least` or more of its blocks waiting;
// `consumed` is the blocks that step has finished.
void wake_consumer(std::atomic<std::uint32_t>& out, const std::atomic<std::uint32_t>& consumed,
                   std::uint32_t least) noexcept {
    const std::uint32_t waiting =
        count_of(out.load(std::memory_order_acquire)) - count_of(consumed.load(std::memory_order_acquire));
    if (waiting >= least) base::wake_one(out);
}

// After a producer's block.
void pass_block(std::atomic<std::uint32_t>& out, const std::atomic<std::uint32_t>& consumed) noexcept {
    out.fetch_add(1, std::memory_order_acq_rel);
    wake_consumer(out, consumed, wake_batch);
}

// Waits until `in` holds more than `k` blocks or its producer ended, after `before_sleep` when
// it has to wait. Returns the word last seen.
template <class BeforeSleep>
std::uint32_t wait_for_block(const std::atomic<std::uint32_t>& in, std::uint32_t k, BeforeSleep before_sleep) noexcept {
    std::uint32_t word = in.load(std::memory_order_acquire);
    if (count_of(word) != k || (word & flag_bit) != 0) return word;
    before_sleep();
    while (count_of(word) == k && (word & flag_bit) == 0) word = base::wait_while_equal(in, word);
    return word;
}

// The sources' thread: renders blocks ahead while there is room, until the frame limit, the
// natural end, a failed block, the cancel flag or the master side's stop.
void render_sources(const std::shared_ptr<SplitState>& state, Engine& engine, const OfflineRenderPlan& plan,
                    std::uint64_t content_end, bool looping, const CancelFlag* cancel,
                    const OfflineRenderEnvironment& environment, const Stages& stages, CommandCursor commands) {
    SplitState& s = *state;
    if (environment.sources_hook) environment.sources_hook(environment.hook_context, 0);
    std::uint64_t frames = 0;
    for (std::uint32_t k = 0;; ++k) {
        if (cancel != nullptr && cancel->is_cancelled()) break;
        std::uint32_t taken = s.taken.load(std::memory_order_acquire);
        if ((taken & flag_bit) == 0 && k - count_of(taken) >= split_depth) {
            wake_consumer(s.published, s.consumer_of_sources(), 1);
            while ((taken & flag_bit) == 0 && k - count_of(taken) >= split_depth)
                taken = base::wait_while_equal(s.taken, taken);
        }
        if ((taken & flag_bit) != 0) break;
        SplitBlock& block = s.blocks[k % split_depth];
        commands.apply(frames, engine, stages, 0, 0, true);
        const std::uint64_t n = commands.block_length(frames, std::min(plan.block_frames, plan.frame_limit - frames));
        const auto count = static_cast<std::size_t>(n);
        engine.render_sources(std::span(block.left.data(), count), std::span(block.right.data(), count), block.log);
        block.start = frames;
        block.frames = n;
        block.report = engine.last_render_report();
        frames = saturating_add(frames, n);
        block.sources_silent = frames >= content_end && !looping && engine.sources_silent();
        pass_block(s.published, s.consumer_of_sources());
        if (environment.sources_hook) environment.sources_hook(environment.hook_context, frames);
        if (!block.report.completed() || frames >= plan.frame_limit) break;
        if (!looping && frames >= content_end && frames >= plan.natural_end) break;
    }
    s.published.fetch_or(flag_bit, std::memory_order_release);
    base::wake_one(s.published);
    s.left.fetch_add(1, std::memory_order_release);
    base::wake_one(s.left);
}

// A leading master stage's thread: runs its chain over each block the step before it passed,
// until that step ends (the sources' end, their stop, or the master side's stop). A block the
// sources could not complete goes on untouched: the master side reports it.
void render_stage(const std::shared_ptr<SplitState>& state, std::size_t index, Engine& engine, const Stages& stages,
                  CommandCursor commands) {
    SplitState& s = *state;
    std::atomic<std::uint32_t>& in = index == 0 ? s.published : s.passed[index - 1];
    std::atomic<std::uint32_t>& out = s.passed[index];
    for (std::uint32_t k = 0;; ++k) {
        const std::uint32_t word = wait_for_block(in, k, [&] { wake_consumer(out, s.consumer_of_stage(index), 1); });
        if (count_of(word) == k) break;
        if ((s.taken.load(std::memory_order_acquire) & flag_bit) != 0) break;
        SplitBlock& block = s.blocks[k % split_depth];
        EffectChain& chain = *stages[index];
        if (block.report.completed()) {
            commands.apply(block.start, engine, stages, index, index + 1, false);
            const auto count = static_cast<std::size_t>(block.frames);
            run_stage(chain, std::span(block.left.data(), count), std::span(block.right.data(), count), block.log);
        }
        block.stage_idle[index] = chain.is_idle();
        pass_block(out, s.consumer_of_stage(index));
    }
    out.fetch_or(flag_bit, std::memory_order_release);
    base::wake_one(out);
    s.left.fetch_add(1, std::memory_order_release);
    base::wake_one(s.left);
}

// The master stage and the output on the calling thread, the sources on another, the first
// `threaded` leading stages each on its own and the others on the calling thread.
std::expected<void, OfflineRenderError> render_split(BlockLoop& loop, const std::shared_ptr<SplitState>& state,
                                                     const Stages& stages, std::size_t threaded, CommandCursor commands) {
    SplitState& s = *state;
    std::atomic<std::uint32_t>& ready = threaded == 0 ? s.published : s.passed[threaded - 1];
    const auto threads = static_cast<std::uint32_t>(1 + threaded);
    const auto finish = [&s, threads]() {
        s.taken.fetch_or(flag_bit, std::memory_order_release);
        base::wake_one(s.taken);
        for (std::uint32_t left = s.left.load(std::memory_order_acquire); left != threads;)
            left = base::wait_while_equal(s.left, left);
    };
    for (std::uint32_t k = 0;; ++k) {
        if (loop.cancelled()) {
            finish();
            return std::unexpected(OfflineRenderError::invalid_input(render_cancelled_text));
        }
        const std::uint32_t published = wait_for_block(ready, k, [&s] {
            if (count_of(s.published.load(std::memory_order_acquire)) - count_of(s.taken.load()) < split_depth)
                base::wake_one(s.taken);
        });
        if (count_of(published) == k) {
            // The sources stopped short of this block: only the cancel flag does that.
            finish();
            return std::unexpected(OfflineRenderError::invalid_input(render_cancelled_text));
        }
        SplitBlock& block = s.blocks[k % split_depth];
        if (!block.report.completed()) {
            finish();
            return std::unexpected(OfflineRenderError::invalid_input(stopped_text(block.report, loop.frames)));
        }
        if (auto room = loop.make_room(block.frames); !room) {
            finish();
            return room;
        }
        const auto count = static_cast<std::size_t>(block.frames);
        const std::span left(block.left.data(), count);
        const std::span right(block.right.data(), count);
        commands.apply(block.start, loop.engine, stages, threaded, stages.size() + 1, false);
        for (std::size_t i = threaded; i < stages.size(); ++i) {
            run_stage(*stages[i], left, right, block.log);
            block.stage_idle[i] = stages[i]->is_idle();
        }
        loop.engine.render_master(left, right, block.log);
        loop.append(left, right);
        bool quiet = block.sources_silent;
        for (std::size_t i = 0; i < stages.size(); ++i) quiet = quiet && block.stage_idle[i];
        const std::uint32_t taken = s.taken.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (count_of(s.published.load(std::memory_order_acquire)) - count_of(taken) <= split_depth - wake_batch)
            base::wake_one(s.taken);
        if (!loop.goes_on([&] { return quiet && loop.engine.master_idle(); })) {
            finish();
            return {};
        }
    }
}

// A master graph whose nodes form one line from its input (each later node takes only the one
// before it, at gain 1) cut before each plate reverb and chorus after the first node and after
// each plate reverb (the costliest nodes, each a part of its own), at most `most_stages` times,
// into graphs that run one after the other with the samples of the whole: each part after the
// first reads the previous part's output through an input node of its own. Any other graph stays
// whole.
std::vector<fx::EffectGraphDocument> cut_master_graph(const fx::EffectGraphDocument& graph) {
    using fx::EffectNodeTag;
    const std::vector<fx::EffectNode>& nodes = graph.nodes;
    bool line = nodes.size() > 2 && nodes[0].kind.tag == EffectNodeTag::Input && nodes[0].inputs.empty() &&
                graph.output == nodes.back().identity;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; line && i < nodes.size(); ++i) {
        const fx::EffectNode& n = nodes[i];
        line = n.kind.tag != EffectNodeTag::Input && n.inputs.size() == 1 &&
               n.inputs[0].source == nodes[i - 1].identity && n.inputs[0].gain == 1.0;
        const bool heavy = n.kind.tag == EffectNodeTag::PlateReverb || n.kind.tag == EffectNodeTag::Chorus ||
                           n.kind.tag == EffectNodeTag::StereoChorus;
        const bool after_plate = nodes[i - 1].kind.tag == EffectNodeTag::PlateReverb;
        if ((heavy || after_plate) && i >= 2 && cuts.size() < most_stages) cuts.push_back(i);
    }
    if (!line || cuts.empty()) return {graph};
    cuts.push_back(nodes.size());
    std::vector<fx::EffectGraphDocument> parts;
    std::size_t start = 0;
    for (const std::size_t end : cuts) {
        fx::EffectGraphDocument& part = parts.emplace_back();
        part.schema = graph.schema;
        if (start != 0) {
            fx::EffectNode input = nodes[0];
            input.identity = nodes[start - 1].identity;
            part.nodes.push_back(std::move(input));
        }
        part.nodes.insert(part.nodes.end(), nodes.begin() + static_cast<std::ptrdiff_t>(start),
                          nodes.begin() + static_cast<std::ptrdiff_t>(end));
        part.output = nodes[end - 1].identity;
        start = end;
    }
    return parts;
}

// The leading parts of a cut master graph compiled, or none when one of them does not build.
Stages compile_stages(std::span<const fx::EffectGraphDocument> parts, const EffectRuntimeBuilder& builder,
                      float sample_rate) {
    Stages stages;
    for (const fx::EffectGraphDocument& part : parts) {
        const std::vector<fx::EffectBus> buses = fx::EffectBus::master_chain(part);
        if (buses.size() != 1) return {};
        auto setup = builder.set_up(buses[0], sample_rate);
        if (!setup) return {};
        auto chain = builder.compile(buses[0], *setup, sample_rate);
        if (!chain) return {};
        stages.push_back(std::move(*chain));
    }
    return stages;
}

// The hand-over's blocks, or none when they cannot be had (the render then runs alone).
std::shared_ptr<SplitState> split_state(std::uint64_t block_frames) {
    try {
        auto state = std::make_shared<SplitState>();
        for (SplitBlock& b : state->blocks) {
            b.left.assign(block_frames, 0.0f);
            b.right.assign(block_frames, 0.0f);
            b.lengths.assign(block_frames, 0);
            b.log.lengths = b.lengths;
        }
        return state;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::expected<pcm::AudioBuffer, OfflineRenderError> EngineControl::render_offline(
    float sample_rate, EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
    const OfflineRenderOptions& options, const CancelFlag* cancel, const OfflineRenderEnvironment& environment) {
    const bool looping = loops(request);

    auto built = InstrumentContract::construct(std::move(request), sample_rate, std::nullopt, environment.factory);
    if (!built) fatal("ordinary engine construction has no resource limit");
    Engine engine = std::move(*built);
    // The leading parts of a cut master graph; the engine's master chain is its last part.
    Stages stages;
    if (graph) {
        const EffectRuntimeBuilder& builder = environment.effects ? *environment.effects : standard_effects();
        std::vector<fx::EffectGraphDocument> parts{*graph};
        if (environment.cut_master_graph && environment.start_thread) {
            // Only a graph that builds whole is cut, so a broken one fails as it always does.
            const std::vector<fx::EffectBus> whole = fx::EffectBus::master_chain(*graph);
            if (whole.size() == 1 && builder.set_up(whole[0], engine.sample_rate())) {
                std::vector<fx::EffectGraphDocument> cut = cut_master_graph(*graph);
                if (cut.size() > 1) {
                    stages = compile_stages(std::span(cut).first(cut.size() - 1), builder, engine.sample_rate());
                    if (!stages.empty()) parts = {std::move(cut.back())};
                }
            }
        }
        auto installed = InsertChain::install(std::move(engine), parts.front(), builder);
        if (!installed) return std::unexpected(OfflineRenderError::invalid_input(fx::message(installed.error())));
        engine = std::move(*installed);
    }
    engine.apply_command(EngineCommand{EngineCommand::Playback{PlaybackAction::play()}});

    const std::uint64_t content_end = engine.declared_content_end();
    const double rate = engine.sample_rate();
    std::uint64_t latency = engine.output_latency();
    for (const auto& stage : stages) latency = saturating_add(latency, stage->latency_frames());
    const OfflineRenderPlan plan = OfflineRenderPlan::make(options, rate, content_end, latency, looping);

    BlockLoop loop{engine, plan, content_end, looping, cancel, environment, {}, 0, nullptr};
    // The expected length and one block; a render that runs past it grows between blocks.
    if (auto reserved = reserve_frames(loop.output, std::min(plan.cap_frames, saturating_add(plan.natural_end, plan.block_frames)));
        !reserved) {
        return std::unexpected(reserved.error());
    }

    // Declared after the engine, so it is gone, its helpers with it, before the voices it renders.
    std::unique_ptr<VoiceCrew> crew;
    if (environment.voice_helpers != 0 && environment.start_voice_thread) {
        crew = VoiceCrew::start(environment.voice_helpers, environment.start_voice_thread);
        if (crew && crew->helpers() != 0) {
            for (Track& track : engine.tracks()) track.instrument->share_voices(crew.get());
        }
    }

    std::vector<float> left(plan.block_frames, 0.0f);
    std::vector<float> right(plan.block_frames, 0.0f);
    SubBlockLog unused_log;
    std::shared_ptr<SplitState> state = environment.start_thread || !stages.empty() ? split_state(plan.block_frames)
                                                                                     : nullptr;
    if (!state && !stages.empty()) return std::unexpected(OfflineRenderError::allocation_failed(output_what, 0));
    const std::vector<std::uint8_t> parts = command_parts(environment.commands, stages);
    const CommandCursor commands{environment.commands, parts};
    bool split = false;
    std::size_t threaded = 0;
    if (state && environment.start_thread) {
        // A stage that then does not start only makes the wakes before it come early.
        state->threaded = stages.size();
        split = environment.start_thread(
            [state, &engine, &plan, content_end, looping, cancel, &environment, &stages, commands] {
                render_sources(state, engine, plan, content_end, looping, cancel, environment, stages, commands);
            });
        while (split && threaded < stages.size() &&
               environment.start_thread([state, threaded, &engine, &stages, commands] {
                   render_stage(state, threaded, engine, stages, commands);
               })) {
            ++threaded;
        }
    }
    // Joined once the block loop ends (or earlier, before the output grows), before the output
    // is trimmed and moves.
    loop.prefault = OutputPrefault::start(loop.output, environment.start_thread);
    if (environment.block_hook) environment.block_hook(environment.hook_context, 0);
    auto rendered = split ? render_split(loop, state, stages, threaded, commands)
                          : render_alone(loop, left, right, stages, state ? state->blocks[0].log : unused_log, commands);
    loop.stop_prefault();
    if (!rendered) return std::unexpected(std::move(rendered.error()));

    std::vector<float>& output = loop.output;
    const std::uint64_t frames = loop.frames;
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
