/*
 * Builds the parameter rows of the node kinds at compile time and answers two questions about
 * them: which rows a node type has, and at which position a role and index sit. Each lookup goes
 * through `select`, which turns the type into a view of constant rows plus the numbers that the
 * position formulas need. Plain roles are then found through a 256-entry map and indexed roles by
 * arithmetic on the item layout, while the scan walks the same rows one by one. The layout
 * builders, the views and the arithmetic share one order, fixed rows first and then whole items,
 * so a change to it must reach all three. Nothing here is mutable, so calls may come in any order.
 */
#include <array>
#include <cstddef>
#include <cstdint>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/shared_entries.hpp"
#include "velmora_synth_generated/parameter_rows.hpp"

namespace velmora::synth::modular {
namespace {

using namespace rows;

// Marks a role that has no plain row. It can't collide with a real slot, because `plain_slots`
// accepts fewer than 255 rows.
constexpr std::uint8_t no_slot = 0xFF;

// Slot of every plain role among a table's fixed rows (first match wins, as in the scan), so a
// plain lookup is one load whatever the table's length.
using PlainSlots = std::array<std::uint8_t, 256>;

template <std::size_t N>
constexpr PlainSlots plain_slots(const ParameterSpec (&fixed)[N]) {
    // With at most 254 rows the largest slot is 253, so the cast to a byte below loses nothing and
    // no slot equals the marker.
    static_assert(N < no_slot);
    PlainSlots slots{};
    slots.fill(no_slot);
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint8_t role = fixed[i].role;
        // Indexed roles are left out because `parameter_slot` computes their position instead. The
        // second test keeps the first of two equal roles: if rows 2 and 7 carry the same role, its
        // slot stays 2.
        if (!is_indexed_role(role) && slots[role] == no_slot) slots[role] = static_cast<std::uint8_t>(i);
    }
    return slots;
}

// Fixed rows followed by `Max` copies of the item rows, item k carrying index k.
template <std::size_t Max, std::size_t Fixed, std::size_t Item>
constexpr std::array<ParameterSpec, Fixed + Item * Max> lay_out(const ParameterSpec (&fixed)[Fixed],
                                                               const ParameterSpec (&item)[Item]) {
    // Sized for the largest count. A type with fewer items sees only a leading part of this array,
    // which `prefix_table` cuts off.
    std::array<ParameterSpec, Fixed + Item * Max> out{};
    for (std::size_t i = 0; i < Fixed; ++i) out[i] = fixed[i];
    for (std::size_t k = 0; k < Max; ++k) {
        for (std::size_t j = 0; j < Item; ++j) {
            ParameterSpec row = item[j];
            // Replaces whatever index the item row was generated with. The largest `Max` used here
            // is 64, so k fits in a byte.
            row.index = static_cast<std::uint8_t>(k);
            // Items are stored whole, one after another, not grouped by role. With 4 fixed rows
            // and 3 rows per item, row 1 of item 2 lands at 4 + 3·2 + 1 = 11. Cutting a prefix
            // works only because of this order.
            out[Fixed + Item * k + j] = row;
        }
    }
    return out;
}

// One table per count n = 1..Max, back to back: the fixed rows (adjusted for n by `adjust`)
// followed by n items. Table n starts at (n - 1)·Fixed + Item·(n - 1)·n / 2.
constexpr std::size_t per_count_offset(std::size_t fixed, std::size_t item, std::size_t n) {
    // Table n is preceded by n - 1 sets of fixed rows and by 1 + 2 + ... + (n - 1) items. With 3
    // fixed rows and 2 per item, tables 1, 2 and 3 start at 0, 5 and 12. The division is exact
    // because (n - 1)·n is even. n must be at least 1, as the subtraction is unsigned.
    return (n - 1) * fixed + item * (n - 1) * n / 2;
}

template <std::size_t Max, std::size_t Fixed, std::size_t Item, typename Adjust>
constexpr auto lay_out_per_count(const ParameterSpec (&fixed)[Fixed], const ParameterSpec (&item)[Item], Adjust adjust) {
    // The start of the table after the last one equals the total length of tables 1 to `Max`.
    std::array<ParameterSpec, per_count_offset(Fixed, Item, Max + 1)> out{};
    for (std::size_t n = 1; n <= Max; ++n) {
        const std::size_t at = per_count_offset(Fixed, Item, n);
        for (std::size_t i = 0; i < Fixed; ++i) out[at + i] = fixed[i];
        // The callback gets a pointer to the first fixed row of this table alone, so its row
        // numbers are positions among the fixed rows and its changes stay out of the other counts.
        adjust(&out[at], static_cast<float>(n));
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t j = 0; j < Item; ++j) {
                ParameterSpec row = item[j];
                // Item indices start again at 0 in every table, since each table stands for a
                // complete node type.
                row.index = static_cast<std::uint8_t>(k);
                out[at + Fixed + Item * k + j] = row;
            }
        }
    }
    return out;
}

