#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velmora/update/install.hpp"
#include "velmora/update/release_feed.hpp"
#include "velmora/update/release_settings.hpp"

namespace velmora::gui {
class Clock;
class RepaintSignal;
}  // namespace velmora::gui

namespace velmora::update {

class HttpsClient;
class UpdateDialog;

namespace update_worker {

// A single-threaded runtime for one job: one libcurl multi handle, driven only by the thread
// that calls block_on. Its poll serves the sockets; its timers and the client's progress
// callback serve the connect, read and total time-outs. Dropping it closes every connection
// an operation left open.
class Runtime {
public:
    Runtime(Runtime&&) noexcept;
    Runtime& operator=(Runtime&&) noexcept;
    ~Runtime();

    struct Multi;

private:
    friend std::expected<Runtime, std::string> build_runtime();
    friend class velmora::update::HttpsClient;
    explicit Runtime(std::unique_ptr<Multi> multi);
    std::unique_ptr<Multi> multi_;
};

// The error is libcurl's description of why the multi handle could not be made.
std::expected<Runtime, std::string> build_runtime();

namespace detail {
// Marks the calling thread as driving `runtime` for the scope's life; a second, nested drive
// on the same thread stops the program (it would poll one runtime from inside another).
class DrivingScope {
public:
    explicit DrivingScope(Runtime& runtime);
    ~DrivingScope();
    DrivingScope(const DrivingScope&) = delete;
    DrivingScope& operator=(const DrivingScope&) = delete;
};
}  // namespace detail

// Runs one asynchronous operation (a callable taking the runtime) to completion on the
// calling thread: every transfer the operation starts is polled here, on this runtime, until
// it completes. Returns the operation's result. Only on a job's own thread.
template <class Operation>
std::invoke_result_t<Operation, Runtime&> block_on(Runtime& runtime, Operation&& operation) {
    detail::DrivingScope scope(runtime);
    return std::forward<Operation>(operation)(runtime);
}

// A job owns copies of its inputs and shared handles of the dialog and the repaint signal.
using Job = std::move_only_function<void()>;

// Starts `job` on a new, unnamed, detached thread with the default stack size. The error is
// the system's text when no thread could be started (the job then never runs).
std::expected<void, std::string> spawn(Job job);

// What a job needs of the GUI: the dialog object and the context's repaint signal. Both are
// shared, so they outlive a closed dialog until the job ends.
struct JobLink {
    std::shared_ptr<UpdateDialog> dialog;
    std::shared_ptr<gui::RepaintSignal> repaint;
};

// Records the check, and only when that says go on fetches the feed on a runtime of its own;
// posts UpToDate, Available, Nothing (declined) or Error with `automatic`.
Job check_job(JobLink link, std::string product, std::string version, ReleasePlatform platform, bool automatic,
              ReleaseSettings settings = ReleaseSettings{});

// Fetches the installer on a runtime of its own, posting progress while it runs; posts
// Downloaded (no error), Available again with the same record once `cancel` was raised, or
// Error. `clock` times the progress posts (null: the steady clock).
Job download_job(JobLink link, std::string product, Download download, std::shared_ptr<std::atomic<bool>> cancel,
                 ReleaseSettings settings = ReleaseSettings{}, std::shared_ptr<const gui::Clock> clock = nullptr);

// Replaces the program with the saved installer once the program has exited; the error is
// the dialog's text.
using HandOff = std::function<std::expected<void, std::string>(
    const std::filesystem::path& installer, const Download& download, const install::Replacement& replacement)>;
// Shows the saved installer in the file manager; the error is the dialog's text.
using RevealInstaller = std::function<std::expected<void, std::string>(const std::filesystem::path& installer)>;

// When `appimage` names a program file that can be replaced: marks the version pending,
// then hands the installer off; on a failure of either clears the mark again, and posts
// Ready or Downloaded with the failure's text. Otherwise it marks nothing, reveals the
// installer and posts Downloaded to be installed by hand (with a reveal failure's text).
// Builds no runtime.
Job install_job(JobLink link, std::string product, Download download, std::filesystem::path installer,
                std::optional<std::string> appimage, HandOff hand_off, RevealInstaller reveal);

}  // namespace update_worker

}  // namespace velmora::update
