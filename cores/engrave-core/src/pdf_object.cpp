/*
 * Turns an in-memory tree of PDF values into the bytes of a PDF file. write_object dispatches on
 * the kind of a value and recurses through arrays and dictionaries, appending to one string that
 * the caller owns. PdfDocument numbers its objects by their place in objects_, counting from 1, so
 * entries must not be removed or reordered once a reference has been given out. The usual order is
 * to reserve or add objects, fill the reserved ones with set, compress the streams if wanted, and
 * then serialise, which notes where each object starts and ends the file with a table of those
 * offsets.
 */
#include "velmora/pdf/pdf_object.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <charconv>
#include <cmath>
#include <limits>

#include <zlib.h>

#include "velmora/base/parallelism.hpp"

namespace velmora::pdf {
namespace {

// False for the bytes that a name must carry as # and two hex digits: delimiters, the # itself,
// space, control bytes and those above 0x7E.
bool regular_name_char(unsigned char c) {
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%': case '#':
        return false;
    default:
        return true;
    }
}

constexpr char hex_digits[] = "0123456789ABCDEF";

void write_real(std::string& out, float r) {
    if (r == 0.0f) r = 0.0f;  // no "-0"
    // Wide enough for any finite float in fixed form: the largest takes about 40 characters, the
    // smallest about 50, so the result's error code is not looked at.
    char buf[64];
    // Shortest digits that read back as the same float, never in exponent form.
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
    out.append(buf, res.ptr);
}

// Visitor with one overload for each kind of value. The first error ends the walk, and what was
// appended before it stays in out.
struct Writer {
    std::string& out;

    std::expected<void, PdfError> operator()(const PdfNull&) { out += "null"; return {}; }
    std::expected<void, PdfError> operator()(bool b) { out += b ? "true" : "false"; return {}; }
    std::expected<void, PdfError> operator()(std::int64_t i) {
        // The longest 64-bit integer has 20 characters with its sign.
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
        return {};
    }
    std::expected<void, PdfError> operator()(float r) {
        // PDF has no way to write infinity or NaN. The detail stays empty here because only the
        // enclosing dictionary knows the key.
        if (!std::isfinite(r)) return std::unexpected(PdfError{PdfErrorCode::NonFiniteNumber, ""});
        write_real(out, r);
        return {};
    }
    std::expected<void, PdfError> operator()(const PdfName& n) {
        out += '/';
        // Read as unsigned, so that a byte from 0x80 up does not give a negative index into
        // hex_digits. The name "A B" comes out as /A#20B.
        for (unsigned char c : n.name) {
            if (regular_name_char(c)) {
                out += static_cast<char>(c);
            } else {
                out += '#';
                out += hex_digits[c >> 4];
                out += hex_digits[c & 15];
            }
        }
        return {};
    }
    std::expected<void, PdfError> operator()(const PdfString& s) {
        if (s.hex) {
            out += '<';
            for (unsigned char c : s.bytes) {
                out += hex_digits[c >> 4];
                out += hex_digits[c & 15];
            }
            out += '>';
            return {};
        }
        out += '(';
        // Parentheses are escaped even when they balance, so the closing one written below is the
        // only bare one a reader meets.
        for (char c : s.bytes) {
            if (c == '(' || c == ')' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\r') {
                out += "\\r";  // a bare CR would be read back as a line feed
            } else {
                out += c;
            }
        }
        out += ')';
        return {};
    }
    std::expected<void, PdfError> operator()(const PdfRef& r) {
        out += std::to_string(r.number) + ' ' + std::to_string(r.generation) + " R";
        return {};
    }
    std::expected<void, PdfError> operator()(const PdfArray& a) {
        out += '[';
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) out += ' ';
            if (auto r = std::visit(*this, a[i].value); !r) return r;
        }
        out += ']';
        return {};
    }
    std::expected<void, PdfError> operator()(const PdfDict& d) {
        out += "<<";
        bool first = true;
        for (const auto& [key, value] : d.entries) {
            if (!first) out += ' ';
            first = false;
            (*this)(PdfName{key});
            out += ' ';
            if (auto r = std::visit(*this, value.value); !r) {
                // The innermost dictionary names the key; the outer ones find the detail filled
                // and leave it. A NaN in an array under BBox is reported as BBox, whatever holds
                // that dictionary.
                if (r.error().detail.empty()) r.error().detail = key;
                return r;
            }
        }
        out += ">>";
        return {};
    }
};

}  // namespace

