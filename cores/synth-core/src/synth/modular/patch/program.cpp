/*
 * Checks that a modular program is well formed, reports its latency and counts the references held
 * to it. check_shape walks nodes, then program-wide limits, edges, mappings and scalar settings,
 * and returns the text of the first fault it meets. Its helpers return a message fragment, empty
 * when nothing is wrong, which is appended to the node's description. ProgramReference takes a
 * count on construction and gives it back on destruction, so the program must outlive its
 * references.
 */
#include "velmora/synth/modular/program.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

std::string node_text(std::size_t index, const ProgramNode& node) {
    return "node " + std::to_string(index) + " (" + std::string(node_kind_name(static_cast<std::uint8_t>(node.kind.discriminant()))) + ")";
}

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool reconstructed(OscillatorNumerics n) { return n != OscillatorNumerics::LegacyPoint; }

// Each source kind has the one sampling form its plant implements.
bool numerics_fit(const ProgramNode& node) {
    switch (node.numerics) {
        case OscillatorNumerics::LegacyPoint: return true;
        case OscillatorNumerics::Reconstructed20: return node.kind.discriminant() == NodeDiscriminant::FmOperator;
        case OscillatorNumerics::Moment20: return node.kind.discriminant() == NodeDiscriminant::Wavetable;
    }
    // Reached only by a value outside the enumerators, which is rejected.
    return false;
}

// The tier and the binary64 laws each belong to their kinds; the binary64 filter and function
// laws have no binary32 render, and a tier-3 oscillator under binary64 parameters keeps no
// binary32 values, so each needs binary64 signals. Empty when the node's laws fit.
std::string law_fault(const ModularProgram& p, const ProgramNode& node) {
    using D = NodeDiscriminant;
    const D kind = node.kind.discriminant();
    const bool wide = p.signal_precision == ValuePrecision::Binary64;
    if (node.tier != 0 && kind != D::Oscillator) return " has no oscillator tier";
    if (node.tier > 3) return " has oscillator tier " + std::to_string(node.tier) + ", above 3";
    // A tier-3 oscillator passes with binary32 parameters whatever the signal precision; only
    // binary64 parameters over binary32 signals fail.
    if (node.tier == 3 && p.parameter_precision == ValuePrecision::Binary64 && !wide)
        return " is a tier-3 oscillator with binary64 parameters and binary32 signals";
    if (node.filter_binary64 && kind != D::StateVariableFilter && kind != D::LadderFilter)
        return " has no filter for binary64 arithmetic";
    if (node.function_binary64 && kind != D::FunctionGenerator) return " has no function for binary64 segments";
    if ((node.filter_binary64 || node.function_binary64) && !wide) return " asks for binary64 arithmetic with binary32 signals";
    return {};
}

// The compiled settings each belong to one kind, and the binary64 ones need the binary64 laws.
std::string setting_fault(const ModularProgram& p, const ProgramNode& node) {
    using D = NodeDiscriminant;
    const D kind = node.kind.discriminant();
    const bool wide_signals = p.signal_precision == ValuePrecision::Binary64;
    const bool wide_parameters = p.parameter_precision == ValuePrecision::Binary64;
    // Two tests in one: the variant must be 0 or 1, and 1 is allowed only on an LFO. The envelope
    // and clock variants below follow the same pattern.
    if (node.lfo_variant > 1 || (node.lfo_variant != 0 && kind != D::Lfo)) return " has no LFO phase form " + std::to_string(node.lfo_variant);
    if (node.envelope_variant > 1 || (node.envelope_variant != 0 && kind != D::Envelope))
        return " has no envelope variant " + std::to_string(node.envelope_variant);
    if (node.clock_variant > 1 || (node.clock_variant != 0 && kind != D::MusicalClock))
        return " has no clock variant " + std::to_string(node.clock_variant);
    if (node.external_clock && kind != D::StepSequencer) return " has no step clock input";
    // Wide values depend on the parameter precision alone, while exact modulation needs both
    // signals and parameters in binary64.
    if (node.wide_values && !wide_parameters) return " asks for wide values with binary32 parameters";
    if (node.exact_modulation && !(wide_signals && wide_parameters))
        return " asks for exact modulation without binary64 signals and parameters";
    return {};
}

