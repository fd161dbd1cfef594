#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"
#include "velmora/update/prefs.hpp"

namespace velmora::update {

inline void PrintTo(const Prefs& p, std::ostream* os) { *os << prefs::serialise(p); }

// Runs `check` as another user when the tests run as root, so that file modes bite.
inline bool as_unprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Points the per-user folders at a private temporary folder for the test's duration.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }

    std::filesystem::path folder() const { return temp.path() / "config/corvel-software/velmora"; }
    std::filesystem::path file() const { return folder() / "updates.json"; }

    void write_file(const std::string& text) const {
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string file_text() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A replaced file gets a new inode; an untouched one keeps it.
    ino_t inode() const {
        struct stat st {};
        return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Names in the settings folder other than the file and its lock.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
            const std::string n = e.path().filename().string();
            if (n != "updates.json" && n != "updates.lock") out.push_back(n);
        }
        return out;
    }

    testing::TempDir temp;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace velmora::update
