/*
 * Works out, before anything is built, how many bytes and heap allocations an instrument for a
 * given program takes. The plan adds up one voice node by node, then the parameter rows and the
 * host's lists, and hands these parts to compose, which multiplies by the voice count and derives
 * the base, staging and full totals. Further functions measure the lists of a finished voice plan,
 * and derive smoothing coefficients, seeds, segments and comb layouts. The sums follow the voice's
 * lists one by one, so a list added to a voice needs its term here too.
 */
#include "velmora/synth/modular/storage/storage_recipe.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/comb/comb_design.hpp"
#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/controls/smoother_storage.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/voice/voice_bank.hpp"
#include "synth/modular/host/staging_store.hpp"

namespace velmora::synth::modular {

namespace {

using dsp::StorageError;
using dsp::StorageSize;

// The two limits act differently: too many nodes are rejected, while too many voices are reduced
// to the maximum.
constexpr std::size_t most_nodes = 128;
constexpr std::uint32_t most_voices = 64;

// Arithmetic with a sticky overflow flag. Long chains of sums need just one test at the end, but
// no result may be used before that test.
struct Checked {
    bool overflow = false;

    std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        // Once the flag is set the short circuit skips the multiplication and the result is 0, so
        // nothing after an overflow can be relied on.
        overflow = overflow || __builtin_mul_overflow(a, b, &r);
        return r;
    }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        overflow = overflow || __builtin_add_overflow(a, b, &r);
        return r;
    }
    StorageSize add(StorageSize a, StorageSize b) { return {add(a.bytes, b.bytes), add(a.allocations, b.allocations)}; }
    StorageSize scale(StorageSize a, std::uint64_t n) { return {mul(a.bytes, n), mul(a.allocations, n)}; }
    // One list of `count` elements of `width` bytes: one allocation when it holds anything.
    StorageSize list(std::uint64_t count, std::uint64_t width) {
        // Ten floats give 40 bytes and one allocation; an empty list gives zero for both.
        const std::uint64_t bytes = mul(count, width);
        return {bytes, bytes != 0 ? 1u : 0u};
    }
};

float sanitised_rate(float rate) {
    // The clamp would let a NaN through, so non-finite rates take 48000 instead. Otherwise 1000
    // becomes 8000 and 44100.4 becomes 44100.
    return std::isfinite(rate) ? std::round(std::clamp(rate, 8000.0f, 384000.0f)) : 48000.0f;
}

std::uint64_t element_width(ValuePrecision p) { return p == ValuePrecision::Binary64 ? 8 : 4; }

bool has_moment_source(const ModularProgram& program) {
    return std::any_of(program.nodes.begin(), program.nodes.end(),
                       [](const ProgramNode& n) { return n.numerics == OscillatorNumerics::Moment20; });
}

bool has_reconstructed_source(const ModularProgram& program) {
    // Anything but LegacyPoint counts, so a Moment20 source satisfies this test as well as the one
    // above.
    return std::any_of(program.nodes.begin(), program.nodes.end(),
                       [](const ProgramNode& n) { return n.numerics != OscillatorNumerics::LegacyPoint; });
}

}  // namespace

StorageRecipe::StorageRecipe() = default;
StorageRecipe::StorageRecipe(StorageRecipe&&) noexcept = default;
StorageRecipe& StorageRecipe::operator=(StorageRecipe&&) noexcept = default;
StorageRecipe::~StorageRecipe() = default;

std::expected<StorageTotals, StorageError> StorageRecipe::compose(const StorageParts& parts) noexcept {
    Checked c;
    StorageTotals t;
    const StorageSize voices = c.scale(parts.per_voice, parts.voice_count), rows = c.scale(parts.matrix, 2);
    // Tested before the parts are summed, since an overflowed part would make the sum meaningless.
    if (c.overflow) return std::unexpected(StorageError::CapacityOverflow);
    const auto base = StorageSize::sum4({voices, parts.bank, rows, parts.lists});
    if (!base) return std::unexpected(base.error());
    t.base = *base;
    t.staging = c.add(t.base, parts.store);
    // Checked rendering needs the base and the staging copy side by side. With a base of 1000
    // bytes and a store of 100, staging is 1100 and full is 2100; without it, full stays 1000.
    t.full = parts.checked_rendering ? c.add(t.base, t.staging) : t.base;
    if (c.overflow) return std::unexpected(StorageError::CapacityOverflow);
    return t;
}

