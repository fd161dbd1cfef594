/*
 * Renders audio blocks by cutting them into sub-blocks at schedule events and at the loop end,
 * mixing tracks and old tails, then running the master effects, gain and soft clip. render_block
 * is the centre: it takes in mailbox changes, then for each sub-block sweeps due events through a
 * budget wrapper, renders, and moves transport and position. Staged renderers are stepped together
 * before mixing, so a failure shortens the sub-block to the frames they committed. render does
 * sources and master in one pass; render_sources and render_master split it, joined by a sub-block
 * log. The master chain, replacement and receivers have to be attached before the first block.
 */
#include "velmora/synth/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/synth/engine/budget/budgeted_instrument.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "synth/engine/work_view.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

void accumulate(RenderStatistics& total, const RenderStatistics& frame) noexcept {
    for (std::size_t i = 0; i < total.counters.size(); ++i) {
        total.counters[i] = saturating_add(total.counters[i], frame.counters[i]);
    }
    // The flag is sticky: once one frame saturates, the total stays marked, and staged_step stops
    // on that mark.
    total.saturated = (total.saturated != 0 || frame.saturated != 0) ? 1 : 0;
}

// Above 0.5 the master output bends into tanh, reaching 1 only in the limit.
float soft_clip(float y) noexcept {
    // NaN and infinity become silence, so they don't reach the output.
    if (!std::isfinite(y)) return 0.0f;
    const float magnitude = std::fabs(y);
    if (magnitude <= 0.5f) return y;
    // The curve meets the straight part at 0.5 with the same slope (0.5 * 2 = 1), so there is no
    // kink. An input of 1.0 gives 0.5 + 0.5 * tanh(1), about 0.88.
    const float bent = 0.5f + 0.5f * std::tanh(2.0f * (magnitude - 0.5f));
    return std::copysign(bent, y);
}

// A smoother at its target steps to exactly the same value, so its steps can be skipped: the
// serial chain through them is the render loop's longest.
bool settled(const OnePoleSmoother& s) noexcept { return s.current == s.target && std::isfinite(s.current); }

}  // namespace

// Old tails count too, so the voices of a replaced instrument use up the voice limit until they
// end.
std::uint64_t Engine::active_voices() const noexcept {
    std::uint64_t sum = 0;
    for (const Track& track : tracks_) {
        sum = saturating_add(sum, track.instrument->active_voice_count());
        for (const OldTail& tail : track.old_tails) {
            if (tail) sum = saturating_add(sum, tail.member().instrument->active_voice_count());
        }
    }
    return sum;
}

// Runs the events due at the current position, track by track in index order. The running total is
// renewed after each track, so voices started by an earlier track count against a later one. With
// a limit of 8 and 6 voices sounding, a track that owns 2 sees 4 others and can grow to 4; the
// total is then 8 and the next track can add none.
void Engine::sweep_schedules() noexcept {
    const std::uint64_t p = position_;
    const WorkView view(tracks_);
    std::uint64_t all = active_voices();
    std::uint32_t rejected = 0;
    std::uint32_t rejected_for_work = 0;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        if (track.hold) continue;
        const std::uint64_t own = track.instrument->active_voice_count();
        // The min keeps the unsigned subtraction from wrapping.
        const std::uint64_t others = all - std::min(all, own);
        // Estimated anew for each track, because the committed work leaves out the voices of the
        // track being swept.
        BudgetedInstrument wrapper(WorkBudget::estimate(view, i, work_limits_), *track.instrument, others,
                                   voice_limit_);
        track.schedule.sweep(p, wrapper);
        all = saturating_add(others, track.instrument->active_voice_count());
        rejected += wrapper.rejected();
        rejected_for_work += wrapper.rejected_for_work();
    }
    rejected_ += rejected;
    rejected_for_work_ += rejected_for_work;
}

