/*
 * Builds the check, download and install jobs that run away from the gui's frames. Each job owns
 * its inputs, lets one helper compute a WorkerOutcome, and posts that outcome to the dialog
 * through its link. Errors travel as std::expected values inside the helpers and leave them as an
 * Error outcome or as text in a Downloaded state, so the dialog learns how a job ended in either
 * case.
 */
#include "velmora/update/update_worker.hpp"

#include "velmora/gui/clock.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/install.hpp"
#include "velmora/update/update_dialog.hpp"

namespace velmora::update::update_worker {
namespace {

// Builds a runtime, runs one operation on it and drops the runtime as soon as the operation
// has completed; a runtime that cannot be built ends with its text.
template <class Result, class Operation>
Result on_own_runtime(Operation&& operation) {
    auto runtime = build_runtime();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return block_on(*runtime, std::forward<Operation>(operation));
}

void post(const JobLink& link, WorkerOutcome outcome, bool automatic) {
    UpdateDialog::post_result(link.dialog, *link.repaint, std::move(outcome), automatic);
}

WorkerOutcome check_outcome(const JobLink& link, const std::string& product, const std::string& version,
                            ReleasePlatform platform, bool automatic, const ReleaseSettings& settings) {
    // The check is recorded before anything is fetched. The returned prefs reach the dialog even
    // when the decision is not to go on; that case ends as Nothing, which state_after turns into
    // Idle.
    auto decision = prefs::record_check(product, automatic);
    if (!decision) return worker_outcome::Error{std::move(decision.error())};
    link.dialog->modify([&](DialogFields& f) { f.prefs = decision->prefs; });
    if (!decision->go_on) return worker_outcome::Nothing{};
    FeedOutcome fetched = on_own_runtime<FeedOutcome>(
        [&](Runtime& r) { return feed::fetch_release(r, product, version, platform, settings); });
    if (!fetched) return worker_outcome::Error{std::move(fetched.error())};
    // Two layers are told apart: an outer error is a failed fetch, while a successful fetch with
    // nothing inside means that there is no release to offer.
    if (!*fetched) return update_state::UpToDate{};
    return update_state::Available{std::move(**fetched)};
}

WorkerOutcome download_outcome(const JobLink& link, const std::string& product, const Download& download,
                               const std::shared_ptr<std::atomic<bool>>& cancel, const ReleaseSettings& settings,
                               std::shared_ptr<const gui::Clock> clock) {
    // The start time must be read before the clock is moved into the sink below. A null clock
    // falls back to the steady clock for this reading.
    const double started_s = (clock ? *clock : *gui::steady_clock()).now_seconds();
    download::ProgressSink progress{link.dialog, link.repaint, download.size, std::move(clock), started_s, cancel};
    auto saved = on_own_runtime<std::expected<std::filesystem::path, std::string>>(
        [&](Runtime& r) { return download::fetch_installer(r, product, download, progress, settings); });
    // A cancelled download offers the same update again.
    if (!saved && cancel && cancel->load()) return update_state::Available{download};
    if (!saved) return worker_outcome::Error{std::move(saved.error())};
    // A file that was saved counts as downloaded even if the cancel flag was set meanwhile,
    // because the flag is read above only after a failure.
    return update_state::Downloaded{download, std::move(*saved), std::nullopt};
}

WorkerOutcome install_outcome(const std::string& product, const Download& download,
                              const std::filesystem::path& installer, const std::optional<std::string>& appimage,
                              const HandOff& hand_off, const RevealInstaller& reveal) {
    const auto program = install::replaced_program(appimage);
    if (!program) {
        // Nothing to replace: no pending mark; the user installs the download by hand.
        auto shown = reveal(installer);
        // A failed reveal is no failure of the download: its text travels in the third field, and
        // the final true makes the dialog leave out the install button.
        return update_state::Downloaded{download, installer,
                                        shown ? std::nullopt : std::optional<std::string>(std::move(shown.error())),
                                        true};
    }
    const auto status = install::status_path(product);
    // Returning here, before the pending mark is set, leaves nothing to undo.
    if (!status) return update_state::Downloaded{download, installer, status.error()};
    std::expected<void, std::string> done;
    // The mark is set before the hand-off, and the hand-off is skipped if marking fails, so no
    // replacement starts without its version being recorded.
    if (auto marked = prefs::set_pending(product, download.version); !marked) {
        done = std::unexpected(std::move(marked.error()));
    } else {
        done = hand_off(installer, download, install::Replacement{*program, *status});
    }
    if (done) return update_state::Ready{};
    (void)prefs::clear_pending(product, download.version);  // its own failure is dropped
    // Both failures, of the mark and of the hand-off, keep the download and its path, so the user
    // can try the installation again without downloading anew.
    return update_state::Downloaded{download, installer, std::move(done.error())};
}

}  // namespace

Job check_job(JobLink link, std::string product, std::string version, ReleasePlatform platform, bool automatic,
              ReleaseSettings settings) {
    return [link = std::move(link), product = std::move(product), version = std::move(version), platform, automatic,
            settings = std::move(settings)] {
        post(link, check_outcome(link, product, version, platform, automatic, settings), automatic);
    };
}

// The cancel flag is shared with the caller, who can set it while the job runs. The lambda is
// mutable because it moves the clock out of its capture; a second run would find a null clock.
Job download_job(JobLink link, std::string product, Download download, std::shared_ptr<std::atomic<bool>> cancel,
                 ReleaseSettings settings, std::shared_ptr<const gui::Clock> clock) {
    return [link = std::move(link), product = std::move(product), download = std::move(download),
            cancel = std::move(cancel), settings = std::move(settings), clock = std::move(clock)]() mutable {
        // A cancelled download posts Available, and the false keeps that from opening a dialog
        // which the user has closed.
        post(link, download_outcome(link, product, download, cancel, settings, std::move(clock)), false);
    };
}

Job install_job(JobLink link, std::string product, Download download, std::filesystem::path installer,
                std::optional<std::string> appimage, HandOff hand_off, RevealInstaller reveal) {
    return [link = std::move(link), product = std::move(product), download = std::move(download),
            installer = std::move(installer), appimage = std::move(appimage), hand_off = std::move(hand_off),
            reveal = std::move(reveal)] {
        post(link, install_outcome(product, download, installer, appimage, hand_off, reveal), false);
    };
}

}  // namespace velmora::update::update_worker
