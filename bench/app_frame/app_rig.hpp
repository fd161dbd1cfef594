#pragma once

// The whole application on the headless shell (no window, no GL), over a dense project
// with a recording under it, for the frame and idle benchmarks.
#include <memory>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/device/host.hpp"
#include "velmora/gui/tessellator.hpp"
#include "velmora/window/headless_shell.hpp"

namespace velmora::bench {

struct AppRig {
    // `notes` notes and a recording as long as the project. Without a host the players never
    // start; with one they play on its default device with the program's own observer.
    AppRig(std::size_t notes, std::shared_ptr<device::Host> host, double frame_step_s);
    ~AppRig();

    // One frame: the logic step, every pass, and the tessellation of what it painted; the
    // vertex count.
    int frame();
    double length_s() const { return length_s_; }

    window::HeadlessShell shell;
    std::unique_ptr<app::App> app;
    std::unique_ptr<app::AppDriver> driver;

private:
    gui::Tessellator tessellator_;
    std::vector<const gui::ShapeList*> lists_;
    double length_s_ = 0.0;
};

// Median and 99th percentile of the samples (sorted in place).
struct Spread {
    double median = 0.0;
    double p99 = 0.0;
};
Spread spread(std::vector<double>& samples);

}  // namespace velmora::bench
