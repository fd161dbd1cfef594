#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A private session bus: a dbus-daemon with no activatable services, listening in `dir`.
// Points this process's DBUS_SESSION_BUS_ADDRESS at it while it lives.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& dir);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string saved_;
    bool had_saved_ = false;
};

// The file manager's org.freedesktop.FileManager1 ShowItems on the session bus, served on a
// thread of its own; each call is answered `delay` after it arrived, and recorded. A held
// manager answers nothing until `release`, so a test can act while a call is known to wait.
class FakeFileManager {
public:
    struct Held {};
    struct Call {
        std::vector<std::string> uris;
        std::chrono::steady_clock::time_point arrived;
        std::chrono::steady_clock::time_point answered;  // epoch until answered
    };

    explicit FakeFileManager(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    explicit FakeFileManager(Held);
    ~FakeFileManager();
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // Holds the name on the bus.
    bool ok() const { return ok_; }
    std::vector<Call> calls() const;
    // Lets a held manager answer the calls that wait and those that come.
    void release();

    struct Bus;

private:
    void start();
    void serve();

    std::unique_ptr<Bus> bus_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::testing
