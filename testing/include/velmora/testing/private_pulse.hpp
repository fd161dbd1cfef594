#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {

// A private PulseAudio daemon with a null sink; PortAudio reaches it through ALSA's pulse
// device. Points this process's HOME, XDG_RUNTIME_DIR and PULSE_SERVER at `dir`.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::filesystem::path& dir) : socket_(dir / "native") {
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
        const std::string native = "module-native-protocol-unix socket=" + socket_.string();
        std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=30", "--use-pid-file=no",
                                      "--disable-shm=yes", "--log-target=stderr", "-L", "module-null-sink", "-L", native};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Neither output stays tied to the test's pipes, and the daemon ends itself once idle: a test
        // that dies before its destructor runs leaves neither a waiting runner nor a daemon.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "pulse.log").c_str(), O_WRONLY | O_CREAT, 0600);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    ~PrivatePulse() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace velmora::testing
