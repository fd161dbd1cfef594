/*
 * Writes the parameter tables as plain text that can be compared with a stored copy.
 * dump_parameter_table prints one node type in full. dump_parameter_tables goes through every kind
 * and a chosen range of high bytes, and prints only rows that differ from the view just before,
 * with a count of the rest. Each view is a header line followed by its row lines, and numbers are
 * printed so that they read back to the same float.
 */
#include "velmora/synth/modular/parameter_dump.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;

// Looked up by the numeric value of the unit, so the order must follow ParameterUnit; the scale
// names below follow ParameterScale in the same way.
constexpr std::array<std::string_view, 12> unit_names = {
    "Hz", "ms", "semitones", "cents", "number", "phase", "mod index", "choice", "dB", "dB/oct", "Q", "per second",
};
constexpr std::array<std::string_view, 3> scale_names = {"linear", "log", "discrete"};

// A value outside the table prints as "?" instead of reading past the end, so a newly added unit
// or scale shows up visibly in the dump.
template <typename T, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, T value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view{"?"};
}

// With no precision given, to_chars writes the shortest decimal that reads back to the same float
// and ignores the locale: 0.5 gives 0.5, and 1e+09 gives 1000000000 because the format is fixed.
// If conversion fails, nothing is appended.
void append_number(std::string& out, float value) {
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    out.append(text.data(), error == std::errc{} ? end : text.data());
}

// Columns are slot, name, minimum, maximum, default, smoothing, role, index, unit and scale. The
// Oscillator's first row starts: 0 | "Frequency ratio" | 0 | 64 | 1 | 5 | 0 | 0, followed by the
// unit and scale names.
void append_row(std::string& out, std::size_t slot, const ParameterSpec& row) {
    out += "  ";
    out += std::to_string(slot);
    out += " | \"";
    out += row.name;
    out += "\" | ";
    append_number(out, row.minimum);
    out += " | ";
    append_number(out, row.maximum);
    out += " | ";
    append_number(out, row.default_value);
    out += " | ";
    append_number(out, row.smoothing_ms);
    out += " | " + std::to_string(row.role) + " | " + std::to_string(row.index) + " | ";
    out += name_of(unit_names, row.unit);
    out += " | ";
    out += name_of(scale_names, row.scale);
    out += '\n';
}

// Floats are compared by their bits, so 0.0 and -0.0 count as different and identical NaNs as
// equal. A new field of ParameterSpec must be added both here and in append_row, or a change in it
// would be hidden as shared.
bool same_row(const ParameterSpec& a, const ParameterSpec& b) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    return a.name == b.name && bits(a.minimum) == bits(b.minimum) && bits(a.maximum) == bits(b.maximum) &&
           bits(a.default_value) == bits(b.default_value) && bits(a.smoothing_ms) == bits(b.smoothing_ms) &&
           a.role == b.role && a.index == b.index && a.unit == b.unit && a.scale == b.scale;
}

// The name of the field a kind keeps in the node type's high byte, when the tables depend on it
// or it is a count.
std::string_view high_field(std::uint8_t discriminant) {
    // The empty default tells append_header to leave the field out, as for Oscillator.
    switch (static_cast<D>(discriminant)) {
        case D::CombResonator:
        case D::Slew: return "mode";
        case D::Unison: return "oscillators";
        case D::Additive:
        case D::SpectralMorph: return "partials";
        case D::ColoredNoise:
        case D::PhysicalNoise: return "sections";
        case D::SampleHoldBank:
        case D::TriggerDelay:
        case D::SequentialSwitch: return "channels";
        case D::ControlSequencer: return "steps";
        case D::FunctionGenerator: return "segments";
        case D::Granular: return "grains";
        default: return {};
    }
}

// Unison with three oscillators gives "Unison oscillators=3: 29 rows", from 11 fixed rows and 3
// times 6 item rows; Noise gives "Noise: 1 row". No newline is added, so that a caller can append
// the shared count to the same line.
void append_header(std::string& out, NodeType type, std::size_t rows) {
    out += node_kind_name(type.discriminant());
    const std::string_view field = high_field(type.discriminant());
    if (!field.empty()) {
        out += ' ';
        out += field;
        out += '=' + std::to_string(type.high());
    }
    out += ": " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

// The high bytes dumped for a kind: every count from 0 to maximum + 1, each mode, or just 0.
std::uint8_t last_high(std::uint8_t discriminant) {
    // Unison, with limits 1 to 16, is dumped for 0 to 17, so the text also shows how counts just
    // outside either end are handled. The largest maximum is 64, so the sum fits a byte.
    if (const auto range = count_range(discriminant)) return static_cast<std::uint8_t>(range->maximum + 1);
    switch (static_cast<D>(discriminant)) {
        case D::CombResonator:
        case D::Slew: return 2;  // mode 2 shows that any non-zero mode selects the second table
        case D::ColoredNoise:
        // The noise kinds have no entry in count_range, so their last section value is given here.
        case D::PhysicalNoise: return 33;
        default: return 0;
    }
}

}  // namespace

// Every row is printed, with nothing folded into a shared count.
std::string dump_parameter_table(NodeType type) {
    const std::span<const ParameterSpec> rows = NodeKind::parameter_specs(type);
    std::string out;
    append_header(out, type, rows.size());
    out += '\n';
    for (std::size_t slot = 0; slot < rows.size(); ++slot) append_row(out, slot, rows[slot]);
    return out;
}

// Views are compared slot by slot with the view before them in the same kind. A view that only
// adds rows to the end prints just the new ones.
std::string dump_parameter_tables() {
    std::string out;
    for (std::uint8_t d = 0; d < node_discriminant_count; ++d) {
        // Starts empty for each kind, so the first view of a kind lists all its rows and nothing
        // is shared across kinds.
        std::span<const ParameterSpec> previous;
        for (unsigned high = 0; high <= last_high(d); ++high) {
            const NodeType type = NodeType::of(d, static_cast<std::uint8_t>(high));
            const std::span<const ParameterSpec> rows = NodeKind::parameter_specs(type);
            // Rows are collected apart from the output because the header, which comes first,
            // needs the finished shared count.
            std::string lines;
            std::size_t shared = 0;
            for (std::size_t slot = 0; slot < rows.size(); ++slot) {
                // The same row at a different slot does not count as shared, because nodes find
                // their controls by slot.
                if (slot < previous.size() && same_row(rows[slot], previous[slot])) {
                    ++shared;
                } else {
                    append_row(lines, slot, rows[slot]);
                }
            }
            append_header(out, type, rows.size());
            if (shared != 0) out += ", " + std::to_string(shared) + " as above";
            out += '\n';
            out += lines;
            // Keeps a view and not a copy, so the rows returned by parameter_specs must stay valid
            // through the next call.
            previous = rows;
        }
    }
    return out;
}

}  // namespace velmora::synth::modular
