/*
 * Works out how many bytes and separate allocations one compiled modular node needs, without
 * building the node. NodeStorageRecipe::plan maps the node to a state family, refuses shapes it
 * can't serve and copies the node's laws and variant into the recipe. Sizes gather in running
 * sums: one for the typed state, one for the modulation overlay, and a total that starts from the
 * state and takes in parameter values, smoothers and overlay. An overflow in any of them reaches
 * the total's flag, which is tested once at the end. A change to what a state allocates needs the
 * matching change in the sizes here.
 */
#include "velmora/synth/modular/nodes/node_storage.hpp"

#include <cmath>

#include "velmora/synth/comb/comb_design.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/comb_node.hpp"
#include "velmora/synth/modular/nodes/contour_envelope.hpp"
#include "velmora/synth/modular/nodes/control_sequencer.hpp"
#include "velmora/synth/modular/nodes/filter_bank_node.hpp"
#include "velmora/synth/modular/nodes/filter_nodes.hpp"
#include "velmora/synth/modular/nodes/function_generator_node.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/noise_nodes.hpp"
#include "velmora/synth/modular/nodes/reconstructed_plant.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"
#include "velmora/synth/modular/runtime/node_utilities.hpp"
#include "velmora/synth/modular/runtime/spectral_adapter.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"
#include "velmora/synth/unison/unison_voice.hpp"

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;
using dsp::StorageError;
using F = StateFamily;

// Record sizes of the typed states whose node code lives elsewhere and is sized by count here.
// They are the sizes the initialisation allocates for those records.
// A reconstructed source owns its plant, which holds its working decimator state.
constexpr std::uint64_t fm_source_bytes = sizeof(ReconstructedPhasePlant);

// Running byte and allocation figures. On overflow the builtins store the wrapped result, so both
// figures are meaningless once the flag is set. The flag is only ever or-ed, so a later addition
// that fits can't clear it.
struct Sum {
    std::uint64_t bytes = 0, allocations = 0;
    bool overflow = false;
    void add(std::uint64_t b, std::uint64_t a) {
        overflow |= __builtin_add_overflow(bytes, b, &bytes);
        overflow |= __builtin_add_overflow(allocations, a, &allocations);
    }
    // A list of `count` entries of `size` bytes: one allocation when it is not empty.
    void list(std::uint64_t count, std::uint64_t size) {
        // The product is checked before it is added. Three entries of 8 bytes add 24 bytes and 1
        // allocation; a count of 0 adds neither.
        std::uint64_t b = 0;
        overflow |= __builtin_mul_overflow(count, size, &b);
        if (count != 0) add(b, 1);
    }
};

// A kind without a count range passes. Otherwise the item count is tested, or failing that the
// grain count, or failing that 0, so a ranged kind that carries no count passes only when its
// minimum is 0. Both ends of the range are allowed.
bool counted_in_range(const NodeKind& kind) {
    const auto range = count_range(static_cast<std::uint8_t>(kind.discriminant()));
    if (!range) return true;
    const auto n = kind.item_count().value_or(kind.grains().value_or(0));
    return n >= range->minimum && n <= range->maximum;
}

