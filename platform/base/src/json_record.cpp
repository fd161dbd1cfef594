/*
 * Reads one JSON document straight into a RecordValue laid out by a RecordShape, without building
 * a JSON tree. The parser calls RecordSax for each token; a stack of frames holds the objects and
 * arrays still open, and each value goes to the field chosen by the last member name or, in an
 * array, by its position. Unknown members are skipped with everything inside them. The first error
 * stops the parse and is what read_record returns.
 */
#include "velmora/base/json_record.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora::base::json {
namespace {

// One open object or array. A frame with a null shape stands for a whole skipped value, however
// deeply nested, and its record pointer stays null.
struct Frame {
    const RecordShape* shape = nullptr;  // null: a skipped value
    RecordValue* record = nullptr;
    bool is_array = false;
    std::size_t array_index = 0;
    std::optional<std::size_t> current;  // field of the pending member; nullopt: skip its value
    std::vector<std::string> seen;       // member names of an object, for repeats
    std::size_t skip_depth = 0;          // nesting inside a skipped value
};

class RecordSax : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RecordSax(const RecordShape& shape) : top_shape_(shape) {}

    // Moves the members out, so it is called once, after parsing. An error takes precedence over a
    // partly filled record.
    std::expected<RecordValue, std::string> result() && {
        if (!error_.empty()) return std::unexpected(std::move(error_));
        if (!done_) return std::unexpected(std::string("incomplete document"));
        return std::move(top_);
    }