// Each route's slots lie in the node's table, no slot is a target twice, and every term reads a
// node of the program with a value of the program's parameter precision.
std::string route_fault(const ModularProgram& p, const ProgramNode& node) {
    const std::vector<ModulationRoute>& routes = node.modulation;
    const std::size_t rows = node.values.size();
    for (std::size_t r = 0; r < routes.size(); ++r) {
        const ModulationRoute& route = routes[r];
        // Checking a valid program allocates nothing: the text is made only for a fault.
        const auto name = [r] { return " modulation route " + std::to_string(r); };
        if (route.slots == 0) return name() + " targets no slot";
        // Testing first_slot first keeps the subtraction from wrapping, and subtracting avoids an
        // overflowing sum. With 8 rows, a route starting at 6 may cover 2 slots but not 3.
        if (route.first_slot >= rows || route.slots > rows - route.first_slot) return name() + " targets a slot beyond its table";
        for (std::size_t q = 0; q < r; ++q) {
            const ModulationRoute& other = routes[q];
            // Half-open ranges overlap when each starts before the other ends: slots 2..4 and 4..5
            // clash because 2 < 6 and 4 < 5. Both ranges have already passed the bounds test
            // above.
            if (route.first_slot < other.first_slot + other.slots && other.first_slot < route.first_slot + route.slots)
                return name() + " targets a slot route " + std::to_string(q) + " targets";
        }
        for (const ModulationTerm& t : route.terms) {
            if (t.source >= p.nodes.size()) return name() + " reads a node beyond the program";
            // Amount and offset must both match, so a term cannot mix precisions.
            if (t.amount.precision() != p.parameter_precision || t.offset.precision() != p.parameter_precision)
                return name() + " holds a value of the other precision";
        }
    }
    return {};
}

// Sample and wavetable templates, each distinct id once.
// At most two templates per node of a program within the node limit; counted on the stack, so
// that checking a program allocates nothing.
std::size_t template_count(const std::vector<ProgramNode>& nodes) {
    std::array<std::uint64_t, 2 * max_program_nodes> ids{};
    std::size_t count = 0;
    for (const ProgramNode& node : nodes) {
        // Keeps both possible writes inside the array. It does not trigger within the node limit,
        // since each earlier node added at most two ids.
        if (count + 2 > ids.size()) break;
        if (const auto table = node.kind.wavetable_bank()) ids[count++] = table->value;
        // Bit 32 keeps the two id spaces apart: wavetable 7 is stored as 7 and sample 7 as
        // 4294967303, so they count as two templates.
        if (const auto sample = node.kind.sample()) ids[count++] = (std::uint64_t{1} << 32) | sample->value;
    }
    // Only the filled part is sorted and counted, otherwise the zeros behind it would count as an
    // id. unique removes neighbours only, so the sort must come first.
    const auto used = ids.begin() + static_cast<std::ptrdiff_t>(count);
    std::sort(ids.begin(), used);
    return static_cast<std::size_t>(std::unique(ids.begin(), used) - ids.begin());
}

}  // namespace

// Sums a fixed latency per oversampling setting and the output layout's delay, counted in steps of
// 1/32 and divided by the rate factor. With oversampling 1, a delay of 64 and a rate factor of 2
// the result is 19 + 2 / 2 = 20 frames.
float ModularProgram::latency_frames() const {
    static constexpr float base[] = {0.0f, 19.0f, 24.5f};
    // Limits the index so that a setting above 2, which check_shape rejects, still reads inside
    // the table.
    const float own = base[oversampling > 2 ? 2 : oversampling];
    if (!output_layout) return own;
    return own + static_cast<float>(output_layout->delay) * 0.03125f / static_cast<float>(rate_factor());
}

namespace {

}  // namespace

