#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instrument/contract/work_profile.hpp"

// The work budget: whether one more voice may start, given what every sounding voice of the
// engine costs. All work arithmetic saturates at 2^64 − 1, so a saturated component exceeds
// every present ceiling. Render thread; plain values on the stack, never allocates.

namespace velmora::synth {

// A sum of work, in the component order of `WorkProfile`.
struct WorkVector {
    std::array<std::uint64_t, work_component_count> components{};

    // Each component of the profile × n.
    static WorkVector scaled(const WorkProfile& profile, std::uint64_t n) noexcept;

    WorkVector& operator+=(const WorkVector& other) noexcept;
    friend bool operator==(const WorkVector&, const WorkVector&) = default;
};

// The first component whose ceiling the work passes.
struct WorkExcess {
    std::size_t component = 0;
    std::uint64_t ceiling = 0;
    std::uint64_t work = 0;
    friend bool operator==(const WorkExcess&, const WorkExcess&) = default;
};

// One optional ceiling per component; an absent ceiling leaves that component unlimited.
struct WorkLimits {
    std::array<std::optional<std::uint64_t>, work_component_count> ceilings{};

    // The first component, in component order, with a present ceiling below the work; none
    // when the work fits.
    std::optional<WorkExcess> first_exceeded(const WorkVector& work) const noexcept;
};

// The kind of an occupied old-tail slot (a replaced program still ringing).
enum class OldTailKind : std::uint8_t { NotModelled, Modelled, MappingOwner };

// An occupied old-tail slot as the budget reads it; `profile` and `instrument` belong to
// Modelled.
struct OldTailWork {
    OldTailKind kind = OldTailKind::NotModelled;
    WorkProfile profile;
    const Instrument* instrument = nullptr;
};

// The engine's tracks as the budget reads them: per track the work profile kept at the head of
// the track, its instrument, and its old-tail slots.
class WorkTracks {
public:
    virtual std::size_t track_count() const = 0;
    virtual const std::optional<WorkProfile>& track_profile(std::size_t track) const = 0;
    virtual const Instrument& track_instrument(std::size_t track) const = 0;
    virtual std::size_t old_tail_slot_count(std::size_t track) const = 0;
    // None for an empty slot.
    virtual std::optional<OldTailWork> old_tail(std::size_t track, std::size_t slot) const = 0;

protected:
    WorkTracks() = default;
    WorkTracks(const WorkTracks&) = default;
    WorkTracks& operator=(const WorkTracks&) = default;
    ~WorkTracks() = default;
};

struct Track;

struct OldTails {
    // Each ringing tail of `track` renders into the block buffers (scratch) and is mixed into
    // the destination through its own alignment and gain; a silent tail still drains its line.
    // Tails that are silent with an empty line are retired: their leases go back. Audio thread.
    static void render(Track& track, std::span<float> block_left, std::span<float> block_right,
                       std::span<float> left, std::span<float> right) noexcept;
    // The same in a staged call: a tail with a staged renderer mixes the frames that renderer
    // committed for the sub-block; the others render as above.
    static void render_staged(Track& track, std::span<float> block_left, std::span<float> block_right,
                              std::span<float> left, std::span<float> right) noexcept;
    // The work of a track's old tails: each occupied slot's profile × its instrument's sounding
    // voices; none as soon as one tail is not modelled. A mapping-owner tail stops the program.
    static std::optional<WorkVector> work(const WorkTracks& tracks, std::size_t track);
};

// The admission record for one track, built fresh for each use.
struct WorkBudget {
    WorkLimits limits;
    WorkVector committed;  // everything but the live voices of the candidate track
    WorkProfile per_voice;  // the candidate track's profile

    // None without limits or for a track index out of range. With limits every track and tail
    // must be modelled; one that is not stops the program.
    static std::optional<WorkBudget> estimate(const WorkTracks& tracks, std::size_t track_index,
                                              const std::optional<WorkLimits>& limits);

    // Whether one more voice of `instrument` fits: committed + per_voice × (sounding voices + 1)
    // under every ceiling. No budget admits. A refusal adds 1 to both counters.
    static bool admit_voice(const std::optional<WorkBudget>& budget, const Instrument& instrument,
                            std::uint32_t& rejected, std::uint32_t& rejected_for_work);
};

// The engine's total current work: every track's profile × its sounding voices plus its old
// tails' work, in track order; none when a track or a track's tails are not modelled. The
// engine publishes it after each block when it carries limits.
std::optional<WorkVector> work_estimate(const WorkTracks& tracks);

}  // namespace velmora::synth
