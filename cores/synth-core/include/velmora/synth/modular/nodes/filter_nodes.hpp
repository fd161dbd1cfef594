#pragma once

#include <cstdint>
#include <span>

#include "velmora/filter/ladder.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/synth/filter/tpt_svf32.hpp"

namespace velmora::synth::modular {

// Cutoff key tracking around MIDI 60: the clamped semitone offset and its ratio, computed again
// only when the offset's bits change.
template <class T>
struct KeyTracking {
    T offset = 0;  // semitones, −192..192
    T ratio = 1;   // 2^(offset/12)

    // offset = (note − 60) · tracking + input.
    T ratio_for(T note_pitch, T tracking, T input) noexcept;
};

// The compact filter: one output whose response (core.flag: 0 lowpass, 1 bandpass, anything
// else highpass) is fixed when it is made. Binary32 only. Audio thread; never allocates.
struct FilterNode {
    KeyTracking<float> key;
    TptSvf32 core;

    static FilterNode make(float sample_rate, std::uint8_t mode) noexcept;
    // Inputs: audio, cutoff semitones, resonance offset; controls: cutoff, resonance, tracking.
    float render(std::span<const float> inputs, std::span<const float> controls, float note_pitch) noexcept;
    // The voice reset: integrators to 0, coefficients and caches stay.
    void reset() noexcept;
};

// The mixing state-variable filter with seven outputs (mix, lowpass, bandpass, highpass, notch,
// allpass, unity-peak bandpass); its filter arithmetic is binary64 in both forms. T is the
// form's precision of controls, caches and outputs. Audio thread; never allocates.
template <class T>
struct StateVariableFilterState {
    fx::TptSvf64 core;
    KeyTracking<T> key;
    T input_db = 0, input_factor = 1;
    T output_db = 0, output_factor = 1;

    static StateVariableFilterState make(float sample_rate) noexcept;
    // Inputs: audio, cutoff semitones, Q offset, input gain offset dB; exactly eight controls.
    // Writes as many outputs as `outputs` holds, at most seven.
    void render(std::span<const T> inputs, std::span<const T> controls, T note_pitch, std::span<T> outputs) noexcept;
    void reset() noexcept;
};
using StateVariableFilterNode = StateVariableFilterState<float>;
using StateVariableFilterNode64 = StateVariableFilterState<double>;

// The ladder filter node: binary32 form (plain solver) and binary64 form (precise solver).
// Outputs: slope tap, lowpass 6/12/18/24, highpass 24, bandpass 12 and 24. A response byte
// other than 1 taps the lowpass group. Audio thread; never allocates.
template <class T>
struct LadderFilterState {
    filter::LadderFilter core;
    KeyTracking<T> key;
    T output_db = 0, output_factor = 1;
    std::uint8_t response = 0;

    static LadderFilterState make(float sample_rate, std::uint8_t mode) noexcept;
    // Inputs: audio, cutoff semitones, resonance offset, drive offset dB; eight controls. The
    // binary32 form needs eight output slots, the binary64 form fills those it is given.
    void render(std::span<const T> inputs, std::span<const T> controls, T note_pitch, std::span<T> outputs) noexcept;
    // The voice reset: stages and diagnostics to 0.
    void reset() noexcept;
};
using LadderFilterNode = LadderFilterState<float>;
using LadderFilterNode64 = LadderFilterState<double>;

}  // namespace velmora::synth::modular