std::string message(const PdfError& error) {
    switch (error.code) {
    case PdfErrorCode::NoTextFont:
        return "The PDF font cannot show characters in the score title or chords.";
    case PdfErrorCode::NonFiniteNumber:
        return "a PDF number is not finite" + (error.detail.empty() ? std::string() : " in " + error.detail);
    case PdfErrorCode::MissingObject:
        return "PDF object " + error.detail + " was reserved but never written";
    case PdfErrorCode::CompressionFailed:
        return "PDF stream compression failed";
    case PdfErrorCode::TooLarge:
        return "the PDF document is too large for its cross-reference stream";
    }
    return "unknown PDF error";
}

// Replaces the value of a known key in place, so keys stay unique and keep the order in which they
// were first set, which is also the order they are written in.
PdfDict& PdfDict::set(std::string key, PdfObject value) {
    for (auto& [k, v] : entries) {
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    }
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

// Null when the key is absent. The pointer leads into entries, so do not keep it across a set,
// which may move them.
const PdfObject* PdfDict::find(std::string_view key) const {
    for (const auto& [k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Order counts: the same pairs set in another order compare unequal.
bool PdfDict::operator==(const PdfDict& other) const { return entries == other.entries; }

std::expected<void, PdfError> write_object(std::string& out, const PdfObject& object) {
    return std::visit(Writer{out}, object.value);
}

std::expected<void, PdfError> compress_stream(PdfDict& dict, std::string& content) {
    // A stream that already names a filter is taken as encoded and left as it is, its Length
    // included.
    if (dict.find("Filter") != nullptr) return {};
    // size goes in as the room available, here zlib's upper bound, and comes back as the length
    // really used, hence the resize below.
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), 9) != Z_OK)
        return std::unexpected(PdfError{PdfErrorCode::CompressionFailed, ""});
    packed.resize(size);
    // Packing must save more than 19 bytes to be kept. For 1000 bytes of content, a result of 980
    // replaces it and one of 981 does not.
    if (packed.size() + 19 < content.size()) {
        content = std::move(packed);
        dict.set("Filter", name("FlateDecode"));
    }
    dict.set("Length", static_cast<std::int64_t>(content.size()));
    return {};
}

// Gives out a number before the object exists, so that objects can refer to each other in a
// circle. It must be filled through set, or serialise fails with MissingObject.
PdfRef PdfDocument::reserve() {
    objects_.emplace_back();
    return PdfRef{static_cast<std::uint32_t>(objects_.size()), 0};
}

PdfRef PdfDocument::add(PdfObject object) {
    objects_.push_back(Entry{std::move(object), std::nullopt});
    return PdfRef{static_cast<std::uint32_t>(objects_.size()), 0};
}

PdfRef PdfDocument::add_stream(PdfDict dict, std::string content) {
    dict.set("Length", static_cast<std::int64_t>(content.size()));
    objects_.push_back(Entry{PdfObject(std::move(dict)), std::move(content)});
    return PdfRef{static_cast<std::uint32_t>(objects_.size()), 0};
}

// Replaces only the object and leaves a stream's content alone; the new object of a stream must
// again be a dictionary, since std::get throws on anything else. at() throws for a number that was
// never given out.
void PdfDocument::set(PdfRef ref, PdfObject object) {
    objects_.at(ref.number - 1).object = std::move(object);
}

std::expected<void, PdfError> PdfDocument::compress_streams() {
    std::vector<std::size_t> streams;  // object indexes, the longest stream first
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        // A reserved entry that is still empty is passed over here; serialise reports it.
        if (objects_[i].stream && objects_[i].object) streams.push_back(i);
    }
    // Long streams go first so that none is started late, leaving the other threads idle while one
    // finishes it.
    std::stable_sort(streams.begin(), streams.end(), [this](std::size_t a, std::size_t b) {
        return objects_[a].stream->size() > objects_[b].stream->size();
    });
    // Each stream is compressed on its own, so the pages share out over threads; the bytes are
    // the same as in order, and the first failure in object order is the one reported.
    std::vector<std::expected<void, PdfError>> results(objects_.size());
    // Each increment hands one position to one thread, so no two threads touch the same entry or
    // the same slot of results, and no lock is needed.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < streams.size(); k = next++) {
            Entry& e = objects_[streams[k]];
            results[streams[k]] = compress_stream(std::get<PdfDict>(e.object->value), *e.stream);
        }
    };
    const std::size_t cores = base::usable_cores();
    // The calling thread works too, so it is taken off the count: 3 streams on 4 cores make 2
    // helpers. Without streams nothing is subtracted, as 0 - 1 would wrap to a huge number.
    const std::size_t helpers = std::min({streams.size(), cores, std::size_t{8}}) - (streams.empty() ? 0 : 1);
    // Declared after everything that work refers to, so the threads are joined before those locals
    // go, even when starting one throws.
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    // results may be read only after this.
    threads.clear();  // joins
    for (auto& r : results) {
        if (!r) return r;
    }
    return {};
}

