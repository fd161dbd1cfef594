#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/gui/widget_id.hpp"
#include "velmora/update/prefs.hpp"
#include "velmora/update/release_feed.hpp"

namespace velmora::gui {
class Context;
class RepaintSignal;
class Ui;
}  // namespace velmora::gui

namespace velmora::update {

// The ten dialog states; the variant index is the state's number.
namespace update_state {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    Download download;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    std::uint64_t received = 0;  // bytes
    std::uint64_t total = 0;     // bytes
    bool operator==(const Downloading&) const = default;
};
struct Downloaded {
    Download download;
    std::filesystem::path installer;
    std::optional<std::string> error;  // the last reveal or hand-off failure
    // This copy of the program cannot be replaced (not started from an AppImage, or its
    // file or folder not writable): the download was revealed to be installed by hand.
    bool by_hand = false;
    bool operator==(const Downloaded&) const = default;
};
struct Installing {
    bool operator==(const Installing&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
};
struct Incomplete {
    // Why, when the launcher recorded a failure for the pending version.
    std::optional<std::string> reason;
    bool operator==(const Incomplete&) const = default;
};
}  // namespace update_state

using UpdateState = std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate,
                                 update_state::Available, update_state::Downloading, update_state::Downloaded,
                                 update_state::Installing, update_state::Ready, update_state::Failed,
                                 update_state::Incomplete>;

// What an update job posts. The four outcomes that name a state carry that state's payload.
namespace worker_outcome {
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
}  // namespace worker_outcome

using WorkerOutcome = std::variant<worker_outcome::Nothing, update_state::UpToDate, update_state::Available,
                                   update_state::Downloaded, update_state::Ready, worker_outcome::Error>;

// What one frame of the dialog asks for.
namespace dialog_action {
struct SetAutomatic {
    bool value = false;
    bool operator==(const SetAutomatic&) const = default;
};
struct Check {
    bool operator==(const Check&) const = default;
};
struct StartDownload {
    Download download;
    bool operator==(const StartDownload&) const = default;
};
struct Install {
    Download download;
    std::filesystem::path installer;
    bool operator==(const Install&) const = default;
};
struct Reveal {
    std::filesystem::path installer;
    bool operator==(const Reveal&) const = default;
};
struct CancelDownload {
    bool operator==(const CancelDownload&) const = default;
};
}  // namespace dialog_action

using DialogAction = std::variant<dialog_action::SetAutomatic, dialog_action::Check, dialog_action::StartDownload,
                                  dialog_action::Install, dialog_action::Reveal, dialog_action::CancelDownload>;

// The body's actions, then the footer's, and whether the dialog asked to close.
struct DialogFrame {
    std::vector<DialogAction> actions;
    bool close = false;
};

struct UpdateTexts;
struct UpdateServices;

// Everything the GUI shows about updates, all behind the dialog's one lock.
struct DialogFields {
    Prefs prefs;
    UpdateState state;
    std::string product;  // "velmora"
    std::string version;  // the running version, "0.1.0"
    bool open = false;
    ReleasePlatform platform = build_platform;
    // The preferences are still being read: no automatic check and no dialog until they are.
    bool loading = false;
    // The running download's cancel flag; the dialog's Cancel raises it.
    std::shared_ptr<std::atomic<bool>> download_cancel;
    // Where the load kept a damaged settings file, until the window has said so.
    std::optional<std::filesystem::path> prefs_set_aside;
};

// One per GUI context, shared through reference-counted handles with the update jobs, which
// keep it alive after the dialog closes. The lock is held only to copy or replace fields,
// never across a file operation, a request or drawing.
class UpdateDialog {
public:
    static constexpr std::string_view debug_name = "Website updates";

    explicit UpdateDialog(DialogFields fields) : fields_(std::move(fields)) {}

    // The context's dialog, or null before one is registered. Thread-safe.
    static std::shared_ptr<UpdateDialog> find(const gui::Context& context);
    // Registers `fields` as the context's dialog unless one is there; returns the registered one.
    static std::shared_ptr<UpdateDialog> register_in(gui::Context& context, DialogFields fields);
    // The fixed per-id memory slot of the dialog handle.
    static gui::WidgetId registry_id();

    // A deep copy of every field.
    DialogFields snapshot() const {
        std::lock_guard lock(mutex_);
        return fields_;
    }
    // Runs `change` on the fields under the lock; it must only copy or replace fields.
    template <class Change>
    decltype(auto) modify(Change&& change) {
        std::lock_guard lock(mutex_);
        return std::forward<Change>(change)(fields_);
    }

    // A job's last step, on its thread: an up-to-date answer settles a pending installation;
    // an automatic check that finds a release opens the dialog (when automatic checking is
    // on); the state takes the outcome; then a repaint is requested.
    static void post_result(const std::shared_ptr<UpdateDialog>& dialog, gui::RepaintSignal& repaint,
                            WorkerOutcome outcome, bool automatic);

    // The per-frame step of the root viewport: creates the dialog on first use, times and
    // starts the automatic check, shows the dialog while open and applies what it asks for.
    // The texts live for the whole run. The UI thread never waits for a lock held by a job
    // or another instance: every preferences change runs as a job of its own.
    static void update(gui::Context& ctx, std::string_view product, std::string_view version);
    static void update(gui::Context& ctx, std::string_view product, std::string_view version,
                       const UpdateServices& services);
    // Where the preferences' load kept a damaged settings file, once: the first call after the
    // load takes it. None before the load, after the taking, or without a dialog.
    static std::optional<std::filesystem::path> take_prefs_set_aside(const gui::Context& ctx);
    // One Help-menu entry; true when activated (the dialog then opens and the menu closes).
    static bool menu_entry(gui::Ui& ui);

    // Draws the dialog for a state copy; touches no shared object.
    static DialogFrame frame(gui::Context& ctx, gui::WidgetId modal_id, std::string_view version, bool automatic,
                             const UpdateState& state, const UpdateTexts& texts);

    // Sets Checking and the in-memory last check, then starts the check job.
    static void start_check(gui::Context& ctx, const std::shared_ptr<UpdateDialog>& dialog, bool automatic,
                            const UpdateServices& services);

    // Seconds until the automatic check is due: 0 once a day has passed or when the clock
    // reads earlier than the last check.
    static std::uint64_t wait_until_due(std::uint64_t now, std::uint64_t last_check);

    // Deletes the installer of `version` from the product's update folder; failures are ignored.
    static void remove_stale_installer(std::string_view product, std::string_view version, ReleasePlatform platform);

private:
    mutable std::mutex mutex_;
    DialogFields fields_;
};

// The state an outcome leaves: Nothing gives Idle, Error gives Failed with its text, every
// other outcome the state of its own name and payload.
UpdateState state_after(WorkerOutcome outcome);

}  // namespace velmora::update