std::expected<StorageRecipe, StorageError> StorageRecipe::plan(const ModularProgram& program, float sample_rate,
                                                               std::uint32_t polyphony, const MonoSettings& voice_mode) {
    if (program.nodes.size() > most_nodes) return std::unexpected(StorageError::InvalidShape);
    StorageRecipe r;
    r.sample_rate = sanitised_rate(sample_rate);
    r.voice_mode = voice_mode;
    const bool mono = !voice_mode.polyphonic();
    // A mono mode gets one voice whatever polyphony was asked for. Otherwise 0 is raised to 1 and
    // 200 is lowered to 64.
    r.voice_count = mono ? 1 : std::clamp<std::uint32_t>(polyphony, 1, most_voices);
    // Node storage is planned at the internal rate, not the host's: a rate factor of 2 at 48000 Hz
    // gives 96000 Hz.
    const float internal = r.sample_rate * static_cast<float>(program.rate_factor());
    const std::uint64_t n = program.nodes.size();
    Checked c;
    r.node_rows.reserve(n);

    // Per voice: every node's state twice (the live one and the just-built copy the reset
    // restores), its controls, smoother rows and effective values, then the voice's own lists.
    const bool wide_parameters = program.parameter_precision == ValuePrecision::Binary64;
    // The running total of one voice. These first lists hold the node records themselves; what
    // each node allocates on top is added in the loop.
    StorageSize voice = c.add(c.add(c.list(n, sizeof(NodeRuntime)), c.list(n, sizeof(NodeRuntime))),
                              c.list(n, sizeof(NodeControls)));
    for (const ProgramNode& node : program.nodes) {
        auto row = NodeStorageRecipe::plan(VoicePlan::compiled_laws(program, node), internal, program.parameter_precision);
        if (!row) return std::unexpected(row.error());
        const std::uint64_t values = row->parameter_count;
        // A family without render code in this build holds no state.
        const StorageSize state{row->state_bytes, row->state_allocations};
        StorageSize runtime = family_available(row->family) ? state : StorageSize{};
        runtime = c.add(runtime, c.list(row->binary32_value_count, sizeof(float)));
        runtime = c.add(runtime, c.list(wide_parameters ? values : 0, sizeof(double)));
        // Doubled for the live node and its reset copy. The lists added after this line are
        // counted once per voice.
        voice = c.add(voice, c.scale(runtime, 2));
        voice = c.add(voice, c.list(values, storage_sizes::smoother_entry_bytes[row->smoother_form]));
        voice = c.add(voice, c.list(values, sizeof(float)));
        voice = c.add(voice, c.list(wide_parameters ? values : 0, sizeof(double)));
        // The first 64 parameters need no extra words, and each started group of 64 beyond them
        // takes one: 64 values give 0 words, 65 give 1 and 129 give 2.
        voice = c.add(voice, c.list(values > 64 ? (values - 64 + 63) / 64 : 0, sizeof(std::uint64_t)));
        voice = c.add(voice, StorageSize{row->modulation_bytes, row->modulation_allocations});
        r.node_rows.push_back(*row);
    }
    const VoicePlan::ListShape lists = VoicePlan::list_shape(program);
    // The note start's and the reset's values of one node, and a binary64 node's reset values.
    voice = c.add(voice, c.list(lists.most_slots, sizeof(float)));
    voice = c.add(voice, c.list(program.parameter_precision == ValuePrecision::Binary64 ? lists.most_slots : 0, sizeof(double)));
    voice = c.add(voice, c.add(c.list(lists.lanes, sizeof(float)), c.list(lists.inputs, sizeof(float))));

    // The output plan: the graph return's gain history, or one decimator's taps per channel.
    r.graph_return = has_reconstructed_source(program);
    r.output_layout = program.output_layout.value_or(OutputLayout{false, 79, 0, 0});
    const StorageSize history = c.list(r.output_layout.history_or_taps, sizeof(float));
    voice = c.add(voice, r.graph_return ? history : c.scale(history, 2));

    // The carrier of binary64 signals carries the pitch glide of a mono program; otherwise the
    // voice owns that glide.
    const bool mono_glide_law = voice_mode.glide_law == glide_law::linear_rate ||
                                voice_mode.glide_law == glide_law::exponential_time;
    if (program.signal_precision == ValuePrecision::Binary64) {
        r.carrier_plan = CarrierPlan{lists.lanes, lists.inputs, lists.inputs, lists.most_outputs, std::nullopt};
        voice = c.add(voice, StorageSize{sizeof(WideCarrier), 1});
        voice = c.add(voice, c.add(c.list(lists.lanes, sizeof(double)), c.list(lists.inputs, sizeof(double))));
        voice = c.add(voice, c.add(c.list(lists.inputs, sizeof(float)), c.list(lists.most_outputs, sizeof(float))));
        r.mono_glide = mono_glide_law;
    } else {
        // Here any mono voice reserves the glide state, whatever its law. In the binary64 branch
        // the law alone decides.
        r.mono_glide = mono;
    }
    if (r.mono_glide) voice = c.add(voice, StorageSize{sizeof(GlideState), 1});
    r.per_voice = voice;

    // The parameter rows: one per node, its values one per row of the kind's table.
    StorageSize matrix = c.list(n, sizeof(ParameterRow));
    r.matrix_rows.reserve(n);
    for (const ProgramNode& node : program.nodes) {
        const std::size_t count = node.kind.parameter_specs().size();
        // Rows are later indexed by slot in both the table and the stored values, so a program
        // whose counts differ is refused here.
        if (node.values.size() != count) return std::unexpected(StorageError::InvalidShape);
        r.matrix_rows.push_back({program.parameter_precision, static_cast<std::uint32_t>(count)});
        matrix = c.add(matrix, c.list(count, element_width(program.parameter_precision)));
    }

    StorageParts parts;
    parts.per_voice = r.per_voice;
    parts.voice_count = r.voice_count;
    parts.bank = host_bank_size(mono, r.voice_count);
    parts.matrix = matrix;
    r.matrix = matrix;
    // The host's own record and lists: the node kinds, the row shapes, the control mappings and
    // the handles to the prepared resources.
    StorageSize host = c.add(StorageSize{sizeof(ModularInstrument::State), 1},
                              c.add(c.list(n, sizeof(NodeKind)), c.list(n, sizeof(MatrixRow))));
    host = c.add(host, c.add(c.list(n, sizeof(NodeItems)), c.list(program.mappings.size(), sizeof(MacroMapping))));
    // Each mapping owns a target list of its own, hence one possible allocation per mapping on top
    // of the mapping list.
    for (const ProgramMapping& m : program.mappings) host = c.add(host, c.list(m.targets.size(), sizeof(MacroRoute)));
    parts.lists = host;
    parts.store = {sizeof(StagingStore), 1};
    r.store = parts.store;
    // A single Moment20 source is enough to require checked rendering for the whole instrument.
    r.needs_checked_rendering = has_moment_source(program);
    parts.checked_rendering = r.needs_checked_rendering;
    // This one test covers the additions and multiplications since the start of the plan; compose
    // uses a fresh flag and would not notice an earlier overflow.
    if (c.overflow) return std::unexpected(StorageError::CapacityOverflow);
    const auto totals = compose(parts);
    if (!totals) return std::unexpected(totals.error());
    r.base = totals->base;
    r.staging = totals->staging;
    r.full = totals->full;
    return r;
}

