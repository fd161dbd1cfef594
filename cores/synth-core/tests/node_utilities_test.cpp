/*
 * Looks up program parameters by signed node id, packs kind records into one word and reads them
 * back, picks the sixth value of a parameter list, and drives the envelope node tick by tick. The
 * lookup and packing tests walk tables of cases and compare whole result structs. The envelope
 * test instead carries one state through idle, sustain, release and a new attack, so its ticks
 * depend on their order. Two death tests hand over lists that are too short and expect the process
 * to stop with a bounds message.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/envelope_adapter.hpp"
#include "velmora/synth/modular/runtime/node_utilities.hpp"

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;

ProgramNode node(std::int32_t id, NodeKind kind) {
    ProgramNode n;
    // The cast keeps the bits of a negative id: -7 is stored as 4294967289. A table ordered -7, 2,
    // 40, 41 is therefore ascending only when the ids are compared as signed values.
    n.id = NodeId{static_cast<std::uint32_t>(id)};
    n.kind = kind;
    return n;
}

TEST(ModularProgram, FindParameterByIdRoleAndIndex) {
    ModularProgram p;
    // Sorted as signed identifiers: a negative id comes first.
    p.nodes = {node(-7, NodeKind::oscillator(Waveform::Saw)), node(2, NodeKind::contour_envelope()),
               node(40, NodeKind::additive(3)), node(41, NodeKind::output())};
    struct Case {
        std::int32_t id;
        std::uint8_t role, index;
        ParameterLookup expected;
    };
    // Each hit gives true, the node's position in p.nodes and the parameter's position within that
    // node. A miss must equal a default ParameterLookup, whether the id, the role or the index is
    // at fault.
    const Case cases[] = {
        {-7, 0, 0, {true, 0, 0}},     // "Frequency ratio"
        {-7, 7, 0, {true, 0, 5}},     // "Note start phase"
        {2, 105, 0, {true, 1, 0}},    // "Delay"
        {2, 3, 0, {true, 1, 10}},     // "Contour level"
        {40, 3, 0, {true, 2, 3}},
        {40, 171, 2, {true, 2, 7 + 28}},  // the third partial's frequency multiplier
        {40, 171, 3, {}},             // past the node's partials
        {2, 171, 0, {}},              // a role the kind does not have
        {3, 0, 0, {}},                // an absent id
        {-8, 0, 0, {}},
        {42, 0, 0, {}},
        {41, 0, 0, {}},               // a kind without parameters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModularProgram::find_parameter(p, c.id, c.role, c.index), c.expected)
            << c.id << " role " << int(c.role) << " index " << int(c.index);
    }
    // With no nodes at all the search has nothing to compare against and must still come back as a
    // plain miss.
    EXPECT_EQ(ModularProgram::find_parameter(ModularProgram{}, 0, 0, 0), ParameterLookup{});
}

TEST(NodeKindWideFamily, ClassesMarkersAndTheTail) {
    struct Case {
        WideKindRecord record;
        WideFamily expected;
    };
    // The first two expected fields repeat the record's last two. The next three are either all 0
    // or 1, 1 and the value again, and the last one is the tail.
    const Case cases[] = {
        {{D::Mixer, 0, 0, 9}, {0, 9, 0, 0, 0, 2}},            // flag clear: flag, marker and value 0
        {{D::Mixer, 0, 1, 9}, {1, 9, 1, 1, 9, 2}},
        {{D::Vca, 0, 1, 4}, {1, 4, 1, 1, 4, 2}},
        {{D::UnitDelay, 5, 1, 6}, {1, 6, 1, 1, 6, 2}},
        {{D::Oscillator, 1, 1, 3}, {1, 3, 0, 0, 0, 0}},       // class 7 below selector 2: plain
        {{D::Oscillator, 2, 1, 3}, {1, 3, 1, 1, 3, 0}},
        {{D::Oscillator, 3, 1, 3}, {1, 3, 1, 1, 3, 1}},       // selector 3 sets the tail
        {{D::Oscillator, 3, 0, 3}, {0, 3, 0, 0, 0, 1}},
        {{D::FmOperator, 2, 1, 8}, {1, 8, 0, 0, 0, 2}},       // classes 8..10 with an even selector: plain
        {{D::FmOperator, 1, 1, 8}, {1, 8, 1, 1, 8, 2}},
        {{D::LadderFilter, 3, 1, 7}, {1, 7, 1, 1, 7, 2}},
        {{D::FunctionGenerator, 0, 1, 7}, {1, 7, 0, 0, 0, 2}},
        {{D::Granular, 1, 1, 7}, {1, 7, 0, 0, 0, 2}},         // class 11: plain
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideFamily::unpack(NodeKind::wide_family(c.record)), c.expected)
            << node_kind_name(static_cast<std::uint8_t>(c.record.kind)) << " selector " << int(c.record.selector);
    }
    // The top 16 bits stay clear, so for this record the unpacked fields all come from the low 48
    // bits.
    EXPECT_EQ(NodeKind::wide_family({D::Oscillator, 3, 1, 3}) >> 48, 0u);
}

TEST(ParameterStorage, SlotFiveKeepsItsListsPrecision) {
    const std::vector<float> narrow{0, 1, 2, 3, 4, 0.25f};
    // 0.1 has no exact binary form, so a detour through float would change it and fail the
    // comparison below. The seventh value shows that index 5 is read, not the last element.
    const std::vector<double> wide{0, 1, 2, 3, 4, 0.1, 6};
    EXPECT_EQ(ParameterStorage::read_slot5(narrow), ParameterValue::binary32(0.25f));
    EXPECT_EQ(ParameterStorage::read_slot5(wide), ParameterValue::binary64(0.1));
}

TEST(ParameterStorageDeathTest, FewerThanSixValuesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Five values end at index 4, so the read at index 5 is the first one out of bounds.
    const std::vector<float> five{0, 1, 2, 3, 4};
    EXPECT_DEATH((void)ParameterStorage::read_slot5(five), "index out of bounds");
}

// ---- the Envelope node ----

TEST(EnvelopeAdapter, GateEdgesLevelAndTimes) {
    for (const bool wide : {false, true}) {
        // Declared inside the loop because p[0] is changed further down; the second precision must
        // start from the same times.
        std::array<float, 5> p{1, 20, 0.5f, 10, 2};
        EnvelopeNodeState s = EnvelopeNodeState::make(48000.0f, p, wide);
        EXPECT_EQ(EnvelopeAdapter::tick(s, 0.0f, p, false), 0.0f) << "idle";
        float out = 0.0f;
        // 2000 ticks are about 42 ms at 48 kHz, long enough for the output to settle within 0.01
        // of 0.5 times 2.
        for (int n = 0; n < 2000; ++n) out = EnvelopeAdapter::tick(s, 1.0f, p, false);
        EXPECT_NEAR(out, 2.0f * 0.5f, 0.01f) << "the sustain times Level";
        // Release, then a rising gate restarts the attack from the level reached.
        for (int n = 0; n < 100; ++n) out = EnvelopeAdapter::tick(s, 0.0f, p, false);
        ASSERT_EQ(s.law.stage(), EnvelopeLaw::Stage::Release);
        const double reached = s.law.level();
        EXPECT_GT(reached, 0.0);
        // A gate of 0.7 already counts as high; it need not reach 1.
        out = EnvelopeAdapter::tick(s, 0.7f, p, false);
        EXPECT_EQ(s.law.stage(), EnvelopeLaw::Stage::Attack);
        EXPECT_GT(s.law.level(), reached);
        // Times change only when flagged, and only when their bits changed.
        const auto before = s.law.f32.attack_coefficient;
        // The order matters here: the unflagged tick must ignore the new time, and only the
        // flagged one after it may pick it up. The f32 coefficient is read in both passes, so it
        // has to follow the times in the wide one too.
        p[0] = 50.0f;
        (void)EnvelopeAdapter::tick(s, 1.0f, p, false);
        EXPECT_EQ(s.law.f32.attack_coefficient, before);
        (void)EnvelopeAdapter::tick(s, 1.0f, p, true);
        EXPECT_NE(s.law.f32.attack_coefficient, before);
        EXPECT_EQ(s.law.binary64, wide);
        // The gate was high on the last tick, so reset has to clear the remembered gate as well as
        // the stage.
        s.reset();
        EXPECT_EQ(s.law.stage(), EnvelopeLaw::Stage::Idle);
        EXPECT_FALSE(s.gated);
    }
}

TEST(EnvelopeAdapterDeathTest, FewerThanFiveParametersStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::array<float, 5> p{1, 20, 0.5f, 10, 2};
    EnvelopeNodeState s = EnvelopeNodeState::make(48000.0f, p, true);
    // Four values lack p[4], the level that scales the output. Updating the times alone is tried
    // with three values, which must stop as well.
    EXPECT_DEATH((void)EnvelopeAdapter::tick(s, 1.0f, std::span<const float>(p).first(4), false), "index out of bounds");
    EXPECT_DEATH(EnvelopeAdapter::update_times(s, std::span<const float>(p).first(3)), "index out of bounds");
}

}  // namespace
}  // namespace velmora::synth::modular
