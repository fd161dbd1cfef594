#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/replacement/replacement.hpp"

namespace velmora::synth {

// What a commit did, per member slot in member order.
struct CommitReport {
    struct Entry {
        bool committed = false;
        std::uint64_t track = 0;
        std::uint64_t generation = 0;
    };
    std::array<Entry, 64> members{};
    std::uint8_t source_result = 9;  // 9: no program owner, 36: the owner's group committed
    std::array<std::uint8_t, 64> silenced{};  // tracks silenced for the owner's group
    std::size_t silenced_count = 0;
    // The insert effects handed over, with their effects generation and the value of their
    // effect channel record; whether effect controls were applied.
    bool effects_committed = false;
    std::uint64_t effects_generation = 0;
    std::optional<std::uint64_t> effect_channel;
    bool controls_applied = false;
};

struct ReplacementCommit {
    // Takes the pending program, checks every member against the engine without changing it,
    // and only when all are admitted swaps them in as one group: outgoing instruments get their
    // pending note-offs and a release and ring on in their old-tail slots. A refused program
    // goes back with the statuses written into every member. Nothing without a mailbox or a
    // pending program. A program owner needs the source-program `context` and walks its
    // cursor over `frames`. Insert effects and effect controls are preflighted with the members
    // and handed over or applied in the same group. Render thread, at the start of a block;
    // never allocates or frees.
    static std::optional<CommitReport> apply(Engine& engine, SourceProgramContext* context = nullptr,
                                             std::uint64_t frames = 0) noexcept;
    // One member's checks in their order; writes the admission or the refusal into `member`
    // and returns whether it was admitted. Changes nothing in the engine.
    static bool preflight(const Engine& engine, ReplacementMember& member) noexcept;
};

struct ReplacementHandle {
    // One event for track `track` through the engine's admission rules; whether it was taken.
    // Between blocks; never allocates.
    static bool route_event(Engine& engine, std::uint8_t track, const TrackEvent& event) noexcept;
};

}  // namespace velmora::synth
