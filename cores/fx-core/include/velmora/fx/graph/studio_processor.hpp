#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/fx/delay/pattern_delay.hpp"
#include "velmora/fx/delay/stereo_delay.hpp"
#include "velmora/fx/distortion/harmonic_drive.hpp"
#include "velmora/fx/distortion/saturation.hpp"
#include "velmora/fx/dynamics/de_esser.hpp"
#include "velmora/fx/dynamics/dynamic_eq.hpp"
#include "velmora/fx/dynamics/expander.hpp"
#include "velmora/fx/dynamics/transient_shaper.hpp"
#include "velmora/fx/graph/runtime_parameter.hpp"
#include "velmora/fx/graph/studio_descriptor.hpp"
#include "velmora/fx/loudness/limiter.hpp"
#include "velmora/fx/modulation/envelope_filter.hpp"
#include "velmora/fx/modulation/flanger.hpp"
#include "velmora/fx/modulation/harmonic_tremolo.hpp"
#include "velmora/fx/modulation/rotary_speaker.hpp"
#include "velmora/fx/modulation/stereo_chorus.hpp"
#include "velmora/fx/modulation/stereo_phaser.hpp"
#include "velmora/fx/multiband/multiband.hpp"
#include "velmora/fx/octave/octave.hpp"
#include "velmora/fx/resonance/resonance.hpp"
#include "velmora/fx/reverb/room.hpp"
#include "velmora/fx/stretch/stereo_detune.hpp"

namespace velmora::fx {

// The studio kinds in their own numbering; the number is the processor's tag.
enum class StudioEffectKind : std::uint8_t {
    StereoDelay,
    PatternDelay,
    Room,
    AcousticRoom,
    DeEsser,
    TransientShaper,
    StereoMotion,
    Flanger,
    StereoChorus,
    Saturation,
    HarmonicDrive,
    Resonance,
    Octave,
    StereoDetune,
    HarmonicTremolo,
    EnvelopeFilter,
    Limiter,
    DynamicEq,
    Multiband,
    Expander,
    RotarySpeaker,
    StereoPhaser,
};

inline constexpr std::size_t studio_kind_count = 22;

// The number of values each kind is built from: its document kind's parameter rows.
inline constexpr std::array<std::size_t, studio_kind_count> studio_value_counts{
    15, 38, 13, 18, 13, 8, 7, 8, 15, 8, 21, 11, 15, 17, 17, 18, 8, 13, 32, 16, 18, 16};

// The kind's name in messages, e.g. "dynamic EQ"; empty beyond the last kind.
std::string_view studio_kind_name(std::uint8_t kind);

// Tremolo (mode 0: each channel's gain swings, the right one at a phase offset) and auto-pan
// (mode 1: a balance swings between the channels at constant power). Values: rate Hz, depth,
// shape, symmetry, right phase in degrees (mode 0) or balance (mode 1), dry/wet, cycle in beats.
struct StereoMotion {
    double phase = 0.0;  // [0, 1)
    std::array<double, 7> values{};
    float sample_rate = 48000.0f;
    std::uint8_t mode = 0;

    std::pair<float, float> process(float left, float right, double tempo);

    // The waveform at phase x: a symmetry warp, then the cosine bent toward 7c / (6|c| + 1).
    static double shaped(double x, double shape, double symmetry);
};

// A studio node's processor: the kind and its owned state (both room kinds are a Room, the
// acoustic one in mode 1). Built on the control side; process, transfer_parameters, reset and
// is_idle run on the render thread and never allocate.
struct StudioProcessor {
    using State = std::variant<StereoDelay, PatternDelay, Room, DeEsser, TransientShaper, StereoMotion, Flanger,
                               StereoChorus, Saturation, HarmonicDrive, Resonance, Octave, StereoDetune,
                               HarmonicTremolo, EnvelopeFilter, Limiter, DynamicEq, Multiband, Expander,
                               RotarySpeaker, StereoPhaser>;

    StudioEffectKind kind = StudioEffectKind::StereoDelay;
    State state;
    // The storage shape for the hand-over check: history lengths and the rate's bits.
    std::array<std::uint64_t, 4> layout_numbers{};
    std::uint32_t rate_bits = 0;

    // One value per row of the kind; another count stops with the kind's shape message.
    static StudioProcessor build(StudioEffectDescriptor descriptor, std::span<const double> values);

    // One frame; `tempo` in beats per minute as the runtime holds it.
    std::pair<float, float> process(float left, float right, double tempo);

    // One frame of smoothing of every record, handed on to the state when a value moved;
    // whether one did. A list shorter than the kind's count stops the program.
    bool transfer_parameters(std::span<RuntimeParameter> parameters);

    void reset();

    // No history holds a sample and every signal state is 0; `parameters` are the node's own.
    bool is_idle(std::span<const RuntimeParameter> parameters) const;
};

}  // namespace velmora::fx
