// The dialog's per-frame step, its actions and the jobs it starts.
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "velmora/gui/context.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/install.hpp"
#include "velmora/update/semantic_version.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"
#include "velmora/update/update_texts.hpp"

namespace velmora::update {
namespace {

namespace us = update_state;
using Handle = std::shared_ptr<UpdateDialog>;
using update_worker::Job;
using update_worker::JobLink;

// In seconds, like the Unix times it is measured against.
constexpr std::uint64_t kDay = 86400;

// An automatic check must not replace a running job, an offer or a finished download, nor an
// Incomplete notice the user has not yet closed. A failed check may be repeated.
bool automatic_may_check(const UpdateState& s) {
    return std::holds_alternative<us::Idle>(s) || std::holds_alternative<us::UpToDate>(s) ||
           std::holds_alternative<us::Failed>(s);
}

// A failed preferences change: Failed where a check could start, the error of Downloaded
// (Install and Reveal stay), dropped while a job runs or the update is ready.
void apply_change_failure(DialogFields& f, std::string error) {
    if (auto* d = std::get_if<us::Downloaded>(&f.state)) {
        d->error = std::move(error);
    } else if (automatic_may_check(f.state) || std::holds_alternative<us::Incomplete>(f.state)) {
        f.state = us::Failed{std::move(error)};
    }
}

// Starts a job; a job that cannot start posts its text like a failed job would.
void spawn_or_post(const UpdateServices& s, Job job, const JobLink& link, bool automatic) {
    // By now the caller has already set Checking, Downloading or Installing. Posting the failure
    // as a worker's outcome takes the dialog out of that state, which no job would otherwise end.
    if (auto started = s.spawn(std::move(job)); !started) {
        UpdateDialog::post_result(link.dialog, *link.repaint, worker_outcome::Error{std::move(started.error())},
                               automatic);
    }
}

// Preferences changes asked for on the UI thread run as jobs: the lock file may be held by
// another instance for as long as it likes.
void spawn_prefs_change(const UpdateServices& s, const JobLink& link,
                        std::function<std::expected<Prefs, std::string>()> change, bool failure_shows) {
    Job job = [link, change = std::move(change), failure_shows] {
        // Runs before modify(), so a long wait for the lock file does not happen while the
        // dialog's fields are being accessed.
        auto changed = change();
        link.dialog->modify([&](DialogFields& f) {
            // Takes over the whole set the change returned, so the dialog shows what was reported
            // back and not what was clicked.
            if (changed) f.prefs = std::move(*changed);
            else if (failure_shows) apply_change_failure(f, std::move(changed.error()));
        });
        link.repaint->request();
    };
    // With failure_shows false, as when close() clears a pending mark, a failure is dropped here
    // and in the job alike.
    if (auto started = s.spawn(std::move(job)); !started && failure_shows) {
        link.dialog->modify([&](DialogFields& f) { apply_change_failure(f, std::move(started.error())); });
    }
}

// The state a finished load leaves: Incomplete (open) while an installation is pending,
// else Idle; a failed load gives Failed with empty preferences (automatic checking off).
void apply_load(DialogFields& f, std::expected<StartPrefs, std::string> loaded) {
    // Cleared on failure too; while it is set, update() returns before it draws or times anything.
    f.loading = false;
    if (!loaded) {
        f.prefs = Prefs{false, 0, std::nullopt};
        f.state = us::Failed{std::move(loaded.error())};
        return;
    }
    f.prefs = std::move(loaded->prefs);
    f.prefs_set_aside = std::move(loaded->set_aside);
    if (f.prefs.pending) {
        f.state = us::Incomplete{std::move(loaded->incomplete_reason)};
        f.open = true;
    } else {
        f.state = us::Idle{};
    }
}

// Registers the dialog as loading and reads the preferences on a job: the file may be slow
// to read, and settling a pending mark takes "updates.lock", which another instance may hold.
void create(gui::Context& ctx, std::string_view product, std::string_view version, const UpdateServices& s) {
    DialogFields fields;
    fields.product = std::string(product);
    fields.version = std::string(version);
    fields.prefs = Prefs{false, 0, std::nullopt};
    fields.loading = true;
    // Registered before the job starts: the job's link needs the handle, and the next frame has to
    // find a dialog or it would create a second one.
    const Handle dialog = UpdateDialog::register_in(ctx, std::move(fields));
    const JobLink link{dialog, ctx.repaint_signal()};
    // The job runs on another thread after this call has returned, so it takes its own strings and
    // copies of the service functions, not the views or the reference to `s`.
    Job job = [link, product = std::string(product), version = std::string(version), load = s.load_at_start,
               remove = s.remove_stale_installer, leftovers = s.remove_leftovers] {
        // This service may be unset; load_at_start is called without such a test and has to be
        // there.
        if (leftovers) leftovers(product);
        auto loaded = load(product, version);
        // Copied out first, because `loaded` is moved into apply_load below.
        const std::optional<std::string> settled = loaded ? loaded->settled : std::nullopt;
        ReleasePlatform platform = build_platform;
        link.dialog->modify([&](DialogFields& f) {
            platform = f.platform;
            apply_load(f, std::move(loaded));
        });
        // Deleting a file can be slow, so it is done after modify() with the platform read inside
        // it.
        if (settled) remove(product, *settled, platform);
        link.repaint->request();
    };
    // Treated as a failed load, so the dialog ends in Failed and does not stay loading.
    if (auto started = s.spawn(std::move(job)); !started) {
        dialog->modify([&](DialogFields& f) { apply_load(f, std::unexpected(std::move(started.error()))); });
    }
}

// A snapshot taken in a single modify(), so its values belong together. Jobs may change the fields
// while the frame is being drawn from this copy.
struct FrameCopy {
    UpdateState state;
    std::uint64_t now = 0;
    std::uint64_t last_check = 0;
    bool automatic = false;
    bool open = false;
    bool loading = false;
};

// `seen` is the state the user was looking at when clicking, which may no longer be the current
// one.
void apply(gui::Context& ctx, const Handle& dialog, const DialogAction& action, const UpdateState& seen,
           const UpdateServices& s) {
    const JobLink link{dialog, ctx.repaint_signal()};
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, dialog_action::SetAutomatic>) {
                const std::string product = dialog->modify([](DialogFields& f) { return f.product; });
                spawn_prefs_change(
                    s, link, [product, v = a.value, set = s.set_automatic] { return set(product, v); }, true);
            } else if constexpr (std::is_same_v<A, dialog_action::Check>) {
                UpdateDialog::start_check(ctx, dialog, false, s);
            } else if constexpr (std::is_same_v<A, dialog_action::StartDownload>) {
                // A new flag for each download, shared by the dialog and the job, so cancelling an
                // earlier download cannot stop this one.
                auto cancel = std::make_shared<std::atomic<bool>>(false);
                const std::string product = dialog->modify([&](DialogFields& f) {
                    // Set before the job is started: a job that ended at once would otherwise have
                    // its result overwritten by Downloading. Install below keeps the same order.
                    f.state = us::Downloading{0, a.download.size};
                    f.download_cancel = cancel;
                    return f.product;
                });
                spawn_or_post(s, s.download_job(link, product, a.download, std::move(cancel)), link, false);
            } else if constexpr (std::is_same_v<A, dialog_action::CancelDownload>) {
                // Only raises the flag; the state is not changed here, and without a stored flag
                // nothing happens.
                const auto cancel = dialog->modify([](DialogFields& f) { return f.download_cancel; });
                if (cancel) cancel->store(true);
            } else if constexpr (std::is_same_v<A, dialog_action::Install>) {
                const std::string product = dialog->modify([](DialogFields& f) {
                    f.state = us::Installing{};
                    return f.product;
                });
                spawn_or_post(s, s.install_job(link, product, a.download, a.installer), link, false);
            } else if constexpr (std::is_same_v<A, dialog_action::Reveal>) {
                // The file manager may take seconds to answer: the reveal runs on a job, and
                // its failure lands in the downloaded state it was asked from, if that lasts.
                if (!std::holds_alternative<us::Downloaded>(seen)) return;
                Job job = [link, installer = a.installer, reveal = s.reveal] {
                    auto shown = reveal(installer);
                    // A successful reveal changes nothing in the dialog, so it needs no repaint.
                    if (shown) return;
                    link.dialog->modify([&](DialogFields& f) {
                        auto* now = std::get_if<us::Downloaded>(&f.state);
                        // The state may have moved on while the file manager answered. Comparing
                        // the path as well keeps the error off a different download that is now in
                        // Downloaded.
                        if (now != nullptr && now->installer == installer) now->error = desktop::message(shown.error());
                    });
                    link.repaint->request();
                };
                if (auto started = s.spawn(std::move(job)); !started) {
                    dialog->modify([&](DialogFields& f) {
                        if (auto* now = std::get_if<us::Downloaded>(&f.state)) now->error = std::move(started.error());
                    });
                }
            }
        },
        action);
}

