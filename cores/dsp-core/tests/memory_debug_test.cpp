/*
 * Pins the debug text of the storage errors, sizes and limits, including records nested inside an
 * error. Each row pairs the produced text with the exact string expected, so a changed name, field
 * order or separator fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "velmora/dsp/memory_debug.hpp"

namespace velmora::dsp {
namespace {

TEST(MemoryDebugForms, NameTheRecordThenItsFieldsInOrder) {
    // The largest 64-bit value, 18446744073709551615, shows that counts print unsigned and in
    // full.
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::string form;
        const char* expected;
    };
    // The limit error is given six different numbers, so two fields that changed places would show
    // up in the text.
    const Row rows[] = {
        {debug_form(StorageError::InvalidShape), "InvalidShape"},
        {debug_form(StorageError::CapacityOverflow), "CapacityOverflow"},
        {debug_form(StorageSize{800, 1}), "StorageSize { bytes: 800, allocations: 1 }"},
        {debug_form(ResourceLimits{max64, 0}),
         "ResourceLimits { maximum_bytes: 18446744073709551615, maximum_allocations: 0 }"},
        {debug_form(SynthesisMemoryError::from_layout(StorageError::CapacityOverflow)), "Layout(CapacityOverflow)"},
        {debug_form(SynthesisMemoryError::limit_exceeded({8, 1}, {96, 2}, {100, 3})),
         "LimitExceeded { required: StorageSize { bytes: 8, allocations: 1 }, retained: StorageSize { bytes: 96, "
         "allocations: 2 }, limits: ResourceLimits { maximum_bytes: 100, maximum_allocations: 3 } }"},
    };
    // The left side is a std::string, so this compares the characters and not the pointers.
    for (const Row& row : rows) EXPECT_EQ(row.form, row.expected);
    // The display texts are unchanged beside them.
    EXPECT_EQ(message(StorageError::CapacityOverflow), "synthesis storage exceeds an addressable allocation layout");
}

}  // namespace
}  // namespace velmora::dsp
