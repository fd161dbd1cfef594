#pragma once

// The tab-separated tables the build turns into C++ (effect parameter descriptors, modular
// parameter rows, icon names), read by their generators: header-only, for build tools.
//
// Form: '#' lines are notes, empty lines are skipped, the first other line is the header (the
// column names joined by tabs); every later line is a row with exactly that many cells.

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::base::table_text {

// A note or a row, with its 1-based line number in the file.
struct Line {
    std::size_t number = 0;
    bool note = false;
    std::string text;                // the whole line
    std::vector<std::string> cells;  // rows only
};

inline std::vector<std::string> split_tabs(const std::string& s) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = s.find('\t', start);
        cells.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return cells;
        start = tab + 1;
    }
}

// Notes and rows after the header, in file order; an error text names the file and line.
inline std::expected<std::vector<Line>, std::string> read(const std::string& path, const std::string& header) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    const std::size_t width = split_tabs(header).size();
    std::vector<Line> lines;
    bool header_seen = false;
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        const std::string where = path + " line " + std::to_string(number) + ": ";
        if (!text.empty() && text.back() == '\r') return std::unexpected(where + "carriage return");
        if (text.empty()) continue;
        if (text[0] == '#') {
            lines.push_back({number, true, text, {}});
            continue;
        }
        std::vector<std::string> cells = split_tabs(text);
        if (cells.size() != width) {
            return std::unexpected(where + "expected " + std::to_string(width) + " fields, found " +
                                   std::to_string(cells.size()));
        }
        if (!header_seen) {
            if (text != header) return std::unexpected(where + "unexpected header");
            header_seen = true;
            continue;
        }
        lines.push_back({number, false, text, std::move(cells)});
    }
    if (!header_seen) return std::unexpected(path + ": no header");
    return lines;
}

// A whole number in [0, limit], or nothing.
inline std::expected<unsigned, std::string> whole_number(const std::string& s, unsigned limit) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > limit) return std::unexpected("bad whole number '" + s + "'");
    return v;
}

// A decimal number keeps its own spelling; `suffix` follows it, after ".0" when it has no
// point or exponent ("1" → "1.0f" for suffix "f").
inline std::expected<std::string, std::string> number_literal(const std::string& s, const std::string& suffix) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::unexpected("bad number '" + s + "'");
    return (s.find_first_of(".eE") == std::string::npos ? s + ".0" : s) + suffix;
}

// A C++ string literal: plain ASCII stays; quotes, backslashes, '?' and every other byte become
// octal escapes, which never swallow a following character.
inline std::string string_literal(const std::string& s) {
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

// Writes the generated text; false (with the reason on stderr) when it cannot.
inline bool write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (file.flush()) return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

}  // namespace velmora::base::table_text
