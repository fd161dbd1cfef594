#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmora::synth {

// Which voice a probe request reads: the newest note (kind 0), a voice index (kind 1, `key`
// holds the index) or the identified note `note_id` (kind 2). The modular voice bank resolves it.
struct VoiceSelector {
    std::uint8_t kind = 0;
    std::uint8_t key = 0;
    std::uint64_t note_id = 0;
};

// One probe slot: empty (kind 2), a node output (kind 0: node id and output index) or a
// parameter (kind 1: the 64-bit parameter key).
struct ProbeSlot {
    std::uint8_t kind = 2;
    std::uint32_t node_id = 0;
    std::uint32_t output_index = 0;
    std::uint64_t parameter_key = 0;
};

inline constexpr std::size_t probe_slot_count = 8;

struct ProbeRequest {
    VoiceSelector voice;
    std::array<ProbeSlot, probe_slot_count> slots{};
};

// Why a reading is not available: reason 0 for an instrument without probes, 1 for a request
// whose slots are all empty; higher reasons (with `slot` where one is at fault) are the modular
// instrument's.
struct ObservationUnavailable {
    std::uint8_t reason = 0;
    std::uint8_t slot = 0;
    friend bool operator==(const ObservationUnavailable&, const ObservationUnavailable&) = default;
};

// A read value, held in the precision it was read at.
struct ProbeNumber {
    bool binary64 = false;
    double wide = 0.0;   // binary64 only
    float narrow = 0.0f;  // binary32 only

    float as_binary32() const noexcept { return binary64 ? static_cast<float>(wide) : narrow; }
};

struct ProbeReading {
    std::optional<ProbeNumber> first;
    std::optional<ProbeNumber> second;
    double third = 0.0;
};

// The note of the voice a reading comes from: key-addressed (kind 0) or identified (kind 1,
// with its identifier), the key it plays and the voice's note serial.
struct ProbeNote {
    std::uint8_t kind = 0;
    std::uint64_t identifier = 0;
    std::uint8_t key = 0;
    std::uint64_t serial = 0;
    friend bool operator==(const ProbeNote&, const ProbeNote&) = default;
};

// A reading of `observe`: one optional entry per probe slot, the note of the voice read and the
// program's oversampling mode.
struct Observation {
    std::array<std::optional<ProbeReading>, probe_slot_count> entries{};
    ProbeNote note;
    std::uint8_t oversampling = 0;
};

// One entry of the compact form. `first_present` is 0 or 1, or 2 for an absent entry; an
// absent value reads 0.
struct CompactProbeReading {
    std::uint8_t first_present = 2;
    float first = 0.0f;
    std::uint8_t second_present = 0;
    float second = 0.0f;
    float third = 0.0f;
    friend bool operator==(const CompactProbeReading&, const CompactProbeReading&) = default;
};

// The reading of `observe_compact`: every value narrowed to a 32-bit float.
struct CompactObservation {
    std::array<CompactProbeReading, probe_slot_count> entries{};
    friend bool operator==(const CompactObservation&, const CompactObservation&) = default;
};

struct ObservationProbe {
    // Narrows every value of a reading to a 32-bit float, keeping the presence flags and the
    // entry order.
    static CompactObservation capture(const Observation& reading) noexcept;
};

}  // namespace velmora::synth
