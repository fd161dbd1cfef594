/*
 * Checks the parameter tables of the modular node kinds and the lookups that read them. A NodeType
 * packs the kind in its low byte and an item count or mode in its high byte; parameter_specs turns
 * it into a view of rows, and parameter_slot turns a role and an item index into a position in
 * that view. Sampled rows are compared with values written by hand, broad sweeps check rules that
 * hold for every row, and the slot formulas are compared with a plain scan. The last tests cover
 * NodeKind, which yields the NodeType but also holds fields that the packed form leaves out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_dump.hpp"
#include "velmora/synth/modular/shared_entries.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;

// Takes unsigned so loop counters can be passed directly; only the low eight bits survive the
// cast.
NodeType type_of(D kind, unsigned high = 0) { return NodeType::of(kind, static_cast<std::uint8_t>(high)); }

// A sample of rows across the table, written out here by hand: plain, counted and per-count
// views, first and last slots, item rows at a later index, the defaults and selectors the
// layout sets per count, and each unit and scale.
TEST(ParameterTables, SampledRowsHoldTheirValues) {
    using U = ParameterUnit;
    using S = ParameterScale;
    // One expected row, found by node type and slot; the remaining fields mirror ParameterSpec.
    struct Case {
        NodeType type;
        std::size_t slot;
        std::string_view name;
        float minimum, maximum, default_value, smoothing_ms;
        std::uint8_t role, index;
        ParameterUnit unit;
        ParameterScale scale;
    };
    // In counted kinds the shared rows come first, then one block of rows per item. Unison has 11
    // shared rows and 6 per oscillator, so the sixth row of oscillator 15 is slot 11 + 6 × 15 + 5
    // = 106.
    const Case cases[] = {
        {type_of(D::Oscillator), 0, "Frequency ratio", 0, 64, 1, 5, 0, 0, U::Number, S::Linear},
        {type_of(D::Oscillator), 6, "Restart phase on note", 0, 1, 0, 0, 8, 0, U::Choice, S::Discrete},
        {type_of(D::SyncOscillator), 11, "Sync mode: free / hard / reverse / soft", 0, 3, 1, 0, 168, 0, U::Choice, S::Discrete},
        {type_of(D::CombResonator, 0), 3, "Signed loop feedback", -0.999999f, 0.999999f, 0.8f, 5, 17, 0, U::Number, S::Linear},
        {type_of(D::Unison, 1), 10, "Count gain normalization exponent", 0, 1, 1, 10, 140, 0, U::Number, S::Linear},
        {type_of(D::Unison, 1), 16, "Oscillator pulse width offset", -0.45f, 0.45f, 0, 5, 190, 0, U::Number, S::Linear},
        {type_of(D::Unison, 16), 106, "Oscillator pulse width offset", -0.45f, 0.45f, 0, 5, 190, 15, U::Number, S::Linear},
        {type_of(D::Unison, 4), 31, "Oscillator signed level", -4, 4, 1, 10, 187, 3, U::Number, S::Linear},
        {type_of(D::Additive, 1), 7, "Partial frequency ratio", 0, 64, 1, 5, 171, 0, U::Number, S::Linear},
        {type_of(D::Additive, 1), 20, "Reset envelope level on gate", 0, 1, 0, 0, 184, 0, U::Choice, S::Discrete},
        {type_of(D::Additive, 64), 7 + 14 * 63, "Partial frequency ratio", 0, 64, 64, 5, 171, 63, U::Number, S::Linear},
        {type_of(D::Additive, 64), 902, "Reset envelope level on gate", 0, 1, 0, 0, 184, 63, U::Choice, S::Discrete},
        {type_of(D::FilterBank), 33, "Band 12 center", 20, 20000, 5600, 5, 60, 0, U::Hz, S::Logarithmic},
        {type_of(D::LadderFilter), 0, "Stage cutoff / resonance tuning", 20, 20000, 1200, 5, 15, 0, U::Hz, S::Logarithmic},
        {type_of(D::ControlSequencer, 1), 1, "Active steps", 1, 1, 1, 0, 71, 0, U::Choice, S::Discrete},
        {type_of(D::ControlSequencer, 1), 19, "Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 0, 2, 0, 0, 200, 0,
         U::Choice, S::Discrete},
        {type_of(D::SequentialSwitch, 1), 0, "Active stages", 1, 1, 1, 0, 71, 0, U::Choice, S::Discrete},
        {type_of(D::SequentialSwitch, 1), 8, "Channel signed gain", -16, 16, 1, 5, 194, 0, U::Number, S::Linear},
        {type_of(D::FunctionGenerator, 1), 4, "Last loop segment (inclusive)", 0, 0, 0, 0, 149, 0, U::Choice, S::Discrete},
        {type_of(D::FunctionGenerator, 1), 12, "Segment curvature", -8, 8, 0, 5, 193, 0, U::Number, S::Linear},
        {type_of(D::SpectralMorph, 1), 24, "Reset envelope level on gate", 0, 1, 0, 0, 184, 0, U::Choice, S::Discrete},
        {type_of(D::Granular, 0), 26, "Source position CV amount", -4, 4, 1, 5, 122, 0, U::Number, S::Linear},
        {type_of(D::Slew, 0), 0, "Rise rate", 0, 1000000000, 24, 5, 143, 0, U::PerSecond, S::Linear},
        {type_of(D::Output), 1, "Stereo balance", -1, 1, 0, 10, 70, 0, U::Number, S::Linear},
        {type_of(D::StepSequencer), 34, "Step pitch offset", -96, 96, 0, 0, 104, 0, U::Semitones, S::Linear},
        {type_of(D::ContourEnvelope), 10, "Contour level", 0, 4, 1, 10, 3, 0, U::Number, S::Linear},
        {type_of(D::Wavetable), 7, "Phase modulation index", 0, 64, 1, 5, 6, 0, U::ModulationIndex, S::Linear},
    };
    for (const Case& c : cases) {
        const auto rows = NodeKind::parameter_specs(c.type);
        SCOPED_TRACE(std::string(node_kind_name(c.type.discriminant())) + " " + std::to_string(c.type.high()) + " slot " +
                     std::to_string(c.slot));
        // This must stop the test, because the next line indexes the view without a check.
        ASSERT_LT(c.slot, rows.size());
        const ParameterSpec& row = rows[c.slot];
        EXPECT_EQ(row.name, c.name);
        // Exact float comparison works here because a table value and its literal round to the
        // same float.
        EXPECT_EQ(row.minimum, c.minimum);
        EXPECT_EQ(row.maximum, c.maximum);
        EXPECT_EQ(row.default_value, c.default_value);
        EXPECT_EQ(row.smoothing_ms, c.smoothing_ms);
        EXPECT_EQ(row.role, c.role);
        EXPECT_EQ(row.index, c.index);
        EXPECT_EQ(row.unit, c.unit);
        EXPECT_EQ(row.scale, c.scale);
    }
}

// The header names the kind, its count and the number of rows. A row lists slot, name, minimum,
// maximum, default, smoothing, role, index, unit and scale, in that order.
TEST(ParameterTables, FullTableDumpListsEveryRow) {
    const std::string text = dump_parameter_table(type_of(D::Unison, 1));
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unison oscillators=1: 17 rows");
    EXPECT_NE(text.find("  16 | \"Oscillator pulse width offset\" | -0.45 | 0.45 | 0 | 5 | 190 | 0 | number | linear\n"),
              std::string::npos);
}

// Every view that any node type can select, counted kinds included.
TEST(ParameterTables, EveryRowIsSane) {
    // The last named kind is 37, so the sweep also crosses kinds without a table; their views are
    // empty and the inner loop does nothing.
    for (unsigned d = 0; d < 40; ++d) {
        for (unsigned high = 0; high < 256; ++high) {
            const NodeType type = NodeType::of(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(high));
            const auto rows = NodeKind::parameter_specs(type);
            // Starts afresh for each view, since the same role may appear under many node types.
            std::set<std::uint8_t> plain_roles;
            for (std::size_t slot = 0; slot < rows.size(); ++slot) {
                const ParameterSpec& row = rows[slot];
                SCOPED_TRACE(std::string(node_kind_name(type.discriminant())) + " " + std::to_string(high) + " slot " +
                             std::to_string(slot));
                ASSERT_FALSE(row.name.empty());
                ASSERT_TRUE(std::isfinite(row.minimum) && std::isfinite(row.maximum) &&
                            std::isfinite(row.default_value));
                // Equality is allowed: with one step, the active step selector has minimum,
                // default and maximum all equal to 1.
                ASSERT_LE(row.minimum, row.default_value);
                ASSERT_LE(row.default_value, row.maximum);
                ASSERT_TRUE(row.smoothing_ms == 0.0f || row.smoothing_ms == 5.0f || row.smoothing_ms == 10.0f);
                ASSERT_LE(static_cast<unsigned>(row.unit), 11u);
                ASSERT_LE(static_cast<unsigned>(row.scale), 2u);
                ASSERT_LE(row.role, last_role);
                if (row.scale == ParameterScale::Discrete) {
                    // A discrete parameter must start on a whole number, and so must its range.
                    ASSERT_EQ(row.default_value, std::round(row.default_value));
                    ASSERT_EQ(row.minimum, std::round(row.minimum));
                }
                if (is_indexed_role(row.role)) {
                    // For a view with item rows, the high byte is the item count, so a valid index
                    // is below it.
                    ASSERT_LT(row.index, high);
                } else {
                    ASSERT_EQ(row.index, 0);
                    // insert reports false for a role already seen. Plain roles are looked up
                    // without regard to the index, so a second row with the same role could not be
                    // told apart from the first.
                    ASSERT_TRUE(plain_roles.insert(row.role).second) << "plain role twice: " << int(row.role);
                }
            }
        }
    }
}

TEST(ParameterTables, EmptyViews) {
    // Three groups are covered: kinds without parameters, counted kinds at zero and at one past
    // their largest count (17, 33 or 65), and kind numbers beyond the table.
    const NodeType cases[] = {
        type_of(D::Performance),          type_of(D::SampleHold),           type_of(D::UnitDelay),
        type_of(D::Unison, 0),            type_of(D::Unison, 17),           type_of(D::Additive, 0),
        type_of(D::Additive, 65),         type_of(D::SpectralMorph, 0),     type_of(D::SpectralMorph, 65),
        type_of(D::SampleHoldBank, 0),    type_of(D::SampleHoldBank, 33),   type_of(D::TriggerDelay, 0),
        type_of(D::TriggerDelay, 33),     type_of(D::ControlSequencer, 0),  type_of(D::ControlSequencer, 33),
        type_of(D::SequentialSwitch, 0),  type_of(D::SequentialSwitch, 17), type_of(D::FunctionGenerator, 0),
        type_of(D::FunctionGenerator, 65), NodeType::of(38, 0),             NodeType::of(255, 3),
    };
    for (const NodeType type : cases) {
        EXPECT_TRUE(NodeKind::parameter_specs(type).empty()) << node_kind_name(type.discriminant()) << " " << int(type.high());
        // An empty view must give no slot, not slot 0, which a caller would take for a real row.
        EXPECT_FALSE(NodeKind::parameter_slot(type, RoleId::RestartOnNote, 0).has_value());
    }
}

TEST(ParameterTables, ViewLengthsFollowTheCounts) {
    struct Case {
        NodeType type;
        std::size_t rows;
    };
    // A length is the shared rows plus the count times the rows per item: Unison gives 11 + 6 × 16
    // = 107 and Additive 7 + 14 × 64 = 903. Granular keeps 27 rows at 0 and at 200, so its high
    // byte does not size the view.
    const Case cases[] = {
        {type_of(D::Unison, 16), 107},       {type_of(D::Additive, 64), 903},       {type_of(D::SpectralMorph, 64), 907},
        {type_of(D::SampleHoldBank, 32), 193}, {type_of(D::TriggerDelay, 1), 8},    {type_of(D::SequentialSwitch, 16), 24},
        {type_of(D::ControlSequencer, 32), 206}, {type_of(D::FunctionGenerator, 64), 202},
        {type_of(D::Granular, 0), 27},       {type_of(D::Granular, 200), 27},       {type_of(D::ColoredNoise, 0), 8},
        {type_of(D::FilterBank), 34},        {type_of(D::StepSequencer), 35},
    };
    for (const Case& c : cases) EXPECT_EQ(NodeKind::parameter_specs(c.type).size(), c.rows) << node_kind_name(c.type.discriminant());
}

TEST(ParameterTables, ModeSelections) {
    const auto decay_negative = NodeKind::parameter_specs(type_of(D::CombResonator, 2));
    // Equal data pointers show that both decay modes use the same stored rows, not merely equal
    // ones.
    EXPECT_EQ(decay_negative.data(), NodeKind::parameter_specs(type_of(D::CombResonator, 1)).data());
    EXPECT_EQ(decay_negative[3].name, "Fundamental decay target");
    EXPECT_EQ(decay_negative[3].minimum, 50.0f);
    EXPECT_EQ(decay_negative[3].maximum, 60000.0f);
    EXPECT_EQ(NodeKind::parameter_specs(type_of(D::CombResonator, 0))[3].name, "Signed loop feedback");

    // Every non-zero slew mode is time-constant mode, in the table as in the law.
    EXPECT_EQ(NodeKind::parameter_specs(type_of(D::Slew, 0))[0].name, "Rise rate");
    // Runs through every non-zero byte, so values without a named mode are covered too.
    for (unsigned mode = 1; mode < 256; ++mode) {
        EXPECT_EQ(NodeKind::parameter_specs(type_of(D::Slew, mode))[0].name, "Rise time constant") << mode;
    }
}

TEST(ParameterTables, CountDependentSelectors) {
    const auto generator = NodeKind::parameter_specs(type_of(D::FunctionGenerator, 3));
    // Segments count from 0, so with three of them the last loop segment, slot 4, ends at 2 and
    // also defaults to it. Slot 5 goes one higher, up to the count itself.
    EXPECT_EQ(generator[3].maximum, 2.0f);
    EXPECT_EQ(generator[4].maximum, 2.0f);
    EXPECT_EQ(generator[4].default_value, 2.0f);
    EXPECT_EQ(generator[5].maximum, 3.0f);
    EXPECT_EQ(generator[6].default_value, 2.0f);
    // With a single stage the selectors collapse: the active stage count is fixed at 1, and slot 1
    // has 0 as its maximum.
    const auto single = NodeKind::parameter_specs(type_of(D::SequentialSwitch, 1));
    EXPECT_EQ(single[0].maximum, 1.0f);
    EXPECT_EQ(single[0].default_value, 1.0f);
    EXPECT_EQ(single[1].maximum, 0.0f);
    // A partial's frequency ratio defaults to its number counted from 1, so item 2 gets 3. The row
    // after it defaults to 1 for the first partial and to 0 for the third.
    const auto additive = NodeKind::parameter_specs(type_of(D::Additive, 3));
    EXPECT_EQ(additive[7].default_value, 1.0f);
    EXPECT_EQ(additive[8].default_value, 1.0f);
    EXPECT_EQ(additive[7 + 14 * 2].default_value, 3.0f);
    EXPECT_EQ(additive[8 + 14 * 2].default_value, 0.0f);
}

TEST(ParameterSlots, Cases) {
    struct Case {
        NodeType type;
        std::uint8_t role;
        std::uint8_t index;
        // An empty optional means that the view has no row for this role and index.
        std::optional<std::size_t> slot;
    };
    // Index 3 is the last of four Unison oscillators, so index 4 finds nothing. Role 171 of item 1
    // in SpectralMorph is slot 11 + 14 = 25. Role 8 is plain, so indices 0, 3 and 255 all give
    // slot 1.
    const Case cases[] = {
        {type_of(D::Unison, 4), 187, 3, 31},
        {type_of(D::Unison, 4), 187, 4, std::nullopt},
        {type_of(D::SpectralMorph, 2), 171, 1, 25},
        {type_of(D::SpectralMorph, 2), 110, 0, 7},
        {type_of(D::SpectralMorph, 2), 3, 0, 3},
        {type_of(D::TriggerDelay, 4), 8, 0, 1},
        {type_of(D::TriggerDelay, 4), 8, 3, 1},
        {type_of(D::TriggerDelay, 4), 8, 255, 1},
        {type_of(D::FunctionGenerator, 3), 149, 0, 4},
        {type_of(D::Additive, 2), 171, 2, std::nullopt},
        {type_of(D::Oscillator), 171, 0, std::nullopt},
        {type_of(D::Oscillator), 5, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeKind::parameter_slot(c.type, c.role, c.index), c.slot)
            << node_kind_name(c.type.discriminant()) << " role " << int(c.role) << " index " << int(c.index);
    }
    // The dereference relies on the slot being present, which the role 149 case above has checked
    // for the same type.
    const auto generator = NodeKind::parameter_specs(type_of(D::FunctionGenerator, 3));
    EXPECT_EQ(generator[*NodeKind::parameter_slot(type_of(D::FunctionGenerator, 3), RoleId::LoopLast)].default_value, 2.0f);
}

// The closed formulas against the scan for every kind, count, role and index that can differ.
TEST(ParameterSlots, FormulasEqualTheScan) {
    std::size_t compared = 0;
    for (unsigned d = 0; d < 40; ++d) {
        const auto range = count_range(static_cast<std::uint8_t>(d));
        // Counted kinds run one past their largest count so that the first empty view is included;
        // the others try 0 to 3.
        const unsigned last_high = range ? range->maximum + 1u : 3u;
        for (unsigned high = 0; high <= 256; ++high) {
            // The extra pass at 256 stands for 255, the largest byte. Unison, with a maximum of
            // 16, is therefore tried at 0 to 17 and at 255.
            const unsigned h = high == 256 ? 255 : high;
            if (high > last_high && high != 256) continue;
            const NodeType type = NodeType::of(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(h));
            for (unsigned role = 0; role < 256; ++role) {
                // The largest item count is 64, so 65 passes the end of every counted view. Plain
                // roles ignore the index, and a few values are enough.
                const unsigned last_index = is_indexed_role(static_cast<std::uint8_t>(role)) ? 65u : 2u;
                for (unsigned index = 0; index <= last_index + 1; ++index) {
                    // The final pass uses 255 in place of the next index, to try the largest byte
                    // as well.
                    const auto i = static_cast<std::uint8_t>(index > last_index ? 255 : index);
                    const auto r = static_cast<std::uint8_t>(role);
                    ASSERT_EQ(NodeKind::parameter_slot(type, r, i), NodeKind::parameter_slot_by_scan(type, r, i))
                        << node_kind_name(type.discriminant()) << " " << h << " role " << role << " index " << int(i);
                    ++compared;
                }
            }
        }
    }
    // Guards against a change to the loop bounds that would quietly shrink the sweep.
    EXPECT_GT(compared, 1000000u);
}

// The lookups read constant data only, so the render side may call them.
TEST(ParameterSlots, LookupsNeverAllocate) {
    // Must be created before the first lookup. The loops below build no strings or traces, since
    // those could allocate and spoil the count.
    const velmora::testing::AllocationCounter counter;
    std::size_t found = 0;
    // Counts 0 and 65 select empty views, so the failing path is covered as well as the 64 valid
    // counts.
    for (unsigned high = 0; high < 66; ++high) {
        const NodeType type = type_of(D::SpectralMorph, high);
        found += NodeKind::parameter_specs(type).size();
        for (unsigned role = 0; role < 256; ++role) {
            found += NodeKind::parameter_slot(type, static_cast<std::uint8_t>(role), 1).value_or(0);
        }
    }
    // Summing the results and checking the total keeps the lookups from being optimised away.
    EXPECT_GT(found, 0u);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(NodeKinds, NodeTypesCarryTheLookupField) {
    struct Case {
        NodeKind kind;
        std::uint16_t bits;
    };
    // The bits are high × 256 + kind. Seven Unison voices on kind 6 give 0x0706, without the
    // waveform; the comb resonator stores its mode, 2, and not its 40 Hz minimum; wavetable 9
    // leaves the high byte at 0.
    const Case cases[] = {
        {NodeKind::oscillator(Waveform::Pulse), 0x0201},
        {NodeKind::comb_resonator(40, CombMode::DecayNegative), 0x0205},
        {NodeKind::unison(Waveform::Saw, 7), 0x0706},
        {NodeKind::additive(64), 0x4008},
        {NodeKind::wavetable(WavetableId{9}), 0x0009},
        {NodeKind::math(MathOperation::Clamp), 0x0612},
        {NodeKind::colored_noise(33), 0x2114},
        {NodeKind::slew(SlewMode::Exponential), 0x0119},
        {NodeKind::function_generator(5, FunctionMode::Gated), 0x0522},
        {NodeKind::spectral_morph(2, SpectrumId{4}, MorphInterpolation::Cartesian), 0x0223},
        {NodeKind::granular(SampleId{1}, 12), 0x0C25},
        {NodeKind::envelope(), 0x000B},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind.node_type().bits, c.bits) << node_kind_name(static_cast<std::uint8_t>(c.bits & 0xFFu));
}

TEST(NodeKinds, FieldsAndEquality) {
    const NodeKind unison = NodeKind::unison(Waveform::Triangle, 3);
    EXPECT_EQ(unison.waveform(), Waveform::Triangle);
    EXPECT_EQ(unison.item_count(), 3);
    // An accessor for a field that the kind does not have returns an empty optional.
    EXPECT_FALSE(unison.comb_mode().has_value());
    const NodeKind comb = NodeKind::comb_resonator(20, CombMode::Feedback);
    EXPECT_EQ(comb.minimum_frequency_hz(), 20);
    // Both sides pack to the same NodeType, so equality must also compare the minimum frequency.
    // The sample player check below does the same for the sample id.
    EXPECT_NE(comb, NodeKind::comb_resonator(21, CombMode::Feedback));
    EXPECT_EQ(NodeKind::spectral_morph(2, SpectrumId{4}, MorphInterpolation::Polar).spectrum_bank(), SpectrumId{4});
    EXPECT_NE(NodeKind::sample_player(SampleId{1}), NodeKind::sample_player(SampleId{2}));
    EXPECT_EQ(NodeKind::granular(SampleId{5}, 8).grains(), 8);
    EXPECT_EQ(NodeKind::function_generator(4, FunctionMode::Gated).function_mode(), FunctionMode::Gated);
    EXPECT_EQ(NodeKind::filter(FilterMode::Highpass).parameter_specs().size(), 3u);
    EXPECT_EQ(to_string(SampleId{7}), "SampleId(7)");
    EXPECT_EQ(to_string(NodeId{0}), "NodeId(0)");
    EXPECT_EQ(node_kind_name(37), "Granular");
    // A number past the last kind gives an empty name, which lets the sweeps above build their
    // messages for such kinds.
    EXPECT_EQ(node_kind_name(38), "");
}

TEST(NodeKinds, RoleMatching) {
    EXPECT_TRUE(role_matches({8, 0}, {8, 5}));  // a plain role ignores the index
    EXPECT_TRUE(role_matches({171, 2}, {171, 2}));
    EXPECT_FALSE(role_matches({171, 2}, {171, 3}));
    // An indexed role needs the same index on both sides, even when one of them is 0.
    EXPECT_FALSE(role_matches({212, 0}, {212, 1}));
    // 170 is still a plain role although 171 is indexed, and the index on the first side is
    // ignored as well.
    EXPECT_TRUE(role_matches({170, 1}, {170, 0}));
    EXPECT_FALSE(role_matches({3, 0}, {4, 0}));
}


}  // namespace
}  // namespace velmora::synth::modular
