#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmora/synth/instrument/contract/performance_event.hpp"

namespace velmora::synth {

class Engine;

namespace mpe {
// A MIDI channel message: kind (0 note off, 1 note on, 2 key pressure, 3 controller, 4 program
// change, 5 channel pressure, 6 pitch bend) in the low byte, then channel, data 1, data 2; a
// pitch bend holds its 14-bit value in place of the two data bytes.
constexpr std::uint32_t message(std::uint8_t kind, std::uint8_t channel, std::uint8_t d1, std::uint8_t d2 = 0) {
    return std::uint32_t{kind} | std::uint32_t{channel} << 8 | std::uint32_t{d1} << 16 | std::uint32_t{d2} << 24;
}
constexpr std::uint32_t bend(std::uint8_t channel, std::uint16_t value) {
    return 6u | std::uint32_t{channel} << 8 | std::uint32_t{value} << 16;
}
}  // namespace mpe

struct MpeStatus {
    std::uint64_t rejected_note_ons = 0;
    std::uint64_t unmatched_note_offs = 0;
    std::uint8_t lower_members = 0;
    std::uint8_t upper_members = 0;
    std::uint16_t member_ranges = 0;   // lower in the low byte, upper in the high byte
    std::uint16_t manager_ranges = 0;  // the same packing
    std::uint16_t active_notes = 0;
    bool ids_exhausted = false;
    friend bool operator==(const MpeStatus&, const MpeStatus&) = default;
};

// MIDI Polyphonic Expression into track events: a lower zone (manager channel 0) and an upper
// zone (manager channel 15), each note on its member channel with a fresh 64-bit id, per-channel
// bend, pressure and timbre as per-note expression. Everything is sized when it is made;
// routing never allocates. Render thread, inside the engine's command step.
class MpeReceiver {
public:
    struct Rpn {
        std::uint8_t registered = 1, parameter_msb = 127, parameter_lsb = 127;
    };
    struct Note {
        std::uint64_t note_id = 0;
        std::uint64_t pending_offs = 0;
        std::uint8_t track = 0, channel = 0, key = 0;
        std::uint8_t zone = free_zone;
    };
    struct Channel {
        std::uint16_t bend = 8192;
        std::uint8_t pressure = 0, modulation = 0, timbre = 0;
    };
    static constexpr std::uint8_t lower = 0, upper = 1, free_zone = 2;

    // Built at its configured layout (member counts; a sum above 14 keeps the lower zone and
    // gives the upper 14 − lower), with the id prefix and the zones' tracks. Cold.
    MpeReceiver(std::uint8_t lower_members, std::uint8_t upper_members, std::uint8_t id_prefix,
                std::uint8_t lower_track, std::uint8_t upper_track);

    // One message; true when handled. Never allocates.
    bool route_midi(std::uint32_t message, Engine& engine) noexcept;
    // Back to the configured layout, both zone tracks silenced.
    void configure(Engine& engine) noexcept;
    MpeStatus status() const noexcept;

    const std::array<Note, 128>& notes() const { return notes_; }
    const std::array<Channel, 16>& channels() const { return channels_; }
    std::uint64_t swallow_count(std::uint8_t channel, std::uint8_t key) const { return swallow_[channel * 128u + key]; }
    std::uint64_t next_sequence() const { return next_sequence_; }
    // For tests of the id space's end.
    void set_next_sequence(std::uint64_t sequence) { next_sequence_ = sequence; }

private:
    struct Role {
        std::uint8_t zone;  // free_zone: none
        bool manager;
        friend bool operator==(const Role&, const Role&) = default;
    };
    Role role(std::uint8_t channel, std::uint8_t lower_count, std::uint8_t upper_count) const noexcept;
    std::uint8_t manager_of(std::uint8_t zone) const noexcept { return zone == lower ? 0 : 15; }
    std::uint8_t track_of(std::uint8_t zone) const noexcept { return zone == lower ? lower_track_ : upper_track_; }
    std::uint8_t members_of(std::uint8_t zone) const noexcept { return zone == lower ? lower_members_ : upper_members_; }
    ExpressionControls expression(std::uint8_t channel, std::uint8_t zone, bool manager) const noexcept;

    bool data_entry(std::uint8_t channel, std::uint8_t value, Engine& engine) noexcept;
    void note_on(std::uint8_t channel, Role r, std::uint8_t key, std::uint8_t velocity, Engine& engine) noexcept;
    void note_off(std::uint8_t channel, std::uint8_t key, Engine& engine) noexcept;
    void apply_controls(std::uint8_t channel, std::uint8_t zone, bool manager, Engine& engine) noexcept;
    void apply_manager(std::uint8_t zone, const ExpressionControls& e, Engine& engine) noexcept;
    void reset_controllers(std::uint8_t zone, Engine& engine) noexcept;
    void change_layout(std::uint8_t zone, std::uint8_t members, Engine& engine) noexcept;
    void emergency_reset(std::uint8_t channel, std::uint8_t key, Engine& engine) noexcept;
    void reset_channels() noexcept;
    // The configured layout, no notes, parameter selections, ranges and channels at rest.
    void restore_configured() noexcept;
    void reset_channel(std::uint8_t channel, bool member) noexcept;
    void clear_swallow(std::uint8_t channel) noexcept;
    void send(std::uint8_t track, const PerformanceEvent& event, Engine& engine) noexcept;

    // The note table.
    bool insert(const Note& note) noexcept;
    void sweep(Engine& engine) noexcept;
    void release_zone(std::uint8_t zone, Engine& engine) noexcept;
    void release_channel(std::uint8_t channel, Engine& engine) noexcept;
    void update_channel(std::uint8_t channel, const ExpressionControls& e, Engine& engine) noexcept;
    void clear() noexcept;

    std::array<Rpn, 16> rpn_{};
    std::array<Note, 128> notes_{};
    std::vector<std::uint64_t> swallow_;  // 16 × 128, channel-major
    std::array<Channel, 16> channels_{};
    std::uint64_t next_sequence_ = 0;
    std::uint64_t rejected_note_ons_ = 0;
    std::uint64_t unmatched_note_offs_ = 0;
    std::array<std::uint8_t, 4> bend_ranges_{2, 48, 2, 48};
    std::uint8_t lower_members_ = 0, upper_members_ = 0;
    bool ids_exhausted_ = false;
    std::uint8_t configured_lower_ = 0, configured_upper_ = 0;
    std::uint8_t id_prefix_ = 0;
    std::uint8_t lower_track_ = 0, upper_track_ = 0;
};

}  // namespace velmora::synth
