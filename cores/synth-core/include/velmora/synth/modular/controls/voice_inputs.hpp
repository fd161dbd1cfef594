#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/modular/records.hpp"

namespace velmora::synth::modular {

// The eight performance values a voice hands every node in a frame, in this order.
enum class VoiceValue : std::uint8_t {
    Frequency = 0,    // Hz
    NotePitch = 1,    // key plus transpose, semitones
    Gate = 2,         // 1 while the note is held
    Velocity = 3,     // 0..1
    Signal1 = 4,
    Signal2 = 5,
    PitchOffset = 6,  // performance signal 0, semitones
    Signal3 = 7,
};

// The voice's ring of earlier frames' signal values; a delayed value lives at
// ((head - delay) & mask) + base, so the ring length is a power of two.
struct WideTransport {
    std::vector<double> values;
    std::uint64_t head = 0;
    std::uint64_t mask = 0;

    // The sizes must be those the compiled plan gives; cold, allocates once.
    static WideTransport create(std::size_t slot_count, std::size_t ring_length, std::size_t planned_slots,
                                std::size_t planned_ring_length);
    double delayed(std::uint64_t base, std::uint16_t delay) const;
};

struct TermHistory {
    std::uint64_t ring_base = 0;
    std::uint16_t delay_frames = 0;
};

struct PortHistory {
    std::vector<TermHistory> terms;  // one per term of the port
    std::uint16_t gate_delay = 0;
};

struct GateHistory {
    bool present = false;
    std::uint64_t ring_base = 0;
};

// The delayed-input records of one node of the binary64 path.
struct WideHistory {
    std::vector<PortHistory> ports;
    GateHistory gate;
};

// Every port value is clamped to ±1e6, with a non-finite sum delivered as 0. Render thread;
// never allocates; a port list that does not match its records stops the program.
namespace StateInput {
void capture(std::span<const InputPort> ports, std::span<const float> lanes, float frequency, float gate,
             std::span<float> out);
}  // namespace StateInput

namespace WideInput {
// `ring` and `history` are null for a node compiled without delayed inputs; such a node's ports
// with terms or gate sources stop the program here.
void capture(std::span<const InputPort> ports, std::span<const double> lanes, double frequency, double gate,
             const WideHistory* history, const WideTransport* ring, bool exact_law, std::span<double> out);
void capture_direct(std::span<const InputPort> ports, std::span<const double> lanes, double frequency, double gate,
                    bool exact_law, std::span<double> out);
}  // namespace WideInput

}  // namespace velmora::synth::modular
