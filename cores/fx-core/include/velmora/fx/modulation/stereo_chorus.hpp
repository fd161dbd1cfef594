#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/history/history_buffer.hpp"
#include "velmora/fx/history/wet_stage.hpp"

namespace velmora::fx {

// The stereo chorus's share of the graph's layout: ceil(0.078 · fs′) + 3 samples per channel,
// fs′ clamped to 8000..384000 Hz (48000 when not finite); 78 ms covers 48 + 18 + 12 ms.
struct StereoChorusLayout {
    std::uint64_t history_length = 3747;
    double sample_rate = 48000.0;

    static StereoChorusLayout at(double sample_rate);
};

// The stored settings, in storage order.
struct StereoChorusSettings {
    double rate_hz = 0.65;
    double cycle_beats = 0.0;
    double base_delay_ms = 9.0;
    double excursion_ms = 3.2;
    double tap_spread_ms = 7.0;
    double voice_phase_spread = 0.9;
    double right_phase_degrees = 110.0;
    double triangle_blend = 0.0;
    double drift = 0.18;
    double wet_low_cut_hz = 120.0;
    double wet_high_cut_hz = 9600.0;
    double wet_width = 1.0;
    double wet_gain_db = 0.0;
    double dry_wet = 0.36;
    std::uint8_t voices = 3;

    // Non-finite values take their replacements, then every value its range; voices 1..4.
    StereoChorusSettings sanitize() const;

    // The node's fifteen values in descriptor order; a different count stops with "stereo chorus
    // descriptor shape".
    static StereoChorusSettings from_values(std::span<const double> values);

    friend bool operator==(const StereoChorusSettings&, const StereoChorusSettings&) = default;
};

// A (current, target, coefficient) triple stepped once per frame.
struct SmoothedValue {
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;
    // Set once a step leaves the current value's bits as they were: every later step would too
    // until the target moves. A glide ends so, at its target or some units in the last place
    // short of it, where the remaining distance times the coefficient rounds away.
    bool still = false;

    double step() {
        if (!still) {
            const double next = current != target ? smooth_toward(current, target, coefficient) : current;
            still = std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(current);
            current = next;
        }
        return current;
    }
    // The target; the current value too while nothing has been processed.
    void set(double v, bool started) {
        target = v;
        if (!started) current = v;
        still = false;
    }
};

// One to four voices over a tap pattern on a shared pair of delay lines, each swung by a
// sine/triangle LFO with its own phase and a slow drift, the right channel at a phase offset,
// then the wet tone and width stage and the dry/wet mix. Setting changes glide over 18 ms and
// base or spread changes crossfade over 24 ms. Built on the control side; process,
// update_parameters, set_tempo and reset run on the render thread and never allocate.
struct StereoChorus {
    std::array<DelayLine, 2> lines;
    std::array<SmoothedValue, 4> voice_gains;
    std::array<double, 2> pair_target{};  // (base, spread) in samples
    std::array<double, 2> pair_from{};
    std::array<double, 2> pair_to{};
    std::uint64_t fade_position = 0;
    std::uint64_t fade_length = 0;
    double sample_rate = 48000.0;
    double tempo = 120.0;
    StereoChorusSettings settings;
    double phase = 0.0;        // cycles
    double drift_phase = 0.0;  // cycles
    double drift_step = 0.17 / 48000.0;  // cycles per sample
    SmoothedValue rate;        // cycles per sample
    SmoothedValue excursion;   // samples
    SmoothedValue voice_phase_spread;
    SmoothedValue right_phase;  // cycles
    SmoothedValue blend;
    SmoothedValue drift;  // cycles
    SmoothedValue dry_wet;
    SmoothedValue wet_gain;  // linear
    WetStage wet;
    // The LFO's stepped values of a frame.
    struct LfoValues {
        double rate, excursion, spread, right, blend, drift;
    };
    // The voices' swings of the frames ahead, made at once while the LFO's values rest: made
    // side by side they run at the vector units' rate rather than one sine chain's latency.
    // A frame takes its swings from here when its LFO values and phases match, bit for bit;
    // quiet frames take theirs in turn, since nothing moves between them.
    struct SwingsAhead {
        static constexpr std::size_t frames = 16;
        LfoValues values{};
        std::array<double, frames> phase{}, drift_phase{};
        std::array<std::array<double, 8>, frames> swings{};
        // The voices' wet sums of the same frames, read ahead on quiet frames when `mixed`.
        std::array<std::pair<float, float>, frames> mixes{};
        bool mixed = false;
        std::size_t next = frames;  // the next frame's place; `frames` when none is left

        bool holds(const LfoValues& lfo, double phi, double psi) const;
        void fill(const LfoValues& lfo, double phi, double psi, double drift_step, dsp::KernelTier tier);
    };
    SwingsAhead ahead;
    // The voices' mix weights g / Σg, kept while the gains they came from stay.
    std::array<double, 4> weight_gains{};
    std::array<float, 4> weights{};
    bool started = false;
    // Every smoothed value still and no crossfade running: the frames skip the steps. Each
    // setter clears it; the next stepped frame sets it again once everything rests.
    bool quiet = false;
    // The vector tier of the swings and reads, taken when the chorus is built.
    dsp::KernelTier tier = dsp::KernelTier::Portable;

    static StereoChorus create(const StereoChorusLayout& layout, const StereoChorusSettings& settings);

    // The graph's tempo before every frame; 0, negative and non-finite tempos are ignored.
    void set_tempo(double bpm);

    void update_parameters(const StereoChorusSettings& settings);

    std::pair<float, float> process(float left, float right);

    void reset();

    bool is_idle() const {
        return lines[0].history.nonzero == 0 && lines[1].history.nonzero == 0 && wet.is_silent();
    }

private:
    // Steps every smoothed value and the crossfade; the crossfade's weight of the frame.
    float step_glides();
    // The wet sums of a frame's voices (left, right).
    std::pair<float, float> voice_sums(const LfoValues& lfo, const std::array<double, 4>& g, double phi, double psi,
                                       float fade);
    void update_weights(const std::array<double, 4>& g);
    void apply_settings();
    void set_rate();
    std::pair<float, float> read_voices(const std::array<double, 4>& gains, const std::array<double, 8>& swings,
                                        double excursion_now, float fade);
    // One voice's tap on one channel (0 left, 1 right) at its delay of the (base, spread) pair
    // plus `modulation` samples, read cubic; from the `from` pair to the `to` pair by `fade` while
    // a crossfade runs. A delay outside the history stops the program.
    float read_voice(std::size_t channel, std::size_t voice, double modulation, float fade) const;
};

}  // namespace velmora::fx
