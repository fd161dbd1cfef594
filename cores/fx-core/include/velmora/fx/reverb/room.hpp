#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "velmora/fx/graph/storage_plan.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// A history length of 2^61 samples or more, or a byte total that overflows; the graph reports it
// as its layout error.
enum class RoomLayoutError : std::uint8_t { Unaddressable };

// The room's 18 history lengths at the graph's rate, each ceil(ms · fs / 1000) + 3 samples, sized
// for room size 2, 2 ms of modulation and 250 ms of predelay. Control side.
struct RoomLayout {
    double sample_rate = 48000.0;
    std::array<std::uint64_t, 2> predelays{};  // 250 ms each
    std::array<std::uint64_t, 2> early{};      // 54.6 ms left, 63.4 ms right
    std::array<std::uint64_t, 6> diffusers{};  // three left, then three right
    std::array<std::uint64_t, 8> fdn{};
    std::array<std::uint64_t, 18> history_bytes{};  // 4 per sample, in the order of the lines
    StorageTotals total;                            // bytes and non-empty histories

    // A rate clamped to 8000..384000 Hz (48000 when not finite). A length of 2^61 samples or more
    // fails; within the graph's rate range it never does.
    static std::expected<RoomLayout, RoomLayoutError> create(float sample_rate);

    // The FDN and diffuser parts by the same length rule.
    static std::array<std::uint64_t, 8> fdn_lines(double sample_rate);
    static std::array<std::uint64_t, 6> diffuser_lines(double sample_rate);

    // All 18 lengths: predelay L/R, early L/R, six diffusers, eight FDN lines.
    std::array<std::uint64_t, 18> lengths() const;
};

// Sylvester Hadamard butterfly of eight values, unscaled: v_i ← Σ_j (−1)^popcount(i AND j) · v_j.
template <typename T>
constexpr void hadamard8(std::array<T, 8>& v) {
    for (std::size_t h = 1; h < 8; h *= 2)
        for (std::size_t i = 0; i < 8; i += 2 * h)
            for (std::size_t j = i; j < i + h; ++j) {
                const T a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

// The acoustic room's values that have no room slot.
struct AcousticFields {
    double reflection_width = 0.72;
    double bass_decay_ratio = 0.82;
    double bass_crossover_hz = 225.0;
    double ducking_depth_db = 4.0;
    double ducking_recovery_ms = 230.0;
};

// A fixed-length smoothstep crossfade between two delays or sizes; it rests when position = length.
struct RoomCrossfade {
    double from = 0.0;
    double to = 0.0;
    std::uint64_t position = 0;
    std::uint64_t length = 0;

    bool running() const { return position < length; }
    void rest_at(double v) {
        from = to = v;
        position = length;
    }
};

// The algorithmic stereo reverb of the room (mode 0) and the acoustic room (mode 1): low cut,
// predelay, early reflections and three all-pass diffusers per channel into an eight-line
// feedback delay network with a Hadamard mix and per-line decay filters. Built on the control
// side; process, update_decay and reset run on the render thread and never allocate.
struct Room {
    // The slots the graph writes, in descriptor order of the room.
    enum Slot : std::size_t {
        DryWet,
        PredelayMs,
        Rt60,
        Size,
        Diffusion,
        Balance,
        HighRatio,
        CrossoverHz,
        LowCutHz,
        HighCutHz,
        Width,
        ModRateHz,
        ModDepthMs,
        SlotCount
    };

    std::uint8_t mode = 0;

    // Acoustic mode only.
    RoomCrossfade predelay_fade;
    RoomCrossfade size_fade;
    std::array<double, 8> fdn_whole_from{};  // round(base × size) at the fade's ends, in samples
    std::array<double, 8> fdn_whole_to{};
    std::array<std::array<float, 2>, 8> band_states{};  // bass, treble lowpass states per line
    std::array<std::array<float, 3>, 8> band_gains{};   // bass, mid, treble per line
    float bass_coefficient = 0.0f;
    float treble_coefficient = 0.0f;
    AcousticFields acoustic;
    float ducking_envelope = 0.0f;
    float ducking_attack = 1.0f;
    float ducking_recovery = 1.0f;
    float ducking_range = 0.0f;
    double applied_ducking_depth = -1.0;
    double applied_ducking_recovery = -1.0;

    // Predelay L/R, early L/R, diffusers (three left, three right), FDN lines 0..7.
    std::array<DelayLine, 18> lines;
    double sample_rate = 48000.0;
    std::array<double, 8> fdn_base{};        // samples at size 1
    std::array<double, 6> diffuser_delay{};  // samples
    double samples_per_ms = 48.0;
    double phase1 = 0.0;
    double phase2 = 0.0;
    // sin and cos of 2π · phase, stepped by rotation each frame and set exactly at each control
    // update; the second follows the phase after this frame's advance.
    std::array<double, 2> lfo1{0.0, 1.0};
    std::array<double, 2> lfo2{0.0, 1.0};
    std::array<float, 2> low_cut_state{};
    std::array<float, 2> high_cut_state{};
    std::array<float, 8> damping{};
    std::array<std::array<float, 2>, 8> decay_gains{};  // (gL − gH, gH) per line
    double predelay = 0.0;                              // samples, current
    double size = 1.0;                                  // current (glided or blended)
    std::uint32_t countdown = 0;
    std::uint32_t reload = 24;
    std::array<double, SlotCount> values{};
    // RT60, size, high ratio, crossover, low cut, high cut, bass ratio, bass crossover.
    std::array<double, 8> applied{};
    float low_cut_coefficient = 0.0f;
    float high_cut_coefficient = 1.0f;
    float crossover_coefficient = 1.0f;

    // Mode 0 from the 13 room values; a different count stops with "room descriptor shape".
    static Room create(const RoomLayout& layout, std::span<const double> values);

    // Runs the decay and filter update when a source value changed since the last one.
    void update_decay();

    // One stereo frame.
    std::pair<float, float> process(float left, float right);

    // Histories, states and phases back to silence; glides and crossfades rest at the targets.
    void reset();

    // Every history empty and every filter state exactly 0.
    bool is_idle() const;

    // The acoustic FDN delays at both ends of the size crossfade.
    void set_whole_delays();

private:
    std::pair<float, float> process_room(float left, float right);
    std::pair<float, float> process_acoustic(float left, float right);
};

// The acoustic room: a Room in mode 1 built from its 18 values.
struct AcousticRoom {
    // 18 values; a different count stops with "acoustic room descriptor shape".
    static Room create(const RoomLayout& layout, std::span<const double> values);

    // The graph's parameter transfer: the mapped room slots and the acoustic fields. A room not
    // in mode 1 stops with "acoustic room".
    static void transfer(Room& room, std::span<const double> values);

    // The 13 room slots of the 18 acoustic values.
    static std::array<double, Room::SlotCount> room_slots(std::span<const double> values);
};

}  // namespace velmora::fx
