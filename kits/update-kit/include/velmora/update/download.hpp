#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/update/release_feed.hpp"
#include "velmora/update/release_settings.hpp"

namespace velmora::gui {
class Clock;
class RepaintSignal;
}  // namespace velmora::gui

namespace velmora::update {

class UpdateDialog;

namespace update_worker {
class Runtime;
}

inline constexpr std::string_view download_busy_text = "Another instance is downloading this update.";
inline constexpr std::string_view download_unexpected_text = "The download server returned an unexpected response.";
inline constexpr std::string_view download_too_large_text = "The update is larger than its release record.";
inline constexpr std::string_view download_mismatch_text = "The update does not match the published SHA-256.";
inline constexpr std::string_view download_cancelled_text = "The download was cancelled.";

namespace download {

// Writes Downloading (received, total) into the dialog and requests a repaint, at most once
// per 120 ms counted from `last_report_s`, and always when everything has arrived.
struct ProgressSink {
    std::shared_ptr<UpdateDialog> dialog;
    std::shared_ptr<gui::RepaintSignal> repaint;
    std::uint64_t total = 0;  // bytes
    std::shared_ptr<const gui::Clock> clock;  // null: the steady clock
    double last_report_s = 0.0;  // on `clock`; the job sets it to its start
    // Raised by the dialog's Cancel; null: the download cannot be cancelled.
    std::shared_ptr<const std::atomic<bool>> cancel;

    static constexpr double interval_s = 0.120;

    // Called after every written chunk; returns whether it posted.
    bool report(std::uint64_t received);
};

// Fetches the record's installer into the download folder under its file name, verifying
// size and SHA-256 while it streams; the name appears only for a verified file, created 0600
// in a folder kept at 0700. A matching file already there is returned without a request. The
// lock "download.lock" is tried, not waited for. The whole transfer is bounded by the
// settings' total time-out for the record's size and ended by their low-speed rule or by
// the sink's cancel flag; no partial file outlives a failure. The result is the installer's
// path or the dialog's text.
std::expected<std::filesystem::path, std::string> fetch_installer(update_worker::Runtime& runtime,
                                                                  std::string_view product_id,
                                                                  const Download& download, ProgressSink& progress,
                                                                  const ReleaseSettings& settings = ReleaseSettings{});

// Whether the regular file at `path` has the record's size and SHA-256; every error is false.
bool file_matches(const std::filesystem::path& path, const Download& download);

// For the start of the program: removes what a download or a preference change left when its
// process died, the temporaries of the download folder and of the settings folder (their own
// name only) written before this process started, while neither folder's lock is held.
// Returns how many went.
std::size_t remove_leftovers(std::string_view product_id);

}  // namespace download

}  // namespace velmora::update
