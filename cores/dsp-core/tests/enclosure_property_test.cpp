/*
 * Tests the enclosure operations on large sets of random operands. One parameterised test runs
 * once for each listed operation and checks the results against exact ones, and a second test
 * counts bit differences between the register and portable forms of the four basic operations.
 */
#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"

namespace velmora::dsp {
namespace {

using checks::Op;

class EnclosureProperty : public testing::TestWithParam<Op> {};

// A million random operand pairs against MPFR for each operation.
TEST_P(EnclosureProperty, HoldsTheExactResultAndIsAtMostOneStepWider) {
    const checks::PropertyReport report = checks::check_random_pairs(GetParam(), 1'000'000, 1);
    EXPECT_EQ(report.checked, 1'000'000u);
    EXPECT_EQ(report.failures, 0u);
    // The report keeps sample failures as text, so a broken operation shows its operands and not
    // just a count.
    for (const std::string& f : report.first_failures) {
        ADD_FAILURE() << f;
    }
    // The operand mix reaches the whole-line rules too.
    if (GetParam() != Op::AddUnlessZero && GetParam() != Op::Scale) {
        EXPECT_GT(report.whole_lines, 0u);
    }
}

// The operation's name becomes part of the test name, so op_name must give unique text made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryOperation, EnclosureProperty,
                         testing::Values(Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Scale, Op::MulUnlessZero,
                                         Op::AddUnlessZero),
                         [](const testing::TestParamInfo<Op>& p) { return std::string(checks::op_name(p.param)); });

TEST(EnclosureRegisterForm, GivesThePortableBits) {
    for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div}) {
        EXPECT_EQ(checks::portable_mismatches(op, 200'000, 3), 0u) << checks::op_name(op);
    }
}

}  // namespace
}  // namespace velmora::dsp