// Picks the distance to the nearest cut, so an event or the loop end falls on the first frame of a
// sub-block, where the sweep handles it. At position 1000 with 300 frames left, a loop end at 1100
// and an event at 1040 give 40, unless the sub-block cap is smaller.
std::uint64_t Engine::sub_block_length(std::uint64_t remaining) const noexcept {
    std::uint64_t t = std::min<std::uint64_t>(remaining, engine_sub_block_frames);
    if (playing_) {
        const std::uint64_t p = position_;
        if (loop_.active && loop_.end_frame > p) t = std::min(t, loop_.end_frame - p);
        for (const Track& track : tracks_) {
            if (track.hold) continue;
            if (const auto e = track.schedule.next_event_after(p)) t = std::min(t, *e - p);
        }
    }
    // The floor of 1 keeps the render loop moving even if a distance comes out as 0.
    return std::max<std::uint64_t>(t, 1);
}

namespace {

// Every staged renderer of the engine in render order: each track's instrument, then its old
// tails. `fn(track, slot, renderer)` with slot = none for the track's own instrument; a true
// return stops the walk.
template <class Fn>
bool each_staged(std::vector<Track>& tracks, Fn&& fn) noexcept {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Track& track = tracks[i];
        if (StagedRenderer* staged = track.instrument->staged_renderer()) {
            if (fn(i, std::optional<std::size_t>{}, *staged)) return true;
        }
        for (std::size_t slot = 0; slot < track.old_tails.size(); ++slot) {
            OldTail& tail = track.old_tails[slot];
            if (!tail) continue;
            if (StagedRenderer* staged = tail.member().instrument->staged_renderer()) {
                if (fn(i, std::optional<std::size_t>{slot}, *staged)) return true;
            }
        }
    }
    return false;
}

}  // namespace

// Steps the staged renderers in lockstep and returns how many frames they completed. A frame is
// committed once every renderer has stepped it without a stop; otherwise the frame is aborted on
// all of them, including those that had stepped it or not yet reached it. A failure at f = 5
// returns 5, with frames 0 to 4 committed.
std::uint64_t Engine::staged_step(std::uint64_t frames, std::uint64_t call_frame, RenderReport& report) noexcept {
    each_staged(tracks_, [&](std::size_t, std::optional<std::size_t>, StagedRenderer& staged) {
        staged.begin(transport_, static_cast<std::uint32_t>(frames));
        return false;
    });
    for (std::uint64_t f = 0; f < frames; ++f) {
        const bool stopped = each_staged(tracks_, [&](std::size_t i, std::optional<std::size_t> slot,
                                                      StagedRenderer& staged) {
            const StagedStep step = staged.step();
            accumulate(report.statistics, step.statistics);
            const bool failed = step.status != staged_step_rendered;
            // Saturated statistics stop the render as well, even though the step itself succeeded;
            // the report then carries status 0 and the statistics reason.
            if (!failed && report.statistics.saturated == 0) return false;
            report.status = slot ? RenderStatus::OldTailStopped : RenderStatus::TrackStopped;
            report.old_tail_index = slot.value_or(0);
            report.track_index = i;
            report.failure_status = failed ? step.status : 0;
            report.failure_detail = failed ? step.detail : 0;
            report.failure_reason = failed ? step.reason : statistics_stop_reason;
            // Counted from the start of the render call, not of the sub-block: a sub-block
            // starting at 128 that fails at f = 5 reports 133.
            report.stop_frame = call_frame + f;
            report.program_identity = slot ? tracks_[i].old_tails[*slot].member().tail_generation
                                           : tracks_[i].program_generation;
            return true;
        });
        if (stopped) {
            each_staged(tracks_, [](std::size_t, std::optional<std::size_t>, StagedRenderer& staged) {
                staged.abort();
                return false;
            });
            return f;
        }
        each_staged(tracks_, [](std::size_t, std::optional<std::size_t>, StagedRenderer& staged) {
            staged.commit();
            return false;
        });
    }
    return frames;
}

