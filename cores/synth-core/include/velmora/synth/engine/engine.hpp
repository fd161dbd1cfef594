#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/engine/budget/work_budget.hpp"
#include "velmora/synth/engine/effect_chain.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/engine/engine_request.hpp"
#include "velmora/synth/engine/note_schedule.hpp"
#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/latency/latency_alignment.hpp"
#include "velmora/synth/mpe/mpe_receiver.hpp"
#include "velmora/synth/replacement/replacement.hpp"

namespace velmora::synth {

// The longest sub-block, and the size of the engine's scratch and master buffers.
inline constexpr std::size_t engine_sub_block_frames = 256;

// What the render loop writes after each call.
struct EngineCounters {
    std::uint64_t position = 0;
    std::uint8_t playing = 0;
    std::uint32_t active_voices = 0;
    std::uint64_t render_count = 0;
    std::uint32_t rejected_note_ons = 0;
    std::uint32_t rejected_for_work = 0;
    std::optional<WorkVector> work;  // only when the engine carries work limits
};

// One entry of the MPE receiver status table: the receiver's status after its last command.
struct ReceiverStatusEntry {
    std::uint8_t enabled = 0;
    MpeStatus status;
};

// Engine state published for a control side: built with the engine, shared by reference. The
// render thread makes plain stores into everything but `failures`, which is atomic.
struct EngineShared {
    std::vector<std::uint8_t> accepts_identified_notes;  // per track
    std::vector<std::uint8_t> accepts_expression;        // per track
    std::vector<ReceiverStatusEntry> receivers;          // empty at construction
    std::vector<std::optional<WorkProfile>> work_profiles;  // per track
    std::vector<std::uint64_t> program_generations;         // per track
    double beat = 0.0;
    double tempo_bpm = 120.0;
    std::uint8_t running = 1;
    EngineCounters counters;
    std::atomic<std::uint64_t> failures{0};  // render calls a staged instrument stopped early
    float common_latency = 0.0f;
    std::uint64_t master_latency = 0;
};

enum class RenderStatus : std::uint8_t { TrackStopped = 0, OldTailStopped = 1, Completed = 2 };

// The reason code of a stop raised by the accumulated statistics, not by the frame itself.
inline constexpr std::uint8_t statistics_stop_reason = 17;

// How the last `Engine::render` call ended. A call that did not complete rendered only
// `frames_rendered` frames and zeroed the rest: its audio has a gap and must not be used as
// if whole.
struct RenderReport {
    RenderStatus status = RenderStatus::Completed;
    std::uint64_t old_tail_index = 0;
    std::uint64_t track_index = 0;
    std::uint32_t failure_status = 0;
    std::uint64_t failure_detail = 0;
    std::uint8_t failure_reason = 0;
    std::uint64_t stop_frame = 0;  // within the call
    std::uint64_t program_identity = 0;
    RenderStatistics statistics;
    std::uint64_t frames_rendered = 0;

    bool completed() const { return status == RenderStatus::Completed; }
};

// One engine track: its instrument with the schedule, alignment and gain that play it.
struct Track {
    std::optional<WorkProfile> work_profile;
    NoteSchedule schedule;
    LatencyAlignment alignment;
    std::unique_ptr<Instrument> instrument;
    std::unique_ptr<EffectChain> insert_chain;  // installed by `InsertChain::install`
    OnePoleSmoother gain_smoother;
    std::uint64_t program_generation = 0;
    bool has_remembered_expression = false;
    ExpressionControls remembered_expression;
    float gain = 1.0f;  // 0..4
    bool hold = false;
    bool sustain = false;
    // Replaced instruments still ringing; a fixed list, empty unless the engine takes
    // replacement programs.
    std::vector<OldTail> old_tails;
};

// One track's sound for a sub-block before gain and alignment: the instrument's output in the
// scratch, or a staged renderer's.
struct TrackSource {
    std::span<const float> left;
    std::span<const float> right;
    bool silent = false;
};

// One instrument's sound for a sub-block of the scratch's length: the frames its staged
// renderer committed (exactly that many, or the program stops), else its render into the
// zeroed scratch, not asked for when it is silent. Audio thread.
TrackSource instrument_source(Instrument& instrument, StagedRenderer* renderer, std::span<float> scratch_left,
                              std::span<float> scratch_right) noexcept;

// Adds the source into the destination through the track's gain smoother and latency alignment;
// a silent source only advances the smoother and drains the line. Audio thread.
void mix_track_source(Track& track, const TrackSource& source, std::span<float> left,
                      std::span<float> right) noexcept;
// The same through any smoother and alignment (an old tail's own).
void mix_source(OnePoleSmoother& gain, LatencyAlignment& alignment, const TrackSource& source, std::span<float> left,
                std::span<float> right) noexcept;

// The sub-block lengths of one `Engine::render_sources` call in their order, kept in storage
// the caller sized to the block (every sub-block is at least one frame long), and the tempo the
// block rendered at: the master half sets it on its chain, whatever the sources did since.
struct SubBlockLog {
    std::span<std::uint32_t> lengths;
    std::size_t count = 0;
    double tempo_bpm = 120.0;
};

struct MasterChain;
struct EffectsOwner;
class EffectsMailbox;

struct LoopRange {
    bool active = false;
    std::uint64_t start_frame = 0;
    std::uint64_t end_frame = 0;
};

// One running synthesizer: tracks played sample-accurately into stereo blocks. Owned and
// driven by one thread; built by `InstrumentContract::construct`.
class Engine {
public:
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

