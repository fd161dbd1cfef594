#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "velmora/testing/time_scale.hpp"

namespace velmora::testing {

// Polls a job handle's `try_take` every millisecond until the job sent its result or `limit`
// (stretched by the build's time scale) passed (a test failure); the result or nothing.
template <class Handle>
auto wait_taken(Handle& handle, std::chrono::seconds limit = std::chrono::seconds(60)) -> decltype(handle.try_take()) {
    limit = scaled(limit);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto result = handle.try_take()) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no result within " << limit.count() << " s";
    return std::nullopt;
}

}  // namespace velmora::testing
