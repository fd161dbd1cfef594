/*
 * Feeds arbitrary bytes to the manifest parser and, when they parse, requires the manifest to
 * survive a write and a second read unchanged.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/project/bundle_format.hpp"
#include "velmora/project/bundle_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = velmora::project::BundleManifest::from_json(text);
    if (manifest) {
        static const auto format = velmora::project::BundleFormat::project_bundle();
        (void)format.validate_manifest(*manifest);
        const auto again = velmora::project::BundleManifest::from_json(manifest->to_pretty_json());
        // The trap ends the process, so the fuzzer reports this input as a crash.
        if (!again || !(*again == *manifest)) __builtin_trap();
    }
    return 0;
}
