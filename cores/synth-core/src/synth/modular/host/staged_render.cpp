/*
 * Renders the voices one frame at a time so that a frame that fails can be undone. A block is
 * begun with its frame count, then each frame is attempted on the live bank after a checkpoint
 * into the twin, and is either committed to the block's buffers or rolled back. A second attempt
 * before one of these stops the program. The instrument's begin, step, commit and abort offer the
 * stages to an outside driver, while the render call drives them itself and mixes voice by voice
 * into the caller's buffers.
 */
#include "velmora/synth/modular/host/staged_render.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host_state.hpp"
#include "staging_store.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

using State = ModularInstrument::State;

StagingStore& store_of(State& s) noexcept {
    if (!s.staging) fatal("cold staged storage");
    return *s.staging;
}

// The store out of the instrument while a frame is attempted or rolled back, so that a nested
// staged call finds none and stops.
class TakenStore {
public:
    explicit TakenStore(State& s) noexcept : owner_(s), store_(std::move(s.staging)) {
        if (!store_) fatal("cold staged storage");
    }
    // Puts the store back on every way out of an attempt, early failures included. Callers depend
    // on this when they read the failure from the store straight afterwards.
    ~TakenStore() { owner_.staging = std::move(store_); }
    TakenStore(const TakenStore&) = delete;
    TakenStore& operator=(const TakenStore&) = delete;
    StagingStore& operator*() const noexcept { return *store_; }

private:
    State& owner_;
    std::unique_ptr<StagingStore> store_;
};

bool any_voice_active(State& s) noexcept {
    bool any = false;
    s.bank->for_each_voice([&](const ModularVoice& v) { any = any || v.active(); });
    return any;
}

std::size_t bank_voices(const State& s) noexcept { return s.bank->voice_count(); }

// The elapsed frames into the beats; frames counted at no rate (not finite, zero or below) add
// nothing.
void fold_frames(TransportState& t) noexcept {
    // 48000 frames at 120 bpm and 48000 Hz give 48000 * 120 / (60 * 48000) = 2 beats.
    if (std::isfinite(t.sample_rate) && t.sample_rate > 0.0)
        t.anchor_beat += static_cast<double>(t.frames) * t.tempo_bpm / (60.0 * t.sample_rate);
    t.frames = 0;
}

// The block's snapshot moved on by the committed frames, at the instrument's rate.
TransportState frame_transport(const StagingStore& st, double rate) noexcept {
    // Starts from the block's snapshot each time instead of the previous frame's result, so the
    // frame after k commits sits at the snapshot's frames plus k. A stopped transport or a silent
    // block gets no such advance.
    TransportState t = st.transport_snapshot;
    if (t.running != 0 && !st.start_silent) {
        uint128 frames = 0;
        // If the frame count would overflow, the old count is folded into beats and counting goes
        // on from the block's committed frames alone.
        if (__builtin_add_overflow(t.frames, static_cast<uint128>(st.count), &frames)) {
            fold_frames(t);
            frames = st.count;
        }
        t.frames = frames;
    }
    // Elapsed frames are folded at the old rate before the new one is set. 48000 frames counted at
    // 48000 Hz and 120 bpm are 2 beats; read at 96000 Hz they would shrink to 1.
    if (t.sample_rate != rate) {
        fold_frames(t);
        t.sample_rate = rate;
    }
    return t;
}

void begin_block(State& s, const TransportState& transport, std::uint64_t frames) noexcept {
    StagingStore& st = store_of(s);
    // Decided once for the whole block: if no voice is active now, each of its frames is silence.
    const bool silent = !any_voice_active(s);
    if (st.attempted || frames > staged_block_frames) fatal("!state.attempted && frames <= STAGED_BLOCK_FRAMES");
    st.transport_snapshot = transport;
    st.frames = frames;
    st.count = 0;
    st.pending.reset();
    st.start_silent = silent;
    // Tracing is off for each new block, so a caller that wants the voices' separate outputs must
    // turn it on after this call.
    st.trace_voices = false;
}

