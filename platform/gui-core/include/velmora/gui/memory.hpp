#pragma once

#include <any>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

class Storage;

// Per-id memory: (widget id, value type) -> one value, so one id can hold values of several
// types side by side and a read as another type than the stored one answers none.
// Temporary entries hold copies for the life of the context; shared immutable objects are
// stored as std::shared_ptr<const T> and references to them as std::weak_ptr<const T>.
// Persisted entries are texts, kept apart and written to the shell's storage.
//
// Thread-safe: every operation holds the memory's lock once. `with` runs its body under
// that lock, so the body must not call back into the memory.
class Memory {
public:
    template <class T>
    std::optional<T> get(WidgetId id) const {
        std::lock_guard lock(mutex_);
        const std::any* slot = find(id, type_key<T>());
        if (slot == nullptr) return std::nullopt;
        return *std::any_cast<T>(slot);
    }

    template <class T>
    T get_or_default(WidgetId id, T fallback = T{}) const {
        std::lock_guard lock(mutex_);
        const std::any* slot = find(id, type_key<T>());
        return slot == nullptr ? std::move(fallback) : *std::any_cast<T>(slot);
    }

    template <class T>
    bool contains(WidgetId id) const {
        std::lock_guard lock(mutex_);
        return find(id, type_key<T>()) != nullptr;
    }

    // Replaces the value as a whole (assigned in place when one of the type is there, so a
    // warm entry of a small type does not allocate).
    template <class T>
    void insert(WidgetId id, T value) {
        std::lock_guard lock(mutex_);
        std::any& slot = slot_for(id, type_key<T>());
        if (T* existing = std::any_cast<T>(&slot)) {
            *existing = std::move(value);
        } else {
            slot = std::move(value);
        }
    }

    template <class T>
    bool remove(WidgetId id) {
        std::lock_guard lock(mutex_);
        return erase(id, type_key<T>());
    }

    // Reads and removes in one step.
    template <class T>
    std::optional<T> take(WidgetId id) {
        std::lock_guard lock(mutex_);
        std::any* slot = find_mutable(id, type_key<T>());
        if (slot == nullptr) return std::nullopt;
        std::optional<T> out{std::move(*std::any_cast<T>(slot))};
        erase(id, type_key<T>());
        return out;
    }

    // One read-change-write under one exclusive hold: `body(T&)` sees the stored value, or
    // `initial` when there is none, and its changes are stored. Returns what the body returns.
    template <class T, class Body>
    decltype(auto) with(WidgetId id, Body&& body, T initial = T{}) {
        std::lock_guard lock(mutex_);
        std::any& slot = slot_for(id, type_key<T>());
        T* value = std::any_cast<T>(&slot);
        if (value == nullptr) {
            slot = std::move(initial);
            value = std::any_cast<T>(&slot);
        }
        return std::forward<Body>(body)(*value);
    }

    // Shared immutable objects and weak references to them.
    template <class T>
    void insert_shared(WidgetId id, std::shared_ptr<const T> object) {
        insert<std::shared_ptr<const T>>(id, std::move(object));
    }
    template <class T>
    std::shared_ptr<const T> get_shared(WidgetId id) const {
        return get_or_default<std::shared_ptr<const T>>(id);
    }
    template <class T>
    void insert_weak(WidgetId id, std::weak_ptr<const T> object) {
        insert<std::weak_ptr<const T>>(id, std::move(object));
    }
    // The object a stored weak reference points at; null when none is stored or it is gone.
    template <class T>
    std::shared_ptr<const T> lock_weak(WidgetId id) const {
        std::lock_guard lock(mutex_);
        const std::any* slot = find(id, type_key<std::weak_ptr<const T>>());
        return slot == nullptr ? nullptr : std::any_cast<std::weak_ptr<const T>>(slot)->lock();
    }

    // Removes every temporary value under the id, whatever its type.
    std::size_t remove_all(WidgetId id);
    void clear_temporary();
    std::size_t temporary_count() const;

    // Persisted tier: texts under ids, saved to and loaded from the shell's storage.
    std::optional<std::string> get_persisted(WidgetId id) const;
    void insert_persisted(WidgetId id, std::string value);
    bool remove_persisted(WidgetId id);
    std::size_t persisted_count() const;

    // The persisted entries as one text, in id order; `load_text` replaces them with those
    // of such a text and returns false (changing nothing) when it does not parse.
    std::string persisted_text() const;
    bool load_text(std::string_view text);
    // Under the storage key "velmora.gui.memory". A missing or damaged value leaves the
    // persisted tier as it is and returns false.
    void save(Storage& storage) const;
    bool load(const Storage& storage);

    static constexpr std::string_view kStorageKey = "velmora.gui.memory";

private:
    // One address per stored type, unique in the program (typeid's hash walks the name).
    using TypeKey = const void*;
    template <class T>
    static TypeKey type_key() {
        static const char key = 0;
        return &key;
    }

    struct EntryKey {
        std::uint64_t id;
        TypeKey type;
        bool operator==(const EntryKey&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const EntryKey& k) const noexcept {
            return static_cast<std::size_t>(k.id ^ (reinterpret_cast<std::uintptr_t>(k.type) * 0x9e3779b97f4a7c15ULL));
        }
    };

    const std::any* find(WidgetId id, TypeKey type) const;
    std::any* find_mutable(WidgetId id, TypeKey type);
    std::any& slot_for(WidgetId id, TypeKey type);
    bool erase(WidgetId id, TypeKey type);

    // One plain lock for reads and writes: uncontended it costs a third of a reader-writer
    // lock, and the GUI thread is nearly its only user.
    mutable std::mutex mutex_;
    std::unordered_map<EntryKey, std::any, KeyHash> temporary_;
    std::map<std::uint64_t, std::string> persisted_;
};

}  // namespace velmora::gui
