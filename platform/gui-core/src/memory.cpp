/*
 * Keeps two stores for widgets: temporary values of any type, keyed by id and type together, and
 * persisted strings, keyed by id alone. The persisted store is written as one text of a header
 * line and length-prefixed entries, and reading it back either replaces the whole store or changes
 * nothing. A mutex guards both maps, but the helpers that take a TypeKey do not lock it
 * themselves.
 */
#include "velmora/gui/memory.hpp"

#include <charconv>

#include "velmora/gui/sinks.hpp"

namespace velmora::gui {
namespace {

// load_text demands exactly this prefix, newline included, so any change here makes texts saved
// earlier unreadable.
constexpr std::string_view kHeader = "velmora-gui-memory 1\n";

// Reads "<hex id> <decimal length>\n<bytes>\n" at `pos`; false when malformed.
bool read_entry(std::string_view text, std::size_t& pos, std::uint64_t& id, std::string_view& value) {
    const std::size_t space = text.find(' ', pos);
    const std::size_t eol = text.find('\n', pos);
    // A space beyond the line end belongs to a later line, so the current one lacks its separator.
    if (space == std::string_view::npos || eol == std::string_view::npos || space > eol) return false;
    const char* id_end = text.data() + space;
    // The number must fill the whole field: "1f" gives 31, while "1fz" stops early at the z and is
    // refused.
    if (auto r = std::from_chars(text.data() + pos, id_end, id, 16); r.ec != std::errc{} || r.ptr != id_end)
        return false;
    std::size_t length = 0;
    const char* len_end = text.data() + eol;
    if (auto r = std::from_chars(text.data() + space + 1, len_end, length); r.ec != std::errc{} || r.ptr != len_end)
        return false;
    const std::size_t start = eol + 1;
    // The length is compared by subtraction because start + length could wrap for a huge value.
    // With 4 bytes left, length 3 leaves room for the closing newline and length 4 does not.
    if (id == 0 || length > text.size() - start || text.size() - start - length < 1 || text[start + length] != '\n')
        return false;
    // The value is a view into the input text, so it must be copied before that text goes away.
    // The position moves on only after the whole entry has passed.
    value = text.substr(start, length);
    pos = start + length + 1;
    return true;
}

}  // namespace

const std::any* Memory::find(WidgetId id, TypeKey type) const {
    const auto it = temporary_.find(EntryKey{id.value(), type});
    return it == temporary_.end() ? nullptr : &it->second;
}

std::any* Memory::find_mutable(WidgetId id, TypeKey type) {
    const auto it = temporary_.find(EntryKey{id.value(), type});
    return it == temporary_.end() ? nullptr : &it->second;
}

// Unlike the find methods, a missing entry is created here, holding an empty std::any.
std::any& Memory::slot_for(WidgetId id, TypeKey type) {
    return temporary_[EntryKey{id.value(), type}];
}

bool Memory::erase(WidgetId id, TypeKey type) {
    return temporary_.erase(EntryKey{id.value(), type}) > 0;
}

std::size_t Memory::remove_all(WidgetId id) {
    std::lock_guard lock(mutex_);
    return std::erase_if(temporary_, [&](const auto& entry) { return entry.first.id == id.value(); });
}

void Memory::clear_temporary() {
    std::lock_guard lock(mutex_);
    temporary_.clear();
}

std::size_t Memory::temporary_count() const {
    std::lock_guard lock(mutex_);
    return temporary_.size();
}

std::optional<std::string> Memory::get_persisted(WidgetId id) const {
    std::lock_guard lock(mutex_);
    const auto it = persisted_.find(id.value());
    if (it == persisted_.end()) return std::nullopt;
    return it->second;
}

void Memory::insert_persisted(WidgetId id, std::string value) {
    std::lock_guard lock(mutex_);
    persisted_[id.value()] = std::move(value);
}

bool Memory::remove_persisted(WidgetId id) {
    std::lock_guard lock(mutex_);
    return persisted_.erase(id.value()) > 0;
}

std::size_t Memory::persisted_count() const {
    std::lock_guard lock(mutex_);
    return persisted_.size();
}

// Values are written raw after their byte count, so they may contain newlines themselves: id 31
// with the value "a", newline, "b" becomes the line "1f 3" followed by those three bytes and a
// newline.
std::string Memory::persisted_text() const {
    std::lock_guard lock(mutex_);
    std::string out{kHeader};
    char buf[32];
    for (const auto& [id, value] : persisted_) {
        auto r = std::to_chars(buf, buf + sizeof buf, id, 16);
        out.append(buf, r.ptr);
        out += ' ';
        r = std::to_chars(buf, buf + sizeof buf, value.size());
        out.append(buf, r.ptr);
        out += '\n';
        out += value;
        out += '\n';
    }
    return out;
}

bool Memory::load_text(std::string_view text) {
    if (!text.starts_with(kHeader)) return false;
    // Entries are collected apart from persisted_, so a malformed one halfway through leaves the
    // current store untouched. It also means the lock is held for the final swap and not for the
    // parsing.
    std::map<std::uint64_t, std::string> loaded;
    std::size_t pos = kHeader.size();
    // A text with nothing after the header is valid and empties the store.
    while (pos < text.size()) {
        std::uint64_t id = 0;
        std::string_view value;
        if (!read_entry(text, pos, id, value)) return false;
        // When an id occurs twice, the later entry wins.
        loaded[id] = std::string(value);
    }
    std::lock_guard lock(mutex_);
    persisted_ = std::move(loaded);
    return true;
}

// The text is complete and the mutex released before the storage is called, so slow storage does
// not block other users of the store.
void Memory::save(Storage& storage) const { storage.set_string(kStorageKey, persisted_text()); }

bool Memory::load(const Storage& storage) {
    const std::optional<std::string> text = storage.get_string(kStorageKey);
    return text && load_text(*text);
}

}  // namespace velmora::gui
