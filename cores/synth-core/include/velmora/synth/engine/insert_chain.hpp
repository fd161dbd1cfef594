#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "velmora/fx/graph/effect_bus.hpp"
#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/fx/graph/effect_graph_error.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/synth/engine/effect_chain.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/latency/latency_alignment.hpp"

namespace velmora::synth {

// The most storage the insert chains of one engine may take: graphs and bus delay lines.
inline constexpr std::uint64_t insert_storage_limit_bytes = std::uint64_t{1} << 27;  // 128 MiB
// The master chain record and its two scratch buffers, counted before any graph.
inline constexpr std::uint64_t master_chain_record_bytes = 2232;
inline constexpr std::uint64_t master_chain_record_allocations = 3;

// The master bus's chain and what every bus needs to line up with the slowest: owned by the
// engine, at most one, built by `InsertChain::install`.
struct MasterChain {
    std::unique_ptr<EffectChain> runtime;  // none when only track buses carry effects
    std::vector<LatencyAlignment> bus_alignments;  // index = track index; empty when no bus needs a delay
    std::vector<float> scratch_left;   // engine_sub_block_frames each
    std::vector<float> scratch_right;
    std::uint64_t latency = 0;  // of the master runtime, frames
};

// What setting up one bus's graph at a rate decided: the storage its chain will take, its
// latency, and the plan compilation consumes.
struct EffectSetup {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
    std::uint64_t latency = 0;  // frames
    std::optional<fx::EffectGraphPlan> plan;
};

// The effects-graph set-up and compilation the installation calls, per bus; `standard_effects`
// unless a caller hands in another. Cold.
class EffectRuntimeBuilder {
public:
    virtual ~EffectRuntimeBuilder() = default;
    virtual std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus& bus,
                                                                    float sample_rate) const = 0;
    // Consumes the setup's plan; allocates exactly the storage the setup counted.
    virtual std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus& bus,
                                                                                      EffectSetup& setup,
                                                                                      float sample_rate) const = 0;
};

// One bus's delay up to the slowest bus, whole frames.
struct BusDelay {
    std::uint64_t own_latency = 0;
    std::uint64_t target_latency = 0;
};

struct BusAlignments {
    // One alignment per plan entry, in order; an entry that cannot be expressed gives none.
    static std::expected<std::vector<LatencyAlignment>, AdmissionError> build(std::span<const BusDelay> plan);
};

struct InsertChain {
    // Builds every bus's chain once, after construction and before the first block: the master
    // runtime, the track chains, the bus delays (largest track-bus latency minus the bus's own)
    // and the scratch. Over 128 MiB of planned storage fails with the limit error; with a budget
    // the storage is reserved from it. On failure the engine is dropped. Cold.
    static std::expected<Engine, fx::EffectGraphError> install(Engine engine, const fx::EffectGraphDocument& document,
                                                               const EffectRuntimeBuilder& builder = standard_effects());
    static std::expected<Engine, fx::EffectGraphError> install_buses(Engine engine, std::span<const fx::EffectBus> buses,
                                                                     const EffectRuntimeBuilder& builder = standard_effects());

    // One sub-block of one track: rendered into the master chain's scratch with its old tails,
    // through its own chain and its bus delay, then added into the mix; straight into the mix
    // when neither is there. The tails render through `tail_left`/`tail_right` (scratch of the
    // sub-block's length; free once `source` is mixed), staged ones in a `staged` call.
    // Audio thread; never allocates.
    static void process_track(std::size_t index, Track& track, MasterChain* master, double tempo_bpm,
                              const TrackSource& source, std::span<float> mix_left, std::span<float> mix_right,
                              std::span<float> tail_left = {}, std::span<float> tail_right = {},
                              bool staged = false) noexcept;
};

// The installed-effects owner the control side prepares changes against.
struct EffectsOwner {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
};

// One change of a batch: the same fields as the engine command that sets one parameter.
using EffectControlChange = EngineCommand::EffectParameter;

// One batch of parameter changes by node identity, prepared by a control side against an owner,
// a generation and the chains it believes installed: one bus per chain, the document it was
// built from with its target.
struct EffectControls {
    std::uint64_t owner = 0;
    std::uint64_t expected_generation = 0;
    std::vector<fx::EffectBus> expected_layout;
    std::vector<EffectControlChange> changes;
    bool applied = false;
};

struct EffectControl {
    // Checks the batch against the engine's current chains, changing nothing.
    static std::expected<void, CommitError> preflight(const Engine& engine, const EffectControls& controls) noexcept;
    // Preflight, then every change; a batch is applied at most once.
    static std::expected<void, CommitError> apply(Engine& engine, EffectControls& controls) noexcept;
};

enum class EffectsRefusal : std::uint8_t { NotInstalled = 0, Exhausted = 2, NotTransferable = 3 };

// A replacement of every insert chain, prepared by a control side; after a commit it holds the
// outgoing chains, to be dropped there.
struct EffectsProgram {
    std::uint64_t owner = 0;
    std::unique_ptr<MasterChain> master;
    std::vector<std::unique_ptr<EffectChain>> tracks;  // one per track; none where a track has no effects
    std::optional<dsp::SynthesisReservation> reservation;
    std::optional<std::uint64_t> channel;  // the effect channel record's value
    bool channel_taken = false;
    std::uint64_t generation = 0;  // received when committed
    std::optional<EffectsRefusal> refusal;
};

struct EffectsProgramCheck {
    // The new effects generation, or why the program cannot be committed. Changes nothing.
    static std::expected<std::uint64_t, EffectsRefusal> preflight(const Engine& engine,
                                                                  const EffectsProgram& program) noexcept;
};

struct EffectChannel {
    // Exchanges the chains with state hand-over; the program's effect channel value when it has
    // one. Only after a successful preflight. Never allocates.
    static std::optional<std::uint64_t> handoff(Engine& engine, EffectsProgram& program,
                                                std::uint64_t generation) noexcept;
};

// Where a control side parks an effects replacement for the render thread, and collects it back
// (committed or refused) to drop it there. Lease slots are claimed by compare-and-swap and the
// pending program moves by atomic exchange; no lock.
class EffectsMailbox {
public:
    explicit EffectsMailbox(std::size_t lease_slots);  // cold
    ~EffectsMailbox();
    EffectsMailbox(const EffectsMailbox&) = delete;
    EffectsMailbox& operator=(const EffectsMailbox&) = delete;

    // Control side: parks `program`; returns the program it displaced, if any.
    std::unique_ptr<EffectsProgram> post(std::unique_ptr<EffectsProgram> program) noexcept;
    // Control side: one program handed back, if any.
    std::unique_ptr<EffectsProgram> collect() noexcept;
    // Render side, at the start of a block: takes a pending program, preflights it, commits it,
    // and hands it back through its lease entry. Never allocates or frees.
    static void poll(Engine& engine) noexcept;

private:
    struct LeaseEntry {
        std::atomic<EffectsProgram*> returned{nullptr};
        std::atomic<std::uint8_t> busy{0};
    };
    std::unique_ptr<LeaseEntry[]> entries_;
    std::size_t slots_;
    std::atomic<EffectsProgram*> pending_{nullptr};
};

}  // namespace velmora::synth