// Fetches one sub-block of sound. A staged renderer has already produced it in staged_step, so its
// output is just collected and must match the sub-block length; any other instrument renders into
// the scratch. In that case the result points into the scratch and has to be mixed before the
// scratch is used again.
TrackSource instrument_source(Instrument& instrument, StagedRenderer* renderer, std::span<float> scratch_left,
                              std::span<float> scratch_right) noexcept {
    const std::size_t frames = scratch_left.size();
    if (renderer != nullptr) {
        const StagedOutput out = renderer->take_output();
        if (out.left.size() != frames) fatal("staged source prefix length");
        if (out.right.size() != frames) fatal("staged stereo prefix length");
        return {out.left, out.right, out.silent};
    }
    // Silence is read before rendering, and the cleared buffers then stand as the source of a
    // silent instrument, whose render is skipped.
    const bool silent = instrument.is_silent();
    std::fill(scratch_left.begin(), scratch_left.end(), 0.0f);
    std::fill(scratch_right.begin(), scratch_right.end(), 0.0f);
    if (!silent) instrument.render(scratch_left, scratch_right);
    return {scratch_left, scratch_right, silent};
}

// Adds the source to left and right after gain and latency alignment, so the caller has to clear
// the buffers before the first source.
void mix_source(OnePoleSmoother& gain, LatencyAlignment& alignment, const TrackSource& source, std::span<float> left,
                std::span<float> right) noexcept {
    const std::size_t frames = left.size();
    if (source.silent) {
        // The gain glide keeps running through silence, so a source that comes back has the gain
        // it would have reached anyway.
        gain.advance(frames);
        if (alignment.is_silent()) return;
        // The alignment may still hold delayed sound after the source falls silent; feeding it
        // empty frames lets that sound out.
        for (std::size_t i = 0; i < frames; ++i) {
            const StereoFrame out = alignment.process({});
            left[i] += out.left;
            right[i] += out.right;
        }
        return;
    }
    // Decided once for the sub-block: a settled smoother would return this same value at every
    // step.
    const bool constant_gain = settled(gain);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto g = static_cast<float>(constant_gain ? gain.current : gain.step());
        const StereoFrame out = alignment.process({source.left[i] * g, g * source.right[i]});
        left[i] += out.left;
        right[i] += out.right;
    }
}

void mix_track_source(Track& track, const TrackSource& source, std::span<float> left,
                      std::span<float> right) noexcept {
    mix_source(track.gain_smoother, track.alignment, source, left, right);
}

// Clears the outputs, then mixes the tracks into them in index order. The scratch buffers are
// shared by the tracks and must hold at least this many frames.
void Engine::render_tracks(std::span<float> left, std::span<float> right, bool staged) noexcept {
    const std::size_t frames = left.size();
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (std::size_t index = 0; index < tracks_.size(); ++index) {
        Track& track = tracks_[index];
        StagedRenderer* renderer = staged ? track.instrument->staged_renderer() : nullptr;
        // Staged renderers received the transport in staged_step, so just the others need it here,
        // and before they render. The same goes for the tails below.
        if (renderer == nullptr) track.instrument->update_transport(transport_);
        const TrackSource source = instrument_source(*track.instrument, renderer,
                                                     std::span<float>(scratch_left_.data(), frames),
                                                     std::span<float>(scratch_right_.data(), frames));
        for (OldTail& tail : track.old_tails) {
            if (!tail) continue;
            Instrument& outgoing = *tail.member().instrument;
            if (!staged || outgoing.staged_renderer() == nullptr) outgoing.update_transport(transport_);
        }
        // The tails render through the engine scratch once the track's own sound is mixed.
        InsertChain::process_track(index, track, master_chain_.get(), transport_.tempo_bpm, source, left, right,
                                   std::span<float>(scratch_left_.data(), frames),
                                   std::span<float>(scratch_right_.data(), frames), staged);
    }
}

