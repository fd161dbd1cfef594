#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::window {
class DesktopServices;
}

namespace velmora::update::desktop {

// Why the downloaded installer could not be shown in the file manager.
struct DeliveryPathError {
    enum class Kind : std::uint8_t { Missing, NotAFile, Unresolved, Launch };
    Kind kind = Kind::Missing;
    // The path passed in; for Launch the resolved path.
    std::filesystem::path path;
    // The system's or the file manager's text (Unresolved, Launch).
    std::string error;
    bool operator==(const DeliveryPathError&) const = default;
};
// The text the update dialog shows.
std::string message(const DeliveryPathError& e);

// The opener thread's work: reveal `resolved` and `send` the outcome once, as soon as the
// file manager has been started (or has failed to start).
using OpenerSend = std::function<void(std::expected<void, std::string> outcome)>;
using Opener = std::function<void(const std::filesystem::path& resolved, const OpenerSend& send)>;

// Reveals through the window shell's desktop services (the file manager's ShowItems over
// D-Bus, else xdg-open of the folder; the services reap what they start).
Opener services_opener(std::shared_ptr<window::DesktopServices> services);
Opener system_opener();

// Shows the regular file at `path` selected in the file manager. Checks the path, resolves
// it to its final absolute form, then runs `opener` on a thread of its own named
// "desktop-opener" and waits only for its start message.
std::expected<void, DeliveryPathError> reveal(const std::filesystem::path& path, const Opener& opener = system_opener());

}  // namespace velmora::update::desktop
