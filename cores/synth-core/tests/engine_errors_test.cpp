/*
 * Pins the exact text of admission, sample asset and event offset errors in two forms:
 * `debug_form`, which shows the structure, and `message`, which is a sentence. No engine is built;
 * the errors are made directly, so a changed word, field order or level of nesting fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/synth/engine/engine_errors.hpp"
#include "velmora/synth/instrument/contract/errors.hpp"

namespace velmora::synth {
namespace {

using dsp::StorageError;
using dsp::SynthesisMemoryError;

TEST(EngineErrors, DebugFormsNameTheVariantAndItsFieldsInOrder) {
    // `form` owns its text because it is computed while the table is built; `expected` can point
    // at a literal.
    struct Row {
        std::string form;
        const char* expected;
    };
    const Row rows[] = {
        {debug_form(AdmissionError::from_layout(StorageError::InvalidShape)), "Layout(InvalidShape)"},
        {debug_form(AdmissionError::from_layout(StorageError::CapacityOverflow)), "Layout(CapacityOverflow)"},
        {debug_form(AdmissionError::from_memory(SynthesisMemoryError::limit_exceeded({8, 1}, {992, 3}, {1000, 4}))),
         "LimitExceeded { required: StorageSize { bytes: 8, allocations: 1 }, retained: StorageSize { bytes: 992, "
         "allocations: 3 }, limits: ResourceLimits { maximum_bytes: 1000, maximum_allocations: 4 } }"},
        {debug_form(AdmissionError{AdmissionErrorCode::UnsupportedInstrument}), "UnsupportedInstrument"},
        {debug_form(AdmissionError{AdmissionErrorCode::UnadmittedPreparation}), "UnadmittedPreparation"},
        {debug_form(SampleAssetError::from_storage(StorageError::CapacityOverflow)), "Storage(CapacityOverflow)"},
        {debug_form(SampleAssetError::from_resource(SynthesisMemoryError::from_layout(StorageError::InvalidShape))),
         "Resource(Layout(InvalidShape))"},
        {debug_form(SampleAssetError::from_resource(SynthesisMemoryError::limit_exceeded({1, 2}, {3, 4}, {5, 6}))),
         "Resource(LimitExceeded { required: StorageSize { bytes: 1, allocations: 2 }, retained: StorageSize { "
         "bytes: 3, allocations: 4 }, limits: ResourceLimits { maximum_bytes: 5, maximum_allocations: 6 } })"},
        {debug_form(SampleAssetError::invalid("bank \"low\"\n\\ end")), R"(Invalid("bank \"low\"\n\\ end"))"},
        {debug_form(SampleAssetError::invalid(std::string("a\x01z"))), R"(Invalid("a\u{1}z"))"},
        {debug_form(SampleAssetError{SampleAssetErrorCode::TooLarge}), "TooLarge"},
        {debug_form(SampleAssetError{SampleAssetErrorCode::UnequalChannels}), "UnequalChannels"},
        {debug_form(EventOffsetError::out_of_range(2, 600, 512)), "OffsetOutOfRange { index: 2, offset: 600, frames: 512 }"},
        {debug_form(EventOffsetError::descending(3, 40, 10)), "DescendingOffsets { index: 3, previous: 40, offset: 10 }"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.form, row.expected);
}

TEST(EngineErrors, MessagesReuseTheBudgetTexts) {
    EXPECT_EQ(message(AdmissionError::from_layout(StorageError::InvalidShape)),
              "synthesis storage does not match a valid construction shape");
    // Only the code is set here: the sentence is fixed and needs no sizes, unlike the debug form.
    EXPECT_EQ(message(AdmissionError{AdmissionErrorCode::LimitExceeded}), "synthesis memory budget exceeded");
    // The text comes through two levels, resource and then layout, without gaining a prefix.
    EXPECT_EQ(message(SampleAssetError::from_resource(SynthesisMemoryError::from_layout(StorageError::CapacityOverflow))),
              "synthesis storage exceeds an addressable allocation layout");
    // The detail follows the prefix as it is, without the quotes of the debug form.
    EXPECT_EQ(message(SampleAssetError::invalid("no layers")), "invalid sample asset: no layers");
    EXPECT_EQ(message(EventOffsetError::out_of_range(2, 600, 512)), "command 2 has offset 600 outside a block of 512 frames");
    // The arguments are index, previous, offset, but the sentence names the offset 10 before the
    // previous 40.
    EXPECT_EQ(message(EventOffsetError::descending(3, 40, 10)), "command 3 has offset 10 below the previous offset 40");
}

}  // namespace
}  // namespace velmora::synth
