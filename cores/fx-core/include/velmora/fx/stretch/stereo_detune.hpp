#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/fx/filter/tpt_svf.hpp"
#include "velmora/fx/history/history_buffer.hpp"

namespace velmora::fx {

// The detune's share of the graph's layout: ceil(0.147 · fs) + 3 samples per channel (120 ms of
// home delay, 13 ms of offset and the search's 8 ms reach beyond a read).
struct StereoDetuneLayout {
    std::uint64_t history_length = 7059;
    float sample_rate = 48000.0f;

    static StereoDetuneLayout at(float sample_rate);
};

// One delay-line pitch-shift voice: its read delay is home + offset and drifts by the detune each
// frame; a splice jumps back near home and crossfades over 6 ms.
struct DetuneVoice {
    std::uint64_t crossfade_active = 0;
    double old_delay = 0.0;  // samples, the read being faded out
    std::uint64_t crossfade_length = 0;
    std::uint64_t crossfade_position = 0;
    double home = 0.0;    // samples
    double offset = 0.0;  // samples
    float pan_left = 0.0f;
    float pan_right = 0.0f;
    double ratio = 1.0;
    double drift_phase = 0.0;  // cycles
    float peak = 0.0f;
    float slow = 0.0f;
    float hold = 0.0f;
};

// Two slightly pitch-shifted, delayed and panned copies of the input, with a drift LFO, transient
// ducking and a band-limited wet input. Built on the control side; process, update_parameters and
// reset run on the render thread and never allocate. A splice frame costs up to about 2,200
// blended reads; every other frame two or four per voice.
struct StereoDetune {
    enum Value : std::size_t {
        DryLevel,
        WetLevel,
        DetuneA,
        DetuneB,
        DelayA,
        LevelA,
        PanA,
        DelayB,
        LevelB,
        PanB,
        LowCutHz,
        HighCutHz,
        DriftDepth,
        DriftRate,
        Protection,
        RecoveryMs,
        VoiceInput,
        Count
    };

    std::array<DetuneVoice, 2> voices;
    std::array<DelayLine, 2> lines;
    std::array<double, 2> low_cut_hz{};
    std::array<TptSvf64, 2> low_cut;
    std::array<TptSvf64, 2> high_cut;
    std::array<double, Count> values{};
    float sample_rate = 48000.0f;
    float blend = 0.0f;  // voice-input blend, current
    float c5 = 1.0f;
    float c7 = 1.0f;
    float c36 = 1.0f;
    float c_rec = 0.0f;

    // Seventeen values; a different count stops with "stereo detune descriptor shape".
    static StereoDetune create(const StereoDetuneLayout& layout, std::span<const double> values);

    void update_parameters(std::span<const double> values);

    std::pair<float, float> process(float left, float right);

    void reset();

    bool is_idle() const;

    // The splice search of voice `voice` from read delay v: the delay in [lo, hi] whose next 8 ms
    // best match those at v, preferring c0; c0 itself when the reference is silent.
    double render_voices(std::size_t voice, double v, double lo, double hi, double c0) const;

    // A voice's read at delay x, blended toward the other channel by the voice-input blend.
    float blended_read(std::size_t voice, double x) const;
};

// Equal-power pan gains (left, right) of a pan in [−1, 1].
std::pair<float, float> detune_pan(double pan);

}  // namespace velmora::fx