    // Fills min(left, right) frames (fewer only when a staged instrument stops the call), then
    // zeros both buffers from the first unrendered frame to their ends. The outcome is
    // `last_render_report`. Audio thread; never allocates, locks or waits.
    void render(std::span<float> left, std::span<float> right) noexcept;

    // `render` in two halves: the sources (schedules, instruments, track chains and mixing)
    // with each sub-block's length logged, then the master chain, gain and soft clip over the
    // same sub-blocks. One block's two halves in this order give exactly `render`'s output.
    // They touch disjoint state, so the master half of one block may run on a second thread
    // while the sources of the next run on the first, each half's calls in block order. Not for
    // an engine that takes effects replacements from a mailbox. Never allocates, locks or waits.
    void render_sources(std::span<float> left, std::span<float> right, SubBlockLog& log) noexcept;
    void render_master(std::span<float> left, std::span<float> right, const SubBlockLog& log) noexcept;

    // The longest track delay line plus the master chain's latency, in frames.
    std::uint64_t output_latency() const noexcept;
    // Every instrument silent, every delay line empty, every chain idle.
    bool is_silent() const noexcept;
    // `is_silent` in the same two halves: everything but the master chain's graph, and that
    // graph idle.
    bool sources_silent() const noexcept;
    bool master_idle() const noexcept;

    // A playback action on the built engine: Stop and Seek first send every scheduled note-off.
    // Between blocks; never allocates.
    void apply_playback(const PlaybackAction& action) noexcept;
    // Hold on sends the track's scheduled note-offs and `release_all`; hold off re-seeks the
    // schedule at the position, so notes whose start passed are skipped. Unknown track or an
    // unchanged flag: nothing. Between blocks; never allocates.
    void set_track_hold(std::size_t track, bool hold) noexcept;
    // One command between blocks: unknown tracks, missing chains and values that fail their
    // test are ignored; gains are clamped to 0..4. Never allocates.
    void apply_command(const EngineCommand& command) noexcept;
    // Whether a command changes only what `render_master` uses (the master gain, the master
    // chain's parameters and reset): in a split render it is applied on the master half's
    // thread, between that half's blocks, and every other command on the sources' thread.
    static bool is_master_command(const EngineCommand& command) noexcept;
    // A master chain of only a runtime, no bus alignments. Cold, before the first block; false
    // once rendering started or a master chain is there.
    bool install_master_chain(std::unique_ptr<EffectChain> chain);
    // Attaches the installed-effects owner a control side prepares effect controls against.
    // Cold; only with insert effects installed.
    // The mailbox, when given, brings effects replacements at the start of each block.
    bool attach_effects_owner(std::uint64_t owner_id, std::shared_ptr<EffectsMailbox> mailbox = nullptr);
    // Lets the engine take replacement programs from `mailbox` at the start of each block, as
    // the engine named `identity`, with `old_tail_slots` old-tail slots per track. Cold, before
    // the first block; false once rendering started or a mailbox is attached.
    bool attach_replacement(std::uint64_t identity, ReplacementMailbox::Consumer mailbox, std::size_t old_tail_slots);
    bool has_replacement_mailbox() const { return replacement_.has_value(); }
    // Places an MPE receiver at `index` of the receiver list, for the Midi and MpeSetup
    // commands, with a status entry in the shared block. Cold, before the first block.
    bool attach_receiver(std::size_t index, MpeReceiver receiver);
    const MpeReceiver* receiver(std::size_t index) const {
        return index < receivers_.size() && receivers_[index] ? &*receivers_[index] : nullptr;
    }
    std::uint64_t identity() const { return identity_; }

    // The work ceilings note-ons are admitted under; none (the default) for no work budget.
    void set_work_limits(const std::optional<WorkLimits>& limits) { work_limits_ = limits; }

    // The engine's current total work; none when a track is not modelled.
    std::optional<WorkVector> work_estimate() const;

