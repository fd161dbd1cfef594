#pragma once

#include <array>
#include <functional>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/color.hpp"

namespace velmora::app {

// What the window shell asks of the application, in the order it asks it.
struct ShellHooks {
    static constexpr double autosave_interval_s = 30.0;
    static constexpr bool persist_memory = true;
    // (12, 12, 12, 180) premultiplied, as four floats 0..1.
    static std::array<float, 4> clear_colour();
    static gui::Color32 clear_colour32();
};

// Drives an App from a shell's frames: the logic step and the UI passes, and the save hook
// every autosave interval (an idle window is woken for it) and when the window closes.
class AppDriver {
public:
    // `after_save` runs after each save (the file storage writes its file there).
    AppDriver(App& app, gui::Storage* storage, std::function<void()> after_save = {})
        : app_(app), storage_(storage), after_save_(std::move(after_save)) {}

    // The shell's per-frame callback (runs once per pass).
    void pass(gui::Context& ctx);
    // Called by the shell when the window closes.
    void exit();
    std::uint64_t saves() const { return saves_; }

private:
    // With the context (a save point while running) the persisted per-id memory is stored too.
    void save(gui::Context* ctx);

    App& app_;
    gui::Storage* storage_;
    std::function<void()> after_save_;
    std::optional<double> last_save_s_;
    std::uint64_t saves_ = 0;
};

}  // namespace velmora::app
