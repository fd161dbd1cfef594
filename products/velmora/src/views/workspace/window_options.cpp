/*
 * Builds the options for the application's native window and ties file pickers to a parent window.
 * parented wraps a set of desktop services in a Parented object, which passes calls straight
 * through except pick_file, where set_parent first adds the window to the request.
 */
#include <memory>
#include <utility>

#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/frame_driver.hpp"

namespace velmora::app {

window::WindowOptions build_native_options() {
    window::WindowOptions options;
    options.title = "Velmora";
    options.inner_size = {1440.0f, 900.0f};
    options.min_inner_size = {990.0f, 690.0f};
    options.app_id = std::string(kApplicationId);
    const std::span<const std::uint8_t> icon = window_icon_png();
    options.icon_png.assign(icon.begin(), icon.end());
    return options;
}

namespace file_dialog {
namespace {

// Owns the wrapped services and uses them without a null check; parented, which creates it, never
// passes null.
class Parented final : public window::DesktopServices {
public:
    Parented(std::unique_ptr<window::DesktopServices> inner, ParentWindow window)
        : inner_(std::move(inner)), window_(window) {}

    std::expected<void, window::DesktopError> open_web_page(std::string_view url) override {
        return inner_->open_web_page(url);
    }
    std::expected<void, window::DesktopError> reveal_file(const std::filesystem::path& file) override {
        return inner_->reveal_file(file);
    }
    std::expected<std::optional<std::filesystem::path>, window::DesktopError> pick_file(
        const window::FileDialogRequest& request) override {
        // The caller's request is const, so the parent is set on a copy.
        window::FileDialogRequest modal = request;
        set_parent(modal, window_);
        return inner_->pick_file(modal);
    }
    std::optional<window::ColorScheme> color_scheme() override { return inner_->color_scheme(); }

private:
    std::unique_ptr<window::DesktopServices> inner_;
    ParentWindow window_;
};

}  // namespace

void set_parent(window::FileDialogRequest& request, const ParentWindow& window) {
    // Without an X11 window, the request keeps whatever parent it already had.
    if (window.x11_window) request.parent_x11_window = window.x11_window;
}

std::unique_ptr<window::DesktopServices> parented(std::unique_ptr<window::DesktopServices> services,
                                                  ParentWindow window) {
    // Null stays null, so the caller can still test for absent services.
    if (!services) return services;
    return std::make_unique<Parented>(std::move(services), window);
}

}  // namespace file_dialog
}  // namespace velmora::app
