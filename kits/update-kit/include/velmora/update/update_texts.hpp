#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::gui {
class Context;
}

namespace velmora::update {

// The update dialog's own texts in one UI language.
struct UpdateTexts {
    std::string_view title;
    std::string_view automatic_label;
    std::string_view check_button;
    std::string_view checking;
    std::string_view up_to_date;
    std::string_view new_version;
    std::string_view download_button;
    std::string_view downloading;
    std::string_view show_installer_button;
    std::string_view install_button;
    std::string_view preparing;
    std::string_view ready;
    std::string_view failed_title;
    // The footer button of a running download.
    std::string_view cancel_download;
    // One sentence: this copy cannot replace itself; the download, now shown, is installed by hand.
    std::string_view install_by_hand;
};

// The table of a kit language code (0 English .. 9 Russian); any other code gives English.
const UpdateTexts& update_texts_for(std::uint8_t language_code);
// The table of the context's active kit language.
const UpdateTexts& update_texts(const gui::Context& ctx);

// Bytes as megabytes of 1,000,000 with one decimal and a point in every locale: "12.3".
std::string megabytes(std::uint64_t bytes);
// "v" and the dotted version: "v0.1.0".
std::string version_text(std::string_view version);
// "12.3 MB".
std::string size_text(std::uint64_t bytes);
// "4.0 / 12.3 MB".
std::string progress_text(std::uint64_t received, std::uint64_t total);

}  // namespace velmora::update
