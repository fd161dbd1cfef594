/*
 * Collects what one pass of the interface tells assistive technology: a flat list of nodes, each
 * linked to a parent id, and a list of text changes. Widgets append through add and text_changed
 * while push_parent and pop_parent bracket nested content, and the find methods and children_of
 * scan the result. clear rewinds the counters and keeps the slots, so a later pass writes over old
 * entries.
 */
#include "velmora/gui/accessibility.hpp"

#include <array>

namespace velmora::gui {

// The table is indexed by the enum's numeric value, so its order must follow AccessRole; a value
// past the end reads as "unknown".
std::string_view access_role_name(AccessRole role) {
    static constexpr std::array<std::string_view, 27> kNames{
        "unknown", "window", "group", "label", "button", "toggle button", "check box", "radio button", "link",
        "text input", "slider", "combo box", "list box", "list item", "menu", "menu bar", "menu item", "tab",
        "tab list", "scroll area", "dialog", "image", "progress bar", "tooltip", "separator", "canvas",
        "password input",
    };
    const auto i = static_cast<std::size_t>(role);
    return i < kNames.size() ? kNames[i] : kNames[0];
}

AccessNode& AccessTree::add(WidgetId id, AccessRole role, std::string_view label) {
    if (used_ == nodes_.size()) nodes_.emplace_back();
    // The slot may hold an earlier pass's node, so each field below is set again. The returned
    // reference can dangle after the next add, when the vector grows.
    AccessNode& node = nodes_[used_++];
    node.id = id;
    node.parent = current_parent();
    node.role = role;
    node.label.assign(label);
    node.value.clear();
    node.state = 0;
    node.rect = Rect{};
    return node;
}

void AccessTree::push_parent(WidgetId id) { parents_.push_back(id); }

void AccessTree::pop_parent() {
    if (!parents_.empty()) parents_.pop_back();
}

void AccessTree::text_changed(WidgetId id, std::string_view text) {
    if (changes_used_ == changes_.size()) changes_.emplace_back();
    AccessTextChange& change = changes_[changes_used_++];
    change.id = id;
    change.text.assign(text);
    // Without this a reused slot would keep the old text of an earlier change.
    change.old_text.reset();
}

void AccessTree::text_changed(WidgetId id, std::string_view old_text, std::string_view text) {
    text_changed(id, text);
    // The overload above has just filled the last used slot, so this completes the same entry.
    changes_[changes_used_ - 1].old_text.emplace(old_text);
}

const AccessNode* AccessTree::find(WidgetId id) const {
    for (const AccessNode& n : nodes())
        if (n.id == id) return &n;
    return nullptr;
}

const AccessNode* AccessTree::find_label(std::string_view label) const {
    for (const AccessNode& n : nodes())
        if (n.label == label) return &n;
    return nullptr;
}

const AccessNode* AccessTree::find(AccessRole role, std::string_view label) const {
    for (const AccessNode& n : nodes())
        if (n.role == role && n.label == label) return &n;
    return nullptr;
}

std::vector<const AccessNode*> AccessTree::children_of(WidgetId parent) const {
    std::vector<const AccessNode*> out;
    for (const AccessNode& n : nodes())
        if (n.parent == parent) out.push_back(&n);
    return out;
}

void AccessTree::clear() {
    used_ = 0;
    changes_used_ = 0;
    parents_.clear();
}

}  // namespace velmora::gui
