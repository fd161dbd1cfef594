#pragma once

// The libcurl side of a job's runtime, shared by the runtime and the HTTPS client.

#include <curl/curl.h>

#include <string>

#include "velmora/update/update_worker.hpp"

namespace velmora::update {

// libcurl's process-wide set-up, done once whichever thread comes first.
CURLcode curl_global_ready();

struct update_worker::Runtime::Multi {
    CURLM* handle = nullptr;

    Multi() = default;
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;
    ~Multi();

    struct Finished {
        CURLcode code = CURLE_OK;
        std::string multi_error;  // the multi interface's own failure, else empty
    };
    // Adds the transfer, polls the sockets and timers on this thread until it completes, and
    // removes it again.
    Finished run(CURL* easy);
};

}  // namespace velmora::update
