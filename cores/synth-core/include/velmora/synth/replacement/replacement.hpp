#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/rhythm/frame_timeline.hpp"
#include "velmora/sync/lease_mailbox.hpp"
#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/instrument/contract/errors.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instrument/contract/work_profile.hpp"
#include "velmora/synth/latency/latency_alignment.hpp"
#include "velmora/synth/replacement/track_event.hpp"

namespace velmora::synth {

struct EffectsProgram;
struct EffectControls;

enum class CommitErrorCode : std::uint8_t {
    Resource,
    WrongEngine,
    StaleGeneration,
    InvalidTopology,
    UnknownParameter,
    InvalidValue,
    InvalidCount,
    DuplicateParameter,
    AlreadyCommitted,
};

// Why the effect controls of a replacement cannot be applied.
struct CommitError {
    CommitErrorCode code = CommitErrorCode::WrongEngine;
    AdmissionError admission;  // Resource
    std::uint64_t expected = 0;  // StaleGeneration
    std::uint64_t actual = 0;
    friend bool operator==(const CommitError&, const CommitError&) = default;
};

// The variant name with its fields: "WrongEngine", "StaleGeneration { expected: 4, actual: 5 }",
// "Resource(UnsupportedInstrument)".
std::string debug_form(const CommitError& error);

// Member status values as the engine writes them.
namespace member_status {
inline constexpr std::uint32_t effect_controls = 0, effects_mismatch = 1, group = 2, mapping_preflight = 3,
                               unknown_track = 8, wrong_engine = 10, stale = 11, generation_exhausted = 12,
                               work_profile = 14, no_slot = 15, not_transferable = 19, committed = 20;
inline constexpr std::uint32_t unset = 0xFFFFFFFFu;
}  // namespace member_status

enum class Admission : std::uint8_t { NotAdmitted = 0, Instrument = 1, MappingOwner = 2 };

// One replaced track (or mapping owner) of a posted program: everything the engine swaps in,
// and afterwards what it swapped out. Owned by the control side and lent to the engine.
struct ReplacementMember {
    std::optional<std::uint64_t> expected_generation;
    std::optional<WorkProfile> work_profile;
    bool mapping_owner = false;  // the profile's tag 2
    std::optional<MappingInstallPlan> mapping;
    LatencyAlignment alignment = LatencyAlignment::build(0.0f, 0.0f);
    std::unique_ptr<Instrument> instrument;
    OnePoleSmoother fade;
    bool fading = false;
    std::uint64_t applied_generation = 0;
    std::uint32_t status = member_status::unset;
    std::uint64_t status_first = 0;   // unknown track: the index; stale: expected
    std::uint64_t status_second = 0;  // stale: actual
    std::optional<InstrumentBuildError> build_error;  // status 3
    std::optional<CommitError> commit_error;          // status 0
    Admission admission = Admission::NotAdmitted;
    std::uint64_t new_generation = 0;
    std::uint64_t old_tail_slot = 0;
    std::uint64_t engine_identity = 0;
    std::uint64_t track_index = 0;
    // After a swap: the generation of the outgoing instrument, the identity of its old tail.
    std::uint64_t tail_generation = 0;
};

// Results of a program owner's admission.
namespace owner_result {
inline constexpr std::uint32_t group = 21, track_list = 22, note_list = 24, timeline = 25, other_owner = 27,
                               version = 28, walk = 29, frames = 30, context = 33, admitted = 36, none = 37;
}  // namespace owner_result

// One source program a program owner commits with its group.
struct SourceProgram {
    bool admitted = false;
    bool committed = false;
};

// What the caller of a commit knows about the owner's sources: marked tracks, the identity and
// version the owner must match, the owner's tracks and its source programs.
struct SourceProgramContext {
    std::array<std::uint8_t, 256> marked{};
    std::uint64_t identity = 0;
    std::uint64_t version = 0;
    std::vector<std::uint8_t> owner_tracks;
    std::vector<SourceProgram> programs;
};

// The owner of a program's timeline: admitted by walking its rhythm cursor over the frames
// asked for, first on a copy, then for real. Status 37 means the program has no owner.
struct ProgramOwner {
    std::uint32_t status = owner_result::none;
    std::uint64_t status_detail = 0;  // 28: the context's version; 21: the code 22
    std::uint64_t identity = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const rhythm::FrameTimeline<std::uint32_t>> timeline;
    std::uint64_t timeline_identity = 0;  // the timeline the cursor belongs to
    rhythm::TimelineCursor cursor;
    std::uint64_t frame_budget = 0;       // frames the cursor may still walk
    std::uint32_t cycle_limit = 1;

    bool present() const { return status != owner_result::none; }
};

// Frees the effect parts of a program, on the control side where the program is dropped.
struct ProgramPartDelete {
    void operator()(EffectsProgram* part) const noexcept;
    void operator()(EffectControls* part) const noexcept;
};

// The record through which a control side learns that a program's effect controls were taken:
// it names the effects owner the controls were prepared for.
struct EffectChannelRecord {
    std::uint64_t owner = 0;
    bool taken = false;
};

// The posted object: its members in order, an optional program owner, and optionally new
// insert effects or a batch of effect controls (not both) with the channel of the controls.
struct ReplacementProgram {
    using LeaseMember = ReplacementMember;
    std::vector<ReplacementMember> members;
    ProgramOwner owner;
    std::unique_ptr<EffectsProgram, ProgramPartDelete> effects;
    std::unique_ptr<EffectControls, ProgramPartDelete> controls;
    std::optional<EffectChannelRecord> channel;

    std::span<ReplacementMember> lease_members() { return members; }
    bool has_owner_part() const { return owner.present(); }
};

using ReplacementMailbox = sync::LeaseMailbox<ReplacementProgram>;
// An outgoing instrument still ringing after a swap, held as its member's lease; an empty
// lease is a free slot.
using OldTail = ReplacementMailbox::MemberLease<ReplacementMember>;

}  // namespace velmora::synth