std::expected<void, std::string> ModularProgram::check_shape(const ModularProgram& p) {
    // Comes first because template_count relies on this limit to fit every id in its fixed array.
    if (p.nodes.size() > max_program_nodes) {
        return fail("the program holds " + std::to_string(p.nodes.size()) + " nodes, above 128");
    }
    for (std::size_t i = 0; i < p.nodes.size(); ++i) {
        const ProgramNode& node = p.nodes[i];
        // Strict order also rules out duplicates: ids 4, 7, 7 fail at the third node.
        if (i > 0 && !(p.nodes[i - 1].id.value < node.id.value)) {
            return fail("node ids are not strictly ascending at " + node_text(i, node));
        }
        const std::size_t rows = node.kind.parameter_specs().size();
        // Later checks use the value count as the table size, both for modulation routes and for
        // mapping columns, so it must agree with the kind's table here.
        if (node.values.size() != rows) {
            return fail(node_text(i, node) + " holds " + std::to_string(node.values.size()) + " values, its table has " +
                        std::to_string(rows));
        }
        for (const ParameterValue& v : node.values) {
            if (v.precision() != p.parameter_precision) return fail(node_text(i, node) + " holds a value of the other precision");
        }
        if (!numerics_fit(node)) return fail(node_text(i, node) + " cannot use " + debug_form(node.numerics));
        if (node.cubic_sync && node.kind.discriminant() != NodeDiscriminant::SyncOscillator &&
            node.kind.discriminant() != NodeDiscriminant::MultiWaveOscillator) {
            return fail(node_text(i, node) + " has no sync filter to make cubic");
        }
        // The law, setting and route checks run in this order and the first non-empty text ends
        // the check, so a node with several faults reports one.
        if (const std::string law = law_fault(p, node); !law.empty()) return fail(node_text(i, node) + law);
        if (const std::string setting = setting_fault(p, node); !setting.empty()) return fail(node_text(i, node) + setting);
        if (const std::string route = route_fault(p, node); !route.empty()) return fail(node_text(i, node) + route);
        // Both limits are allowed: 20 and 1000 pass, 19 and 1001 fail. A kind without a minimum
        // frequency skips the test.
        if (const auto hz = node.kind.minimum_frequency_hz(); hz && (*hz < 20 || *hz > 1000)) {
            return fail(node_text(i, node) + " has a minimum frequency of " + std::to_string(*hz) + " Hz, outside 20..1000");
        }
    }
    if (const std::size_t templates = template_count(p.nodes); templates > max_program_templates) {
        return fail("the program uses " + std::to_string(templates) + " sample or wavetable templates, above 16");
    }
    const bool any_reconstructed = std::any_of(p.nodes.begin(), p.nodes.end(), [](const ProgramNode& n) { return reconstructed(n.numerics); });
    const bool graph_return = p.output_layout && p.output_layout->graph_return;
    // The two must occur together: one reconstructed source is enough to require the graph-return
    // layout, and that layout without such a source is a fault as well.
    if (any_reconstructed != graph_return) {
        return fail(any_reconstructed ? "reconstructed sources need a graph-return output layout"
                                      : "a graph-return output layout needs a reconstructed source");
    }
    for (std::size_t e = 0; e < p.edges.size(); ++e) {
        // Edge ends are positions in the node list, not node ids, so they are compared with its
        // size.
        if (p.edges[e].from >= p.nodes.size() || p.edges[e].to >= p.nodes.size()) {
            return fail("edge " + std::to_string(e) + " names a node beyond the program");
        }
    }
    for (std::size_t m = 0; m < p.mappings.size(); ++m) {
        const ProgramMapping& map = p.mappings[m];
        if (m > 0 && !(p.mappings[m - 1].id < map.id)) return fail("mapping ids are not strictly ascending at mapping " + std::to_string(m));
        if (map.macro_slot >= macro_slot_count) return fail("mapping " + std::to_string(m) + " drives macro slot " + std::to_string(map.macro_slot) + ", above 7");
        // Mapping defaults follow the macro precision, which is separate from the parameter
        // precision checked for node values.
        if (map.default_value.precision() != p.macro_precision) return fail("mapping " + std::to_string(m) + " has a value of the other precision");
        for (const MacroRoute& t : map.targets) {
            // The node test must stay first, since the column test indexes the node list with it.
            if (t.node >= p.nodes.size() || t.column >= p.nodes[t.node].values.size()) {
                return fail("mapping " + std::to_string(m) + " targets a parameter beyond the program");
            }
        }
    }
    if (p.oversampling > 2) return fail("oversampling " + std::to_string(p.oversampling) + " is above 2");
    // The highest accepted value is absent itself, so only larger numbers fail.
    if (p.voice_mode.glide_law > glide_law::absent) return fail("glide law " + std::to_string(p.voice_mode.glide_law) + " is above 3");
    // Written as a negated condition, so NaN, infinity, zero and negative values are all refused.
    if (!(std::isfinite(p.reference_hz) && p.reference_hz > 0.0)) return fail("the reference frequency is not a positive number");
    return {};
}

// Adds one reference unless the count is at its maximum, in which case it returns false and
// changes nothing. A failed exchange reloads n, so the limit is tested again before each retry.
bool SharedProgramCount::take() const noexcept {
    std::int64_t n = strong.load(std::memory_order_relaxed);
    do {
        if (n == std::numeric_limits<std::int64_t>::max()) return false;
    } while (!strong.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    return true;
}

// Relaxed order makes the count itself atomic but orders no other memory, and nothing is freed
// here when it reaches zero. A caller that reuses the program at zero needs its own
// synchronisation.
void SharedProgramCount::give_back() const noexcept { strong.fetch_sub(1, std::memory_order_relaxed); }

ProgramReference::ProgramReference(const ModularProgram& program) : program_(&program) {
    // Every reference that holds a program has been counted; if the count cannot be taken,
    // construction ends in fatal.
    if (!program.handles.take()) fatal("shared strong-reference count overflow");
}

ProgramReference& ProgramReference::operator=(ProgramReference&& other) noexcept {
    // Without this test a self-move would give back the count and yet keep the pointer, so the
    // destructor would give it back a second time.
    if (this != &other) {
        if (program_ != nullptr) program_->handles.give_back();
        // The count moves along with the pointer, so it is neither raised nor lowered for the
        // incoming program. Leaving other null stops its destructor from giving the same count
        // back.
        program_ = std::exchange(other.program_, nullptr);
    }
    return *this;
}

ProgramReference::~ProgramReference() {
    // The pointer is null once the reference has been moved from, and then there is no count to
    // return.
    if (program_ != nullptr) program_->handles.give_back();
}

}  // namespace velmora::synth::modular
