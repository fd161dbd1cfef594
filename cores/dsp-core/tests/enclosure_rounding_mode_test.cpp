#include <cfenv>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"

namespace velmora::dsp {
namespace {

using checks::Op;

// The widening never reads the rounding mode: under a directed mode the listed cases keep their
// bits and random operands still give enclosures that hold the exact result.
class EnclosureRoundingMode : public testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(std::fesetround(GetParam()), 0); }
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

TEST_P(EnclosureRoundingMode, ListedCasesKeepTheirBits) {
    for (const checks::EdgeCase& c : checks::exact_bit_cases()) {
        const Enclosure got = checks::apply(c.op, c.a, c.b);
        EXPECT_TRUE(checks::same_bits(got, c.expected)) << c.what << ": gave " << checks::describe(got);
    }
    EXPECT_EQ(std::fegetround(), GetParam());
}

TEST_P(EnclosureRoundingMode, RandomOperandsStillHoldTheExactResult) {
    for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Scale}) {
        const checks::PropertyReport report = checks::check_random_pairs(op, 20'000, 7);
        EXPECT_EQ(report.failures, 0u) << checks::op_name(op);
        for (const std::string& f : report.first_failures) {
            ADD_FAILURE() << f;
        }
    }
    EXPECT_EQ(std::fegetround(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Directed, EnclosureRoundingMode, testing::Values(FE_UPWARD, FE_TOWARDZERO),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(p.param == FE_UPWARD ? "Upward" : "TowardZero");
                         });

}  // namespace
}  // namespace velmora::dsp