std::expected<std::string, PdfError> PdfDocument::serialise() const {
    std::string out = "%PDF-" + version_ + "\n%\xBB\xAD\xC0\xDE\n";
    std::vector<std::size_t> offsets;
    offsets.reserve(objects_.size() + 1);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const Entry& e = objects_[i];
        const std::string number = std::to_string(i + 1);
        if (!e.object) return std::unexpected(PdfError{PdfErrorCode::MissingObject, number});
        // Taken before the object's number is written, because the table must point at its first
        // digit.
        offsets.push_back(out.size());
        out += number + " 0 obj\n";
        if (e.stream) {
            // A copy, since this method is const. Its Length is set from the content as it stands
            // now, whatever the stored dictionary says.
            PdfDict dict = std::get<PdfDict>(e.object->value);
            dict.set("Length", static_cast<std::int64_t>(e.stream->size()));
            if (auto r = write_object(out, dict); !r) {
                r.error().detail = "object " + number + " " + r.error().detail;
                return std::unexpected(r.error());
            }
            // The line breaks around the content belong to the syntax and are not counted in
            // Length.
            out += "\nstream\n";
            out += *e.stream;
            out += "\nendstream";
        } else if (auto r = write_object(out, *e.object); !r) {
            r.error().detail = "object " + number + " " + r.error().detail;
            return std::unexpected(r.error());
        }
        out += "\nendobj\n";
    }

    // The cross-reference stream: type (1 byte), offset (4 bytes), generation (2 bytes).
    const std::size_t xref_number = objects_.size() + 1;
    // Counts object 0 and the cross-reference stream itself. Five objects make that stream number
    // 6, the size 7 and the table 7 entries of 7 bytes, 49 in all.
    const std::size_t size = xref_number + 1;
    const std::size_t xref_offset = out.size();
    offsets.push_back(xref_offset);
    // Offsets only grow, so checking the last one covers them all; a larger one would be cut off
    // in its 4-byte field.
    if (xref_offset > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(PdfError{PdfErrorCode::TooLarge, ""});
    std::string data;
    data.reserve(size * 7);
    // High byte first. An object at offset 300 gives the bytes 01 00 00 01 2C 00 00.
    const auto entry = [&data](std::uint8_t type, std::uint32_t field2, std::uint16_t field3) {
        data += static_cast<char>(type);
        for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((field2 >> s) & 0xFF);
        data += static_cast<char>(field3 >> 8);
        data += static_cast<char>(field3 & 0xFF);
    };
    // Object 0 is the head of the list of free objects, with the highest generation.
    entry(0, 0, 0xFFFF);
    for (std::size_t off : offsets) entry(1, static_cast<std::uint32_t>(off), 0);

    PdfDict xref;
    // The trailer's entries go in first, so the keys set below win over any of the same name.
    for (const auto& [k, v] : trailer_.entries) xref.set(k, v);
    xref.set("Type", name("XRef"));
    xref.set("Size", static_cast<std::int64_t>(size));
    xref.set("W", PdfArray{1, 4, 2});
    xref.set("Index", PdfArray{0, static_cast<std::int64_t>(size)});
    xref.set("Length", static_cast<std::int64_t>(data.size()));
    out += std::to_string(xref_number) + " 0 obj\n";
    if (auto r = write_object(out, xref); !r) return std::unexpected(r.error());
    out += "\nstream\n";
    out += data;
    out += "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF\n";
    return out;
}

}  // namespace velmora::pdf
