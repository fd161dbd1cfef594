/*
 * Talks to the desktop over the user's D-Bus session: shows files in the file manager, reads the
 * colour scheme and runs the portal's file dialogs. The calls share one connection, owned by
 * SdBus. Showing files and reading the scheme are plain requests with a reply. A file dialog
 * instead subscribes to a signal, sends its request and then drives the connection itself until
 * on_response has filled a PortalAnswer on the caller's stack.
 */
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>

#include "velmora/base/system_error.hpp"
#include "velmora/window/desktop.hpp"
#include "velmora/window/environment.hpp"

namespace velmora::window {

namespace {

// In microseconds, so 3 seconds. For a file dialog it bounds the call that opens it, not the time
// the user takes to choose.
constexpr std::uint64_t kCallTimeoutUs = 3'000'000;
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

// Prefers the message that came over the bus and falls back to the errno text. sd-bus returns
// errors as negative errno values, hence the sign change: r = -ETIMEDOUT is looked up as
// ETIMEDOUT.
DesktopError bus_failure(const char* what, int r, const sd_bus_error& e) {
    std::string text = std::string(what) + ": ";
    text += (e.message != nullptr) ? e.message : base::system_error_text(-r);
    return DesktopError{std::move(text)};
}

// The starting response 2 is neither success (0) nor cancel (1), so a signal whose code cannot be
// read ends as a failed dialog in file_chooser.
struct PortalAnswer {
    bool done = false;
    std::uint32_t response = 2;
    std::optional<std::string> uri;
};

// Called from within sd_bus_process while file_chooser loops. The body is a response code and then
// a dictionary of variants, which must be read in that order.
int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<PortalAnswer*>(userdata);
    // Set before parsing, so that a malformed answer still ends the loop in file_chooser instead
    // of leaving it waiting.
    answer.done = true;
    if (sd_bus_message_read(m, "u", &answer.response) < 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return 0;
        if (std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                const char* uri = nullptr;
                if (sd_bus_message_read(m, "s", &uri) > 0 && uri != nullptr) answer.uri = uri;
                sd_bus_message_skip(m, nullptr);
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        } else {
            // A value under another key must be stepped over, or the entry could not be exited and
            // the next one not entered.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

// Writes the a{sv} options argument. r carries the first error through the chain: once it is
// negative the later calls are skipped and that code is returned.
int append_options(sd_bus_message* m, const FileDialogRequest& request, const std::string& token) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    // The portal ends the request object's path with this token, so it must be the one in the path
    // file_chooser subscribed to.
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
    if (r >= 0 && !request.filters.empty()) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
        // One structure per filter: a filter "Images" with the extension png becomes ("Images",
        // [(0, "*.png")]).
        for (const FileFilter& f : request.filters) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
            if (r >= 0) r = sd_bus_message_append(m, "s", f.name.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
            for (const std::string& ext : f.extensions) {
                const std::string glob = "*." + ext;
                if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, glob.c_str());
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        // Closes the array, the variant and the dictionary entry, innermost first.
        for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(m);
    }
    if (r >= 0 && request.mode == FileDialogRequest::Mode::Save && !request.default_name.empty()) {
        r = sd_bus_message_append(m, "{sv}", "current_name", "s", request.default_name.c_str());
    }
    if (r >= 0 && request.start_folder) {
        const std::string folder = request.start_folder->string();
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
        // The portal wants the bytes with their terminating NUL.
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Takes over the connection and closes it when destroyed. It cannot be copied, since a second
// owner would close the same connection again.
class SdBus : public DesktopBus {
public:
    explicit SdBus(sd_bus* bus) : bus_(bus) {}
    ~SdBus() override { sd_bus_flush_close_unref(bus_); }
    SdBus(const SdBus&) = delete;
    SdBus& operator=(const SdBus&) = delete;

    std::expected<void, DesktopError> show_items(const std::vector<std::string>& uris) override {
        Message call;
        int r = sd_bus_message_new_method_call(bus_, &call.m, "org.freedesktop.FileManager1",
                                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                               "ShowItems");
        if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "s");
        for (const std::string& uri : uris) {
            if (r >= 0) r = sd_bus_message_append(call.m, "s", uri.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(call.m);
        if (r >= 0) r = sd_bus_message_append(call.m, "s", "");
        Error error;
        Message reply;
        if (r >= 0) r = sd_bus_call(bus_, call.m, kCallTimeoutUs, &error.e, &reply.m);
        if (r < 0) return std::unexpected(bus_failure("ShowItems", r, error.e));
        return {};
    }

    std::expected<std::uint32_t, DesktopError> read_color_scheme() override {
        // ReadOne answers v(u); the older Read answers v(v(u)).
        for (const char* method : {"ReadOne", "Read"}) {
            Error error;
            Message reply;
            const int r = sd_bus_call_method(bus_, kPortalName, kPortalPath, "org.freedesktop.portal.Settings", method,
                                             &error.e, &reply.m, "ss", "org.freedesktop.appearance", "color-scheme");
            if (r < 0) {
                // A portal without ReadOne sends the loop on to Read. If that is unknown too, the
                // loop runs out and the error below it is returned; other failures return at once.
                if (sd_bus_error_has_name(&error.e, SD_BUS_ERROR_UNKNOWN_METHOD)) continue;
                return std::unexpected(bus_failure("color-scheme", r, error.e));
            }
            // Read wraps the value in one variant more. Entering that one first lets the code
            // below handle both answers alike.
            if (std::strcmp(method, "Read") == 0 && sd_bus_message_enter_container(reply.m, 'v', "v") < 0) break;
            std::uint32_t value = 0;
            if (sd_bus_message_enter_container(reply.m, 'v', "u") < 0 || sd_bus_message_read(reply.m, "u", &value) < 0) {
                break;
            }
            return value;
        }
        return std::unexpected(DesktopError{"color-scheme: unexpected answer"});
    }

    // Blocks until the dialog is answered. An empty optional means the user cancelled or the
    // answer named no file.
    std::expected<std::optional<std::filesystem::path>, DesktopError> file_chooser(const FileDialogRequest& request) override {
        // Shared by the whole process, so two dialogs open at once get different tokens; the first
        // is velmora1.
        static std::atomic<unsigned> counter{0};
        const std::string token = "velmora" + std::to_string(++counter);
        const char* unique = nullptr;
        if (int r = sd_bus_get_unique_name(bus_, &unique); r < 0) return std::unexpected(bus_failure("bus name", r, {}));
        // The leading colon of the unique name is dropped and dots become underscores: :1.42 gives
        // 1_42, and the path ends in /1_42/velmora1.
        std::string sender = unique + 1;
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        const std::string request_path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

        // Subscribed before the call, so a quick answer is not missed.
        PortalAnswer answer;
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_match_signal(bus_, &slot, nullptr, request_path.c_str(), "org.freedesktop.portal.Request",
                                    "Response", on_response, &answer);
        if (r < 0) return std::unexpected(bus_failure("FileChooser", r, {}));
        // Declared after answer and so destroyed before it: the subscription ends before the
        // object its callback writes to.
        struct SlotGuard {
            sd_bus_slot* s;
            ~SlotGuard() { sd_bus_slot_unref(s); }
        } guard{slot};

        const bool save = request.mode == FileDialogRequest::Mode::Save;
        Message call;
        r = sd_bus_message_new_method_call(bus_, &call.m, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser",
                                           save ? "SaveFile" : "OpenFile");
        const std::string parent = portal_parent_window(request.parent_x11_window);
        if (r >= 0) r = sd_bus_message_append(call.m, "ss", parent.c_str(), request.title.c_str());
        if (r >= 0) r = append_options(call.m, request, token);
        Error error;
        Message reply;
        if (r >= 0) r = sd_bus_call(bus_, call.m, kCallTimeoutUs, &error.e, &reply.m);
        if (r < 0) return std::unexpected(bus_failure("FileChooser", r, error.e));

        // sd_bus_process is repeated while it reports work. At 0 nothing is queued, and the thread
        // sleeps without a time limit, since the user may take long.
        while (!answer.done) {
            r = sd_bus_process(bus_, nullptr);
            if (r < 0) return std::unexpected(bus_failure("FileChooser", r, {}));
            if (r > 0) continue;
            r = sd_bus_wait(bus_, UINT64_MAX);
            if (r < 0) return std::unexpected(bus_failure("FileChooser", r, {}));
        }
        if (answer.response == 1) return std::optional<std::filesystem::path>{};
        if (answer.response != 0) return std::unexpected(DesktopError{"the file dialog failed"});
        if (!answer.uri) return std::optional<std::filesystem::path>{};
        auto path = local_drop_path(*answer.uri);
        if (!path) return std::unexpected(DesktopError{"the file dialog answered a non-local file"});
        return std::optional<std::filesystem::path>{std::filesystem::path(*path)};
    }

private:
    sd_bus* bus_;
};

}  // namespace

// Null when the user's bus cannot be opened.
std::unique_ptr<DesktopBus> session_bus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return std::make_unique<SdBus>(bus);
}

}  // namespace velmora::window
