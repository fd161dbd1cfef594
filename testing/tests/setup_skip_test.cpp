/*
 * Tests how the CI variable is read and what VELMORA_SKIP_UNLESS_CI does with it. Each check sets
 * CI through a scoped object, so the surrounding value is back before the next one. The macro's
 * result is caught in an array rather than reported, so an expected failure does not fail the real
 * test.
 */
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
        // Remembers unset apart from empty, since an empty CI must come back as empty.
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
    // A copy would restore the variable a second time, perhaps after someone else had set it.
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
        // Lives for one loop pass, so the cases do not affect each other.
        const CiValue set(c.value);
        EXPECT_EQ(under_ci(), c.ci) << (c.value != nullptr ? c.value : "(unset)");
    }
}

// The one result a skip-unless-CI gives with CI set to `ci`.
::testing::TestPartResult result_with_ci(const char* ci) {
    const CiValue set(ci);
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The macro returns from the function it stands in; the lambda confines that to itself, so
        // the results can still be read.
        [] { VELMORA_SKIP_UNLESS_CI("the thing " << 42); }();
    }
    EXPECT_EQ(results.size(), 1);
    return results.size() == 1 ? results.GetTestPartResult(0)
                               : ::testing::TestPartResult(::testing::TestPartResult::kSuccess, "", 0, "");
}

TEST(SetupSkip, FailsUnderCiAndSkipsElsewhere) {
    // The local name hides the function under_ci() in this test.
    const auto under_ci = result_with_ci("true");
    EXPECT_TRUE(under_ci.fatally_failed());
    EXPECT_NE(std::string(under_ci.message()).find("the thing 42"), std::string::npos) << under_ci.message();
    EXPECT_TRUE(result_with_ci(nullptr).skipped());
}

}  // namespace
}  // namespace velmora::testing
