/*
 * Logs each call before deciding its answer, so failed calls are in the record too. A set failure
 * takes precedence over the scripted dialog answers and does not use one up.
 */
#include "velmora/window/recording_desktop_services.hpp"

namespace velmora::window {

std::expected<void, DesktopError> RecordingDesktopServices::open_web_page(std::string_view url) {
    calls_.push_back({Call::Kind::OpenWebPage, std::string(url), std::nullopt});
    if (failure_) return std::unexpected(*failure_);
    // The command is built only to apply the URL rules of the real builder; it is not run.
    if (auto argv = open_web_page_command(url); !argv) return std::unexpected(argv.error());
    return {};
}

std::expected<void, DesktopError> RecordingDesktopServices::reveal_file(const std::filesystem::path& file) {
    calls_.push_back({Call::Kind::RevealFile, file.string(), std::nullopt});
    if (failure_) return std::unexpected(*failure_);
    return {};
}

std::expected<std::optional<std::filesystem::path>, DesktopError> RecordingDesktopServices::pick_file(
    const FileDialogRequest& request) {
    calls_.push_back({Call::Kind::PickFile, request.title, request});
    if (failure_) return std::unexpected(*failure_);
    if (next_answer_ >= answers_.size()) return std::optional<std::filesystem::path>{};
    return answers_[next_answer_++];
}

std::optional<ColorScheme> RecordingDesktopServices::color_scheme() {
    // The colour scheme has no error to return, so a set failure does not affect it.
    calls_.push_back({Call::Kind::ColorScheme, {}, std::nullopt});
    return scheme_;
}

}  // namespace velmora::window
