#pragma once

#include <cmath>
#include <functional>
#include <memory>

#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/wavetable/amplitude_solve.hpp"

// Control windows sampled from smooth trajectories, and the channel source the completion reads
// over them, for the completion's tests.
namespace velmora::synth::phase_reconstruction::completion_support {

// Each control as a function of the sample time u (row i sits at u = i − 9.5).
struct Trajectory {
    std::function<double(double)> phase = [](double u) { return 0.01 * u; };
    std::function<double(double)> amplitude = [](double) { return 0.5; };
    std::function<double(double)> position = [](double) { return 0.0; };
    std::function<double(double)> frequency = [](double) { return 480.0; };
};

inline PhaseWindow window_of(const Trajectory& t) {
    PhaseWindow w;
    for (std::size_t i = 0; i < 20; ++i) {
        const double u = static_cast<double>(i) - 9.5;
        w.rows[i] = {t.phase(u), 0.0, t.amplitude(u), t.position(u), t.frequency(u)};
    }
    return w;
}

// The channels of one window with their tables; the source points into this record.
struct Controls {
    PhaseWindow window;
    ControlChannels controls;
    ValidatedControls tables;
    MomentTableCell whole_panel;
    ChannelSource source;

    explicit Controls(const PhaseWindow& w)
        : window(w),
          controls(read_channels(window)),
          tables(tables_of(controls)),
          source{{channel(0), channel(1), channel(2), channel(3)}, controls.errors, &whole_panel, 0} {}
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    static ControlChannels read_channels(const PhaseWindow& w) {
        const auto trajectory = CardinalTrajectory::build(w);
        const auto read = trajectory ? ControlChannels::read(*trajectory) : std::nullopt;
        return read ? *read : ControlChannels{};
    }
    static ValidatedControls tables_of(const ControlChannels& c) {
        ValidatedControls t;
        ValidatedControls::build(t, c, ValueCells{});
        return t;
    }

    ChannelProducts channel(std::size_t c) {
        return ChannelProducts{controls.views[c].coefficients, tables.tables[c], controls.views[c].degree};
    }
};

inline std::unique_ptr<Controls> controls_of(const Trajectory& t) { return std::make_unique<Controls>(window_of(t)); }

}  // namespace velmora::synth::phase_reconstruction::completion_support
