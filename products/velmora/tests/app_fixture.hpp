#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/app/testing/placeholder_layout.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/window/recording_desktop_services.hpp"

namespace velmora::app::test {

// An environment without VELMORA_LANGUAGE or locale variables unless a case sets them.
inline window::EnvLookup env_table(std::map<std::string, std::string> values = {}) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Counts the writes that reach the storage it wraps.
class CountingStorage final : public gui::Storage {
public:
    explicit CountingStorage(gui::Storage& inner) : inner_(inner) {}
    std::optional<std::string> get_string(std::string_view key) const override { return inner_.get_string(key); }
    void set_string(std::string_view key, std::string_view value) override {
        ++writes[std::string(key)];
        inner_.set_string(key, value);
    }
    std::map<std::string, int> writes;

private:
    gui::Storage& inner_;
};

// Job bodies that never run: the job stays in the slot for the whole test.
inline std::vector<std::unique_ptr<engine::detail::WorkerBody>>& parked_bodies() {
    static std::vector<std::unique_ptr<engine::detail::WorkerBody>> bodies;
    return bodies;
}
inline std::error_code park_body(std::unique_ptr<engine::detail::WorkerBody> body) {
    parked_bodies().push_back(std::move(body));
    return {};
}

inline JobSlot::Running endless_job(JobKind kind) {
    auto doc = [] {
        return engine::worker::spawn_job<engine::LoadedDocument>(
            0, [](const CancelFlag&, engine::JobProgress&) -> engine::JobResult<engine::LoadedDocument> {
                return engine::fail(engine::ErrorKind::Internal, "unused");
            },
            &park_body);
    };
    auto write = [] {
        return engine::worker::spawn_job<void>(
            5, [](const CancelFlag&, engine::JobProgress&) -> engine::JobResult<void> { return {}; }, &park_body);
    };
    switch (kind) {
        case JobKind::Open: return JobSlot::Open{doc()};
        case JobKind::Analysis: return JobSlot::Analysis{doc()};
        case JobKind::Save: return JobSlot::Save{write()};
        case JobKind::Export: return JobSlot::Export{write()};
    }
    return JobSlot::Open{doc()};
}

// An application over a harness context and its fake storage.
struct AppFixture {
    explicit AppFixture(RootLayout layout = placeholder_layout, std::map<std::string, std::string> env = {},
                        bool separation_model = true,
                        std::function<std::optional<std::filesystem::path>(gui::Context&)> update_step = {}) {
        App::Options options{&h.storage(), std::nullopt, env_table(std::move(env)), &desktop};
        options.separation = separation(separation_model);
        options.update_step = std::move(update_step);
        app = std::make_unique<App>(h.ctx(), std::move(layout), std::move(options));
    }
    // The six-stem model as found or missing, in a fixed folder.
    static SeparationModel separation(bool available) {
        return {available, "htdemucs_6s_fp16weights.onnx", "/opt/velmora/resources/models/htdemucs-6s"};
    }
    // The window's size, as the shell reports it.
    void window(gui::Vec2 size) {
        gui::ViewportInfo info;
        info.content_rect = gui::Rect::from_min_size({}, size);
        h.viewport(info);
    }
    // One frame as the shell runs it: the logic step, then the UI step.
    void frame() {
        h.frame([&](gui::Context& ctx) {
            app->logic_step(ctx);
            app->ui_step(ctx);
        });
    }
    // Applies the commands inside one frame, as the UI step does.
    void apply(const std::vector<WorkspaceCommand>& commands) {
        h.frame([&](gui::Context& ctx) {
            for (const WorkspaceCommand& c : commands) app->apply_command(c, ctx);
        });
    }
    gui::testing::Harness h;
    window::RecordingDesktopServices desktop;
    std::unique_ptr<App> app;
};

}  // namespace velmora::app::test
