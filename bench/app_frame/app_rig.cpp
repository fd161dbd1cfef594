/*
 * Builds the application on a headless shell and drives it one frame at a time, down to a count of
 * tessellated vertices. The constructor chooses the transport services, creates the app and only
 * then swaps in a dense project with a recording of the same length, so a finished rig is ready
 * for frames. Each frame runs the driver inside the shell, gathers the painted layers into a list
 * kept between frames, and tessellates it.
 */
#include "app_rig.hpp"

#include <algorithm>

#include <imgui.h>

#include "../support/dense_project.hpp"
#include "../support/fixed_fonts.hpp"
#include "../support/test_recording.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::bench {
namespace {

// Only the recording's sources can be rendered here: auditions and players fail with an internal
// error, and the clock stays at zero.
app::TransportServices silent_services() {
    app::TransportServices s;
    s.render = [](const app::RenderRequest& request, const CancelFlag& cancel, engine::JobProgress&) {
        return app::recording_sources(request, cancel);
    };
    s.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch, const CancelFlag&)
        -> engine::JobResult<app::PlaybackSources> { return engine::fail(engine::ErrorKind::Internal, "no audition here"); };
    s.create_player = [](const app::PlaybackSources&, double, const device::TransportState&)
        -> engine::JobResult<std::unique_ptr<app::TransportPlayer>> {
        return engine::fail(engine::ErrorKind::Internal, "no output here");
    };
    s.retire = [](std::unique_ptr<app::TransportPlayer> player) { player.reset(); };
    s.now = [] { return 0.0; };
    return s;
}

}  // namespace

AppRig::AppRig(std::size_t notes, std::shared_ptr<device::Host> host, double frame_step_s)
    : shell(window::WindowOptions{}, frame_step_s) {
    use_fixed_fonts(shell.context());
    app::App::Options options{&shell.storage(), std::nullopt,
                              [](const char*) -> std::optional<std::string> { return std::nullopt; },
                              &shell.desktop()};
    if (host) {
        // The callback holds its own copy of the signal handle, not a reference into this
        // constructor, because it outlives the call.
        options.transport = app::device_transport_services(
            std::move(host), [signal = shell.context().repaint_signal()] { signal->request(); });
    } else {
        options.transport = silent_services();
    }
    app = std::make_unique<app::App>(shell.context(), app::workspace::root_layout, std::move(options));
    project::Project p = dense_project(notes);
    // Read before the project is moved into the session below.
    length_s_ = p.end_seconds();
    app->replace_document(engine::Session(std::move(p), test_recording(length_s_)), project::Patch::Acoustic, std::nullopt,
                          false);
    app->view_mut().start_screen_open = false;
    driver = std::make_unique<app::AppDriver>(*app, nullptr);
}

AppRig::~AppRig() = default;

int AppRig::frame() {
    shell.frame([this](gui::Context& ctx) { driver->pass(ctx); });
    gui::paint_layers(shell.context()).in_paint_order(lists_);
    return tessellator_.tessellate(lists_, shell.window().content_rect.value_or(gui::Rect::from_min_size({}, {1440.0f, 900.0f})).size(), 1.0f).TotalVtxCount;
}

Spread spread(std::vector<double>& samples) {
    // Without samples, size() - 1 would wrap around, so the result stays at zeros.
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        // Rounds to the nearest rank: of 2,000 samples the median is index 1000 and the 99th
        // percentile index 1979.
        const auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.5), at(0.99)};
}

}  // namespace velmora::bench