namespace {

template <class T>
StorageSize held(const std::vector<T>& list) noexcept {
    // Uses capacity, not size, because that is what the vector has allocated. It counts the
    // elements alone; lists nested inside them are added by the callers.
    return {list.capacity() * sizeof(T), list.capacity() != 0 ? 1u : 0u};
}

StorageSize port_storage(const std::vector<InputPort>& ports) noexcept {
    StorageSize s = held(ports);
    for (const InputPort& p : ports) s = s + held(p.terms);
    return s;
}

// Goes one level deeper than the outer lists: the expressions of each run and the terms of each
// expression have buffers of their own.
StorageSize modulation_plan_storage(const ModulationPlan& plan) noexcept {
    StorageSize s = held(plan.scattered) + held(plan.runs) + held(plan.expressions);
    for (const TargetRun& run : plan.runs) s = s + held(run.expressions);
    for (const OffsetExpression& e : plan.expressions) s = s + held(e.terms());
    return s;
}

StorageSize route_storage(const std::vector<WideRoute>& routes) noexcept {
    StorageSize s = held(routes);
    // The inputs of a route need their own walk, as each port in turn holds a list of terms.
    for (const WideRoute& r : routes) s = s + port_storage(r.inputs) + held(r.history.ports) + held(r.recorded);
    return s;
}

}  // namespace

// Measures an existing plan by walking its lists, unlike the recipe, which predicts sizes from the
// program.
StorageSize voice_plan_storage(const VoicePlan& plan) noexcept {
    StorageSize s = shared_record_size<VoicePlan>() + held(plan.nodes) + held(plan.compiled) + held(plan.recipes) +
                    held(plan.order) + held(plan.delays) + held(plan.connections);
    for (const VoiceNode& v : plan.nodes) {
        s = s + port_storage(v.ports) + held(v.gather) + held(v.gather_terms) + held(v.bindings) + held(v.recorded) +
            modulation_plan_storage(v.modulation);
        // The flag array counts at least one element, so a connected node without ports still adds
        // to the total.
        if (v.connected) s = s + array_record_size<bool>(std::max<std::size_t>(v.ports.size(), 1));
    }
    if (plan.wide) s = s + StorageSize{sizeof(WideGraph), 1} + route_storage(plan.wide->order) + route_storage(plan.wide->delays);
    return s;
}

StorageSize host_bank_size(bool mono, std::uint64_t voices) noexcept {
    // A mono bank is two allocations, the bank and its single voice. A polyphonic one is the bank
    // plus whatever the voice array needs.
    if (mono) return {sizeof(VoiceBank) + sizeof(MonoVoice), 2};
    const StorageSize records = array_record_size<ModularVoice>(voices);
    return {sizeof(VoiceBank) + records.bytes, 1 + records.allocations};
}

