// The insert chains of the three playback sounds, as data.
#include "velmora/engine/playback_instrument.hpp"

#include <array>
#include <utility>

#include "velmora/fx/graph/parameter_keys.hpp"

namespace velmora::sound {

namespace {

using fx::EffectNodeKind;
using fx::EffectNodeTag;
using fx::EqShape;
namespace eq = fx::keys::eq_band;
namespace chorus = fx::keys::chorus;
namespace plate = fx::keys::plate_reverb;
namespace image = fx::keys::stereo_image;
namespace drive = fx::keys::drive;

// The rows of the table below fill these fields by position. Nearly all are doubles, so a field
// added or moved here without the same change in each row would still compile and shift values
// into the wrong effect.
struct ChainValues {
    double high_pass_hz;
    double low_shelf_hz, low_shelf_db;
    bool peak;  // 2750 Hz, −2 dB, Q 1.15
    double high_shelf_hz, high_shelf_db;
    double chorus_dry_wet;  // added above 0.01
    double decay, damping, predelay_ms, reverb_dry_wet;
    double width;
};

// Indexed by the numeric value of project::Patch, so the row order has to follow that enum.
constexpr std::array<ChainValues, 3> chains{{
    {28, 190, 2.2, true, 5800, -2.4, 0.0, 0.62, 0.56, 24, 0.25, 1.12},    // Acoustic
    {32, 210, 2.4, false, 5200, -1.8, 0.26, 0.6, 0.52, 22, 0.24, 1.22},  // Electric
    {30, 180, 1.8, false, 6400, -1.5, 0.24, 0.66, 0.48, 26, 0.26, 1.24},  // Synth
}};

}  // namespace

// Builds one straight line of nodes from the input at id 0 to the drive. The acoustic row has the
// peak but no chorus, the other two the chorus but no peak, so each chain ends at node 7.
fx::EffectGraphDocument PlaybackInstrument::effect_chain(project::Patch patch) {
    const ChainValues& c = chains[static_cast<std::size_t>(patch)];
    fx::EffectGraphDocument d;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    std::uint32_t last = 0;
    // Appends a node fed by the previous one at gain 1.0 and makes it the new end of the chain, so
    // the order of the calls below is the order of the signal. The returned reference is used up
    // within its own statement, before another node is added.
    const auto next = [&](EffectNodeKind kind) -> fx::EffectNode& {
        fx::EffectNode& n = d.add_node(last + 1, kind);
        n.add_input(last, 1.0);
        ++last;
        return n;
    };
    next(EffectNodeKind::eq_band(EqShape::HighPass)).set_parameter(eq::kFrequency, c.high_pass_hz).set_parameter(eq::kQ, 0.707);
    next(EffectNodeKind::eq_band(EqShape::LowShelf))
        .set_parameter(eq::kFrequency, c.low_shelf_hz)
        .set_parameter(eq::kGain, c.low_shelf_db)
        .set_parameter(eq::kQ, 0.72);
    if (c.peak) {
        next(EffectNodeKind::eq_band(EqShape::Peak))
            .set_parameter(eq::kFrequency, 2750)
            .set_parameter(eq::kGain, -2)
            .set_parameter(eq::kQ, 1.15);
    }
    next(EffectNodeKind::eq_band(EqShape::HighShelf))
        .set_parameter(eq::kFrequency, c.high_shelf_hz)
        .set_parameter(eq::kGain, c.high_shelf_db)
        .set_parameter(eq::kQ, 0.7);
    // A dry/wet of 0.0, as in the acoustic row, leaves the node out instead of adding a silent
    // one.
    if (c.chorus_dry_wet > 0.01)
        next(EffectNodeKind::of(chorus::tag))
            .set_parameter(chorus::kVoices, 3)
            .set_parameter(chorus::kLFORate, 0.36)
            .set_parameter(chorus::kDepth, 0.33)
            .set_parameter(chorus::kVoicePhaseSpread, 0.78)
            .set_parameter(chorus::kBaseDelay, 11)
            .set_parameter(chorus::kMaximumExcursion, 3.3)
            .set_parameter(chorus::kDryWet, c.chorus_dry_wet);
    next(EffectNodeKind::of(plate::tag))
        .set_parameter(plate::kFeedbackDecay, c.decay)
        .set_parameter(plate::kDamping, c.damping)
        .set_parameter(plate::kPredelay, c.predelay_ms)
        .set_parameter(plate::kDryWet, c.reverb_dry_wet);
    next(EffectNodeKind::of(image::tag)).set_parameter(image::kStereoWidth, c.width);
    next(EffectNodeKind::drive(fx::DriveShape::TanhClip)).set_parameter(drive::kDrive, 0).set_parameter(drive::kOutputGain, 0.96);
    // Whichever optional nodes were added, last is the id of the final one.
    d.output = last;
    // Asked for once the graph is complete, so that the schema covers all its nodes.
    d.schema = d.required_schema();
    return d;
}

}  // namespace velmora::sound
