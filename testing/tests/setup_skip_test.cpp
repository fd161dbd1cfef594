#include <cstdlib>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "velmora/testing/setup_skip.hpp"

namespace velmora::testing {
namespace {

// Sets CI for one scope and puts back what was there.
class CiValue {
public:
    explicit CiValue(const char* value) {
        const char* old = std::getenv("CI");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            ::setenv("CI", value, 1);
        } else {
            ::unsetenv("CI");
        }
    }
    ~CiValue() {
        if (had_) {
            ::setenv("CI", old_.c_str(), 1);
        } else {
            ::unsetenv("CI");
        }
    }
    CiValue(const CiValue&) = delete;
    CiValue& operator=(const CiValue&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST(SetupSkip, ReadsTheCiVariable) {
    struct Case {
        const char* value;
        bool ci;
    };
    for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"false", false},
                         Case{"true", true}, Case{"1", true}}) {
        const CiValue set(c.value);
        EXPECT_EQ(under_ci(), c.ci) << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(SetupSkip, FailsUnderCiAndSkipsElsewhere) {
    const auto run = [] { VELMORA_SKIP_UNLESS_CI("the thing " << 42); };
    {
        const CiValue set("true");
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            run();
        }
        ASSERT_EQ(results.size(), 1);
        EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
        EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("the thing 42"), std::string::npos);
    }
    {
        const CiValue set(nullptr);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            run();
        }
        ASSERT_EQ(results.size(), 1);
        EXPECT_TRUE(results.GetTestPartResult(0).skipped());
    }
}

}  // namespace
}  // namespace velmora::testing
