/*
 * Checks what the device callback writes for various sample formats and channel counts, and what
 * it costs the audio thread. A test prepares a slot holding a renderer state, and the first render
 * moves that state out of the slot into the callback. From then on the state is inspected through
 * the callback, not the slot. The remaining tests cover chunked rendering, thread promotion, and
 * the absence of allocations and locks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "device_fixture.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::device {
namespace {

using test::playing_slot;

TEST(DeviceCallback, SilenceBeforeAClaimOrWithAnEmptySlot) {
    auto empty = std::make_shared<CallbackSlot>();
    std::vector<std::uint16_t> u16(64, 1);
    std::vector<std::uint8_t> u8(64, 1);
    std::vector<float> f32(64, 1.0f);
    std::vector<std::uint64_t> u64(8, 1);
    // The buffers start at 1, so a callback that returned without writing would fail the checks
    // below.
    make_data_callback(SampleFormat::U16, empty)(u16.data(), u16.size());
    make_data_callback(SampleFormat::U8, empty)(u8.data(), u8.size());
    make_data_callback(SampleFormat::F32, empty)(f32.data(), f32.size());
    make_data_callback(SampleFormat::U64, empty)(u64.data(), u64.size());
    // Silence in an unsigned format is the middle of its range, not zero: 0x8000 for 16 bits, 0x80
    // for 8 bits.
    for (auto v : u16) EXPECT_EQ(v, 0x8000);
    for (auto v : u8) EXPECT_EQ(v, 0x80);
    for (auto v : f32) EXPECT_EQ(v, 0.0f);
    for (auto v : u64) EXPECT_EQ(v, 0x8000000000000000ull);
}

TEST(DeviceCallback, TheSlotIsClaimedOnce) {
    auto slot = playing_slot(std::vector<float>(4096, 0.5f), std::vector<float>(4096, 0.5f), 2, 256);
    DeviceCallback first(slot);
    DeviceCallback second(slot);
    std::vector<float> buf(512, 9.0f);
    first.render_f32(buf);
    EXPECT_TRUE(first.state().has_value());
    EXPECT_FALSE(slot->state.has_value());
    std::vector<std::int16_t> other(512, 9);
    // The state has already gone to the first callback, so this one finds an empty slot and must
    // overwrite the 9s with silence.
    second.render_i16(other);
    EXPECT_FALSE(second.state().has_value());
    for (auto v : other) EXPECT_EQ(v, 0);
}

TEST(DeviceCallback, ChannelMappingAndConversionThroughTheRender) {
    const std::vector<float> left(2048, 0.5f), right(2048, -0.25f);
    {
        DeviceCallback cb(playing_slot(left, right, 6, 128));
        std::vector<std::int16_t> buf(6 * 100, 7);
        cb.render_i16(buf);
        // The first frames still glide in from the initial gains; the mapping holds throughout.
        for (std::size_t i = 0; i < 100; ++i) {
            // Full scale is 32768, so 0.5 gives 16384 and -0.25 gives -8192; channels after the
            // second stay at zero.
            EXPECT_EQ(buf[6 * i], 16384) << i;
            EXPECT_EQ(buf[6 * i + 1], -8192) << i;
            for (int w = 2; w < 6; ++w) EXPECT_EQ(buf[6 * i + w], 0);
        }
    }
    {
        DeviceCallback cb(playing_slot(left, right, 1, 128));
        std::vector<std::uint16_t> buf(100, 7);
        cb.render_u16(buf);
        // One channel gets the average of both sides: (0.5 - 0.25) / 2 = 0.125, which is 4096 as
        // signed 16-bit. Flipping the top bit moves it to the unsigned range, 0x1000 to 0x9000.
        for (auto v : buf) EXPECT_EQ(v, static_cast<std::uint16_t>(to_i16(0.125f)) ^ 0x8000);
    }
    {
        DeviceCallback cb(playing_slot(std::vector<float>(64, 1.0f), std::vector<float>(64, -1.0f), 2, 32));
        std::vector<std::uint8_t> u8(4);
        cb.render_u8(u8);
        // The two ends of the range: +1.0 saturates at 255 and -1.0 lands on 0.
        EXPECT_EQ(u8[0], 255);
        EXPECT_EQ(u8[1], 0);
    }
}

TEST(DeviceCallback, LargeBuffersRenderInChunksOfNFrames) {
    struct Case {
        std::size_t samples;
        std::uint64_t frames_after;
        std::size_t trailing_silence;
    };
    // With two channels, 2048 samples are 1024 frames, or two chunks of 512. 1025 samples are 512
    // whole frames and one left over, which is silenced without moving the position; 3 samples are
    // one frame and one left over.
    for (const Case c : {Case{2048, 1024, 0}, Case{1025, 512, 1}, Case{3, 1, 1}}) {
        SCOPED_TRACE(c.samples);
        auto slot = playing_slot(std::vector<float>(8192, 0.5f), std::vector<float>(8192, 0.5f), 2, 512);
        // Read before the callback renders, while the state is still in the slot.
        auto transport = slot->state->renderer.position();
        EXPECT_EQ(transport, 0.0);
        DeviceCallback cb(slot);
        std::vector<float> buf(c.samples, 9.0f);
        cb.render_f32(buf);
        EXPECT_EQ(cb.state()->renderer.position(), static_cast<double>(c.frames_after));
        for (std::size_t k = 0; k < c.trailing_silence; ++k) EXPECT_EQ(buf[buf.size() - 1 - k], 0.0f);
        EXPECT_EQ(buf[0], 0.5f);
    }
}

TEST(DeviceCallback, PromotionIsTriedOnceAtTheFirstInstalledCall) {
    // A thread of its own keeps the promotion, and the per-thread count of attempts, apart from
    // the other tests.
    std::thread([] {
        DeviceCallback cb(playing_slot(std::vector<float>(4096, 0.1f), std::vector<float>(4096, 0.1f), 2, 256, 1));
        std::vector<float> buf(512);
        const std::uint32_t before = promotion_attempts_on_this_thread();
        cb.render_f32(buf);
        EXPECT_EQ(cb.state()->promote_pending, 0u);
        EXPECT_EQ(promotion_attempts_on_this_thread(), before + 1);
        cb.render_f32(buf);
        EXPECT_EQ(promotion_attempts_on_this_thread(), before + 1);
        // A second state on the same thread: promoted already, or tried again once after a refusal.
        const bool promoted = promote_callback_thread(256, 48000);
        DeviceCallback again(playing_slot(std::vector<float>(4096, 0.1f), std::vector<float>(4096, 0.1f), 2, 256, 1));
        // Taken after the direct promotion call above, so that call's own attempt is not counted
        // against the second callback.
        const std::uint32_t mid = promotion_attempts_on_this_thread();
        again.render_f32(buf);
        EXPECT_EQ(promotion_attempts_on_this_thread(), promoted ? mid : mid + 1);
    }).join();
}

TEST(DeviceCallback, NoAllocationOrLockOnTheAudioPath) {
    const std::vector<float> left(48000, 0.3f), right(48000, -0.3f);
    for (SampleFormat f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
                           SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64}) {
        auto slot = playing_slot(left, right, 2, 512);
        slot->state->pitch->set(-7.0f);
        auto cb = make_data_callback(f, slot);
        // Room for 4096 values of 8 bytes; the largest call below writes 2019 samples, so even the
        // widest format fits, and 64-bit elements give suitable alignment for all ten formats.
        std::vector<std::uint64_t> storage(4096);
        // The counters start only after the slot, callback and storage exist, so setup allocations
        // are not counted.
        velmora::testing::AllocationCounter counter;
        velmora::testing::LockCounter locks;
        // The lengths run from 2000 to 2019 samples, so odd ones leave a part frame, and 1000 or
        // more frames exceed the 512-frame chunk.
        for (int i = 0; i < 20; ++i) cb(storage.data(), 2 * 1000 + static_cast<std::size_t>(i));
        EXPECT_EQ(counter.allocations(), 0u) << static_cast<int>(f);
        EXPECT_EQ(counter.frees(), 0u) << static_cast<int>(f);
        EXPECT_EQ(locks.locks(), 0u) << static_cast<int>(f);
        EXPECT_EQ(locks.waits(), 0u) << static_cast<int>(f);
    }
}

}  // namespace
}  // namespace velmora::device
