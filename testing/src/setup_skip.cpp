/*
 * Reads environment variables and nearby folders to tell whether tests run under CI and where
 * shared data lies.
 */
#include "velmora/testing/setup_skip.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::testing {

bool under_ci() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view value(ci);
    // The comparison is exact: "0" and "false" mean off, while "False" counts as on.
    return !value.empty() && value != "0" && value != "false";
}

std::filesystem::path shared_dir() {
    const char* from_env = std::getenv("VELMORA_SHARED_DIR");
    if (from_env != nullptr && *from_env != '\0') return from_env;
    const std::filesystem::path beside = (source_dir() / ".." / "shared").lexically_normal();
    const std::filesystem::path above = (source_dir() / ".." / ".." / "shared").lexically_normal();
    std::error_code ec;
    // The farther folder is chosen only when it alone exists; with neither, the nearer path is
    // returned.
    if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(above, ec)) return above;
    return beside;
}

std::filesystem::path musicxml_schema_dir() { return shared_dir() / "validation" / "musicxml-3.1"; }

}  // namespace velmora::testing
