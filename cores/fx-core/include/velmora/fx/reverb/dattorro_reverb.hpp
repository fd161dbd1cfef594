#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <utility>

#include "velmora/fx/graph/storage_plan.hpp"
#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/history/wet_stage.hpp"

namespace velmora::fx {

// The plate reverb's delay lengths at its working rate, each a sample count derived from a
// length at 48 kHz as max(round(L48 · fs / 48000), 1).
struct PlateLayout {
    float sample_rate = 48000.0f;                // working rate, 8000..384000 Hz
    std::array<std::uint64_t, 4> input_diffusers{};   // A: 147, 112, 384, 282
    std::array<std::uint64_t, 4> tank_allpasses{};    // B: 142, 107, 379, 277, each + excursion + 1
    std::array<std::uint64_t, 4> tank_delays{};       // C: 672, 4453, 1800, 3720
    std::array<std::uint64_t, 2> output_allpasses{};  // D: 677, 913; one pair per output channel
    std::uint64_t predelay = 0;   // 3072 at 48 kHz plus the 200 ms of the predelay range
    std::uint64_t excursion = 0;  // peak modulation of the B lines: 4 at 48 kHz
    std::array<float, 4> modulation_increments{};  // radians per sample, about 4.05 to 9.24 Hz

    // Bytes (4 per sample) and histories of each group; D counts its four histories.
    StorageTotals input_diffuser_storage;
    StorageTotals tank_allpass_storage;
    StorageTotals tank_delay_storage;
    StorageTotals output_allpass_storage;
    StorageTotals predelay_storage;
    StorageTotals total;  // every history of the plate
};

// A length of 2^61 samples or more, or a byte total that overflows. The graph reports it as
// "reverb histories must have addressable storage layouts".
enum class PlateLayoutError : std::uint8_t { Unaddressable };

// The plate's design is its layout: the lengths, the modulation increments and the rate.
using ReverbDesign = PlateLayout;

// A Schroeder all-pass over one delay line; the tank's four read at nominal + modulation.
struct ReverbAllpass {
    DelayLine line;
    float gain = 0.0f;
    std::uint64_t nominal = 0;  // tank all-passes only: the unmodulated delay
};

// The plate: predelay, four input diffusers, a four-branch tank (delay, damping, DC removal,
// modulated all-pass) coupled by a Householder matrix, two output all-pass chains, the wet stage
// and the dry/wet mix. All f32. Built by compile and set up on the control side; process, reset
// and the setters run on the audio thread and never allocate.
struct DattorroReverb {
    std::array<ReverbAllpass, 4> input_diffusers;
    std::array<ReverbAllpass, 4> tank_allpasses;
    std::array<DelayLine, 4> tank_delays;
    std::array<float, 4> damping_states{};
    std::array<float, 4> dc_states{};
    std::array<float, 4> phases{};      // radians in [0, 2π]
    std::array<float, 4> increments{};  // radians per sample
    // Each tank all-pass's modulation offset and the frames after the next for which it cannot
    // change (0: work it out at the next frame).
    std::array<std::uint64_t, 4> offsets{};
    std::array<std::uint32_t, 4> offset_holds{};
    std::array<ReverbAllpass, 4> output_allpasses;  // 677 then 913, left pair first
    DelayLine predelay;
    std::uint64_t excursion = 0;  // samples
    WetStage wet;
    float damping_coefficient = 0.0f;
    float dc_coefficient = 0.0f;  // 25 Hz
    float input_diffusion = 1.0f;
    float input_diffusion_target = 1.0f;
    float input_diffusion_coefficient = 1.0f;  // 18 ms
    float tank_diffusion = 1.0f;
    float tank_diffusion_target = 1.0f;
    float tank_diffusion_coefficient = 1.0f;
    float feedback_decay = 0.8f;
    float damping = 0.4f;
    float dry_wet = 0.3f;
    float predelay_ms = 20.0f;
    float sample_rate = 48000.0f;
    bool started = false;  // a frame has been processed since compile or reset

    // The layout at a rate clamped to 8000..384000 Hz (48000 when not finite). Control side;
    // within the graph's rate range it never fails.
    static std::expected<PlateLayout, PlateLayoutError> create(float sample_rate);

    // Zeroed rings of the design's lengths and the initial settings. Control side; allocates.
    static DattorroReverb compile(const ReverbDesign& design);

    // One frame: the wet pair mixed with the input by dry/wet.
    std::pair<float, float> process(float left, float right);
    // One frame of the wet path alone, through the wet stage.
    std::pair<float, float> process_wet(float left, float right);

    // Silence, with the settings and targets kept.
    void reset();

    // A finite damping, clamped to [0, 0.999], retunes the tank's low-pass between 11 kHz
    // (damping 0) and about 1.5 kHz; a non-finite one keeps the stored damping. Returns the
    // pole e (the coefficient is 1 − e).
    float set_damping(float value);
    // A finite decay is clamped to [0, 0.999]; a non-finite one changes nothing.
    void set_feedback_decay(float value);

    // Every ring empty (non-zero counts 0), every damping and DC state and the wet stage's tone
    // states exactly 0.
    bool is_idle() const;
};

}  // namespace velmora::fx
