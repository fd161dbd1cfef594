// Turns the parameter descriptor table (TSV: kind, name, unit, minimum, maximum, default,
// smoothing_ms, id, discrete; '#' lines are section notes) into constexpr C++. Rows must be
// grouped by kind in ascending order; any malformed field fails the build with its line number.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
    unsigned kind;
    std::string name, unit, minimum, maximum, default_value, smoothing_ms;
    unsigned id;
    bool discrete;
};

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    std::cerr << "descriptor table line " << line << ": " << what << '\n';
    std::exit(1);
}

std::vector<std::string> split_tabs(const std::string& s) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = s.find('\t', start);
        cells.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return cells;
        start = tab + 1;
    }
}

unsigned parse_unsigned(const std::string& s, unsigned limit, std::size_t line) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > limit) fail(line, "bad whole number '" + s + "'");
    return v;
}

// Keeps the number's own spelling, made a double literal.
std::string number_literal(const std::string& s, std::size_t line) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) fail(line, "bad number '" + s + "'");
    return s.find_first_of(".eE") == std::string::npos ? s + ".0" : s;
}

// Plain ASCII stays; quotes, backslashes and every other byte become octal escapes, which never
// swallow a following character.
std::string string_literal(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: descriptor_table <table.tsv> <out.hpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    std::vector<Row> rows;
    std::string text;
    std::size_t line = 0;
    bool header = true;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') fail(line, "carriage return");
        if (text.empty() || text[0] == '#') continue;
        const auto c = split_tabs(text);
        if (c.size() != 9) fail(line, "expected 9 fields");
        if (header) {
            if (text != "kind\tname\tunit\tminimum\tmaximum\tdefault\tsmoothing_ms\tid\tdiscrete")
                fail(line, "unexpected header");
            header = false;
            continue;
        }
        Row r{parse_unsigned(c[0], 255, line), c[1], c[2], number_literal(c[3], line), number_literal(c[4], line),
              number_literal(c[5], line), number_literal(c[6], line), parse_unsigned(c[7], 255, line),
              parse_unsigned(c[8], 1, line) == 1};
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
        if (!ids[r.kind].insert(r.id).second) fail(0, "kind " + std::to_string(r.kind) + " repeats id " + std::to_string(r.id));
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
        out << "    {" << string_literal(r.name) << ", " << string_literal(r.unit) << ", " << r.minimum << ", "
            << r.maximum << ", " << r.default_value << ", " << r.smoothing_ms << ", " << r.id << ", "
            << (r.discrete ? "true" : "false") << "},\n";
    }
    out << "};\n\n// Rows of each kind by tag.\ninline constexpr KindRows kind_rows[described_kind_count] = {\n";
    for (unsigned k = 0; k < kind_count; ++k) out << "    {" << first[k] << ", " << count[k] << "},\n";
    out << "};\n\n}  // namespace velmora::fx::generated\n";

    const std::string generated = out.str();
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << generated;
    if (!file.flush()) {
        std::cerr << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
