/*
 * Shared helpers for tests that build PDFs and inspect them as text or with outside tools. Bytes
 * can be turned into a string and searched by object number, or written to disk and passed to
 * qpdf. The font helpers find the system CJK font once and cut from it the subset a given title
 * and chords need, returning null when that can't be done, so that callers can skip.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/fonts/font_sources.hpp"
#include "velmora/pdf/document_writer.hpp"
#include "velmora/pdf/text_font.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::pdf {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ContentOp for failures to show readable operators.
inline void PrintTo(const ContentOp& op, std::ostream* os) {
    const auto text = encode_content(std::span<const ContentOp>(&op, 1));
    *os << (text ? *text : "<unencodable " + op.op + ">");
}

}  // namespace velmora::pdf

namespace velmora::pdf::test {

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The text between "n 0 obj\n" and "\nendobj" (dictionary and, for a stream, its data).
inline std::string object_text(const std::string& pdf, std::uint32_t n) {
    // The leading newline keeps a search for object 2 from matching inside "12 0 obj".
    const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
    const auto at = pdf.find(head);
    if (at == std::string::npos) return {};
    const auto begin = at + head.size();
    return pdf.substr(begin, pdf.find("\nendobj", begin) - begin);
}

inline std::size_t count_objects(const std::string& pdf) {
    std::size_t n = 0;
    for (auto at = pdf.find(" 0 obj\n"); at != std::string::npos; at = pdf.find(" 0 obj\n", at + 1)) ++n;
    return n;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the data is flushed before
    // another program opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Writes the PDF and checks it with qpdf, which must find nothing to warn about.
inline void expect_qpdf_clean(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Written before the tool check, because callers go on to use the file themselves.
    write_file(path, bytes);
    if (!testing::tool_available("qpdf")) VELMORA_SKIP_UNLESS_CI("qpdf");
    const auto r = testing::run_tool({"qpdf", "--check", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors found"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

inline const fonts::FontFile* system_cjk() {
    // The static runs the search once, remembers a failure too, and keeps the returned pointer
    // valid for later calls.
    static const std::optional<fonts::FontFile> font = fonts::find_system_cjk_font();
    return font ? &*font : nullptr;
}

// The export text font for a title and chords, from the system's CJK font.
inline std::shared_ptr<const PreparedFont> cjk_text_font(std::string_view title, const std::vector<std::string>& chords) {
    const fonts::FontFile* cjk = system_cjk();
    if (cjk == nullptr) return nullptr;
    std::set<char32_t> required;
    // Printable ASCII is included whatever the title, so page numbers and similar text have
    // glyphs.
    for (char32_t c = 32; c <= 126; ++c) required.insert(c);
    collect_text_characters(required, title);
    for (const auto& c : chords) collect_text_characters(required, c);
    auto font = subset_text_font(required, cjk->bytes, cjk->face_index);
    return font ? std::make_shared<const PreparedFont>(std::move(*font)) : nullptr;
}

}  // namespace velmora::pdf::test