// Hides the dialog; running jobs go on. Closing Incomplete also counts as having seen it: the
// state goes to Idle, the pending version is taken out of the fields, and a job clears it through
// the service. With pending "1.4.0", `taken` is "1.4.0" and the field is left empty, so a second
// close starts no job.
void close(gui::Context& ctx, const Handle& dialog, const UpdateServices& s) {
    const auto [product, taken] = dialog->modify([](DialogFields& f) {
        f.open = false;
        std::optional<std::string> pending;
        if (std::holds_alternative<us::Incomplete>(f.state)) {
            f.state = us::Idle{};
            pending = std::exchange(f.prefs.pending, std::nullopt);
        }
        return std::pair{f.product, std::move(pending)};
    });
    if (!taken) return;
    spawn_prefs_change(
        s, JobLink{dialog, ctx.repaint_signal()},
        [product, version = *taken, clear = s.clear_pending] { return clear(product, version); }, false);
}

}  // namespace

// Seconds until the next automatic check, 0 when it is due. With a last check at 100000 and now at
// 110000, 10000 have passed and 76400 remain; from 186400 on it is 0. A last check in the future,
// after the clock was set back, counts as due, which also keeps the unsigned subtraction from
// wrapping.
std::uint64_t UpdateDialog::wait_until_due(std::uint64_t now, std::uint64_t last_check) {
    if (now < last_check) return 0;
    const std::uint64_t elapsed = now - last_check;
    return elapsed <= kDay ? kDay - elapsed : 0;
}

