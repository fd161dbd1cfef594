// Turns the icon table (TSV: id, name) into the header of named icon ids: "chevron_left" becomes
// icons::kChevronLeft. Ids must run from 0 without gaps, names must be distinct lower-case
// snake_case; anything else fails the build with its line number.
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "velmora/base/table_text.hpp"

namespace {

namespace table = velmora::base::table_text;

// "chevron_left" → "kChevronLeft", or empty for a name that is not lower-case snake_case.
std::string constant_name(const std::string& name) {
    std::string out = "k";
    bool start = true;
    for (const char c : name) {
        if (c == '_') {
            if (start) return {};
            start = true;
            continue;
        }
        const bool lower = c >= 'a' && c <= 'z';
        if (!lower && !(c >= '0' && c <= '9' && !start)) return {};
        out += start ? static_cast<char>(c - 'a' + 'A') : c;
        start = false;
    }
    return start ? std::string{} : out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: icon_names <icons.tsv> <icon_names.hpp>\n";
        return 2;
    }
    const auto lines = table::read(argv[1], "id\tname");
    if (!lines) {
        std::cerr << lines.error() << '\n';
        return 1;
    }
    std::ostringstream body;
    std::set<std::string> names;
    unsigned next = 0;
    for (const table::Line& l : *lines) {
        if (l.note) continue;
        const std::string where = std::string(argv[1]) + " line " + std::to_string(l.number) + ": ";
        const auto id = table::whole_number(l.cells[0], 255);
        if (!id || *id != next) {
            std::cerr << where << "id " << l.cells[0] << " where " << next << " comes next\n";
            return 1;
        }
        const std::string constant = constant_name(l.cells[1]);
        if (constant.empty() || !names.insert(constant).second) {
            std::cerr << where << "the name '" << l.cells[1] << "' is not a new lower-case snake_case name\n";
            return 1;
        }
        body << "inline constexpr Icon " << constant << " = " << *id << ";\n";
        ++next;
    }
    std::ostringstream out;
    out << "// Generated from icons.tsv by the icon name generator; do not edit.\n"
           "// Included by velmora/vantle/icons.hpp, after `Icon`.\n"
           "#pragma once\n\n"
           "namespace velmora::vantle::icons {\n\n"
           "// The number of figures; every id from here on paints nothing.\n"
        << "inline constexpr Icon kCount = " << next << ";\n\n"
        << body.str() << "\n}  // namespace velmora::vantle::icons\n";
    return table::write_file(argv[2], out.str()) ? 0 : 1;
}