// Order matters: effects first, then the master gain, then the clip, so the clip bounds what
// leaves the engine whatever the effects and gain produce.
void Engine::master_stage(std::span<float> left, std::span<float> right, double tempo_bpm) noexcept {
    if (master_chain_ && master_chain_->runtime) {
        EffectChain& runtime = *master_chain_->runtime;
        // A tempo that is zero, negative or not finite is not passed on to the effects.
        if (std::isfinite(tempo_bpm) && tempo_bpm > 0.0) runtime.set_tempo(tempo_bpm);
        if (!runtime.process_block(left, right)) fatal("equal engine master effect channels");
    }
    if (settled(master_smoother_)) {
        const auto g = static_cast<float>(master_smoother_.current);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = soft_clip(left[i] * g);
            right[i] = soft_clip(right[i] * g);
        }
        return;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        // One step per frame, shared by both channels; stepping per channel would double the glide
        // speed and pull the two sides apart.
        const auto g = static_cast<float>(master_smoother_.step());
        left[i] = soft_clip(left[i] * g);
        right[i] = soft_clip(right[i] * g);
    }
}

void Engine::advance_transport(std::uint64_t frames) noexcept {
    if (transport_.running == 0) return;
    constexpr uint128 largest = ~uint128{0};
    // Tested by subtraction because the sum itself would wrap. The elapsed frames are folded into
    // the anchor beat and counting restarts with this sub-block; folding 48000 frames at 120 bpm
    // and 48 kHz, for example, adds 2 beats.
    if (transport_.frames > largest - frames) {
        transport_.anchor_beat += static_cast<double>(transport_.frames) * transport_.tempo_bpm /
                                  (60.0 * transport_.sample_rate);
        transport_.frames = frames;
        return;
    }
    transport_.frames += frames;
}

// Has to run before the schedules seek, while they still know what they have pending at the old
// place.
void Engine::release_all_scheduled() noexcept {
    for (Track& track : tracks_) {
        BudgetedInstrument wrapper = BudgetedInstrument::for_flush(*track.instrument);
        track.schedule.release_pending(wrapper);
    }
}

// Wraps when the step crosses the loop end from inside the loop. With a loop from 1000 to 2000,
// position 1990 plus 10 frames goes back to 1000, while a position already at 2500 plays on. No
// overshoot needs carrying over, since sub_block_length cuts at the loop end.
void Engine::advance_position(std::uint64_t frames) noexcept {
    const std::uint64_t old = position_;
    position_ = saturating_add(old, frames);
    if (!loop_.active || old >= loop_.end_frame || position_ < loop_.end_frame) return;
    position_ = loop_.start_frame;
    release_all_scheduled();
    for (Track& track : tracks_) track.schedule.seek(loop_.start_frame);
}

void Engine::publish() noexcept {
    EngineShared& shared = *shared_;
    EngineCounters& c = shared.counters;
    c.position = position_;
    c.playing = playing_ ? 1 : 0;
    c.active_voices = static_cast<std::uint32_t>(active_voices());
    c.render_count = render_count_;
    c.rejected_note_ons = rejected_;
    c.rejected_for_work = rejected_for_work_;
    shared.beat = transport_.current_beat();
    shared.tempo_bpm = transport_.tempo_bpm;
    shared.running = transport_.running;
    // Without work limits the walk over the tracks is skipped and c.work keeps its earlier value.
    if (work_limits_) c.work = work_estimate();
}

void Engine::render(std::span<float> left, std::span<float> right) noexcept { render_block(left, right, nullptr); }

void Engine::render_sources(std::span<float> left, std::span<float> right, SubBlockLog& log) noexcept {
    log.count = 0;
    render_block(left, right, &log);
}

// Replays the sub-block lengths noted by render_sources, so the master effects get the same cuts
// as in render, with the tempo those sources were rendered at. Frames past the last logged length
// are left as they are; render_block has already zeroed them.
void Engine::render_master(std::span<float> left, std::span<float> right, const SubBlockLog& log) noexcept {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < log.count; ++i) {
        const std::size_t y = log.lengths[i];
        master_stage(left.subspan(pos, y), right.subspan(pos, y), log.tempo_bpm);
        pos += y;
    }
}