void UpdateDialog::start_check(gui::Context& ctx, const Handle& dialog, bool automatic, const UpdateServices& s) {
    const std::uint64_t now = s.unix_now();
    auto [product, version, platform] = dialog->modify([&](DialogFields& f) {
        f.state = us::Checking{};
        // Recorded at the start and not on success. Failed is a state that allows automatic
        // checks, so without this a failing check would be due again in the very next frame.
        f.prefs.last_check = now;
        return std::tuple{f.product, f.version, f.platform};
    });
    const JobLink link{dialog, ctx.repaint_signal()};
    spawn_or_post(s, s.check_job(link, std::move(product), std::move(version), platform, automatic), link, automatic);
}

void UpdateDialog::update(gui::Context& ctx, std::string_view product, std::string_view version) {
    update(ctx, product, version, UpdateServices::system());
}

void UpdateDialog::update(gui::Context& ctx, std::string_view product, std::string_view version,
                          const UpdateServices& s) {
    // Other viewports are skipped, so the dialog is stepped and drawn from the root one alone.
    if (!ctx.viewport().is_root()) return;
    if (!find(ctx)) create(ctx, product, version, s);
    const Handle dialog = find(ctx);
    if (!dialog) return;
    FrameCopy c = dialog->modify([&](DialogFields& f) {
        return FrameCopy{f.state, s.unix_now(), f.prefs.last_check, f.prefs.automatic, f.open, f.loading};
    });
    // Nothing to time or show before the preferences are known; the load's end repaints.
    if (c.loading) return;
    const std::uint64_t wait = wait_until_due(c.now, c.last_check);
    // Comes before the test for an open dialog, so automatic checks also run while it is closed.
    if (c.automatic && automatic_may_check(c.state)) {
        if (wait == 0) {
            start_check(ctx, dialog, true, s);
            // The copied state is out of date once the check has started, so this frame draws
            // nothing more from it.
            return;
        }
        // An idle interface may draw no frames, and the time is only looked at here; this wakes it
        // when the check falls due.
        ctx.request_repaint_after(static_cast<double>(wait));
    }
    if (!c.open) return;
    static const gui::WidgetId modal_id = gui::WidgetId::from_key("corvel.website.update");
    DialogFrame shown = frame(ctx, modal_id, version, c.automatic, c.state, update_texts(ctx));
    // A pass that is laid out again acts in the pass that replaces it.
    if (ctx.will_discard()) return;
    // Applied against the copied state that was drawn, not a fresh read of the fields.
    for (const DialogAction& action : shown.actions) apply(ctx, dialog, action, c.state, s);
    if (shown.close) close(ctx, dialog, s);
    // This frame still drew the dialog as it was; the next one shows the change without
    // waiting for more input.
    if (!shown.actions.empty() || shown.close) ctx.request_repaint();
}

