#pragma once

// Fake services for the dialog's per-frame step: a hand-set clock, scripted job outcomes
// and spawned jobs that wait until the test runs them.

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "prefs_fixture.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"

namespace velmora::update {

inline Download offered_release() {
    return Download{"1.4.0",     "velmora-1.4.0-linux-x64.AppImage", 12'345'678, std::string(64, 'a'),
                    "https://downloads.example.test/x", "linux-x64", "x86_64", "appimage"};
}

inline void use_fixed_fonts(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
}

struct DialogFakes {
    std::uint64_t now = 10'000'000;
    std::expected<StartPrefs, std::string> start = StartPrefs{Prefs{true, 10'000'000, std::nullopt}};
    std::expected<Prefs, std::string> automatic_result = Prefs{};
    WorkerOutcome check = update_state::UpToDate{};
    WorkerOutcome download = update_state::Downloaded{offered_release(), "/tmp/x.AppImage", std::nullopt};
    WorkerOutcome install = update_state::Ready{};
    std::expected<void, desktop::DeliveryPathError> reveal_result;
    std::shared_ptr<std::atomic<bool>> cancel;  // the last download's
    std::deque<update_worker::Job> jobs;
    std::vector<std::string> calls;

    // Runs every job spawned so far (and those they spawn).
    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    UpdateServices services() {
        UpdateServices s;
        s.unix_now = [this] { return now; };
        s.load_at_start = [this](std::string_view, std::string_view) { return start; };
        s.set_automatic = [this](std::string_view, bool v) {
            calls.push_back(v ? "automatic on" : "automatic off");
            return automatic_result;
        };
        s.clear_pending = [this](std::string_view, std::string_view v) {
            calls.push_back("clear " + std::string(v));
            return std::expected<Prefs, std::string>(Prefs{true, 0, std::nullopt});
        };
        s.remove_stale_installer = [this](std::string_view, std::string_view v, ReleasePlatform) {
            calls.push_back("remove " + std::string(v));
        };
        const auto posting = [](update_worker::JobLink link, WorkerOutcome outcome, bool automatic) {
            return update_worker::Job([link = std::move(link), outcome = std::move(outcome), automatic] {
                UpdateDialog::post_result(link.dialog, *link.repaint, outcome, automatic);
            });
        };
        s.check_job = [this, posting](update_worker::JobLink link, std::string, std::string, ReleasePlatform,
                                      bool automatic) {
            calls.push_back(automatic ? "check automatic" : "check");
            return posting(std::move(link), check, automatic);
        };
        s.download_job = [this, posting](update_worker::JobLink link, std::string, Download d,
                                         std::shared_ptr<std::atomic<bool>> flag) {
            cancel = std::move(flag);
            calls.push_back("download " + d.version);
            return posting(std::move(link), download, false);
        };
        s.install_job = [this, posting](update_worker::JobLink link, std::string, Download d, std::filesystem::path) {
            calls.push_back("install " + d.version);
            return posting(std::move(link), install, false);
        };
        s.reveal = [this](const std::filesystem::path&) {
            calls.push_back("reveal");
            return reveal_result;
        };
        s.spawn = [this](update_worker::Job job) -> std::expected<void, std::string> {
            jobs.push_back(std::move(job));
            return {};
        };
        return s;
    }
};

// A harness frame of the dialog's per-frame step over the fakes, in private XDG folders.
class DialogStepTest : public PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        use_fixed_fonts(h.ctx());
    }
    void frame() {
        const UpdateServices s = fakes.services();
        h.frame([&](gui::Context& c) { UpdateDialog::update(c, "velmora", "0.1.0", s); });
    }
    // The first frame registers the dialog and starts the load; the load job then runs.
    void create() {
        frame();
        fakes.run_jobs();
        // As the shell does before the frame that the load's repaint asks for.
        h.ctx().repaint_signal()->take_due(h.clock().now_seconds());
    }
    std::shared_ptr<UpdateDialog> dialog() { return UpdateDialog::find(h.ctx()); }
    // Frames until the modal's size and place hold still.
    void settle() {
        for (int i = 0; i < 3; ++i) frame();
    }
    // Drops the registered dialog, so that the next frame creates a new one.
    void forget() { h.ctx().memory().insert(UpdateDialog::registry_id(), std::shared_ptr<UpdateDialog>{}); }
    DialogFields fields() { return dialog()->snapshot(); }
    // Puts the created dialog into `state`, open or closed.
    void put(UpdateState state, bool open) {
        dialog()->modify([&](DialogFields& f) {
            f.state = std::move(state);
            f.open = open;
        });
    }
    // Clicks the button labelled `label` (the presented pass's rectangle), then one more frame.
    bool click(std::string_view label) {
        settle();
        const gui::AccessNode* node = h.find(gui::AccessRole::Button, label);
        if (node == nullptr) return false;
        h.click(node->rect.center());
        frame();
        return true;
    }

    gui::testing::Harness h;
    DialogFakes fakes;
};

}  // namespace velmora::update
