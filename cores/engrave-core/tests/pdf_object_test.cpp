/*
 * Pins down the bytes the PDF writer produces, from single values up to a whole file. The first
 * tests write one object into an empty string and compare its text or its error. The compression
 * test checks that content and dictionary change together. The document tests reserve or add
 * numbered objects, serialise them, then use the text positions found in the output to check the
 * binary cross-reference table, so the expected offsets come from the file itself.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/pdf/pdf_object.hpp"

namespace velmora::pdf {
namespace {

std::string written(const PdfObject& o) {
    std::string out;
    EXPECT_TRUE(write_object(out, o).has_value());
    return out;
}

TEST(WriteObject, Syntax) {
    PdfDict dict;
    // Setting Type again replaces its value but keeps its first place, so the expected text has
    // /Type /Pages before /Count.
    dict.set("Type", name("Page")).set("Count", 2).set("Type", name("Pages"));
    struct Case {
        PdfObject object;
        std::string text;
    };
    // Rows with a reason: the long integer is one past 2^53 in magnitude, which a double would
    // round. In the name, space, #, ( and ) become # plus two hex digits, such as 0x20 to #20. The
    // hex string is given its length because its zero byte would otherwise end the literal early.
    const Case cases[] = {
        {0.52f, "0.52"},
        {841.89f - 100.0f, "741.89"},
        {22.0f, "22"},
        {-0.0f, "0"},
        {-3.5f, "-3.5"},
        {1e-7f, "0.0000001"},
        {std::int64_t{-9007199254740993}, "-9007199254740993"},
        {true, "true"},
        {PdfObject{}, "null"},
        {name("F1"), "/F1"},
        {name("A B#(x)"), "/A#20B#23#28x#29"},
        {literal_string("a(b)c\\d\re"), "(a\\(b\\)c\\\\d\\re)"},
        {hex_string(std::string("\xFE\xFF\x00\xC9", 4)), "<FEFF00C9>"},
        {PdfRef{12, 0}, "12 0 R"},
        {PdfArray{0, 0, 595.28f, 841.89f}, "[0 0 595.28 841.89]"},
        {dict, "<</Type /Pages /Count 2>>"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.object), c.text);
}

TEST(WriteObject, NonFiniteRealsFail) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::string out;
        PdfDict d;
        d.set("Ascent", bad);
        const auto r = write_object(out, d);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, PdfErrorCode::NonFiniteNumber);
        EXPECT_EQ(message(r.error()), "a PDF number is not finite in Ascent");
    }
}

TEST(CompressStream, OnlyWhenItSavesMoreThanNineteenBytes) {
    PdfDict small;
    std::string short_content = "0 0 m\n";
    ASSERT_TRUE(compress_stream(small, short_content));
    EXPECT_EQ(short_content, "0 0 m\n");
    EXPECT_EQ(small.find("Filter"), nullptr);
    EXPECT_EQ(*small.find("Length"), PdfObject(6));

    PdfDict big;
    std::string long_content(2000, 'a');
    ASSERT_TRUE(compress_stream(big, long_content));
    EXPECT_LT(long_content.size(), 100u);
    EXPECT_EQ(*big.find("Filter"), PdfObject(name("FlateDecode")));
    EXPECT_EQ(*big.find("Length"), PdfObject(static_cast<std::int64_t>(long_content.size())));

    // A stream that already has a filter is left alone.
    std::string again = long_content;
    ASSERT_TRUE(compress_stream(big, again));
    EXPECT_EQ(again, long_content);
}

TEST(PdfDocument, SerialisesWithACrossReferenceStream) {
    PdfDocument doc;
    // Numbers are handed out in call order: the reservation takes 1 and the stream 2, although
    // object 1 gets its content later.
    const PdfRef reserved = doc.reserve();
    const PdfRef stream = doc.add_stream(PdfDict{}, "abc");
    doc.set(reserved, PdfDict{}.set("Type", name("Catalog")));
    doc.trailer().set("Root", reserved);
    const auto out = doc.serialise();
    ASSERT_TRUE(out);
    const std::string& s = *out;
    EXPECT_EQ(s.substr(0, 15), "%PDF-1.7\n%\xBB\xAD\xC0\xDE\n");
    EXPECT_EQ(stream.number, 2u);
    const auto o1 = s.find("1 0 obj\n<</Type /Catalog>>\nendobj\n");
    const auto o2 = s.find("2 0 obj\n<</Length 3>>\nstream\nabc\nendstream\nendobj\n");
    ASSERT_NE(o1, std::string::npos);
    ASSERT_NE(o2, std::string::npos);
    // Size is the highest object number plus one, 3 + 1 = 4. W gives 1 + 4 + 2 = 7 bytes an entry,
    // so four entries make the Length of 28.
    const auto x = s.find("3 0 obj\n<</Root 1 0 R /Type /XRef /Size 4 /W [1 4 2] /Index [0 4] /Length 28>>\nstream\n");
    ASSERT_NE(x, std::string::npos);
    EXPECT_TRUE(s.ends_with("\nendstream\nendobj\nstartxref\n" + std::to_string(x) + "\n%%EOF\n"));
    // Entries: free 0, then every object with its offset, the stream itself last.
    const std::string data = s.substr(s.find("stream\n", x) + 7, 28);
    const auto entry = [&](int i) {
        std::uint64_t off = 0;
        // The four offset bytes are big-endian: 00 00 01 2C gives 300. Without the unsigned cast,
        // a byte from 0x80 up could be sign-extended and spoil the higher bits.
        for (int k = 1; k <= 4; ++k) off = off << 8 | static_cast<unsigned char>(data[7 * i + k]);
        return std::pair{static_cast<int>(static_cast<unsigned char>(data[7 * i])), off};
    };
    EXPECT_EQ(entry(0), (std::pair{0, std::uint64_t{0}}));
    // Bytes 5 and 6 are the last field of entry 0, the generation 65535 that heads the free list.
    EXPECT_EQ(data.substr(5, 2), "\xFF\xFF");
    EXPECT_EQ(entry(1), (std::pair{1, std::uint64_t{o1}}));
    EXPECT_EQ(entry(2), (std::pair{1, std::uint64_t{o2}}));
    EXPECT_EQ(entry(3), (std::pair{1, std::uint64_t{x}}));
}

TEST(PdfDocument, AReservedNumberMustBeFilled) {
    PdfDocument doc;
    doc.reserve();
    const auto out = doc.serialise();
    ASSERT_FALSE(out);
    EXPECT_EQ(message(out.error()), "PDF object 1 was reserved but never written");
}

}  // namespace
}  // namespace velmora::pdf
