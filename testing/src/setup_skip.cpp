#include "velmora/testing/setup_skip.hpp"

#include <cstdlib>
#include <string_view>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::testing {

bool under_ci() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

std::filesystem::path shared_dir() {
    const char* from_env = std::getenv("VELMORA_SHARED_DIR");
    if (from_env != nullptr && *from_env != '\0') return from_env;
    return (source_dir() / ".." / "shared").lexically_normal();
}

}  // namespace velmora::testing
