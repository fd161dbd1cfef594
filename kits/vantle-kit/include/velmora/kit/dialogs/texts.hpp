#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "velmora/gui/context.hpp"
#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::dialogs {

// The words of the kit's own dialogs in one language. Every record fills every field;
// placeholders ("{product}", "{target}", "{query}", "{max}", "{token}") are filled with the
// kit's template formatting.
struct DialogTexts {
    static constexpr std::size_t kFieldCount = 69;

    std::string_view close, cancel, confirm, save, discard, copy, copied, retry, clear, search_placeholder,
        no_results, open_folder, reveal_logs, dont_ask_again, about_title, version, build, platform,
        build_description, copy_info, notices, shortcuts, website, privacy_policy, footer_notice, unsaved_close,
        unsaved_open, unsaved_new, unsaved_switch, unsaved_warning, unsaved_workspace, save_and_close,
        save_and_continue, save_as, discard_changes, keep_editing, saving, unsaved, recent, clear_recent, try_demo,
        start_blank, show_on_launch, drop_hint, shortcuts_title, shortcuts_subtitle, shortcuts_filter,
        shortcuts_no_match, elapsed, cancelling, working, notices_title, notices_subtitle, notices_filter,
        copy_notices, name_required, name_too_long, delete_title, delete_label, replace_title, replace_label,
        reset_title, reset_label, clear_title, clear_content, type_to_confirm, error_title, technical_details,
        copy_diagnostics;

    // The fields in their order (1-based field n is index n − 1).
    std::array<std::string_view, kFieldCount> fields() const;
};

// The record of a language code; NotSet (and any other value) gives English.
const DialogTexts& texts_for(i18n::Language language);
// The record of the active language, English when none is set.
const DialogTexts& texts(const gui::Context& ctx);

}  // namespace velmora::kit::dialogs