// Picks the family from the discriminant and from the law fields that change the state's type. The
// family then selects the sizes in size_state and the meaning of the variant byte, so the narrow
// and wide forms of a kind must be told apart here.
std::expected<F, StorageError> family_of(const CompiledNode& node) {
    const bool wide_signal = node.signal_law == SignalLaw::Binary64;
    switch (node.kind.discriminant()) {
        case D::Oscillator: return F::Oscillator;
        case D::SyncOscillator: return F::SyncOscillator;
        case D::MultiWaveOscillator: return F::MultiWaveOscillator;
        case D::Wavefolder: return F::Wavefolder;
        case D::CombResonator: return F::CombResonator;
        case D::FmOperator:
            // An operator has no moment form. size_state knows just two cases for it: a separate
            // plant under the reconstructed law, or a source inside the slot.
            if (node.source_law == OscillatorNumerics::Moment20) return std::unexpected(StorageError::InvalidShape);
            return node.fm_law == SignalPrecision::Binary64 ? F::FmOperatorWide : F::FmOperator;
        case D::Unison: return F::Unison;
        case D::Additive: return F::Additive;
        case D::Wavetable:
            // The reverse of the operator's rule: a wavetable has a moment form but no
            // reconstructed one.
            if (node.source_law == OscillatorNumerics::Reconstructed20) return std::unexpected(StorageError::InvalidShape);
            return F::Wavetable;
        case D::Lfo: return F::Lfo;
        case D::Envelope: return F::Envelope;
        case D::Filter: return F::Filter;
        case D::StateVariableFilter: return node.filter_binary64 ? F::StateVariableFilterWide : F::StateVariableFilter;
        case D::LadderFilter: return node.filter_binary64 ? F::LadderFilterWide : F::LadderFilter;
        case D::FilterBank: return F::FilterBank;
        case D::Noise: return F::Noise;
        case D::ColoredNoise:
        case D::PhysicalNoise: return F::ColouredNoise;
        // With a binary64 signal law this kind and the next three share one family, so later code
        // must look at the discriminant again to tell them apart, as size_state does for the hold
        // bank.
        case D::SampleHold: return wide_signal ? F::WideValue : F::SampleHold;
        case D::SampleHoldBank: return wide_signal ? F::WideValue : F::SampleHoldBank;
        case D::SequentialSwitch: return wide_signal ? F::WideValue : F::SequentialSwitch;
        case D::UnitDelay: return wide_signal ? F::WideValue : F::UnitDelay;
        case D::TriggerDelay: return F::TriggerDelay;
        case D::Slew: return F::Slew;
        case D::StepSequencer: return F::StepSequencer;
        case D::MusicalClock: return F::MusicalClock;
        case D::ControlSequencer: return F::ControlSequencer;
        case D::Performance:
        case D::Mixer:
        case D::Vca:
        case D::Math:
        case D::Constant:
        case D::Output: return F::Utility;
        case D::ContourEnvelope: return F::ContourEnvelope;
        case D::FunctionGenerator: return node.function_binary64 ? F::FunctionGeneratorWide : F::FunctionGenerator;
        case D::SpectralMorph: return F::SpectralMorph;
        case D::SamplePlayer: return F::SamplePlayer;
        case D::Granular: return F::Granular;
    }
    // Reached only by a discriminant outside the cases above. The switch has no default label, so
    // a compiler can warn when a new enumerator is left out.
    return std::unexpected(StorageError::InvalidShape);
}

// Kinds that read a resource. plan refuses them without an asset and records the asset index for
// them alone.
bool needs_asset(D d) {
    return d == D::Wavetable || d == D::SpectralMorph || d == D::SamplePlayer || d == D::Granular;
}

