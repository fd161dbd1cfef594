#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "velmora/project/bundle_io.hpp"

// The reader sees whole archives as a file would hold them; every declared asset is read too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/velmora-fuzz-bundle-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static const auto format = velmora::project::BundleFormat::project_bundle();
    const auto loaded = velmora::project::bundle::read_bundle(format, path);
    if (loaded) {
        for (const auto& a : loaded->manifest.assets) (void)velmora::project::bundle::read_asset(*loaded, a.entry);
    }
    return 0;
}
