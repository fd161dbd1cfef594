// Turns the parameter descriptor table (TSV: kind, name, unit, minimum, maximum, default,
// smoothing_ms, id, discrete; '#' lines are notes) into constexpr C++: the rows, and the named
// parameter keys of every kind. A kind's rows follow its "# <kind> <TagName>" line, which names
// the kind's key namespace. Rows must be grouped by kind in ascending order; any malformed field
// fails the build with its line number.
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/base/table_text.hpp"

namespace {

namespace table = velmora::base::table_text;

struct Row {
    std::size_t line;
    unsigned kind;
    std::string name, unit, minimum, maximum, default_value, smoothing_ms;
    unsigned id;
    bool discrete;
};

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    std::cerr << "descriptor table line " << line << ": " << what << '\n';
    std::exit(1);
}

template <typename T>
T checked(std::expected<T, std::string> value, std::size_t line) {
    if (!value) fail(line, value.error());
    return *std::move(value);
}

// "PlateReverb" → "plate_reverb".
std::string snake_case(const std::string& tag) {
    std::string out;
    for (const char c : tag) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// "Dry/wet" → "kDryWet", "Decay time (RT60)" → "kDecayTimeRT60": each run of letters and digits
// is a word with its first letter raised; every other byte separates words.
std::string key_name(const std::string& name) {
    std::string out = "k";
    bool start = true;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            start = true;
            continue;
        }
        out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        start = false;
    }
    return out;
}

bool tag_name(const std::string& s) {
    if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
    for (const char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: descriptor_table <table.tsv> <rows.hpp> <keys.hpp>\n";
        return 2;
    }
    const auto lines = table::read(argv[1], "kind\tname\tunit\tminimum\tmaximum\tdefault\tsmoothing_ms\tid\tdiscrete");
    if (!lines) {
        std::cerr << lines.error() << '\n';
        return 1;
    }
    std::vector<Row> rows;
    std::vector<std::string> tags;  // by kind; empty until the kind's section line
    std::size_t line = 0;
    for (const table::Line& l : *lines) {
        line = l.number;
        if (l.note) {
            // A section line: "# <kind> <TagName>".
            std::istringstream words(l.text.substr(1));
            std::string kind_text, tag, rest;
            if (words >> kind_text >> tag && !(words >> rest) && tag_name(tag) &&
                kind_text.find_first_not_of("0123456789") == std::string::npos) {
                const unsigned kind = checked(table::whole_number(kind_text, 255), line);
                if (tags.size() <= kind) tags.resize(kind + 1);
                tags[kind] = tag;
            }
            continue;
        }
        const auto& c = l.cells;
        Row r{line,
              checked(table::whole_number(c[0], 255), line),
              c[1],
              c[2],
              checked(table::number_literal(c[3], ""), line),
              checked(table::number_literal(c[4], ""), line),
              checked(table::number_literal(c[5], ""), line),
              checked(table::number_literal(c[6], ""), line),
              checked(table::whole_number(c[7], 255), line),
              checked(table::whole_number(c[8], 1), line) == 1};
        if (r.name.empty()) fail(line, "empty name");
        if (!rows.empty() && r.kind < rows.back().kind) fail(line, "kinds out of order");
        rows.push_back(std::move(r));
    }
    if (rows.empty()) fail(line, "no rows");

    const unsigned kind_count = rows.back().kind + 1;
    std::vector<std::size_t> first(kind_count, 0), count(kind_count, 0);
    std::vector<std::set<unsigned>> ids(kind_count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (count[r.kind] == 0) first[r.kind] = i;
        ++count[r.kind];
        if (!ids[r.kind].insert(r.id).second) fail(r.line, "kind " + std::to_string(r.kind) + " repeats id " + std::to_string(r.id));
        if (r.kind >= tags.size() || tags[r.kind].empty()) fail(r.line, "no \"# <kind> <TagName>\" line before the kind's rows");
    }

    std::ostringstream out;
    out << "// Generated from parameter_descriptors.tsv by the descriptor table generator; do not edit.\n"
           "#pragma once\n\n"
           "#include <cstddef>\n\n"
           "#include \"velmora/fx/graph/parameter_descriptor.hpp\"\n\n"
           "namespace velmora::fx::generated {\n\n"
           "struct KindRows {\n    std::size_t first;\n    std::size_t count;\n};\n\n"
        << "inline constexpr std::size_t descriptor_row_count = " << rows.size() << ";\n"
        << "inline constexpr std::size_t described_kind_count = " << kind_count << ";\n\n"
        << "inline constexpr ParameterDescriptor descriptor_rows[descriptor_row_count] = {\n";
    for (const Row& r : rows) {
        out << "    {" << table::string_literal(r.name) << ", " << table::string_literal(r.unit) << ", " << r.minimum
            << ", " << r.maximum << ", " << r.default_value << ", " << r.smoothing_ms << ", " << r.id << ", "
            << (r.discrete ? "true" : "false") << "},\n";
    }
    out << "};\n\n// Rows of each kind by tag.\ninline constexpr KindRows kind_rows[described_kind_count] = {\n";
    for (unsigned k = 0; k < kind_count; ++k) out << "    {" << first[k] << ", " << count[k] << "},\n";
    out << "};\n\n}  // namespace velmora::fx::generated\n";

    std::ostringstream keys;
    keys << "// Generated from parameter_descriptors.tsv by the descriptor table generator; do not edit.\n"
            "// Included by velmora/fx/graph/parameter_keys.hpp.\n"
            "#pragma once\n\n"
            "#include \"velmora/fx/graph/effect_node_kind.hpp\"\n"
            "#include \"velmora/fx/graph/parameter_descriptor.hpp\"\n\n"
            "namespace velmora::fx::keys {\n";
    for (unsigned k = 0; k < kind_count; ++k) {
        if (count[k] == 0) continue;
        keys << "\n// " << tags[k] << " (kind " << k << ")\nnamespace " << snake_case(tags[k]) << " {\n"
             << "inline constexpr EffectNodeTag tag = EffectNodeTag::" << tags[k] << ";\n";
        std::set<std::string> names;
        for (std::size_t i = first[k]; i < first[k] + count[k]; ++i) {
            const std::string key = key_name(rows[i].name);
            if (key == "k" || !names.insert(key).second) fail(rows[i].line, "the key name " + key + " is taken in its kind");
            keys << "inline constexpr ParameterId " << key << " = " << rows[i].id << ";  // " << rows[i].name << "\n";
        }
        keys << "}  // namespace " << snake_case(tags[k]) << "\n";
    }
    keys << "\n}  // namespace velmora::fx::keys\n";

    return table::write_file(argv[2], out.str()) && table::write_file(argv[3], keys.str()) ? 0 : 1;
}
