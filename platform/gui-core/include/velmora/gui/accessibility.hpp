#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

enum class AccessRole : std::uint8_t {
    Unknown, Window, Group, Label, Button, ToggleButton, CheckBox, RadioButton, Link, TextInput, Slider,
    ComboBox, ListBox, ListItem, Menu, MenuBar, MenuItem, Tab, TabList, ScrollArea, Dialog, Image,
    ProgressBar, Tooltip, Separator, Canvas, PasswordInput,
};

std::string_view access_role_name(AccessRole role);

// State bits of a node.
namespace access_state {
inline constexpr std::uint32_t kFocused = 1u << 0;
inline constexpr std::uint32_t kHovered = 1u << 1;
inline constexpr std::uint32_t kPressed = 1u << 2;
inline constexpr std::uint32_t kDisabled = 1u << 3;
inline constexpr std::uint32_t kSelected = 1u << 4;
inline constexpr std::uint32_t kChecked = 1u << 5;
inline constexpr std::uint32_t kMixed = 1u << 6;
inline constexpr std::uint32_t kExpanded = 1u << 7;
inline constexpr std::uint32_t kReadOnly = 1u << 8;
inline constexpr std::uint32_t kModal = 1u << 9;
inline constexpr std::uint32_t kInvisible = 1u << 10;
}  // namespace access_state

struct AccessNode {
    WidgetId id;
    WidgetId parent;  // none for a top-level node
    AccessRole role = AccessRole::Unknown;
    std::string label;
    std::string value;
    std::uint32_t state = 0;
    Rect rect;

    bool has(std::uint32_t flag) const { return (state & flag) != 0; }
};

// Text of an editable node changed in this pass (for screen readers' echo).
struct AccessTextChange {
    WidgetId id;
    std::string text;
    // The text before the change, when the widget reports it.
    std::optional<std::string> old_text;
};

// One pass's accessibility nodes in layout order; the frame keeps the presented pass's.
// Node storage is reused from pass to pass, so a warm tree of the same shape does not allocate.
class AccessTree {
public:
    // Appends a node under the current parent and returns it for filling in.
    AccessNode& add(WidgetId id, AccessRole role, std::string_view label = {});
    // Children added between push and pop get `id` as their parent.
    void push_parent(WidgetId id);
    void pop_parent();
    WidgetId current_parent() const { return parents_.empty() ? WidgetId::none() : parents_.back(); }
    void text_changed(WidgetId id, std::string_view text);
    void text_changed(WidgetId id, std::string_view old_text, std::string_view text);

    std::span<const AccessNode> nodes() const { return {nodes_.data(), used_}; }
    std::span<const AccessTextChange> text_changes() const { return {changes_.data(), changes_used_}; }
    std::size_t size() const { return used_; }

    // The first node with this id, label or role and label.
    const AccessNode* find(WidgetId id) const;
    const AccessNode* find_label(std::string_view label) const;
    const AccessNode* find(AccessRole role, std::string_view label) const;
    std::vector<const AccessNode*> children_of(WidgetId parent) const;

    void clear();

private:
    std::vector<AccessNode> nodes_;
    std::size_t used_ = 0;
    std::vector<AccessTextChange> changes_;
    std::size_t changes_used_ = 0;
    std::vector<WidgetId> parents_;
};

}  // namespace velmora::gui