// With a log the master stage is left to `render_master` and each sub-block's length is noted.
void Engine::render_block(std::span<float> left, std::span<float> right, SubBlockLog* log) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    rendering_started_ = true;
    if (effects_owner_ && effects_mailbox_) EffectsMailbox::poll(*this);
    ReplacementCommit::apply(*this);

    // Asked once per block, after the mailbox and replacement steps above have had their turn on
    // the engine, and the answer holds for the sub-blocks that follow.
    const bool staged = each_staged(tracks_, [](std::size_t, std::optional<std::size_t>, StagedRenderer&) {
        return true;
    });

    RenderReport report;
    // Commands come between blocks, so the whole block renders at this tempo.
    if (log != nullptr) log->tempo_bpm = transport_.tempo_bpm;
    std::size_t pos = 0;
    while (pos < n) {
        // The sweep comes before the length is chosen: it handles events at the current position,
        // and sub_block_length then looks for the next one after it.
        if (playing_) sweep_schedules();
        const std::uint64_t t = sub_block_length(n - pos);
        const std::uint64_t y = staged ? staged_step(t, pos, report) : t;
        // Zero means a staged renderer stopped on the first frame, so there is nothing to mix.
        if (y == 0) break;
        const std::span<float> l = left.subspan(pos, y);
        const std::span<float> r = right.subspan(pos, y);
        render_tracks(l, r, staged);
        if (log == nullptr) {
            master_stage(l, r, transport_.tempo_bpm);
        } else {
            if (log->count >= log->lengths.size()) fatal("sub-block log sized to the block");
            log->lengths[log->count++] = static_cast<std::uint32_t>(y);
        }
        advance_transport(y);
        pos += y;
        if (playing_) advance_position(y);
        // After a stop in mid sub-block, the completed frames have still been mixed and time has
        // moved by that many, so audio and position stay in step.
        if (!report.completed()) break;
    }

    render_count_ += 1;
    publish();
    if (!report.completed()) shared_->failures.fetch_add(1, std::memory_order_relaxed);
    report.frames_rendered = pos;
    last_report_ = report;

    // Frames that were not rendered become silence: a stop at 133 in a block of 256 zeroes 133 to
    // 255. Where one channel is longer than the other, its surplus is zeroed too.
    std::fill(left.begin() + static_cast<std::ptrdiff_t>(pos), left.end(), 0.0f);
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(pos), right.end(), 0.0f);
}

// Tracks and tails run side by side, so the longest alignment line counts; the master chain comes
// after them, so its latency is added. Lines of 64 and 256 frames with a master latency of 100
// give 356.
std::uint64_t Engine::output_latency() const noexcept {
    std::uint64_t longest = 0;
    for (const Track& track : tracks_) {
        if (const auto& line = track.alignment.line()) longest = std::max(longest, line->length());
        for (const OldTail& tail : track.old_tails) {
            if (!tail) continue;
            if (tail.member().mapping_owner) {
                fatal("internal error: entered unreachable code: mapping owners never enter old-tail storage");
            }
            if (const auto& line = tail.member().alignment.line()) longest = std::max(longest, line->length());
        }
    }
    if (master_chain_) longest = saturating_add(longest, master_chain_->latency);
    return longest;
}

bool Engine::is_silent() const noexcept { return sources_silent() && master_idle(); }

// A missing chain, or one without a runtime, counts as idle.
bool Engine::master_idle() const noexcept {
    return !master_chain_ || !master_chain_->runtime || master_chain_->runtime->is_idle();
}

// A silent instrument is not enough: alignment lines, insert chains and the master's bus
// alignments can still hold sound to come, and any of them keeps the answer false.
bool Engine::sources_silent() const noexcept {
    for (const Track& track : tracks_) {
        if (!track.instrument->is_silent() || !track.alignment.is_silent()) return false;
        if (track.insert_chain && !track.insert_chain->is_idle()) return false;
        for (const OldTail& tail : track.old_tails) {
            if (tail && (!tail.member().instrument->is_silent() || !tail.member().alignment.is_silent())) return false;
        }
    }
    if (!master_chain_) return true;
    for (const LatencyAlignment& bus : master_chain_->bus_alignments) {
        if (!bus.is_silent()) return false;
    }
    return true;
}

