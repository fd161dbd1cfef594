// Turns the modular parameter row table (TSV: table, name, minimum, maximum, default,
// smoothing_ms, role, unit, scale; '#' lines are notes) into constexpr arrays, one per table
// ("oscillator" becomes rows::oscillator_rows). A table's rows stand together; any malformed field
// fails the build with its line number.
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "velmora/base/table_text.hpp"

namespace {

namespace table = velmora::base::table_text;

bool identifier(const std::string& s, bool lower_snake) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        if (lower_snake ? !(lower || digit || c == '_') : !(lower || upper || digit)) return false;
    }
    return lower_snake ? s[0] >= 'a' && s[0] <= 'z' : s[0] >= 'A' && s[0] <= 'Z';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: parameter_rows <parameter_rows.tsv> <parameter_rows.hpp>\n";
        return 2;
    }
    const auto lines = table::read(argv[1], "table\tname\tminimum\tmaximum\tdefault\tsmoothing_ms\trole\tunit\tscale");
    if (!lines) {
        std::cerr << lines.error() << '\n';
        return 1;
    }
    std::ostringstream out;
    out << "// Generated from parameter_rows.tsv by the parameter row generator; do not edit.\n"
           "#pragma once\n\n"
           "#include \"velmora/synth/modular/node_kind.hpp\"\n\n"
           "namespace velmora::synth::modular::rows {\n\n"
           "using U = ParameterUnit;\n"
           "using S = ParameterScale;\n";
    std::set<std::string> closed;
    std::string open;
    std::size_t rows = 0;
    for (const table::Line& l : *lines) {
        if (l.note) continue;
        const auto fail = [&](const std::string& what) {
            std::cerr << argv[1] << " line " << l.number << ": " << what << '\n';
            std::exit(1);
        };
        const auto number = [&](const std::string& s) {
            const auto literal = table::number_literal(s, "f");
            if (!literal) fail(literal.error());
            return *literal;
        };
        const auto& c = l.cells;
        if (!identifier(c[0], true)) fail("bad table name '" + c[0] + "'");
        if (c[0] != open) {
            if (!closed.insert(c[0]).second) fail("the rows of table " + c[0] + " do not stand together");
            if (!open.empty()) out << "};\n";
            out << "\ninline constexpr ParameterSpec " << c[0] << "_rows[] = {\n";
            open = c[0];
        }
        if (c[1].empty()) fail("empty name");
        const auto role = table::whole_number(c[6], 255);
        if (!role) fail(role.error());
        if (!identifier(c[7], false) || !identifier(c[8], false)) fail("bad unit or scale");
        out << "    {" << table::string_literal(c[1]) << ", " << number(c[2]) << ", " << number(c[3]) << ", "
            << number(c[4]) << ", " << number(c[5]) << ", " << *role << ", 0, U::" << c[7] << ", S::" << c[8] << "},\n";
        ++rows;
    }
    if (rows == 0) {
        std::cerr << argv[1] << ": no rows\n";
        return 1;
    }
    out << "};\n\n}  // namespace velmora::synth::modular::rows\n";
    return table::write_file(argv[2], out.str()) ? 0 : 1;
}