// Returns true only in the frame of the click. The click opens the dialog in whatever state it is
// in and starts no check.
bool UpdateDialog::menu_entry(gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    const Handle dialog = find(ctx);
    if (!dialog) return false;
    // The icon shows that an update is on offer or already downloaded, even while the dialog is
    // closed.
    const bool offer = dialog->modify([](DialogFields& f) {
        return std::holds_alternative<us::Available>(f.state) || std::holds_alternative<us::Downloaded>(f.state);
    });
    kit::MenuItem item = kit::MenuItem::make(update_texts(ctx).title);
    item.icon = offer ? vantle::icons::kDownload : vantle::icons::kRotateClockwise;
    if (!item.ui(ui).clicked) return false;
    dialog->modify([](DialogFields& f) { f.open = true; });
    gui::popups(ctx).close();
    ctx.request_repaint();
    return true;
}

// Rebuilds the installer's file name and deletes that one file. For product "app" and version
// "1.2.3-rc.1" the name is "app-1.2.3-rc.1-" followed by the platform's suffix. Text that does not
// parse goes into the name as it is, and without an update folder there is nothing to do.
void UpdateDialog::remove_stale_installer(std::string_view product, std::string_view version,
                                          ReleasePlatform platform) {
    const auto folder = download::update_folder(product);
    if (!folder) return;
    const auto parsed = parse_semantic_version(version);
    std::string dotted = parsed ? parsed->core_text() : std::string(version);
    if (parsed && !parsed->pre_release.empty()) dotted += "-" + parsed->pre_release;
    if (parsed && !parsed->build.empty()) dotted += "+" + parsed->build;
    const std::string name =
        std::string(product) + "-" + dotted + "-" + std::string(platform_row(platform).installer_suffix);
    std::error_code ignored;
    // The overload with an error code does not throw; a missing file is no error, and one that
    // cannot be deleted is left where it is.
    std::filesystem::remove(*folder / name, ignored);
}

const UpdateServices& UpdateServices::system() {
    // Built on first use and kept for the rest of the program, so the returned reference stays
    // valid.
    static const UpdateServices services{
        .unix_now = prefs::unix_now,
        .remove_leftovers = [](std::string_view product) { (void)download::remove_leftovers(product); },
        .load_at_start = prefs::load_at_start,
        .set_automatic = prefs::set_automatic,
        .clear_pending = prefs::clear_pending,
        .remove_stale_installer = UpdateDialog::remove_stale_installer,
        .check_job =
            [](JobLink link, std::string product, std::string version, ReleasePlatform platform, bool automatic) {
                return update_worker::check_job(std::move(link), std::move(product), std::move(version), platform,
                                                automatic);
            },
        .download_job =
            [](JobLink link, std::string product, Download download, std::shared_ptr<std::atomic<bool>> cancel) {
                return update_worker::download_job(std::move(link), std::move(product), std::move(download),
                                                   std::move(cancel));
            },
        .install_job =
            [](JobLink link, std::string product, Download download, std::filesystem::path installer) {
                // An AppImage's runtime names the file the user started in APPIMAGE.
                const char* appimage = std::getenv("APPIMAGE");
                return update_worker::install_job(
                    std::move(link), std::move(product), std::move(download), std::move(installer),
                    appimage != nullptr ? std::optional<std::string>(appimage) : std::nullopt,
                    [](const std::filesystem::path& path, const Download& d, const install::Replacement& r) {
                        return install::hand_off(path, d, r);
                    },
                    [](const std::filesystem::path& path) -> std::expected<void, std::string> {
                        // The job expects its error as text, so the desktop error is turned into
                        // its message here.
                        auto shown = desktop::reveal(path);
                        if (!shown) return std::unexpected(desktop::message(shown.error()));
                        return {};
                    });
            },
        .reveal = [](const std::filesystem::path& installer) { return desktop::reveal(installer); },
        .spawn = update_worker::spawn,
    };
    return services;
}

}  // namespace velmora::update