    bool null() override { return scalar(Null{}); }
    bool boolean(bool v) override { return scalar(v); }
    // The parser reports integers here only when they carry a minus sign, so -0 is refused for a
    // Count as well.
    bool number_integer(number_integer_t) override { return scalar(Negative{}); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(std::uint64_t{v}); }
    // An integer too large for 64 bits also arrives here: 18446744073709551616 is refused for a
    // Count rather than wrapped.
    bool number_float(number_float_t, const string_t&) override { return scalar(Fraction{}); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& f = frames_.back();
        if (f.shape == nullptr) return true;
        // Unknown names are recorded too, so repeating one is also an error; names inside a
        // skipped value are not checked.
        for (const std::string& s : f.seen) {
            if (s == name) return fail("repeated member \"" + name + "\"");
        }
        // Without this reset an unknown member would keep the previous member's index and
        // overwrite that field.
        f.current.reset();
        for (std::size_t i = 0; i < f.shape->fields.size(); ++i) {
            if (f.shape->fields[i].name == name) f.current = i;
        }
        f.seen.push_back(std::move(name));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

private:
    struct Negative {};
    struct Fraction {};
    using Scalar = std::variant<Null, bool, std::uint64_t, std::string, Negative, Fraction>;

    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    // The field the next value fills: nullopt to skip it. Fails past the array form's end.
    std::optional<std::optional<std::size_t>> target() {
        // The outer optional tells failure from success and the inner one tells skip from fill, so
        // an unknown member returns a present outer value with an empty inner one.
        Frame& f = frames_.back();
        if (!f.is_array) return f.current;
        if (f.array_index >= f.shape->fields.size()) {
            fail("too many values in an array record");
            return std::nullopt;
        }
        // Each call uses up a position, so it must run once per array value: for ["x", 3] the
        // first call gives field 0 and the second field 1.
        return std::optional<std::size_t>(f.array_index++);
    }

    static std::string_view kind_name(FieldKind kind) {
        switch (kind) {
            case FieldKind::Text: return "a string";
            case FieldKind::Boolean: return "true or false";
            case FieldKind::Count: return "a non-negative integer";
            case FieldKind::NullableText: return "a string or null";
            case FieldKind::NullableRecord: return "an object, an array or null";
        }
        return "";
    }

    bool wrong_type(const FieldShape& field) {
        return fail("member \"" + std::string(field.name) + "\" must be " + std::string(kind_name(field.kind)));
    }

    // Stores a single value after checking it against the field's kind. Negative and Fraction
    // match no kind, so they end in wrong_type for any known field, but pass unnoticed in a
    // skipped one.
    bool scalar(Scalar v) {
        if (frames_.empty()) return fail("the document must be an object or an array");
        if (frames_.back().shape == nullptr) return true;
        const auto slot = target();
        if (!slot) return false;
        if (!*slot) return true;
        Frame& f = frames_.back();
        const FieldShape& field = f.shape->fields[**slot];
        FieldValue& out = f.record->values[**slot];
        const bool is_null = std::holds_alternative<Null>(v);
        switch (field.kind) {
            case FieldKind::Text:
            case FieldKind::NullableText:
                if (auto* s = std::get_if<std::string>(&v)) {
                    out = std::move(*s);
                } else if (is_null && field.kind == FieldKind::NullableText) {
                    // An explicit null is stored as Null, distinct from the monostate of a field
                    // that did not appear.
                    out = Null{};
                } else {
                    return wrong_type(field);
                }
                return true;
            case FieldKind::Boolean:
                if (auto* b = std::get_if<bool>(&v)) {
                    out = *b;
                    return true;
                }
                return wrong_type(field);
            case FieldKind::Count:
                if (auto* n = std::get_if<std::uint64_t>(&v)) {
                    out = *n;
                    return true;
                }
                return wrong_type(field);
            case FieldKind::NullableRecord:
                if (is_null) {
                    out = Null{};
                    return true;
                }
                return wrong_type(field);
        }
        return wrong_type(field);
    }

    bool open(bool is_array) {
        if (frames_.empty()) {
            if (done_) return fail("more than one top-level value");
            // One slot per field, made up front so that values can be stored by index; untouched
            // slots stay monostate, which close relies on.
            top_.values.resize(top_shape_.fields.size());
            frames_.push_back(Frame{.shape = &top_shape_, .record = &top_, .is_array = is_array});
            return true;
        }
        if (frames_.back().shape == nullptr) {
            // Inside a skipped value only the depth is counted, with no new frame. For an unknown
            // member holding [[1]], the outer bracket pushes the frame, the inner one raises the
            // depth to 1, the first closing bracket lowers it to 0 and the second pops the frame.
            ++frames_.back().skip_depth;
            return true;
        }
        const auto slot = target();
        if (!slot) return false;
        if (!*slot) {
            frames_.push_back(Frame{});
            return true;
        }
        Frame& f = frames_.back();
        const FieldShape& field = f.shape->fields[**slot];
        if (field.kind != FieldKind::NullableRecord) return wrong_type(field);
        auto nested = std::make_unique<RecordValue>();
        nested->values.resize(field.record->fields.size());
        // The parent record owns the nested one; the frame borrows this pointer, which stays valid
        // because the record is on the heap and does not move.
        RecordValue* raw = nested.get();
        f.record->values[**slot] = std::move(nested);
        // The push may reallocate the stack, so the reference f must not be used after it.
        frames_.push_back(Frame{.shape = field.record, .record = raw, .is_array = is_array});
        return true;
    }

    bool close() {
        Frame& f = frames_.back();
        if (f.shape == nullptr && f.skip_depth > 0) {
            --f.skip_depth;
            return true;
        }
        if (f.shape != nullptr) {
            if (f.is_array) {
                // Array records are judged by their length alone; the required flags apply to the
                // object form. Trailing fields left out stay monostate.
                if (f.array_index < f.shape->min_array_values) return fail("too few values in an array record");
            } else {
                for (std::size_t i = 0; i < f.shape->fields.size(); ++i) {
                    const FieldShape& field = f.shape->fields[i];
                    // A member given as null holds Null and so counts as present.
                    if (field.required && std::holds_alternative<std::monostate>(f.record->values[i])) {
                        return fail("missing member \"" + std::string(field.name) + "\"");
                    }
                }
            }
        }
        frames_.pop_back();
        if (frames_.empty()) done_ = true;
        return true;
    }

    const RecordShape& top_shape_;
    RecordValue top_;
    std::vector<Frame> frames_;
    bool done_ = false;
    std::string error_;
};

}  // namespace

std::expected<RecordValue, std::string> read_record(std::string_view text, const RecordShape& shape) {
    RecordSax sax(shape);
    // Strict: the parser itself refuses anything but whitespace after the top-level value.
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    return std::move(sax).result();
}

}  // namespace velmora::base::json
