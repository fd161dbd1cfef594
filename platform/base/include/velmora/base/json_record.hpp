#pragma once

// The strict reader of the small fixed-shape JSON documents (the release feed's answer, the
// update preferences), over nlohmann's SAX interface: members matched by exact name, unknown
// members skipped whatever their value, a repeated member refused, integers only where a count
// is expected, a record also accepted as an array of its values in field order, and nothing
// but whitespace after the top-level value. A project bundle's records have their own reader
// in project-core, whose messages carry the line and column of a shape error.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::base::json {

enum class FieldKind : std::uint8_t { Text, Boolean, Count, NullableText, NullableRecord };

struct RecordShape;

struct FieldShape {
    std::string_view name;
    FieldKind kind;
    bool required;
    const RecordShape* record = nullptr;  // for NullableRecord
};

struct RecordShape {
    std::span<const FieldShape> fields;
    std::size_t min_array_values;  // the array form holds min..fields.size() values
};

struct RecordValue;

// Absent (std::monostate) until read; Null for a JSON null in a nullable field.
struct Null {};
using FieldValue = std::variant<std::monostate, Null, std::string, bool, std::uint64_t, std::unique_ptr<RecordValue>>;

struct RecordValue {
    std::vector<FieldValue> values;  // one per field of the shape, in field order
};

// The error is the reader's description: nlohmann's text for a syntax error (with its line
// and column), a short phrase for a shape error.
std::expected<RecordValue, std::string> read_record(std::string_view text, const RecordShape& shape);

}  // namespace velmora::base::json
