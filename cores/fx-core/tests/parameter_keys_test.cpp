/*
 * Ties the named parameter keys and shape enums to the descriptor tables and to the raw bytes they
 * stand for. Each sampled key is compared with an id written out by hand and then looked up by row
 * name in its kind's table, so a key, a table row and a literal must agree. The shape test does
 * the same for enum values passed to the kind factories.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/fx/graph/parameter_keys.hpp"

namespace velmora::fx {
namespace {

// A sample of the generated keys against the ids written out here, each also found on the row
// of its kind that carries its name.
TEST(ParameterKeys, NameTheRowsOfTheirKinds) {
    struct Case {
        EffectNodeTag tag;
        ParameterId key;
        std::string_view row;
        ParameterId id;
    };
    // Ids are meaningful only together with a tag: 2 appears here both for the EQ band's frequency
    // and for the de-esser's.
    const Case cases[] = {
        {keys::output::tag, keys::output::kStereoBalance, "Stereo balance", 1},
        {keys::eq_band::tag, keys::eq_band::kFrequency, "Frequency", 2},
        {keys::eq_band::tag, keys::eq_band::kQ, "Q", 4},
        {keys::echo::tag, keys::echo::kLROffset, "L/R offset", 61},
        {keys::plate_reverb::tag, keys::plate_reverb::kFeedbackDecay, "Feedback decay", 11},
        {keys::plate_reverb::tag, keys::plate_reverb::kDryWet, "Dry/wet", 7},
        {keys::stereo_image::tag, keys::stereo_image::kStereoWidth, "Stereo width", 14},
        {keys::drive::tag, keys::drive::kOutputGain, "Output gain", 0},
        {keys::chorus::tag, keys::chorus::kMaximumExcursion, "Maximum excursion", 30},
        {keys::de_esser::tag, keys::de_esser::kSibilanceFrequency, "Sibilance frequency", 2},
        {keys::envelope_filter::tag, keys::envelope_filter::kSweepDirection, "Sweep direction", 207},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The literal id catches a renumbering that changes the key and the table alike, which
        // comparing those two with each other would miss.
        EXPECT_EQ(c.key, c.id);
        const EffectNodeKind kind = c.tag == EffectNodeTag::Echo ? EffectNodeKind::echo(5000.0f) : EffectNodeKind::of(c.tag);
        bool found = false;
        for (const ParameterDescriptor& d : kind.descriptors()) {
            if (d.name == c.row) {
                EXPECT_EQ(d.id, c.id);
                found = true;
            }
        }
        // Without this flag a renamed or missing row would pass unnoticed, since the loop would
        // then compare nothing.
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(keys::eq_band::tag, EffectNodeTag::EqBand);
    EXPECT_EQ(keys::envelope_filter::tag, EffectNodeTag::EnvelopeFilter);
}

// The named shapes build the same kinds as their bytes.
TEST(ParameterKeys, ShapesByName) {
    EXPECT_EQ(EffectNodeKind::eq_band(EqShape::HighPass).shape, 4);
    // The explicit byte type keeps this call on the raw-value form, so the two ways of building
    // the kind are really compared.
    EXPECT_EQ(EffectNodeKind::eq_band(EqShape::Peak), EffectNodeKind::eq_band(std::uint8_t{0}));
    EXPECT_EQ(EffectNodeKind::drive(DriveShape::TanhClip).shape, 1);
    EXPECT_EQ(EffectNodeKind::drive(DriveShape::TanhClip).tag, EffectNodeTag::Drive);
}

}  // namespace
}  // namespace velmora::fx