// The typed state's separate allocations; `n` is the item count, `comb_bytes` the history size.
void size_state(Sum& s, const CompiledNode& node, F family, std::uint64_t n, std::uint64_t comb_bytes) {
    const bool reconstructed = node.source_law == OscillatorNumerics::Reconstructed20;
    switch (family) {
        case F::SyncOscillator:
        case F::MultiWaveOscillator: s.add(sizeof(SyncOscillatorNode), 1); break;
        case F::CombResonator:
            // The history is a second block beside the node. Its size is passed in because it
            // depends on the sample rate and the lowest frequency, not on an item count.
            s.add(sizeof(CombNode), 1);
            s.add(comb_bytes, 1);
            break;
        case F::FmOperator:
        case F::FmOperatorWide:
            // Point sampling keeps the source in the node's slot.
            if (reconstructed) {
                s.add(fm_source_bytes, 1);
            }
            break;
        case F::Additive: s.add(sizeof(PartialBank), 1); break;
        case F::SpectralMorph:
            s.add(sizeof(SpectralMorphState), 1);
            s.list(n, sizeof(SpectralPartialState));
            break;
        case F::Wavetable:
            if (node.source_law == OscillatorNumerics::Moment20) {
                // The source record, the plant and the plant's state areas.
                s.add(sizeof(WavetableSourceState), 1);
                s.add(sizeof(MomentPlant), 1);
                s.add(MomentPlant::parts_bytes(), 1);
            } else {
                s.add(sizeof(WavetableSourceState), 1);  // the point source beside its shared bank
            }
            break;
        case F::StateVariableFilter: s.add(sizeof(StateVariableFilterState<float>), 1); break;
        case F::StateVariableFilterWide: s.add(sizeof(StateVariableFilterState<double>), 1); break;
        case F::FilterBank: s.add(sizeof(FilterBankNode), 1); break;
        case F::ColouredNoise: s.add(sizeof(ColouredNoiseNode), 1); break;
        case F::SampleHoldBank: s.add(sizeof(HoldBank32), 1); break;
        case F::ControlSequencer: s.add(sizeof(ControlSequencer), 1); break;
        case F::TriggerDelay: s.add(sizeof(TriggerClock), 1); break;
        case F::WideValue:
            // Only the hold bank has a block of its own in this family; the other kinds add
            // nothing to the sum.
            if (node.kind.discriminant() == D::SampleHoldBank) s.add(sizeof(HoldBank64), 1);
            break;
        case F::ContourEnvelope: s.add(sizeof(ContourState), 1); break;
        case F::FunctionGenerator:
        case F::FunctionGeneratorWide: {
            // The node, its segment rows and the parameters it applied last with the offset.
            const bool wide = family == F::FunctionGeneratorWide;
            const std::uint64_t real = wide ? sizeof(double) : sizeof(float);
            const std::uint64_t row = wide ? sizeof(envelope::SegmentRow<double>) : sizeof(envelope::SegmentRow<float>);
            s.add(sizeof(FunctionGeneratorNode), 1);
            s.list(n, row);
            // Three values per segment follow the leading parameters, and one more entry holds the
            // offset. With 2 segments that is first_segment + 7 values, each a float or a double
            // to match the family.
            s.list(function_slot::first_segment + 3 * n + 1, real);
            break;
        }
        case F::SamplePlayer: s.add(sizeof(SamplePlayerAdapter), 1); break;
        case F::Granular: {
            // The adapter, its grain slots and the window memo's ring and value table.
            const GrainMemoPlan memo = GranularAdapter::memo_plan(n);
            s.add(sizeof(GranularAdapter), 1);
            s.list(n, sizeof(Grain));
            s.list(memo.ring, GrainWindowMemo::ring_entry_bytes());
            s.list(memo.values, GrainWindowMemo::value_bytes());
            break;
        }
        // There is no separate node record here, just one array with a record per counted item.
        case F::Unison: s.list(n, sizeof(UnisonOscillatorRecord)); break;
        default: break;  // inline in the node's fixed slot
    }
}

// One byte that tells apart the forms within a family. Its meaning changes with the family, so it
// can be read only together with it. An option the kind doesn't carry falls back to a fixed
// choice: an oscillator without a waveform is stored as Sine.
std::uint8_t variant_of(const CompiledNode& node, F family) {
    const NodeKind& k = node.kind;
    switch (family) {
        case F::Oscillator:
        case F::SyncOscillator:
        case F::Unison: return static_cast<std::uint8_t>(k.waveform().value_or(Waveform::Sine));
        // A nonzero LFO variant wins over the shape: variant 3 is stored as 3 whatever the shape
        // is, and only variant 0 lets the kind's shape through.
        case F::Lfo: return node.lfo_variant == 0 ? static_cast<std::uint8_t>(k.lfo_shape().value_or(LfoShape::Sine)) : node.lfo_variant;
        case F::Envelope: return node.envelope_variant;
        case F::MusicalClock: return node.clock_variant;
        case F::Filter: return static_cast<std::uint8_t>(k.filter_mode().value_or(FilterMode::Lowpass));
        case F::LadderFilter:
        case F::LadderFilterWide: return static_cast<std::uint8_t>(k.ladder_mode().value_or(LadderMode::Lowpass));
        case F::CombResonator: return static_cast<std::uint8_t>(k.comb_mode().value_or(CombMode::Feedback));
        case F::FmOperator:
        case F::FmOperatorWide:
        case F::Wavetable: return static_cast<std::uint8_t>(node.source_law);
        default: return static_cast<std::uint8_t>(k.item_count().value_or(k.sections().value_or(0)));
    }
}