// One frame of every voice on the live bank after checkpointing it into the twin. Returns the
// failure kind, or `staged_complete` with the frame pending.
std::uint32_t attempt_frame(State& s) noexcept {
    const TakenStore taken(s);
    StagingStore& st = *taken;
    if (st.attempted || st.count >= st.frames) fatal("!state.attempted && state.count < state.frames");
    const bool clock = s.has_musical_clock && !st.start_silent;
    State& twin = *st.twin;
    // Saved before the live transport is overwritten below; a rollback takes it back from here.
    twin.transport = s.transport;
    st.twin_clock = clock;
    // The marks record which voices were saved whole. `restore_voice` relies on them to tell a
    // full exchange from a transport-only copy.
    CheckpointFrame::copy_bank(*twin.bank, *s.bank, st.checkpoint_marks, clock);
    // Set before any voice renders, so a frame that fails partway can still be rolled back.
    st.attempted = true;
    s.transport = frame_transport(st, static_cast<double>(s.sample_rate));
    st.frame_statistics = {};
    if (st.trace_voices) st.voice_marks.fill(0);
    if (st.start_silent) {
        // No voice runs and the transport is not advanced, yet the frame is pending and is
        // committed like any other.
        st.pending = std::array<float, 2>{0.0f, 0.0f};
        return staged_complete;
    }
    if (s.has_musical_clock) s.bank->rescale(s.transport);
    float left = 0.0f, right = 0.0f;
    bool failed = false;
    std::optional<std::uint8_t> unbounded;  // the first voice whose output is not finite
    std::size_t index = 0;
    s.bank->for_each_voice([&](ModularVoice& v) {
        // The bank's loop cannot be left early, so the voices after a failed one are passed over
        // here.
        if (failed) return;
        float l = 0.0f, r = 0.0f;
        const FrameResult f = ModularRuntimeState::render(v, l, r, st.frame_statistics);
        if (st.trace_voices) {
            if (index >= staged_voice_slots) fatal("index out of range: traced staged voice");
            st.voice_marks[index] = f.ok && f.rendered ? 1 : 0;
            st.voice_frame[index] = {l, r};
        }
        if (!f.ok) {
            failed = true;
            st.frame_failure = f.failure;
            st.frame_failure.voice = static_cast<std::uint8_t>(index);
        } else if (f.rendered) {
            if (!unbounded && !(std::isfinite(l) && std::isfinite(r))) unbounded = static_cast<std::uint8_t>(index);
            left += l;
            right += r;
        }
        ++index;
    });
    // The frame stays attempted with nothing pending, so it cannot be committed and must be rolled
    // back before the next attempt.
    if (failed) return st.frame_failure.kind;
    advance_transport(s.transport, 1);
    // The sum can overflow even when every voice is finite: 3e38 + 3e38 is beyond the float range.
    // No voice is named then, and `render` resets none.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        st.frame_failure = NodeFailure{};
        st.frame_failure.kind = staged_failure_not_finite;
        st.frame_failure.voice = unbounded;
        return staged_failure_not_finite;
    }
    st.pending = std::array<float, 2>{left, right};
    return staged_complete;
}

void commit_frame(State& s) noexcept {
    StagingStore& st = store_of(s);
    if (!st.attempted) fatal("state.attempted");
    if (!st.pending) fatal("successful pending frame");
    if (st.count >= staged_block_frames) fatal("index out of range: staged block sample");
    st.left[st.count] = (*st.pending)[0];
    st.right[st.count] = (*st.pending)[1];
    st.pending.reset();
    ++st.count;
    // Lets the next attempt begin; until then `attempt_frame` stops.
    st.attempted = false;
}

// A checkpointed voice takes its saved state back by exchange with the twin (the twin's copy is
// exact, and the next checkpoint overwrites what the twin then holds); an idle one of a clocked
// block only its transport.
void restore_voice(ModularVoice& live, ModularVoice& saved, bool whole, bool clock) noexcept {
    if (whole) {
        // The stamp stays with the live voice: it is read before the exchange and written back
        // after it.
        const std::uint64_t stamp = live.instance_stamp();
        std::swap(live, saved);
        live.set_instance_stamp(stamp);
    } else if (clock) {
        live.copy_transport_from(saved);
    }
}

void rollback_frame(State& s) noexcept {
    const TakenStore taken(s);
    StagingStore& st = *taken;
    // Without an attempted frame no voice or transport is touched; only the pending output is
    // cleared.
    if (st.attempted) {
        State& twin = *st.twin;
        // Voices are paired by index below, which is right only while both banks have the same
        // layout.
        if (!VoiceBank::same_topology(*s.bank, *twin.bank)) fatal("cold frame twins retain one bank topology");
        for (std::size_t i = 0; i < s.bank->voice_count(); ++i)
            restore_voice(s.bank->voice(i), twin.bank->voice(i), st.checkpoint_marks[i] != 0, st.twin_clock);
        s.transport = twin.transport;
        st.attempted = false;
    }
    st.pending.reset();
}

// The voice a failed frame names goes back to idle, so that later calls render on without it.
void reset_failed_voice(State& s, std::uint8_t index) noexcept {
    // An index beyond the pool is ignored. A mono bank has one voice, so there the index is not
    // used.
    if (!s.bank->is_mono()) {
        if (index < s.bank->pool().size()) s.bank->pool().voice(index).reset();
        return;
    }
    s.bank->mono().reset();
}