// The number given to each layout must not be lower than the upper bound that `select` checks for
// the same kind. The views take their length from the count alone, so a higher bound there would
// run past the array.
constexpr auto unison_rows = lay_out<16>(unison_fixed_rows, unison_item_rows);
constexpr auto spectral_morph_rows = lay_out<64>(spectral_morph_fixed_rows, spectral_morph_item_rows);
constexpr auto sample_hold_bank_rows = lay_out<32>(sample_hold_bank_fixed_rows, sample_hold_bank_item_rows);
constexpr auto trigger_delay_rows = lay_out<32>(trigger_delay_fixed_rows, trigger_delay_item_rows);

// The partials default to the harmonic series with only the first one sounding.
constexpr auto additive_rows = [] {
    auto out = lay_out<64>(additive_fixed_rows, additive_item_rows);
    constexpr std::size_t fixed = std::size(additive_fixed_rows);
    constexpr std::size_t item = std::size(additive_item_rows);
    for (std::size_t k = 0; k < 64; ++k) {
        // Item 0 gets 1, item 1 gets 2, and item 63 gets 64. Both writes address item rows by
        // position, so reordering `additive_item_rows` means changing the 0 and 1 here as well.
        out[fixed + item * k + 0].default_value = static_cast<float>(k + 1);
        out[fixed + item * k + 1].default_value = k == 0 ? 1.0f : 0.0f;
    }
    return out;
}();

// The stage, step and segment selectors range over the count, so these kinds keep one table per
// count.
constexpr auto sequential_switch_rows = lay_out_per_count<16>(sequential_switch_fixed_rows, sequential_switch_item_rows,
                                                              [](ParameterSpec* rows, float n) {
                                                                  // The first row is a number of stages and the second
                                                                  // a zero-based stage, which is why their limits
                                                                  // differ: for n = 5 they are 5 and 4. The row
                                                                  // numbers rely on the order of the fixed rows.
                                                                  rows[0].maximum = n;  // active stages
                                                                  rows[0].default_value = n;
                                                                  rows[1].maximum = n - 1;  // reset stage
                                                              });
constexpr auto control_sequencer_rows = lay_out_per_count<32>(control_sequencer_fixed_rows, control_sequencer_item_rows,
                                                              [](ParameterSpec* rows, float n) {
                                                                  // Row 0 keeps its generated limits. For n = 8, row 1
                                                                  // gets 8 as both maximum and default, and row 2 gets
                                                                  // 7 as its maximum.
                                                                  rows[1].maximum = n;  // active steps
                                                                  rows[1].default_value = n;
                                                                  rows[2].maximum = n - 1;  // reset step
                                                              });
constexpr auto function_generator_rows = lay_out_per_count<64>(function_generator_fixed_rows, function_generator_item_rows,
                                                               [](ParameterSpec* rows, float n) {
                                                                   // For n = 4 both loop rows reach 3, the index of the
                                                                   // last segment, and the loop end also defaults to
                                                                   // it. For n = 1 both maxima are 0, leaving just the
                                                                   // one segment to select.
                                                                   rows[3].maximum = n - 1;  // first loop segment
                                                                   rows[4].maximum = n - 1;  // last loop segment
                                                                   rows[4].default_value = n - 1;
                                                                   // This row and the release row run to n, one past
                                                                   // the last segment index, so n is a value that names
                                                                   // no segment. The release default stays at n - 1,
                                                                   // the last real segment.
                                                                   rows[5].maximum = n;  // hold after segment
                                                                   rows[6].maximum = n;  // release segment
                                                                   rows[6].default_value = n - 1;
                                                               });

