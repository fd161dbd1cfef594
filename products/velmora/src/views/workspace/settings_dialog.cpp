/*
 * Fills the body of the settings dialog: appearance, language, analysis sensitivity and the split
 * pitch. The controls write straight into the view state as they are moved, while the project's
 * split changes through the edit command that the apply button queues. That button also closes the
 * dialog.
 */
#include "velmora/app/views/workspace/settings_dialog.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/app/command_line.hpp"
#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/drag_value.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/card.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/scroll_paging.hpp"

namespace velmora::app {

namespace settings {

gui::Response slider(const SliderRecord& record, gui::Ui& ui) { return record.show(ui); }

}  // namespace settings

namespace settings_dialog {

// The drag works on a double, which is rounded to a whole pitch and clamped again before it is
// stored. The label comes after the write, so it names the pitch just chosen.
void split_row(gui::Ui& ui, kit::i18n::Language language, std::uint8_t& split) {
    dialog::centred_row(ui, "velm-split-row", [&](gui::Ui& row) {
        gui::label(row, product_text(language, "analysis.split"));
        double pitch = std::clamp(split, kMinSplit, kMaxSplit);
        gui::DragValueOptions options;
        options.min = kMinSplit;
        options.max = kMaxSplit;
        options.speed = 0.1;
        gui::drag_value(row, pitch, options, gui::WidgetId::from_key("velm-split"));
        split = static_cast<std::uint8_t>(std::clamp(std::lround(pitch), long{kMinSplit}, long{kMaxSplit}));
        gui::label(row, pitch_label(split));
    });
}

void rows(gui::Ui& ui, const ViewContext& vc, ViewState& view, workspace::Commands& commands) {
    // Page Up, Page Down, Home and End scroll the dialog's body while no control has the focus.
    kit::scroll::keyboard_paging(ui);
    // Read before the picker runs, so the rows below it keep this language for the rest of the
    // frame and a new choice shows in them on the next one.
    const kit::i18n::Language language = view.language;
    auto appearance = static_cast<std::uint8_t>(view.appearance);
    kit::AppearanceCard::show(ui, "velm-appearance", appearance);
    // The card edits a raw byte. A value above Dark is not cast back, and the former appearance
    // stays.
    if (appearance <= static_cast<std::uint8_t>(Appearance::Dark)) view.appearance = static_cast<Appearance>(appearance);

    kit::i18n::language_picker(ui, "velm-language");
    view.language = kit::i18n::active_language(ui.ctx());

    settings::SliderRecord sensitivity;
    sensitivity.default_value = 0.5f;
    sensitivity.id = gui::WidgetId::from_key("velm-sensitivity");
    // The slider writes through this pointer, so the sensitivity needs no copying back afterwards.
    sensitivity.value = &view.analysis.sensitivity;
    sensitivity.label = product_text(language, "analysis.sensitivity");
    settings::slider(sensitivity, ui);
    split_row(ui, language, view.analysis.split);
    gui::label(ui, product_text(language, "analysis.split_hint"), gui::LabelFit::wrap);

    // While a job runs the split is only remembered; the button shows why it cannot be used.
    bool apply = false;
    // One lambda draws the button for both branches below, so the disabled and the usable form
    // cannot drift apart.
    const auto button = [&](gui::Ui& region) {
        apply = dialog::primary_button(region, product_text(language, "analysis.apply_split"));
    };
    if (vc.job) {
        ui.disabled_scope(button);
    } else {
        button(ui);
    }
    if (apply) {
        // Sends the split that split_row has just rounded and clamped in this same frame.
        dialog::push_edit(commands, engine::edit::SetSplit{view.analysis.split});
        view.settings_open = false;
    }
}

}  // namespace settings_dialog
}  // namespace velmora::app
