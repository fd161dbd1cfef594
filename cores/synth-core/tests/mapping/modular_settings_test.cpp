/*
 * Exercises the modular settings snapshot: reading and writing a setting by id, applying update
 * records, validating, and the three-way merge of a base, the live values and a planned target. A
 * setting lives either in the settings now in force or in an optional remembered record, which
 * holds values that the glide law, play mode or reference override has put out of use. Many tests
 * therefore write a setting, flip the control that governs it, and read it back to see where it
 * went. Single writes refuse bad values, while tuning, envelope and expression updates clamp them.
 * The tests share no state and build their snapshots afresh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "velmora/synth/modular/mapping/modular_settings.hpp"
#include "velmora/synth/sync/slew_law.hpp"

namespace velmora::synth::modular {
namespace {

// NaN compares false with both limits of a range, so a check that only asks whether a value lies
// below or above them would let it through. The tests pass it wherever a value must be refused or
// replaced.
constexpr double settings_nan = std::numeric_limits<double>::quiet_NaN();

// Fields other than the law and the two times keep their defaults, so comparing against a result
// of this helper also checks that the rest was left alone.
MonoSettings mono_law(std::uint32_t law, float rise, float fall) {
    MonoSettings m;
    m.glide_law = law;
    m.rise = rise;
    m.fall = fall;
    return m;
}

// The default times 24 and 36 are also the defaults of the linear law. A test that must tell
// stored times from defaults passes others, such as 10 and 20.
ModularSettings mono_snapshot(std::uint32_t law = 1, float rise = 24.0f, float fall = 36.0f) {
    ModularSettings s;
    s.mono = mono_law(law, rise, fall);
    return s;
}

// The record takes the value first and the id second, the reverse of this helper's parameters.
// Swapping them in the braces would address the wrong setting.
ModularSettingsUpdate single_update(std::uint8_t id, double value) { return {SingleSettingUpdate{value, id}}; }

TEST(ModularSettingsTable, RowsNameTheSettingsAndCarryTheirFlags) {
    const auto rows = modular_setting_descriptors();
    ASSERT_EQ(rows.size(), 20u);
    // Row index and id must agree, so that an id can be used directly as an index into the table.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id(), i);
    EXPECT_EQ(std::string_view(rows[0].name), "Attack");
    EXPECT_EQ(std::string_view(rows[11].choices[2]), "Exponential time constant");
    EXPECT_EQ(std::string_view(rows[9].choices[1]), "Follow each note");
    EXPECT_EQ(std::string_view(rows[19].name), "Reference frequency");
    // The whole word is compared, so an extra bit fails as surely as a missing one. The low bits
    // repeat the row's id, 19 here and 6 in the next check.
    EXPECT_EQ(rows[19].flags, 19u | (1u << 8) | (1u << 16));
    EXPECT_EQ(rows[6].flags, 6u | (2u << 8) | (1u << 24));
    EXPECT_EQ(rows[2].scale(), setting_scale::linear);
    EXPECT_EQ(rows[19].default_value, 440.0);
}

// Range, whole numbers and the 32-bit rounding of every setting, on a monophonic snapshot with
// a linear glide so that every setting is in force or has its remembered place.
TEST(ModularSettingsTable, SetRefusesOrStoresEachSetting) {
    struct Case {
        std::uint8_t id;
        double value;
        bool accepted;
        double stored;  // read back through get when accepted
    };
    // 100.1 has no exact 32-bit form. The setting is stored as a float and read back as a double,
    // so the expected value must take the same rounding; comparing with the plain double 100.1
    // would fail.
    const double f100_1 = static_cast<float>(100.1);
    // A value must be in range both as given and after rounding to 32 bits. Floats near 1e9 are 64
    // apart, so 1e9 + 1 would round to the permitted 1e9, yet it is refused because the given
    // value is checked too. Id 20 is the first one past the table's 20 rows.
    const Case cases[] = {
        {0, 0.4, false, 0}, {0, 0.5, true, 0.5}, {0, 20000, true, 20000}, {0, settings_nan, false, 0},
        {0, 100.1, true, f100_1}, {1, 0.99, false, 0}, {1, 20000.5, false, 0}, {2, 1.0, true, 1.0},
        {2, -0.01, false, 0}, {3, 1.9, false, 0}, {3, 30000, true, 30000}, {4, 4.0, true, 4.0},
        {4, 4.001, false, 0}, {5, 0.25, true, 0.25}, {6, 0.5, false, 0}, {6, 2, false, 0},
        {6, 0, true, 0}, {7, 1.5, false, 0}, {7, 2, true, 2}, {7, 3, false, 0},
        {8, 0, true, 0}, {9, 1, true, 1}, {10, 0, true, 0}, {11, 2, true, 2},
        {11, 3, false, 0}, {11, 1.5, false, 0}, {12, 1.5, true, 1.5}, {12, 1e9, true, 1e9},
        {12, -1, false, 0}, {13, 1e9 + 1, false, 0},
        {14, 0.01, false, 0},  // the 32-bit rounding of 0.01 lies below the minimum
        {14, 0.02, true, static_cast<float>(0.02)}, {15, 60000, true, 60000},
        {15, 60000.001, false, 0},  // rounds into range, but is out of it
        {16, -96, true, -96}, {16, 96.5, false, 0}, {17, 1200, true, 1200}, {17, 0.3, true, static_cast<float>(0.3)},
        {18, 1, true, 1}, {18, 0.5, false, 0}, {19, 0.000001, true, 0.000001},
        {19, 440.1, true, 440.1},  // kept in 64 bits
        {19, 1000001, false, 0}, {19, std::numeric_limits<double>::infinity(), false, 0},
        {20, 1, false, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a new snapshot, so no result depends on the order of the rows.
        ModularSettings s = mono_snapshot();
        const ModularSettings before = s;
        EXPECT_EQ(s.set(c.id, c.value), c.accepted) << int(c.id) << " " << c.value;
        if (c.accepted) {
            EXPECT_EQ(s.get(c.id), c.stored) << int(c.id);
            EXPECT_TRUE(s.validate());
        } else {
            // A refused write must have no partial effect. The remembered record is compared as
            // well, since a write to a setting out of force would land there and not show in the
            // other groups.
            EXPECT_TRUE(s.tuning == before.tuning && s.mono == before.mono && s.envelope == before.envelope &&
                        s.remembered == before.remembered)
                << int(c.id) << " changed on refusal";
        }
    }
}

TEST(ModularSettingsTable, ReadsFollowWhereEachSettingLives) {
    ModularSettings poly;
    // A default snapshot is polyphonic, so the mono and glide settings have no live place and are
    // read from the remembered record or, without one, from the defaults.
    EXPECT_EQ(poly.get(6), 0.0);
    EXPECT_EQ(poly.get(8), 1.0);  // defaults while no mono settings exist
    EXPECT_EQ(poly.get(12), 24.0);
    EXPECT_EQ(poly.get(15), 120.0);
    // With the override off, setting 19 reads the remembered reference if there is one and the
    // program's reference otherwise. The steps below give 432, still 432 after the tuning field
    // changes, then 444 once a reference is remembered.
    poly.program_reference = 432.0;
    EXPECT_EQ(poly.get(19), 432.0);
    poly.tuning.reference_frequency = 415.0;  // meaningless while the override is off
    EXPECT_EQ(poly.get(19), 432.0);
    // The remembered mono settings carry law 2, so their rise of 7 answers for setting 14, the
    // exponential rise, even though both glide pairs are absent.
    poly.remembered = RememberedSettings{mono_law(2, 7.0f, 9.0f), std::nullopt, std::nullopt, 444.0};
    EXPECT_EQ(poly.get(11), 2.0);
    EXPECT_EQ(poly.get(14), 7.0);
    EXPECT_EQ(poly.get(19), 444.0);
    // The record bit stands for the record itself and the others for the parts present in it; the
    // two absent glide pairs add no bit.
    EXPECT_EQ(poly.remembered_flags(), remembered_bits::record | remembered_bits::mono | remembered_bits::reference);
}

TEST(ModularSettingsGlide, SwitchingTheLawRestoresItsRememberedTimes) {
    ModularSettings s = mono_snapshot(1, 10.0f, 20.0f);
    // Leaving law 1 puts 10 and 20 into the linear pair before the times of law 2 are loaded.
    // Loading first would lose them, and the return to law 1 below would fail.
    ASSERT_TRUE(s.set(11, 2));
    EXPECT_EQ(s.mono.glide_law, 2u);
    EXPECT_EQ(s.mono.rise, 80.0f);  // no exponential times yet: the defaults
    EXPECT_EQ(s.mono.fall, 120.0f);
    // Law 2 is in force, so this writes the live rise. The switch away must save 500 together with
    // the untouched default fall of 120.
    ASSERT_TRUE(s.set(14, 500.0));
    ASSERT_TRUE(s.set(11, 1));
    EXPECT_EQ(s.mono.rise, 10.0f);
    EXPECT_EQ(s.mono.fall, 20.0f);
    ASSERT_TRUE(s.set(11, 2));
    EXPECT_EQ(s.mono.rise, 500.0f);
    EXPECT_EQ(s.mono.fall, 120.0f);
    ASSERT_TRUE(s.set(11, 0));  // off keeps the times
    EXPECT_EQ(s.mono.rise, 500.0f);
    EXPECT_EQ(s.get(14), 500.0);
}

TEST(ModularSettingsGlide, ATimeOfTheOtherLawChangesOnlyTheRememberedPair) {
    ModularSettings s = mono_snapshot(2, 50.0f, 60.0f);
    ASSERT_TRUE(s.set(12, 1.5));
    EXPECT_EQ(s.mono, mono_law(2, 50.0f, 60.0f));
    ASSERT_TRUE(s.remembered && s.remembered->linear_glide);
    // No linear pair existed, so writing one half creates it and the other half takes the linear
    // default of 36.
    EXPECT_EQ(*s.remembered->linear_glide, (GlidePair{1.5f, 36.0f}));
    EXPECT_EQ(s.get(12), 1.5);
}

TEST(ModularSettingsPlayMode, SnapshotKeepsTheMonoSettingsWhilePolyphonic) {
    ModularSettings s = mono_snapshot(1, 10.0f, 20.0f);
    // Legato defaults to 1, so the 0 read back after the switch to polyphonic can only come from
    // the remembered settings.
    s.mono.legato = 0;
    const MonoSettings held = s.mono;
    ASSERT_TRUE(s.set(6, 0));
    EXPECT_TRUE(s.polyphonic());
    EXPECT_EQ(s.get(8), 0.0);  // read from the remembered mono settings
    ASSERT_TRUE(s.set(8, 1));  // changes the remembered settings only
    EXPECT_TRUE(s.polyphonic());
    ASSERT_TRUE(s.set(6, 1));
    MonoSettings expected = held;
    expected.legato = 1;
    EXPECT_EQ(s.mono, expected);
}

TEST(ModularSettingsPlayMode, TheUpdateRefusesPlayModeAndMonoOnAPolyphonicSnapshot) {
    ModularSettings mono = mono_snapshot();
    // Writing setting 6 through set switches the play mode of a snapshot, but the same change sent
    // as an update is refused in both directions.
    EXPECT_FALSE(mono.apply_update(single_update(6, 1)));  // even the current value
    EXPECT_FALSE(mono.apply_update(single_update(6, 0)));
    ModularSettings poly;
    EXPECT_FALSE(poly.apply_update({mono_law(1, 5.0f, 5.0f)}));
    EXPECT_TRUE(mono.apply_update({mono_law(2, 5.0f, 5.0f)}));
    // An update that switches the law must save the outgoing times just as set does: 24 and 36
    // belonged to law 1 and move to the linear pair.
    EXPECT_EQ(mono.remembered->linear_glide, (GlidePair{24.0f, 36.0f}));
    // A rise of zero is refused under law 2, whose minimum is above zero; the linear law accepts
    // zero.
    EXPECT_FALSE(mono.apply_update({mono_law(2, 0.0f, 5.0f)}));
    EXPECT_FALSE(mono.apply_update({EnvelopeUpdate{}}));  // not a snapshot kind
}

TEST(ModularSettingsTuning, UpdatesClampKeepAndRememberTheReference) {
    ModularSettings s;
    // Where set refuses a reference of 1000001, the update clamps: 10000000 becomes 1000000.
    ASSERT_TRUE(s.apply_update({TuningUpdate{1, 10000000.0, 3.0f, 5.0f}}));
    EXPECT_EQ(s.tuning.override_reference, 1u);
    EXPECT_EQ(s.tuning.reference_frequency, 1000000.0);
    // A NaN lane keeps its present value, so transpose stays 3 and the reference stays 1000000,
    // while the finite fine tune of 2000 is clamped to 1200.
    ASSERT_TRUE(s.apply_update({TuningUpdate{1, settings_nan, std::nanf(""), 2000.0f}}));
    EXPECT_EQ(s.tuning.master_transpose, 3.0f);
    EXPECT_EQ(s.tuning.master_fine_tune, 1200.0f);
    EXPECT_EQ(s.tuning.reference_frequency, 1000000.0);
    ASSERT_TRUE(s.set(19, 432.0));
    // Turning the override off moves 432 into the remembered record; the 0.0 sent along does not
    // replace it. Turning it on again below brings 432 back.
    ASSERT_TRUE(s.apply_update({TuningUpdate{0, 0.0, 0.0f, 0.0f}}));
    EXPECT_EQ(s.tuning.override_reference, 0u);
    EXPECT_EQ(s.remembered_flags(), remembered_bits::record | remembered_bits::reference);
    EXPECT_EQ(s.get(19), 432.0);
    ASSERT_TRUE(s.set(18, 1));
    EXPECT_EQ(s.tuning.reference_frequency, 432.0);
}

TEST(ModularSettingsValidate, RefusesBadReferencesAndRememberedTimes) {
    ModularSettings s;
    EXPECT_TRUE(s.validate());
    s.program_reference = 0.0;
    EXPECT_FALSE(s.validate());
    // The bad program reference must be cleared first, or the checks below would fail because of
    // it and prove nothing about the remembered values.
    s = {};
    s.remembered = RememberedSettings{std::nullopt, GlidePair{-1.0f, 0.0f}, std::nullopt, std::nullopt};
    EXPECT_FALSE(s.validate());
    // The reference of 2e6 lies above the limit of 1000000, so it makes the record invalid even
    // though the snapshot does not use it at the moment.
    s.remembered = RememberedSettings{std::nullopt, std::nullopt, GlidePair{0.5f, 0.5f}, 2e6};
    EXPECT_FALSE(s.validate());
    s = mono_snapshot(1, 24.0f, -0.0f);  // -0.0 passes as a fall
    EXPECT_TRUE(s.validate());
    // The permitted laws are 0, 1 and 2.
    s.mono.glide_law = 4;
    EXPECT_FALSE(s.validate());
}

TEST(MonoSettingsEquals, LawZeroIgnoresTheTimesOthersCompareBits) {
    EXPECT_TRUE(mono_law(0, 1.0f, 2.0f).equals(mono_law(0, 3.0f, 4.0f)));
    // 0.0 and -0.0 are equal as numbers but differ in their sign bit, so equals tells them apart.
    // Under law 0 the times have no effect and are skipped, but the other fields still count.
    EXPECT_FALSE(mono_law(1, 0.0f, 2.0f).equals(mono_law(1, -0.0f, 2.0f)));
    EXPECT_TRUE(mono_law(2, 5.0f, 6.0f).equals(mono_law(2, 5.0f, 6.0f)));
    MonoSettings other = mono_law(0, 0.0f, 0.0f);
    other.note_priority = 2;
    EXPECT_FALSE(mono_law(0, 0.0f, 0.0f).equals(other));
}

TEST(GlideSettingsMerge, ThePlanChangeWinsLaneByLane) {
    struct Case {
        // The order matches the arguments of merge: the common starting point, the live values,
        // then the plan.
        GlideSettings base, current, target;
        GlideSettings expected;
    };
    const auto g = [](std::uint32_t law, float rise, float fall) {
        GlideSettings s;
        s.law = law;
        s.rise = rise;
        s.fall = fall;
        return s;
    };
    // A lane takes the target where the target differs from the base, and the live value
    // otherwise. In the fifth row the rise stays 24 in the plan, so the live 30 wins, while the
    // fall goes from 36 to 50, so 50 wins. In the last row the live times belong to another law
    // and cannot be mixed in, so the target is taken whole.
    const Case cases[] = {
        {g(0, 0, 0), g(1, 5, 6), g(0, 0, 0), g(1, 5, 6)},      // plan left it off: current
        {g(0, 0, 0), g(1, 5, 6), g(2, 7, 8), g(2, 7, 8)},      // plan turned it on: target
        {g(1, 24, 36), g(1, 30, 36), g(2, 80, 120), g(2, 80, 120)},  // plan changed the law
        {g(1, 24, 36), g(1, 30, 40), g(1, 24, 36), g(1, 30, 40)},    // times untouched: current
        {g(1, 24, 36), g(1, 30, 40), g(1, 24, 50), g(1, 30, 50)},    // one lane each
        {g(1, 24, 36), g(2, 30, 40), g(1, 24, 50), g(1, 24, 50)},    // current on another law
    };
    for (const Case& c : cases) {
        const GlideSettings r = GlideSettings::merge(c.base, c.current, c.target);
        EXPECT_EQ(r.law, c.expected.law);
        EXPECT_EQ(r.rise, c.expected.rise);
        EXPECT_EQ(r.fall, c.expected.fall);
    }
}

TEST(RememberedSettingsMerge, AbsentAndEqualSidesThenPartByPart) {
    const RememberedSettings current{std::nullopt, GlidePair{1, 2}, std::nullopt, 430.0};
    const RememberedSettings target{std::nullopt, GlidePair{3, 4}, std::nullopt, 440.0};
    // When base and target are equal the plan changed nothing, and the live record survives, even
    // where both sides are absent.
    EXPECT_EQ(RememberedSettings::merge(std::nullopt, current, std::nullopt), current);
    EXPECT_EQ(RememberedSettings::merge(target, current, target), current);
    EXPECT_EQ(RememberedSettings::merge(std::nullopt, current, target), target);
    // With no live record there is nothing to combine, so the target is taken as it is.
    EXPECT_EQ(RememberedSettings::merge(current, std::nullopt, target), target);
    // base has the linear pair (1, 4) and reference 440: target changed the rise only, current
    // the fall and the reference.
    const RememberedSettings base{std::nullopt, GlidePair{1, 4}, GlidePair{9, 9}, 440.0};
    const RememberedSettings live{mono_law(1, 5, 5), GlidePair{1, 8}, GlidePair{9, 9}, 415.0};
    const RememberedSettings plan{std::nullopt, GlidePair{2, 4}, std::nullopt, 440.0};
    const auto merged = RememberedSettings::merge(base, live, plan);
    ASSERT_TRUE(merged);
    // The rise went from 1 to 2 in the plan, so 2 wins; the fall stayed 4 there, so the live 8 is
    // kept.
    EXPECT_EQ(merged->linear_glide, (GlidePair{2, 8}));
    EXPECT_FALSE(merged->exponential_glide);  // the plan dropped it
    EXPECT_EQ(merged->reference, 415.0);
    EXPECT_EQ(merged->mono, live.mono);  // base had none and the plan added none
}

TEST(ModularSettingsMerge, BaseEqualToTargetGivesTheCurrentValues) {
    const ModularSettings plan = mono_snapshot(1, 24.0f, 36.0f);
    ModularSettings current = plan;
    // The edits touch the envelope, tuning, mono and glide settings in turn, so a group that merge
    // forgot would show up in the loop.
    ASSERT_TRUE(current.set(0, 12.0));
    ASSERT_TRUE(current.set(16, -3.0));
    ASSERT_TRUE(current.set(8, 0));
    ASSERT_TRUE(current.set(13, 99.0));
    const ModularSettings r = ModularSettings::merge(plan, current, plan);
    for (std::uint8_t id = 0; id < modular_setting_count; ++id) EXPECT_EQ(r.get(id), current.get(id)) << int(id);
}

TEST(ModularSettingsMerge, ThePlanWinsWhatItChangedAndWhatItsControlDecides) {
    const ModularSettings base = mono_snapshot(1, 24.0f, 36.0f);
    ModularSettings target = base;
    ASSERT_TRUE(target.set(0, 10.0));
    ModularSettings current = base;
    ASSERT_TRUE(current.set(0, 20.0));
    ASSERT_TRUE(current.set(12, 50.0));
    ASSERT_TRUE(current.set(17, 7.0));
    ModularSettings r = ModularSettings::merge(base, current, target);
    EXPECT_EQ(r.get(0), 10.0);  // the plan's even though it changed live
    EXPECT_EQ(r.get(12), 50.0);
    EXPECT_EQ(r.get(17), 7.0);

    // The plan switched the glide law: the times follow the target, not the live change.
    ModularSettings law_target = base;
    // Switching the law in the target saves the base times 24 and 36 as its linear pair. That is
    // why setting 12 reads 24 after the merge and not the live 50, and setting 14 reads the
    // default 80.
    ASSERT_TRUE(law_target.set(11, 2));
    r = ModularSettings::merge(base, current, law_target);
    EXPECT_EQ(r.get(11), 2.0);
    EXPECT_EQ(r.get(14), 80.0);
    EXPECT_EQ(r.get(12), 24.0);
    EXPECT_EQ(r.get(17), 7.0);

    // The plan turned the override on: the reference is the target's.
    ModularSettings tuned_target = base;
    ASSERT_TRUE(tuned_target.set(18, 1));
    ASSERT_TRUE(tuned_target.set(19, 432.0));
    ModularSettings tuned_current = base;
    ASSERT_TRUE(tuned_current.set(19, 415.0));  // the override is off: remembered only
    r = ModularSettings::merge(base, tuned_current, tuned_target);
    EXPECT_EQ(r.get(18), 1.0);
    EXPECT_EQ(r.get(19), 432.0);
}

TEST(ModularSettingsUpdateKinds, NumberedFromTheSnapshot) {
    EXPECT_EQ(ModularSettingsUpdate{ModularSettings{}}.kind(), SettingsUpdateKind::Snapshot);
    // The numbers themselves are pinned, so a kind inserted ahead of these would fail here.
    EXPECT_EQ(static_cast<std::uint64_t>(ModularSettingsUpdate{ExpressionUpdate{}}.kind()), 7u);
    EXPECT_EQ(static_cast<std::uint64_t>(ModularSettingsUpdate{SingleSettingUpdate{}}.kind()), 10u);
    EXPECT_EQ(ModularSettingsUpdate{MacroUpdate64{}}.kind(), SettingsUpdateKind::MacroBinary64);
}

TEST(ModularSettingsSanitize, EnvelopeAndExpressionLanes) {
    // Here a NaN lane becomes the default, 5 for the first and 1 for the fifth, unlike in a tuning
    // update, which keeps the old value. The other lanes move to the nearest limit: 0.5 to 1, 2 to
    // 1, 1e9 to 30000 and -1 to 0.
    const VoiceEnvelopeSettings e = sanitize_envelope({std::nanf(""), 0.5f, 2.0f, 1e9f, std::nanf(""), -1.0f});
    EXPECT_EQ(e, (VoiceEnvelopeSettings{5.0f, 1.0f, 1.0f, 30000.0f, 1.0f, 0.0f}));
    const auto lanes = sanitize_expression({{200.0f, 0.5f, std::nanf(""), -3.0f}});
    EXPECT_EQ(lanes, (std::array<float, 4>{120.0f, 0.5f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace velmora::synth::modular