// A selected view with what the slot formulas need.
struct Selection {
    // Points into constants with static lifetime, so it stays valid after the selection is gone.
    // Empty means the type has no table.
    std::span<const ParameterSpec> rows;
    // Null exactly when `rows` is empty, so `rows` has to be tested before this is followed.
    const PlainSlots* plain = nullptr;
    std::size_t fixed = 0;     // rows before the first item
    std::size_t per_item = 0;  // 0 for kinds without items
    // A role's distance from this one is its row within the item, which requires the roles of an
    // item to be consecutive and in row order.
    std::uint8_t first_item_role = 0;
    // Number of items in the view; a valid index is below it.
    std::size_t count = 0;
};

template <std::size_t N>
Selection fixed_table(const ParameterSpec (&rows)[N], const PlainSlots& plain) {
    // The item fields stay zero, which makes `parameter_slot` turn down every indexed role for
    // these kinds.
    return {std::span<const ParameterSpec>(rows, N), &plain};
}

template <std::size_t N, std::size_t Fixed, std::size_t Item>
Selection prefix_table(const std::array<ParameterSpec, N>& rows, const ParameterSpec (&)[Fixed],
                       const ParameterSpec (&item)[Item], const PlainSlots& plain, std::size_t n) {
    // The two unnamed and named row arrays supply the sizes and the first item role; the view
    // itself is the first n items of the largest layout. The caller must have checked n against
    // that layout.
    return {std::span<const ParameterSpec>(rows.data(), Fixed + Item * n), &plain, Fixed, Item, item[0].role, n};
}

template <std::size_t N, std::size_t Fixed, std::size_t Item>
Selection per_count_table(const std::array<ParameterSpec, N>& rows, const ParameterSpec (&)[Fixed],
                          const ParameterSpec (&item)[Item], const PlainSlots& plain, std::size_t n) {
    // Each count has its own run of rows here, because limits differ between counts. One plain map
    // still serves all of them, since the adjustments change limits and defaults but never move a
    // role.
    return {std::span<const ParameterSpec>(rows.data() + per_count_offset(Fixed, Item, n), Fixed + Item * n),
            &plain, Fixed, Item, item[0].role, n};
}

// Produces the `_plain` name that the selection macros paste together, so a new table needs an
// entry here before `select` can use it. Kinds with items are mapped from their fixed rows alone.
#define VELMORA_PLAIN_SLOTS(rows) constexpr PlainSlots rows##_plain = plain_slots(rows);
VELMORA_PLAIN_SLOTS(oscillator_rows)
VELMORA_PLAIN_SLOTS(sync_oscillator_rows)
VELMORA_PLAIN_SLOTS(multi_wave_oscillator_rows)
VELMORA_PLAIN_SLOTS(wavefolder_rows)
VELMORA_PLAIN_SLOTS(comb_resonator_feedback_rows)
VELMORA_PLAIN_SLOTS(comb_resonator_decay_rows)
VELMORA_PLAIN_SLOTS(fm_operator_rows)
VELMORA_PLAIN_SLOTS(wavetable_rows)
VELMORA_PLAIN_SLOTS(lfo_rows)
VELMORA_PLAIN_SLOTS(envelope_rows)
VELMORA_PLAIN_SLOTS(filter_rows)
VELMORA_PLAIN_SLOTS(state_variable_filter_rows)
VELMORA_PLAIN_SLOTS(ladder_filter_rows)
VELMORA_PLAIN_SLOTS(filter_bank_rows)
VELMORA_PLAIN_SLOTS(mixer_rows)
VELMORA_PLAIN_SLOTS(vca_rows)
VELMORA_PLAIN_SLOTS(math_rows)
VELMORA_PLAIN_SLOTS(noise_rows)
VELMORA_PLAIN_SLOTS(colored_noise_rows)
VELMORA_PLAIN_SLOTS(physical_noise_rows)
VELMORA_PLAIN_SLOTS(slew_linear_rows)
VELMORA_PLAIN_SLOTS(slew_exponential_rows)
VELMORA_PLAIN_SLOTS(step_sequencer_rows)
VELMORA_PLAIN_SLOTS(musical_clock_rows)
VELMORA_PLAIN_SLOTS(constant_rows)
VELMORA_PLAIN_SLOTS(output_rows)
VELMORA_PLAIN_SLOTS(contour_envelope_rows)
VELMORA_PLAIN_SLOTS(sample_player_rows)
VELMORA_PLAIN_SLOTS(granular_rows)
VELMORA_PLAIN_SLOTS(unison_fixed_rows)
VELMORA_PLAIN_SLOTS(additive_fixed_rows)
VELMORA_PLAIN_SLOTS(spectral_morph_fixed_rows)
VELMORA_PLAIN_SLOTS(sample_hold_bank_fixed_rows)
VELMORA_PLAIN_SLOTS(trigger_delay_fixed_rows)
VELMORA_PLAIN_SLOTS(sequential_switch_fixed_rows)
VELMORA_PLAIN_SLOTS(control_sequencer_fixed_rows)
VELMORA_PLAIN_SLOTS(function_generator_fixed_rows)
#undef VELMORA_PLAIN_SLOTS