void Engine::apply_playback(const PlaybackAction& action) noexcept {
    switch (action.kind) {
        case PlaybackKind::LoopOff: loop_.active = false; break;
        // A loop whose start is not before its end is stored but left inactive.
        case PlaybackKind::Loop: loop_ = {action.start_frame < action.end_frame, action.start_frame, action.end_frame}; break;
        case PlaybackKind::Play: playing_ = true; break;
        case PlaybackKind::Stop:
            // Stop keeps the position, so a later Play goes on from there.
            release_all_scheduled();
            playing_ = false;
            break;
        case PlaybackKind::Seek:
            // Releases go out before the schedules move; seeking first would lose track of what
            // was pending at the old position.
            release_all_scheduled();
            position_ = action.frame;
            for (Track& track : tracks_) track.schedule.seek(action.frame);
            break;
    }
}

// Holding a track flushes its schedule, releases its notes and drops its sustain; repeating the
// current state does nothing.
void Engine::set_track_hold(std::size_t index, bool hold) noexcept {
    if (index >= tracks_.size() || tracks_[index].hold == hold) return;
    Track& track = tracks_[index];
    track.hold = hold;
    if (hold) {
        BudgetedInstrument wrapper = BudgetedInstrument::for_flush(*track.instrument);
        track.schedule.release_pending(wrapper);
        track.instrument->release_all();
        track.sustain = false;
    } else {
        // Sweeps skip a held track, so its schedule has stayed behind and must be moved up to the
        // current position before it runs again.
        track.schedule.seek(position_);
    }
}

// Works once, before the first block. A null chain is accepted and gives a master without effects
// and with latency 0, which is still enough for attach_effects_owner.
bool Engine::install_master_chain(std::unique_ptr<EffectChain> chain) {
    if (rendering_started_ || master_chain_) return false;
    auto master = std::make_unique<MasterChain>();
    // Read before the chain is moved away on the next line.
    master->latency = chain ? chain->latency_frames() : 0;
    master->runtime = std::move(chain);
    master->scratch_left.assign(engine_sub_block_frames, 0.0f);
    master->scratch_right.assign(engine_sub_block_frames, 0.0f);
    shared_->master_latency = master->latency;
    master_chain_ = std::move(master);
    return true;
}

// Needs install_master_chain to have succeeded first. A second call replaces the earlier owner and
// mailbox.
bool Engine::attach_effects_owner(std::uint64_t owner_id, std::shared_ptr<EffectsMailbox> mailbox) {
    if (!master_chain_) return false;
    effects_owner_ = std::make_unique<EffectsOwner>(EffectsOwner{owner_id, 0});
    effects_mailbox_ = std::move(mailbox);
    return true;
}

bool Engine::attach_replacement(std::uint64_t identity, ReplacementMailbox::Consumer mailbox,
                                std::size_t old_tail_slots) {
    if (rendering_started_ || replacement_) return false;
    identity_ = identity;
    replacement_.emplace(std::move(mailbox));
    // The tail slots get their size here, before rendering starts, for the tracks that exist at
    // this point.
    for (Track& track : tracks_) track.old_tails.resize(old_tail_slots);
    return true;
}

// Indices 0 to 255 are valid, and lower ones not yet attached stay empty. The shared entry is
// marked enabled, which apply_command requires before it updates the status.
bool Engine::attach_receiver(std::size_t index, MpeReceiver receiver) {
    if (rendering_started_ || index > 255) return false;
    if (receivers_.size() <= index) receivers_.resize(index + 1);
    if (shared_->receivers.size() <= index) shared_->receivers.resize(index + 1);
    receivers_[index].emplace(std::move(receiver));
    shared_->receivers[index] = {1, receivers_[index]->status()};
    return true;
}

Engine::Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

// The qualifier is needed: inside the class, the member of the same name would hide the free
// function.
std::optional<WorkVector> Engine::work_estimate() const { return synth::work_estimate(WorkView(tracks_)); }

}  // namespace velmora::synth
