#pragma once

#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/interaction.hpp"
#include "workspace_fixture.hpp"

namespace velmora::app::workspace::test {

// The page with the product's dialogs in their slot; texts are looked up as the dialogs do.
struct DialogPage : Page {
    DialogPage() { slots.dialogs = standard_slots().dialogs; }

    static std::string_view text(std::string_view key) { return product_text(Language::English, key); }
    // Frames until a dialog's entrance has finished moving it.
    void settle() {
        for (int i = 0; i < 20; ++i) frame();
    }
    void click_node(std::string_view label) {
        const Rect r = node_rect(label);
        ASSERT_TRUE(r.is_positive()) << label;
        h.click(r.center());
        frame();
    }
    void focus(std::string_view key) {
        gui::interaction(h.ctx()).request_focus(gui::WidgetId::from_key(key));
        frame();
    }
    template <class Edit>
    std::vector<Edit> edits() const {
        std::vector<Edit> out;
        for (const cmd::Edit& e : pushed<cmd::Edit>())
            if (const auto* got = std::get_if<Edit>(&e.command)) out.push_back(*got);
        return out;
    }
};

}  // namespace velmora::app::workspace::test