synth::RenderStatistics engine_statistics(const RenderStatistics& r) noexcept {
    synth::RenderStatistics out;
    std::copy(r.counters.begin(), r.counters.end(), out.counters.begin());
    out.saturated = r.saturated ? 1 : 0;
    return out;
}

// The failure record as the engine carries it: kind, payload and dispatch code, then the voice,
// the sub-sample (0xff: none) and the node id in the further bytes.
StagedStep engine_step(std::uint32_t status, const StagingStore& st) noexcept {
    StagedStep step;
    step.status = status;
    step.statistics = engine_statistics(st.frame_statistics);
    if (status == staged_complete) return step;
    const NodeFailure& f = st.frame_failure;
    step.detail = f.payload;
    step.reason = static_cast<std::uint8_t>(f.failure);
    step.further[0] = f.voice.value_or(0xff);
    step.further[1] = f.sub_sample.value_or(0xff);
    // The node id goes out lowest byte first: 0x01020304 fills places 2 to 5 with 04, 03, 02, 01.
    for (std::size_t b = 0; b < 4; ++b) step.further[2 + b] = static_cast<std::uint8_t>(f.node.value >> (8 * b));
    step.further[6] = static_cast<std::uint8_t>(f.code);
    return step;
}

}  // namespace

void ModularInstrument::begin(const TransportState& transport, std::uint32_t frames) {
    begin_block(*state_, transport, frames);
}

StagedStep ModularInstrument::step() {
    const std::uint32_t status = attempt_frame(*state_);
    return engine_step(status, store_of(*state_));
}

void ModularInstrument::commit() { commit_frame(*state_); }

void ModularInstrument::abort() { rollback_frame(*state_); }

// The spans point into the store's own buffers and cover only committed frames, so read them
// before another block overwrites them.
StagedOutput ModularInstrument::take_output() {
    const StagingStore& st = store_of(*state_);
    const std::size_t n = std::min<std::uint64_t>(st.count, staged_block_frames);
    return {std::span<const float>(st.left.data(), n), std::span<const float>(st.right.data(), n), st.start_silent};
}

// Adds to what the buffers already hold, up to the length of the shorter one. On a failure the
// committed frames stay in the output, the failed one adds nothing, and the report's frame count
// shows how far the call got.
StagedReport StagedRender::render(ModularInstrument& instrument, std::span<float> left, std::span<float> right) noexcept {
    State& s = *instrument.state_;
    const std::size_t total = std::min(left.size(), right.size());
    StagedReport report;
    if (!s.staging) {
        render_voice_blocks(s, left, right);
        report.frames = total;
        return report;
    }
    const std::size_t voices = std::min(bank_voices(s), staged_voice_slots);
    std::size_t done = 0;
    while (done < total && report.status == staged_complete) {
        // Each attempt rewrites the live transport, so the block's starting value is kept here.
        // After the block it is restored and advanced by the committed frames: if the 11th frame
        // fails, it moves by 10.
        const TransportState saved = s.transport;
        const std::size_t n = std::min<std::size_t>(total - done, staged_block_frames);
        begin_block(s, s.transport, n);
        s.staging->trace_voices = true;
        std::uint64_t committed = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t status = attempt_frame(s);
            const StagingStore& st = *s.staging;
            report.statistics.accumulate(st.frame_statistics);
            if (status != staged_complete) {
                report.status = status;
                report.failure = st.frame_failure;
                break;
            }
            // A frame that completed but saturated is still refused. It has not been committed, so
            // the rollback below undoes it.
            if (report.statistics.saturated) {
                report.status = staged_failure_saturated;
                report.failure = NodeFailure{};
                report.failure.kind = staged_failure_saturated;
                break;
            }
            commit_frame(s);
            for (std::size_t i = 0; i < voices; ++i) {
                // Marks are cleared at the start of each traced attempt, so voices that did not
                // render, and all voices of a silent block, add nothing.
                if (st.voice_marks[i] == 0) continue;
                left[done] += st.voice_frame[i][0];
                right[done] += st.voice_frame[i][1];
            }
            ++done;
            ++committed;
        }
        if (report.status != staged_complete) {
            // The rollback comes before the reset. The other way round, restoring the checkpoint
            // could bring back the voice that had just been set to idle.
            rollback_frame(s);
            if (report.failure.voice) reset_failed_voice(s, *report.failure.voice);
        }
        s.transport = saved;
        advance_transport(s.transport, committed);
    }
    report.frames = done;
    s.staging->report = report;
    return report;
}

// Null without a store, since unstaged rendering keeps no report. Otherwise the pointer leads into
// the store, and the next staged render overwrites what it shows.
const StagedReport* StagedRender::last_report(const ModularInstrument& instrument) noexcept {
    const State& s = *instrument.state_;
    return s.staging ? &s.staging->report : nullptr;
}

}  // namespace velmora::synth::modular
