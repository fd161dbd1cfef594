// Jobs a test leaves running (a sound render after its App is gone) end before the test
// program's static objects go, as the program's own exit waits for them.
#include <gtest/gtest.h>

#include <chrono>

#include "velmora/base/tracked_thread.hpp"

namespace {

class TrackedThreadsAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_TRUE(velmora::base::finish_tracked_threads(std::chrono::seconds(60)))
            << velmora::base::running_tracked_threads() << " background threads still run at the end";
    }
};

[[maybe_unused]] ::testing::Environment* const at_end = ::testing::AddGlobalTestEnvironment(new TrackedThreadsAtEnd);

}  // namespace
