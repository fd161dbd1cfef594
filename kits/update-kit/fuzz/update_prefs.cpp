#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "velmora/update/prefs.hpp"

// "updates.json" as a file would hold it, through the reader the update dialog calls. The
// reader may move a damaged file aside; whatever it leaves in the folder goes before the next
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/velmora-fuzz-prefs-XXXXXX";
        return std::filesystem::path(mkdtemp(name) != nullptr ? name : "/tmp");
    }();
    const std::filesystem::path file = folder / "updates.json";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)velmora::update::prefs::read(file);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) std::filesystem::remove(entry, ignored);
    return 0;
}
