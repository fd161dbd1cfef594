#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/fuzz/input_file.hpp"
#include "velmora/project/bundle_io.hpp"

// The reader sees whole archives as a file would hold them; every declared asset is read too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = velmora::fuzzing::input_file(data, size, "bundle");
    if (path.empty()) return 0;
    static const auto format = velmora::project::BundleFormat::project_bundle();
    const auto loaded = velmora::project::bundle::read_bundle(format, path);
    if (loaded) {
        for (const auto& a : loaded->manifest.assets) (void)velmora::project::bundle::read_asset(*loaded, a.entry);
    }
    return 0;
}
