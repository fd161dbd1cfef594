#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace velmora::update {

struct ClientTimeouts {
    std::chrono::milliseconds connect{10'000};
    // No byte for this long, from sending the request or from the last received chunk.
    std::chrono::milliseconds read{45'000};
    // The whole feed request, connection and body included.
    std::chrono::milliseconds feed_total{20'000};
    // The whole installer download: this floor plus the announced size at this rate.
    std::chrono::milliseconds download_floor{60'000};
    std::uint64_t download_bytes_per_s = 64 * 1024;
    // A download that receives fewer bytes than this rate over the whole window is ended.
    std::uint64_t low_speed_bytes_per_s = 1024;
    std::chrono::milliseconds low_speed_window{30'000};

    // The total time-out of a download of `size` bytes.
    std::chrono::milliseconds download_total(std::uint64_t size) const;
};

// Where the update checker talks to and how long it waits. A shipped program only ever gets
// the build's constants: nothing reads origins, an extra trusted authority or the time-outs
// from the environment or a file, so nothing can point it at another server.
class ReleaseSettings {
public:
    ReleaseSettings();  // the build's constants

    const std::string& release_origin() const { return release_origin_; }
    const std::string& download_origin() const { return download_origin_; }
    // Empty: the system's root store only.
    const std::string& extra_ca_file() const { return extra_ca_file_; }
    const ClientTimeouts& timeouts() const { return timeouts_; }

private:
    // The only other way to make settings; defined beside the tests.
    friend struct ReleaseSettingsForTests;
    ReleaseSettings(std::string release_origin, std::string download_origin, std::string ca_file,
                    ClientTimeouts timeouts)
        : release_origin_(std::move(release_origin)),
          download_origin_(std::move(download_origin)),
          extra_ca_file_(std::move(ca_file)),
          timeouts_(timeouts) {}

    std::string release_origin_;
    std::string download_origin_;
    std::string extra_ca_file_;
    ClientTimeouts timeouts_;
};

}  // namespace velmora::update
