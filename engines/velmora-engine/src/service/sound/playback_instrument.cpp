// The insert chains of the three playback sounds, as data.
#include "velmora/engine/playback_instrument.hpp"

#include <array>
#include <utility>

namespace velmora::sound {

namespace {

using fx::EffectNodeKind;
using fx::EffectNodeTag;

// Parameter keys of the rows the chains set.
enum Key : fx::ParameterId {
    Level = 0,
    Frequency = 2,
    Gain = 3,
    Q = 4,
    DryWet = 7,
    Decay = 11,
    Damping = 12,
    Predelay = 13,
    Width = 14,
    Drive = 24,
    Rate = 25,
    Depth = 26,
    PhaseSpread = 27,
    Voices = 28,
    BaseDelay = 29,
    Excursion = 30,
};

struct ChainValues {
    double high_pass_hz;
    double low_shelf_hz, low_shelf_db;
    bool peak;  // 2750 Hz, −2 dB, Q 1.15
    double high_shelf_hz, high_shelf_db;
    double chorus_dry_wet;  // added above 0.01
    double decay, damping, predelay_ms, reverb_dry_wet;
    double width;
};

constexpr std::array<ChainValues, 3> chains{{
    {28, 190, 2.2, true, 5800, -2.4, 0.0, 0.62, 0.56, 24, 0.25, 1.12},    // Acoustic
    {32, 210, 2.4, false, 5200, -1.8, 0.26, 0.6, 0.52, 22, 0.24, 1.22},  // Electric
    {30, 180, 1.8, false, 6400, -1.5, 0.24, 0.66, 0.48, 26, 0.26, 1.24},  // Synth
}};

}  // namespace

fx::EffectGraphDocument PlaybackInstrument::effect_chain(project::Patch patch) {
    const ChainValues& c = chains[static_cast<std::size_t>(patch)];
    fx::EffectGraphDocument d;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    std::uint32_t last = 0;
    const auto next = [&](EffectNodeKind kind) -> fx::EffectNode& {
        fx::EffectNode& n = d.add_node(last + 1, kind);
        n.add_input(last, 1.0);
        ++last;
        return n;
    };
    next(EffectNodeKind::eq_band(4)).set_parameter(Frequency, c.high_pass_hz).set_parameter(Q, 0.707);
    next(EffectNodeKind::eq_band(1))
        .set_parameter(Frequency, c.low_shelf_hz)
        .set_parameter(Gain, c.low_shelf_db)
        .set_parameter(Q, 0.72);
    if (c.peak) next(EffectNodeKind::eq_band(0)).set_parameter(Frequency, 2750).set_parameter(Gain, -2).set_parameter(Q, 1.15);
    next(EffectNodeKind::eq_band(2))
        .set_parameter(Frequency, c.high_shelf_hz)
        .set_parameter(Gain, c.high_shelf_db)
        .set_parameter(Q, 0.7);
    if (c.chorus_dry_wet > 0.01)
        next(EffectNodeKind::of(EffectNodeTag::Chorus))
            .set_parameter(Voices, 3)
            .set_parameter(Rate, 0.36)
            .set_parameter(Depth, 0.33)
            .set_parameter(PhaseSpread, 0.78)
            .set_parameter(BaseDelay, 11)
            .set_parameter(Excursion, 3.3)
            .set_parameter(DryWet, c.chorus_dry_wet);
    next(EffectNodeKind::of(EffectNodeTag::PlateReverb))
        .set_parameter(Decay, c.decay)
        .set_parameter(Damping, c.damping)
        .set_parameter(Predelay, c.predelay_ms)
        .set_parameter(DryWet, c.reverb_dry_wet);
    next(EffectNodeKind::of(EffectNodeTag::StereoImage)).set_parameter(Width, c.width);
    next(EffectNodeKind::drive(1)).set_parameter(Drive, 0).set_parameter(Level, 0.96);
    d.output = last;
    d.schema = d.required_schema();
    return d;
}

}  // namespace velmora::sound