// The node's record for the binary64 classification: its law byte as the selector, the signal
// law as the flag and the parameter law as the value.
WideKindRecord wide_record(const CompiledNode& node) {
    const D d = node.kind.discriminant();
    // Each test below names different discriminants, so at most one sets the selector. Kinds with
    // no law byte of their own keep 0.
    std::uint8_t selector = 0;
    if (d == D::Oscillator) selector = node.tier;
    if (d == D::FmOperator) selector = static_cast<std::uint8_t>(node.fm_law);
    if (d == D::StateVariableFilter || d == D::LadderFilter) selector = node.filter_binary64 ? 1 : 0;
    if (d == D::FunctionGenerator) selector = node.function_binary64 ? 1 : 0;
    return {d, selector, static_cast<std::uint8_t>(node.signal_law), static_cast<std::uint8_t>(node.parameter_law)};
}

// The overlay of a node with modulation routes: binary64 bases where the node smooths binary64
// values on a binary64 signal path, else binary32 ones; a scratch entry per expression only
// when some expression serves several targets.
ModulationStorage modulation_storage(const CompiledNode& node) {
    ModulationStorage m;
    if (node.modulation_targets == 0) return m;
    const bool wide = node.parameter_law == ParameterLaw::Binary64 && node.signal_law == SignalLaw::Binary64;
    m.form = wide ? ModulationForm::Binary64Targets : ModulationForm::Binary32Targets;
    (wide ? m.binary64_targets : m.binary32_targets) = node.modulation_targets;
    // Copied whatever the form is; plan later refuses an exact law on binary32 targets.
    m.exact_law = node.modulation_exact ? 1 : 0;
    // Fewer expressions than targets means that at least one is shared. With 2 routes and 5
    // targets there are 2 scratch entries; with 5 routes and 5 targets there are none, and
    // size_overlay counts no scratch allocation.
    m.expressions = node.modulation_routes < node.modulation_targets ? node.modulation_routes : 0;
    m.domains = node.modulation_targets;
    return m;
}

// What `EffectiveOverlay::build` allocates for that storage: the overlay, its bases, domains
// and scratch.
void size_overlay(Sum& s, const ModulationStorage& m) {
    if (m.form == ModulationForm::None) return;
    s.add(sizeof(EffectiveOverlay), 1);
    s.list(m.binary32_targets, sizeof(float));
    s.list(m.domains, sizeof(TargetDomain));
    s.list(m.binary64_targets, sizeof(double));
    // Under the exact law each scratch entry is a double-double instead of a plain double, so the
    // entry size must follow the law and not the form.
    s.list(m.expressions, m.exact_law != 0 ? sizeof(dsp::DoubleDouble) : sizeof(double));
}

}  // namespace

