/*
 * Runs a private D-Bus daemon for a test and puts a fake file manager service on it. Construct
 * PrivateSessionBus first: it points DBUS_SESSION_BUS_ADDRESS at its daemon, and the fake connects
 * through that address. A ShowItems call is recorded by the bus callback, parked, and answered by
 * the serving thread once it is neither held nor too young. The mutex guards the calls, the parked
 * messages and the hold flag, which the test thread shares with the serving thread.
 */
#include "velmora/testing/session_bus.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace velmora::testing {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const std::string arg = "--config-file=" + config.string();
        ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Blocks until the daemon has printed its address line, so the bus is listening when the
    // constructor goes on. If the program cannot be run, the child's exit closes the pipe, the
    // read ends and the address stays empty.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (const char* saved = ::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        // Copied, because the setenv below may invalidate the text that getenv points to.
        saved_ = saved;
        had_saved_ = true;
    }
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process within reach.
    // Waiting afterwards keeps the child from staying a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (had_saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

struct FakeFileManager::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::chrono::milliseconds delay{0};
    bool held = false;  // under `mutex`
    mutable std::mutex mutex;
    // Grows only at the end, so the indexes kept in `waiting` stay right even when the vector
    // moves its elements.
    std::vector<Call> calls;
    // Calls not yet answered, with their index in `calls`.
    std::vector<std::pair<sd_bus_message*, std::size_t>> waiting;

    // Needs no lock: the serving thread is joined before this runs. Messages and slot are released
    // before the connection they belong to.
    ~Bus() {
        for (auto& [m, index] : waiting) sd_bus_message_unref(m);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    // Runs inside sd_bus_process, so on the serving thread; `self` is the pointer given with the
    // vtable.
    static int show_items(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& b = *static_cast<Bus*>(self);
        char** uris = nullptr;
        sd_bus_message_read_strv(m, &uris);
        Call call;
        for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
            call.uris.emplace_back(*u);
            std::free(*u);
        }
        // The strings and the array holding them are separate allocations, both owned by the
        // caller.
        std::free(uris);
        call.arrived = std::chrono::steady_clock::now();
        std::lock_guard lock(b.mutex);
        b.calls.push_back(std::move(call));
        // The extra reference keeps the message alive after the callback returns; serve() or the
        // destructor drops it.
        b.waiting.emplace_back(sd_bus_message_ref(m), b.calls.size() - 1);
        return 1;  // answered later, from the serving loop
    }
};

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
constexpr sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", FakeFileManager::Bus::show_items, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
#pragma GCC diagnostic pop
}  // namespace

FakeFileManager::FakeFileManager(std::chrono::milliseconds delay) : bus_(std::make_unique<Bus>()) {
    bus_->delay = delay;
    start();
}

// The delay stays zero, so parked calls are answered on the first pass after release().
FakeFileManager::FakeFileManager(Held) : bus_(std::make_unique<Bus>()) {
    bus_->held = true;
    start();
}

void FakeFileManager::release() {
    std::lock_guard lock(bus_->mutex);
    bus_->held = false;
}

void FakeFileManager::start() {
    if (sd_bus_open_user(&bus_->bus) < 0) return;
    if (sd_bus_add_object_vtable(bus_->bus, &bus_->slot, "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", manager_vtable, bus_.get()) < 0) {
        return;
    }
    // Requested after the object is in place, so whoever sees the name also finds the method.
    ok_ = sd_bus_request_name(bus_->bus, "org.freedesktop.FileManager1", 0) >= 0;
    thread_ = std::thread([this] { serve(); });
}

FakeFileManager::~FakeFileManager() {
    stop_ = true;
    // An early return in start() leaves no thread to join.
    if (thread_.joinable()) thread_.join();
}

void FakeFileManager::serve() {
    while (!stop_) {
        // Drains the incoming traffic before any reply is considered.
        if (sd_bus_process(bus_->bus, nullptr) > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(bus_->mutex);
            for (auto it = bus_->waiting.begin(); !bus_->held && it != bus_->waiting.end();) {
                Call& call = bus_->calls[it->second];
                // With a delay of 200 ms, a call that came 150 ms ago stays parked for a later
                // pass.
                if (now - call.arrived < bus_->delay) {
                    ++it;
                    continue;
                }
                sd_bus_reply_method_return(it->first, "");
                sd_bus_message_unref(it->first);
                call.answered = now;
                it = bus_->waiting.erase(it);
            }
        }
        sd_bus_flush(bus_->bus);
        // The limit is in microseconds: after 10 ms at most the loop looks again at the stop flag,
        // the hold and the delays.
        sd_bus_wait(bus_->bus, 10'000);
    }
}

std::vector<FakeFileManager::Call> FakeFileManager::calls() const {
    std::lock_guard lock(bus_->mutex);
    return bus_->calls;
}

}  // namespace velmora::testing