// Gives the share of the remaining distance a smoother covers per sample, 1 - exp(-1/s), with s
// the smoothing time in samples. At 48000 Hz and 10 ms, s is 480 and the result about 0.00208.
double smoother_coefficient64(double rate, double smoothing_ms) noexcept {
    const double s = std::max(rate, 1.0) * std::max(smoothing_ms, 0.0) / 1000.0;
    // A zero or vanishing time means jumping straight to the target, and the test also prevents a
    // division by zero. A NaN or infinite s takes the same path.
    if (!std::isfinite(s) || s <= 0x1p-52) return 1.0;
    // For a large s, exp(-1/s) lies so close to 1 that subtracting it would cancel most digits;
    // expm1 keeps them.
    return -std::expm1(-1.0 / s);
}

// The float counterpart, with its threshold at 2^-23 to match float resolution. It computes in
// float throughout, so its results can differ slightly from the double form.
float smoother_coefficient32(float rate, float smoothing_ms) noexcept {
    const float s = std::max(rate, 1.0f) * std::max(smoothing_ms, 0.0f) / 1000.0f;
    if (!std::isfinite(s) || s <= 0x1p-23f) return 1.0f;
    return -std::expm1(-1.0f / s);
}

std::uint32_t node_seed(std::uint64_t voice, std::uint32_t seed_word) noexcept {
    const auto v = static_cast<std::uint32_t>(voice);
    // Unsigned products wrap modulo 2^32 by design. The first part equals (v + 1) times the
    // constant, so voice 0 still contributes. Setting the lowest bit makes the seed odd and so
    // never zero; seeds that differ in that bit alone become equal. Voice 0 with seed word 0 gives
    // 0x9E3779B9.
    return ((v * 0x9E3779B9u + 0x9E3779B9u) ^ (seed_word * 0x85EBCA6Bu)) | 1u;
}

std::vector<envelope::SegmentRow<double>> function_segments(std::span<const double> values, std::size_t count) {
    std::vector<envelope::SegmentRow<double>> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each segment takes three consecutive values starting at slot 10: segment 0 reads 10 to
        // 12 and segment 2 reads 16 to 18. Testing the highest of the three covers the other two.
        if (12 + 3 * i >= values.size()) fatal("index out of bounds: function generator segment slots");
        out.push_back(envelope::SegmentRow<double>{values[10 + 3 * i], values[11 + 3 * i], values[12 + 3 * i]}.sanitized());
    }
    return out;
}

namespace {

template <class Node>
CombLayouts comb_layouts(std::span<const Node> nodes, double internal_rate) {
    CombLayouts out;
    if (nodes.size() > out.layouts.size()) fatal("index out of bounds: comb layouts");
    // The count is the number of nodes, not of combs. A layout sits at its node's index, and
    // entries of other kinds keep their default.
    out.count = nodes.size();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NodeKind& kind = nodes[i].kind;
        if (kind.discriminant() != NodeDiscriminant::CombResonator) continue;
        // A kind that states no minimum frequency is planned with 0.
        const auto layout = plan_comb_layout(internal_rate, kind.minimum_frequency_hz().value_or(0));
        if (!layout) fatal("prepared comb construction and bounded internal sample rate");
        out.layouts[i] = *layout;
    }
    return out;
}

}  // namespace

}  // namespace velmora::synth::modular

namespace velmora::synth {

// Both overloads run the same template, so a program's nodes and the compiled nodes get their
// layouts by the same rules.
CombLayouts CombLayout::plan_all(std::span<const modular::ProgramNode> nodes, double internal_rate) {
    return modular::comb_layouts(nodes, internal_rate);
}

CombLayouts CombLayout::plan_all(std::span<const modular::CompiledNode> nodes, double internal_rate) {
    return modular::comb_layouts(nodes, internal_rate);
}

}  // namespace velmora::synth

namespace velmora::synth::modular {

std::unique_ptr<ModularVoice[]> ModularVoice::build_all(std::size_t count, const std::shared_ptr<const ModularProgram>& program,
                                                        float sample_rate, const std::shared_ptr<const VoicePlan>& plan,
                                                        const PreparedResources& resources) {
    // The array is default-constructed first and each voice is then assigned, so a voice must
    // support both.
    auto voices = std::make_unique<ModularVoice[]>(count);
    for (std::size_t v = 0; v < count; ++v) {
        // The index v tells the voices apart; the plan and the prepared resources are the same for
        // all of them.
        voices[v] = ModularVoice::create(SharedBacking::clone(program), sample_rate, v, plan, resources);
    }
    return voices;
}

}  // namespace velmora::synth::modular
