#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::fuzzing {

// For readers that take a path: the input written to one file of this process in memory
// (/dev/shm, else /tmp), named after `name`. An empty path when it cannot be written.
inline std::filesystem::path input_file(const std::uint8_t* data, std::size_t size, const char* name) {
    static const std::string path = [name] {
        const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(folder) + "/velmora-fuzz-" + name + "-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        return pattern;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return {};
    return path;
}

}  // namespace velmora::fuzzing
