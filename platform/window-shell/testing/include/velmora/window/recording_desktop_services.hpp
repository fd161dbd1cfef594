#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/window/desktop.hpp"

namespace velmora::window {

// A stand-in that records every call and answers from a script, for tests of callers.
class RecordingDesktopServices : public DesktopServices {
public:
    struct Call {
        enum class Kind : std::uint8_t { OpenWebPage, RevealFile, PickFile, ColorScheme };
        Kind kind;
        std::string argument;
        std::optional<FileDialogRequest> request;
    };

    std::expected<void, DesktopError> open_web_page(std::string_view url) override;
    std::expected<void, DesktopError> reveal_file(const std::filesystem::path& file) override;
    std::expected<std::optional<std::filesystem::path>, DesktopError> pick_file(const FileDialogRequest& request) override;
    std::optional<ColorScheme> color_scheme() override;

    const std::vector<Call>& calls() const { return calls_; }
    // Answers the next dialogs in order; a dialog with no answer left is cancelled.
    void queue_dialog_answer(std::optional<std::filesystem::path> answer) { answers_.push_back(std::move(answer)); }
    void set_color_scheme(std::optional<ColorScheme> scheme) { scheme_ = scheme; }
    void set_failure(std::optional<DesktopError> failure) { failure_ = std::move(failure); }

private:
    std::vector<Call> calls_;
    std::vector<std::optional<std::filesystem::path>> answers_;
    std::size_t next_answer_ = 0;
    std::optional<ColorScheme> scheme_;
    std::optional<DesktopError> failure_;
};

}  // namespace velmora::window