    const RenderReport& last_render_report() const { return last_report_; }
    const std::shared_ptr<EngineShared>& shared() const { return shared_; }
    std::span<const Track> tracks() const { return tracks_; }
    std::span<Track> tracks() { return tracks_; }
    const TransportState& transport() const { return transport_; }
    const OnePoleSmoother& master_gain_smoother() const { return master_smoother_; }
    float master_gain() const { return master_gain_; }
    std::uint64_t declared_content_end() const { return declared_content_end_; }
    std::uint64_t voice_limit() const { return voice_limit_; }
    std::uint64_t render_count() const { return render_count_; }
    const std::optional<dsp::SynthesisMemoryBudget>& memory_budget() const { return memory_budget_; }
    const LoopRange& loop() const { return loop_; }
    std::uint64_t position() const { return position_; }
    float sample_rate() const { return sample_rate_; }
    bool playing() const { return playing_; }
    std::uint32_t rejected_note_ons() const { return rejected_; }
    std::uint32_t rejected_for_work() const { return rejected_for_work_; }
    bool rendering_started() const { return rendering_started_; }
    const MasterChain* master_chain() const { return master_chain_.get(); }
    const EffectsOwner* effects_owner() const { return effects_owner_.get(); }
    const std::array<float, engine_sub_block_frames>& master_left() const { return master_left_; }
    const std::array<float, engine_sub_block_frames>& master_right() const { return master_right_; }

private:
    friend struct InstrumentContract;
    friend struct InsertChain;
    friend struct EffectControl;
    friend struct EffectsProgramCheck;
    friend struct EffectChannel;
    friend class EffectsMailbox;
    friend struct ReplacementCommit;
    friend struct ReplacementHandle;
    class WorkView;
    Engine();

    std::uint64_t active_voices() const noexcept;
    void sweep_schedules() noexcept;
    std::uint64_t sub_block_length(std::uint64_t remaining) const noexcept;
    std::uint64_t staged_step(std::uint64_t frames, std::uint64_t call_frame, RenderReport& report) noexcept;
    void render_block(std::span<float> left, std::span<float> right, SubBlockLog* log) noexcept;
    void render_tracks(std::span<float> left, std::span<float> right, bool staged) noexcept;
    void master_stage(std::span<float> left, std::span<float> right, double tempo_bpm) noexcept;
    void advance_transport(std::uint64_t frames) noexcept;
    void advance_position(std::uint64_t frames) noexcept;
    void release_all_scheduled() noexcept;
    void publish() noexcept;
    void apply_transport(const EngineCommand::Transport& command) noexcept;
    EffectChain* effect_target(const EffectTarget& target) noexcept;
    const EffectChain* effect_target(const EffectTarget& target) const noexcept;

    RenderReport last_report_;
    std::array<float, engine_sub_block_frames> scratch_left_{};
    std::array<float, engine_sub_block_frames> scratch_right_{};
    TransportState transport_;
    std::optional<WorkLimits> work_limits_;
    std::unique_ptr<MasterChain> master_chain_;
    std::unique_ptr<EffectsOwner> effects_owner_;
    std::optional<dsp::SynthesisReservation> effects_reservation_;
    std::shared_ptr<EffectsMailbox> effects_mailbox_;
    std::optional<ReplacementMailbox::Consumer> replacement_;
    std::vector<std::optional<MpeReceiver>> receivers_;
    std::uint64_t identity_ = 0;
    OnePoleSmoother master_smoother_;
    std::uint64_t declared_content_end_ = 0;
    std::uint64_t voice_limit_ = 128;
    std::uint64_t render_count_ = 0;
    std::optional<dsp::SynthesisMemoryBudget> memory_budget_;
    std::shared_ptr<EngineShared> shared_;
    std::vector<Track> tracks_;
    LoopRange loop_;
    std::uint64_t position_ = 0;
    float sample_rate_ = 48000.0f;
    bool playing_ = false;
    float master_gain_ = 1.0f;
    std::uint32_t rejected_ = 0;
    std::uint32_t rejected_for_work_ = 0;
    bool rendering_started_ = false;
    std::array<float, engine_sub_block_frames> master_left_{};
    std::array<float, engine_sub_block_frames> master_right_{};
};

struct InstrumentContract {
    // Builds the engine: the rate fixed, one instrument per track through `factory`, schedules,
    // gains and alignment to one common latency, voice limit, master gain, initial action,
    // transport and the shared block. `factory` is the instrument factory (tests hand in
    // fakes). Without a budget a factory error stops the program; with
    // one it is returned as Resource, and every track built before is released. An alignment
    // that cannot be expressed is returned as Resource either way. Cold.
    static std::expected<Engine, InstrumentBuildError> construct(
        EngineRequest request, float sample_rate, const std::optional<dsp::SynthesisMemoryBudget>& budget,
        InstrumentFactoryFunction factory);
};

}  // namespace velmora::synth
