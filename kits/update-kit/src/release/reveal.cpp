/*
 * Shows a regular file on the desktop through an opener that runs on its own thread while the
 * caller waits. reveal checks and resolves the path, then shares a Slot with the Sender that the
 * thread owns. The first message sent, or the Sender's destruction without one, wakes the caller,
 * so an opener that returns silently ends in an error instead of an endless wait.
 */
#include "velmora/update/reveal.hpp"

#include "velmora/base/tracked_thread.hpp"
#include "velmora/base/utf8.hpp"

#include <sys/stat.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "release/file_ops.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::update::desktop {
namespace {

// Path bytes as UTF-8 text, each invalid sequence shown as U+FFFD.
std::string shown(const std::filesystem::path& p) {
    const std::string_view in = p.native();
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        if (const auto scalar = base::utf8::decode(in.substr(i))) {
            out.append(in.substr(i, scalar->length));
            i += scalar->length;
        } else {
            // The three UTF-8 bytes of U+FFFD. Only one input byte is skipped, so two stray bytes
            // in a row show as two marks.
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

// The one-slot channel from the opener thread: one message at most, and word when the
// sending end is gone without one.
struct Slot {
    // Guards both `message` and `closed`.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::expected<void, std::string>> message;
    bool closed = false;
};

// Closes the slot when destroyed. Copying is barred because the end of one copy would close the
// slot while another could still send.
class Sender {
public:
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Sender(Sender&&) = default;
    Sender(const Sender&) = delete;
    ~Sender() {
        // A moved-from Sender holds no slot and must not close the one it gave away.
        if (!slot_) return;
        std::lock_guard lock(slot_->mutex);
        slot_->closed = true;
        slot_->changed.notify_all();
    }
    void send(std::expected<void, std::string> outcome) const {
        std::lock_guard lock(slot_->mutex);
        // The first outcome stands; later ones are dropped.
        if (slot_->message || slot_->closed) return;
        slot_->message = std::move(outcome);
        slot_->changed.notify_all();
    }

private:
    std::shared_ptr<Slot> slot_;
};

}  // namespace

std::string message(const DeliveryPathError& e) {
    using K = DeliveryPathError::Kind;
    switch (e.kind) {
        case K::Missing: return "desktop delivery path does not exist: " + shown(e.path);
        case K::NotAFile: return "desktop delivery path is not a file: " + shown(e.path);
        case K::Unresolved: return "could not resolve desktop delivery path " + shown(e.path) + ": " + e.error;
        case K::Launch: return "could not reveal desktop delivery " + shown(e.path) + ": " + e.error;
    }
    return {};
}

// The opener shares ownership of the services, so they last as long as it does. It sends exactly
// one outcome on either path.
Opener services_opener(std::shared_ptr<window::DesktopServices> services) {
    return [services = std::move(services)](const std::filesystem::path& resolved, const OpenerSend& send) {
        auto revealed = services->reveal_file(resolved);
        if (!revealed) {
            send(std::unexpected(revealed.error().detail));
        } else {
            send({});
        }
    };
}

Opener system_opener() { return services_opener(window::system_desktop_services()); }

std::expected<void, DeliveryPathError> reveal(const std::filesystem::path& path, const Opener& opener) {
    using K = DeliveryPathError::Kind;
    struct stat st{};
    // stat follows links, so a link to a regular file passes and a dangling one counts as missing.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(DeliveryPathError{K::Missing, path, {}});
    if (!S_ISREG(st.st_mode)) return std::unexpected(DeliveryPathError{K::NotAFile, path, {}});
    // realpath allocates the result when given null, hence the free once it is copied. It can
    // still fail if the file vanishes after the stat.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(DeliveryPathError{K::Unresolved, path, files::system_text(errno)});
    const std::filesystem::path resolved(real);
    std::free(real);

    // Shared, because the caller may return on the message while the thread's Sender has yet to
    // close the slot.
    auto slot = std::make_shared<Slot>();
    // Thread names hold 15 bytes. Tracked, so that the program's exit waits for the opener.
    if (const std::error_code error = base::start_tracked_thread(
            "desktop-opener", [opener, resolved, sender = Sender(slot)] {
                // `sender` lives in the thread's callable, so the send function is valid only
                // while the opener runs.
                opener(resolved, [&sender](std::expected<void, std::string> outcome) { sender.send(std::move(outcome)); });
            }))
        return std::unexpected(DeliveryPathError{K::Launch, resolved, error.message()});
    std::unique_lock lock(slot->mutex);
    // The condition is tested before sleeping, so an outcome sent before this point is not lost.
    slot->changed.wait(lock, [&] { return slot->message.has_value() || slot->closed; });
    // The message is looked at first, since `closed` may be set as well after a normal send.
    if (!slot->message) return std::unexpected(DeliveryPathError{K::Launch, resolved, "path opener worker exited"});
    if (!*slot->message) return std::unexpected(DeliveryPathError{K::Launch, resolved, slot->message->error()});
    return {};
}

}  // namespace velmora::update::desktop