std::expected<NodeStorageRecipe, StorageError> NodeStorageRecipe::plan(const CompiledNode& node, float sample_rate,
                                                                       ValuePrecision control_precision) {
    const auto family = family_of(node);
    if (!family) return std::unexpected(family.error());
    const D d = node.kind.discriminant();
    if (!counted_in_range(node.kind)) return std::unexpected(StorageError::InvalidShape);
    if (needs_asset(d) && !node.asset) return std::unexpected(StorageError::InvalidShape);
    // Tiers run from 0 to 3. The limit holds for every kind, although the tier is stored for plain
    // oscillators alone.
    if (node.tier > 3) return std::unexpected(StorageError::InvalidShape);
    const bool binary64_path = control_precision == ValuePrecision::Binary64;
    // Wide values need both binary64 parameters and a binary64 control path. Since this is settled
    // here, the smoother form below can be chosen from wide_values alone.
    if (node.wide_values && (node.parameter_law != ParameterLaw::Binary64 || !binary64_path))
        return std::unexpected(StorageError::InvalidShape);

    NodeStorageRecipe r;
    r.kind = node.kind;
    r.source_law = node.source_law;
    r.fm_law = node.fm_law;
    r.signal_law = node.signal_law;
    r.parameter_law = node.parameter_law;
    r.family = *family;
    r.variant = variant_of(node, *family);
    // The second byte holds the tier for a plain oscillator and 0 for other families, except
    // unison, where the next line stores the waveform that the variant holds too.
    r.secondary = *family == F::Oscillator ? node.tier : 0;
    if (*family == F::Unison) r.secondary = static_cast<std::uint8_t>(node.kind.waveform().value_or(Waveform::Sine));
    r.item_count = node.kind.item_count().value_or(node.kind.grains().value_or(0));
    if (needs_asset(d)) r.resource_index = node.asset;

    std::uint64_t comb_bytes = 0;
    // Only the comb uses the sample rate. A missing minimum frequency is passed on as 0, and any
    // layout failure is reported as an invalid shape, whatever its cause. For other kinds
    // comb_bytes stays 0 and is not read.
    if (d == D::CombResonator) {
        const auto layout = plan_comb_layout(sample_rate, node.kind.minimum_frequency_hz().value_or(0));
        if (!layout) return std::unexpected(StorageError::InvalidShape);
        r.comb_capacity = layout->capacity;
        comb_bytes = layout->bytes;
    }

    const auto n = static_cast<std::uint32_t>(node.kind.parameter_specs().size());
    const bool wide_parameters = node.parameter_law == ParameterLaw::Binary64;
    r.parameter_count = n;
    // Index into the smoother entry sizes: 2 for wide values, 1 for a binary64 control path
    // without them, 0 otherwise. Binary64 parameters on a binary32 control path still get form 0.
    r.smoother_form = node.wide_values ? 2 : (binary64_path ? 1 : 0);
    // A tier-3 oscillator that keeps its binary64 form under binary64 parameters reads only its
    // binary64 values: it holds no binary32 copy.
    const WideFamily wide_family = WideFamily::unpack(NodeKind::wide_family(wide_record(node)));
    r.binary32_value_count = (wide_family.tail == 1 && wide_family.marker != 0 && wide_family.value != 0) ? 0 : n;
    // Words needed beyond the first 64 parameters, whose word is not counted as an allocation. 64
    // parameters give (64 + 63) / 64 - 1 = 0 and 65 give 1. Zero parameters are handled apart,
    // because 0 - 1 would wrap to a huge unsigned count.
    r.active_set_words = n == 0 ? 0 : (n + 63) / 64 - 1;
    r.modulation_routes = node.modulation_routes;

    Sum state;
    size_state(state, node, *family, r.item_count, comb_bytes);
    r.state_allocations = state.allocations;
    r.state_bytes = state.bytes;

    // Copying the state sum carries its overflow flag along as well, so the single test at the end
    // also covers the state figures already stored in the recipe.
    Sum total = state;
    total.list(r.binary32_value_count, sizeof(float));
    // The binary64 values are held in addition to the binary32 ones, except where the binary32
    // count was set to 0 above.
    total.list(wide_parameters ? n : 0, sizeof(double));
    total.list(r.active_set_words, sizeof(std::uint64_t));
    total.list(n, storage_sizes::smoother_entry_bytes[r.smoother_form]);
    r.modulation = modulation_storage(node);
    if (r.modulation.exact_law != 0 && r.modulation.form != ModulationForm::Binary64Targets)
        return std::unexpected(StorageError::InvalidShape);
    // The overlay is summed apart so that the recipe can report its share. add takes only the two
    // figures, so the flag has to be merged by hand; without that a wrapped overlay would pass for
    // a small one.
    Sum overlay;
    size_overlay(overlay, r.modulation);
    r.modulation_bytes = overlay.bytes;
    r.modulation_allocations = overlay.allocations;
    total.overflow |= overlay.overflow;
    total.add(overlay.bytes, overlay.allocations);
    if (total.overflow) return std::unexpected(StorageError::CapacityOverflow);
    r.total_bytes = total.bytes;
    r.total_allocations = total.allocations;
    return r;
}

}  // namespace velmora::synth::modular