constexpr bool in(std::size_t n, std::size_t low, std::size_t high) { return n >= low && n <= high; }

#define VELMORA_FIXED(rows) fixed_table(rows, rows##_plain)
// One name stands for four objects: `unison` reads `unison_rows`, `unison_fixed_rows`,
// `unison_item_rows` and `unison_fixed_rows_plain`. A new kind with items has to follow that
// naming.
#define VELMORA_PREFIX(name, n) prefix_table(name##_rows, name##_fixed_rows, name##_item_rows, name##_fixed_rows_plain, n)
#define VELMORA_PER_COUNT(name, n) \
    per_count_table(name##_rows, name##_fixed_rows, name##_item_rows, name##_fixed_rows_plain, n)

Selection select(NodeType type) {
    // The high part of the type is an item count for kinds with items and a mode for the comb
    // resonator and the slew; the other kinds here ignore it. A count outside its range yields an
    // empty selection and is not clamped.
    const std::size_t n = type.high();
    switch (static_cast<NodeDiscriminant>(type.discriminant())) {
        case NodeDiscriminant::Oscillator: return VELMORA_FIXED(oscillator_rows);
        case NodeDiscriminant::SyncOscillator: return VELMORA_FIXED(sync_oscillator_rows);
        case NodeDiscriminant::MultiWaveOscillator: return VELMORA_FIXED(multi_wave_oscillator_rows);
        case NodeDiscriminant::Wavefolder: return VELMORA_FIXED(wavefolder_rows);
        case NodeDiscriminant::CombResonator:
            return n == 0 ? VELMORA_FIXED(comb_resonator_feedback_rows) : VELMORA_FIXED(comb_resonator_decay_rows);
        case NodeDiscriminant::Unison: return in(n, 1, 16) ? VELMORA_PREFIX(unison, n) : Selection{};
        case NodeDiscriminant::FmOperator: return VELMORA_FIXED(fm_operator_rows);
        case NodeDiscriminant::Additive: return in(n, 1, 64) ? VELMORA_PREFIX(additive, n) : Selection{};
        case NodeDiscriminant::Wavetable: return VELMORA_FIXED(wavetable_rows);
        case NodeDiscriminant::Lfo: return VELMORA_FIXED(lfo_rows);
        case NodeDiscriminant::Envelope: return VELMORA_FIXED(envelope_rows);
        case NodeDiscriminant::Filter: return VELMORA_FIXED(filter_rows);
        case NodeDiscriminant::StateVariableFilter: return VELMORA_FIXED(state_variable_filter_rows);
        case NodeDiscriminant::LadderFilter: return VELMORA_FIXED(ladder_filter_rows);
        case NodeDiscriminant::FilterBank: return VELMORA_FIXED(filter_bank_rows);
        case NodeDiscriminant::Mixer: return VELMORA_FIXED(mixer_rows);
        case NodeDiscriminant::Vca: return VELMORA_FIXED(vca_rows);
        case NodeDiscriminant::Math: return VELMORA_FIXED(math_rows);
        case NodeDiscriminant::Noise: return VELMORA_FIXED(noise_rows);
        case NodeDiscriminant::ColoredNoise: return VELMORA_FIXED(colored_noise_rows);
        case NodeDiscriminant::PhysicalNoise: return VELMORA_FIXED(physical_noise_rows);
        case NodeDiscriminant::SampleHoldBank: return in(n, 1, 32) ? VELMORA_PREFIX(sample_hold_bank, n) : Selection{};
        case NodeDiscriminant::TriggerDelay: return in(n, 1, 32) ? VELMORA_PREFIX(trigger_delay, n) : Selection{};
        // Any non-zero mode is time-constant mode, for the table as for the law.
        case NodeDiscriminant::Slew: return n == 0 ? VELMORA_FIXED(slew_linear_rows) : VELMORA_FIXED(slew_exponential_rows);
        case NodeDiscriminant::StepSequencer: return VELMORA_FIXED(step_sequencer_rows);
        case NodeDiscriminant::MusicalClock: return VELMORA_FIXED(musical_clock_rows);
        case NodeDiscriminant::SequentialSwitch:
            return in(n, 1, 16) ? VELMORA_PER_COUNT(sequential_switch, n) : Selection{};
        case NodeDiscriminant::ControlSequencer:
            return in(n, 1, 32) ? VELMORA_PER_COUNT(control_sequencer, n) : Selection{};
        case NodeDiscriminant::Constant: return VELMORA_FIXED(constant_rows);
        case NodeDiscriminant::Output: return VELMORA_FIXED(output_rows);
        case NodeDiscriminant::ContourEnvelope: return VELMORA_FIXED(contour_envelope_rows);
        case NodeDiscriminant::FunctionGenerator:
            return in(n, 1, 64) ? VELMORA_PER_COUNT(function_generator, n) : Selection{};
        case NodeDiscriminant::SpectralMorph: return in(n, 1, 64) ? VELMORA_PREFIX(spectral_morph, n) : Selection{};
        case NodeDiscriminant::SamplePlayer: return VELMORA_FIXED(sample_player_rows);
        // The grain count sizes the cloud, not the table.
        case NodeDiscriminant::Granular: return VELMORA_FIXED(granular_rows);
        // These kinds have no rows and fall through to the empty selection. They are spelled out
        // in place of a default label, so a compiler can warn about an enumerator that was
        // forgotten.
        case NodeDiscriminant::Performance:
        case NodeDiscriminant::SampleHold:
        case NodeDiscriminant::UnitDelay: break;
    }
    return {};
}

#undef VELMORA_FIXED
#undef VELMORA_PREFIX
#undef VELMORA_PER_COUNT

}  // namespace

