#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "velmora/fx/distortion/drive.hpp"
#include "velmora/fx/filter/biquad.hpp"
#include "velmora/fx/graph/parameter_descriptor.hpp"

namespace velmora::fx {

// The 35 node kinds. 0..11 are processed by the runtime's own node variants, 12..34 by studio
// processors.
enum class EffectNodeTag : std::uint8_t {
    Input,
    Output,
    Gain,
    EqBand,
    Echo,
    PlateReverb,
    StereoImage,
    StereoBus,
    Compressor,
    Drive,
    Chorus,
    Phaser,
    StereoDelay,
    Room,
    DeEsser,
    TransientShaper,
    Tremolo,
    StereoMotion,
    Flanger,
    Saturation,
    StereoChorus,
    Limiter,
    DynamicEq,
    Multiband,
    Expander,
    RotarySpeaker,
    StereoPhaser,
    AcousticRoom,
    PatternDelay,
    HarmonicDrive,
    Resonance,
    Octave,
    StereoDetune,
    HarmonicTremolo,
    EnvelopeFilter,
};

inline constexpr std::uint32_t effect_node_tag_count = 35;

// The required schema of something no schema supports: a tag above 34 or a shape byte outside
// its kind's range. It is above every supported version, so validation refuses it as an
// unsupported schema.
inline constexpr std::uint32_t no_supporting_schema = 0xFFFF'FFFFu;

// A node kind in one small word: the tag, a shape byte (EqBand filter shape 0..4, Drive curve
// 0..3, Expander lookahead mode 0..3) and a 32-bit size (Echo capacity in ms as binary32 bits,
// Phaser stage count). Kinds without a payload keep both at zero.
struct EffectNodeKind {
    EffectNodeTag tag = EffectNodeTag::Input;
    std::uint8_t shape = 0;
    std::uint32_t size = 0;

    static constexpr EffectNodeKind of(EffectNodeTag tag) { return {tag, 0, 0}; }
    static constexpr EffectNodeKind eq_band(EqShape shape) { return eq_band(static_cast<std::uint8_t>(shape)); }
    static constexpr EffectNodeKind drive(DriveShape curve) { return drive(static_cast<std::uint8_t>(curve)); }
    // The raw shape byte as a stored graph carries it, in range or not.
    static constexpr EffectNodeKind eq_band(std::uint8_t shape) { return {EffectNodeTag::EqBand, shape, 0}; }
    static constexpr EffectNodeKind drive(std::uint8_t curve) { return {EffectNodeTag::Drive, curve, 0}; }
    static constexpr EffectNodeKind expander(std::uint8_t mode) { return {EffectNodeTag::Expander, mode, 0}; }
    static constexpr EffectNodeKind phaser(std::uint32_t stages) { return {EffectNodeTag::Phaser, 0, stages}; }
    static constexpr EffectNodeKind echo(float capacity_ms) {
        return {EffectNodeTag::Echo, 0, std::bit_cast<std::uint32_t>(capacity_ms)};
    }

    constexpr float echo_capacity_ms() const { return std::bit_cast<float>(size); }
    constexpr std::uint32_t phaser_stages() const { return size; }

    // The kind's own minimum schema, or `no_supporting_schema` for an unknown tag or shape.
    std::uint32_t minimum_schema() const;

    // The kind's rows in table order: EqBand shapes 3 and 4 leave out "Gain"; the echo's "Delay"
    // takes its maximum from the capacity and its default as the smaller of capacity and 350.
    // An unknown tag has no rows.
    std::vector<ParameterDescriptor> descriptors() const;

    // Frames the kind delays its signal by, independent of the sample rate.
    std::uint64_t latency_frames() const;

    // Tags equal and, for the five kinds with a payload, payloads equal (capacities as floats).
    friend bool operator==(const EffectNodeKind& a, const EffectNodeKind& b);
};

}  // namespace velmora::fx
