#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::pdf {

enum class PdfErrorCode {
    NoTextFont,         // the export has no font able to show its title and chords
    NonFiniteNumber,    // a real operand or value is NaN or infinite
    MissingObject,      // a reserved object number was never given an object
    CompressionFailed,  // zlib refused a stream
    TooLarge,           // offsets no longer fit the cross-reference fields
};

struct PdfError {
    PdfErrorCode code;
    std::string detail;  // where it happened (operator, object number)
};

std::string message(const PdfError& error);

struct PdfObject;

struct PdfNull {
    bool operator==(const PdfNull&) const = default;
};
struct PdfName {
    std::string name;  // without the slash
    bool operator==(const PdfName&) const = default;
};
struct PdfString {
    std::string bytes;
    bool hex = false;  // written as <…> rather than (…)
    bool operator==(const PdfString&) const = default;
};
struct PdfRef {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    bool operator==(const PdfRef&) const = default;
};
using PdfArray = std::vector<PdfObject>;

// A dictionary keeps its entries in the order they were set.
struct PdfDict {
    std::vector<std::pair<std::string, PdfObject>> entries;

    PdfDict& set(std::string key, PdfObject value);
    const PdfObject* find(std::string_view key) const;
    bool operator==(const PdfDict&) const;
};

struct PdfObject {
    std::variant<PdfNull, bool, std::int64_t, float, PdfName, PdfString, PdfRef, PdfArray, PdfDict> value;

    PdfObject() = default;
    PdfObject(bool b) : value(b) {}
    PdfObject(int i) : value(std::int64_t{i}) {}
    PdfObject(std::int64_t i) : value(i) {}
    PdfObject(float r) : value(r) {}
    PdfObject(PdfName n) : value(std::move(n)) {}
    PdfObject(PdfString s) : value(std::move(s)) {}
    PdfObject(PdfRef r) : value(r) {}
    PdfObject(PdfArray a) : value(std::move(a)) {}
    PdfObject(PdfDict d) : value(std::move(d)) {}
    bool operator==(const PdfObject&) const = default;
};

inline PdfName name(std::string n) { return PdfName{std::move(n)}; }
inline PdfString hex_string(std::string bytes) { return PdfString{std::move(bytes), true}; }
inline PdfString literal_string(std::string bytes) { return PdfString{std::move(bytes), false}; }

// Writes one object in PDF syntax; fails on a non-finite real.
std::expected<void, PdfError> write_object(std::string& out, const PdfObject& object);

// Stream compression of the whole writer: zlib level 9, kept only when it saves more than
// 19 bytes; the dictionary gets Filter /FlateDecode then. Streams that have a Filter stay as they are.
std::expected<void, PdfError> compress_stream(PdfDict& dict, std::string& content);

// An in-memory PDF document: objects numbered from 1 in order of creation.
class PdfDocument {
public:
    explicit PdfDocument(std::string version = "1.7") : version_(std::move(version)) {}

    PdfRef reserve();
    PdfRef add(PdfObject object);
    PdfRef add_stream(PdfDict dict, std::string content);
    void set(PdfRef ref, PdfObject object);
    PdfDict& trailer() { return trailer_; }
    std::size_t object_count() const { return objects_.size(); }

    // Compresses every stream without a filter (see compress_stream).
    std::expected<void, PdfError> compress_streams();

    // Header, binary comment, the objects in ascending number, a cross-reference stream
    // (W [1 4 2]) as the last object, startxref and %%EOF. Length follows the stored content.
    std::expected<std::string, PdfError> serialise() const;

private:
    struct Entry {
        std::optional<PdfObject> object;
        std::optional<std::string> stream;  // content of a stream object; object holds its dictionary
    };
    std::string version_;
    std::vector<Entry> objects_;
    PdfDict trailer_;
};

}  // namespace velmora::pdf