// The span refers to constants and may be kept by the caller. It is empty for a kind without rows
// or a count out of range.
std::span<const ParameterSpec> NodeKind::parameter_specs(NodeType type) { return select(type).rows; }

std::optional<std::size_t> NodeKind::parameter_slot(NodeType type, std::uint8_t role, std::uint8_t index) {
    const Selection table = select(type);
    // Has to come before the map is read, because an empty selection has no map.
    if (table.rows.empty()) return std::nullopt;
    if (is_indexed_role(role)) {
        // A role below the first item role wraps to a huge number here, so the offset means
        // something only after the test below has passed.
        const std::size_t offset = static_cast<std::size_t>(role - table.first_item_role);
        if (table.per_item == 0 || role < table.first_item_role || offset >= table.per_item || index >= table.count) {
            return std::nullopt;
        }
        // With 4 fixed rows and 3 per item, index 2 and offset 1 give 4 + 6 + 1 = 11, the place
        // where `lay_out` put that row.
        return table.fixed + table.per_item * index + offset;
    }
    // The index plays no part for a plain role, so any index finds the same slot.
    const std::uint8_t slot = (*table.plain)[role];
    if (slot == no_slot) return std::nullopt;
    return slot;
}

std::optional<std::size_t> NodeKind::parameter_slot_by_scan(NodeType type, std::uint8_t role, std::uint8_t index) {
    // Walks the very rows that `parameter_slot` computes positions in, at a cost that grows with
    // the table. The first match is returned, which is the order `plain_slots` has to reproduce.
    const std::span<const ParameterSpec> rows = parameter_specs(type);
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
        if (role_matches(rows[slot].key(), {role, index})) return slot;
    }
    return std::nullopt;
}

}  // namespace velmora::synth::modular
