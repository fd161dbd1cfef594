#pragma once

#include <string>

#include "velmora/update/release_settings.hpp"

namespace velmora::update {

// The test-only way to point the update checker at the local test server.
struct ReleaseSettingsForTests {
    static ReleaseSettings make(std::string release_origin, std::string download_origin, std::string ca_file = {},
                                ClientTimeouts timeouts = {}) {
        return ReleaseSettings(std::move(release_origin), std::move(download_origin), std::move(ca_file), timeouts);
    }
};

}  // namespace velmora::update
