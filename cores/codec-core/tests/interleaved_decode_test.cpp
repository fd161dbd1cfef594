/*
 * Exercises the accumulator that turns decoded packets into one interleaved float buffer. Each
 * test builds it from limits and an optional track declaration, appends packets, and then looks at
 * the refusal text, the reserved capacity or the finished audio. Some packets carry only header
 * numbers, to reach checks that refuse before samples are touched; others view real sample arrays,
 * which must outlive the append. The tests also pin down which failure is reported when rate,
 * channels, capacity, frames, duration or memory go out of range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/audio/decode/interleaved.hpp"

namespace velmora::codec::decode {
namespace {

constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();

// A packet whose sample data is never read: the checks refuse it first.
PacketView header_only(std::uint32_t rate, std::uint64_t channels, std::uint64_t capacity, std::uint64_t frames) {
    PacketView p;
    p.sample_rate = rate;
    p.channels = channels;
    p.capacity_frames = capacity;
    p.frames = frames;
    return p;
}

// Owns the samples a packet view points into. The view holds the address of `plane`, so this
// object must stay alive and in place while the view is used.
struct Floats {
    std::vector<float> data;
    const std::uint8_t* plane;
    PacketView view(std::uint32_t rate, std::uint64_t channels) const {
        // The vector holds interleaved samples, so 4 floats seen as 2 channels are 2 frames.
        // Channels must not be zero.
        PacketView p = header_only(rate, channels, data.size() / channels, data.size() / channels);
        p.kind = SampleKind::F32;
        p.planes = &plane;
        return p;
    }
};

Floats floats(std::vector<float> v) {
    Floats f{std::move(v), nullptr};
    // Taken after the move into f, when the vector has its final buffer; returning f keeps that
    // buffer, so the pointer stays valid.
    f.plane = reinterpret_cast<const std::uint8_t*>(f.data.data());
    return f;
}

std::string text_of(const std::expected<void, CodecError>& r) { return r ? "(appended)" : message(r.error()); }

// The limits are set so that each can be hit alone: in stereo 1500 samples run out at 750 frames,
// before the 1000-frame limit, and below 100 Hz the 10 seconds run out before it.
DecodeLimits small_limits() {
    DecodeLimits l = DecodeLimits::UNLIMITED;
    l.max_channels = 2;
    l.max_frames = 1000;
    l.max_samples = 1500;
    l.max_duration_seconds = 10;
    l.min_sample_rate = 8;
    l.max_sample_rate = 1000;
    return l;
}

TEST(InterleavedDecodeChecks, FirstPacketTable) {
    struct Case {
        const char* name;
        DecodeLimits limits;
        PacketView packet;
        std::string text;
    };
    // Without limits the huge counts get as far as the multiplication; under small_limits() the
    // frame limits would refuse them first.
    DecodeLimits wide = DecodeLimits::UNLIMITED;
    // Each packet breaks one rule and passes those checked before it. For example, 751 stereo
    // frames are within 1000 frames and 10 s at 100 Hz, but make 1502 samples. Some rows state
    // more frames than capacity and still get the frame message, so the two numbers are judged
    // separately here.
    const std::vector<Case> cases = {
        {"rate below", small_limits(), header_only(7, 1, 1, 1), "invalid input: decoded sample rate 7 Hz is outside 8..=1000 Hz"},
        {"rate above", small_limits(), header_only(1001, 1, 1, 1), "invalid input: decoded sample rate 1001 Hz is outside 8..=1000 Hz"},
        {"no channels", small_limits(), header_only(100, 0, 1, 1), "invalid input: decoded audio contains no channels"},
        {"channels", small_limits(), header_only(100, 3, 1, 1), "audio decoded channel count exceeds its limit (3 > 2)"},
        {"capacity overflow", wide, header_only(100, 4, u64max / 2, 1),
         "invalid input: decoded packet capacity multiplication overflowed"},
        {"capacity frames", small_limits(), header_only(100, 1, 1001, 1),
         "audio decoded packet frame capacity exceeds its limit (1001 > 1000)"},
        {"capacity samples", small_limits(), header_only(100, 2, 800, 1),
         "audio decoded packet sample capacity exceeds its limit (1600 > 1500)"},
        {"frames overflow", wide, header_only(100, 4, 1, u64max / 2),
         "invalid input: decoded packet frame/channel multiplication overflowed"},
        {"frame count", small_limits(), header_only(1000, 1, 10, 1001), "audio decoded frame count exceeds its limit (1001 > 1000)"},
        {"duration", small_limits(), header_only(50, 1, 10, 501), "audio decoded duration frame count exceeds its limit (501 > 500)"},
        {"sample count", small_limits(), header_only(100, 2, 10, 751), "audio decoded sample count exceeds its limit (1502 > 1500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterleavedDecode acc(c.limits, {});
        EXPECT_EQ(text_of(acc.append_packet(c.packet)), c.text);
    }
}

TEST(InterleavedDecodeChecks, RunningTotalsOverflowAndLimits) {
    // Two packets whose totals overflow 64 bits; the limits are unlimited, so nothing is reserved
    // before the second one is refused. The first packet is refused by the capacity bound first
    // unless the bound is unlimited: keep it small and fake the running count with a huge one.
    DecodeLimits wide = DecodeLimits::UNLIMITED;
    InterleavedDecode acc(wide, {});
    const Floats f = floats({0.5f, 0.25f});
    ASSERT_EQ(text_of(acc.append_packet(f.view(100, 1))), "(appended)");
    // With one channel the product still fits in 64 bits; it is the running sum, 2 + u64max, that
    // overflows.
    EXPECT_EQ(text_of(acc.append_packet(header_only(100, 1, 1, u64max))), "invalid input: decoded frame count overflowed");

    InterleavedDecode dur(small_limits(), {});
    // One packet of 300 frames passes, as 10 s at 40 Hz allow 400. The second brings the total to
    // 600, still under the frame and sample limits, so duration alone refuses it.
    const Floats four = floats(std::vector<float>(300, 0.1f));
    ASSERT_EQ(text_of(dur.append_packet(four.view(40, 1))), "(appended)");
    EXPECT_EQ(text_of(dur.append_packet(four.view(40, 1))), "audio decoded duration frame count exceeds its limit (600 > 400)");
}

TEST(InterleavedDecodeChecks, StreamMayNotChangeRateOrChannels) {
    const Floats mono = floats({0.1f, 0.2f});
    const Floats stereo = floats({0.1f, 0.2f});
    // One second packet changes only the rate and the other only the channel count. Both new
    // values are within the limits, so the refusal comes from the mismatch with the first packet.
    for (const auto& second : {mono.view(200, 1), stereo.view(100, 2)}) {
        InterleavedDecode acc(small_limits(), {});
        ASSERT_EQ(text_of(acc.append_packet(mono.view(100, 1))), "(appended)");
        EXPECT_EQ(text_of(acc.append_packet(second)),
                  "decode failed: decoded stream changed sample rate or channel count between packets");
    }
}

TEST(InterleavedDecodeChecks, FirstPacketFixesFormatOverTheDeclaredOne) {
    // Spectral band replication doubles the declared rate; parametric stereo doubles the channels.
    InterleavedDecode acc(small_limits(), TrackDeclaration{500, 1, 4, std::nullopt, std::nullopt});
    const Floats f = floats({0.1f, 0.2f, 0.3f, 0.4f});
    // Two appends of 2 stereo frames give 8 samples, twice what the declaration of 4 mono frames
    // would hold: the declared count does not cap the output.
    ASSERT_EQ(text_of(acc.append_packet(f.view(1000, 2))), "(appended)");
    ASSERT_EQ(text_of(acc.append_packet(f.view(1000, 2))), "(appended)");
    auto out = std::move(acc).finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->sample_rate, 1000u);
    EXPECT_EQ(out->layout, pcm::ChannelLayout::stereo());
    EXPECT_EQ(out->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(InterleavedDecodeFinish, FallbacksAndLayouts) {
    // With neither a packet nor a declaration, finishing still succeeds, with 44100 Hz stereo and
    // no samples.
    auto nothing = InterleavedDecode(DecodeLimits::RECORDING, {}).finish();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->sample_rate, 44100u);
    EXPECT_EQ(nothing->layout, pcm::ChannelLayout::stereo());
    EXPECT_TRUE(nothing->samples.empty());

    DecodeLimits l = DecodeLimits::RECORDING;
    // The fallback rate has to pass the limits too, so a minimum above 44100 turns an empty decode
    // into an error.
    l.min_sample_rate = 48000;
    auto low = InterleavedDecode(l, {}).finish();
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(message(low.error()), "invalid input: decoded sample rate 44100 Hz is outside 48000..=192000 Hz");

    // With no packets, the declared rate and channel count take the place of the fallback.
    auto three = InterleavedDecode(DecodeLimits::UNLIMITED, TrackDeclaration{8000, 3, std::nullopt, std::nullopt, std::nullopt}).finish();
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->layout, pcm::ChannelLayout::multi(3));
}

TEST(InterleavedDecodeStorage, PlanarAndIntegerPacketsInterleave) {
    const std::vector<std::int16_t> left{-32768, 16384};
    const std::vector<std::int16_t> right{0, 32767};
    const std::uint8_t* planes[] = {reinterpret_cast<const std::uint8_t*>(left.data()),
                                    reinterpret_cast<const std::uint8_t*>(right.data())};
    PacketView p = header_only(100, 2, 2, 2);
    p.kind = SampleKind::S16;
    p.planar = true;
    p.planes = planes;
    InterleavedDecode acc(small_limits(), {});
    ASSERT_EQ(text_of(acc.append_packet(p)), "(appended)");
    auto out = std::move(acc).finish();
    ASSERT_TRUE(out.has_value());
    // The order is left, right for each frame, and samples are divided by 32768: 16384 gives 0.5,
    // and 32767 stays just below 1. These quotients are exact in a float, so plain equality works.
    EXPECT_EQ(out->samples, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST(InterleavedDecodeStorage, ChunksJoinInOrderAndNeverPassTheBound) {
    // Without a declared count the samples go into chunks; the join keeps every sample in order.
    InterleavedDecode acc(DecodeLimits::UNLIMITED, {});
    std::vector<float> expected;
    const std::uint64_t packet = 300'001;   // not a divisor of the chunk size
    for (int k = 0; k < 40; ++k) {
        Floats f = floats(std::vector<float>(packet, static_cast<float>(k)));
        // Marks where each packet after the first begins, so a shifted or swapped chunk breaks the
        // comparison.
        f.data[0] = -static_cast<float>(k);
        ASSERT_EQ(text_of(acc.append_packet(f.view(48000, 1))), "(appended)");
        expected.insert(expected.end(), f.data.begin(), f.data.end());
    }
    // Guards the test itself: 40 packets of 300001 make 12000040 samples, which must exceed one
    // chunk or no join would take place.
    EXPECT_GT(expected.size(), InterleavedDecode::chunk_samples);
    auto out = std::move(acc).finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->samples == expected);

    // The reservation never grows past the bound the limits derive.
    InterleavedDecode bounded(small_limits(), {});
    // Asking for 10 samples reserves more than 10, but growth stops at the bound of 1500. A need
    // above the bound, as below, is an error and is not cut down to fit.
    ASSERT_TRUE(bounded.reserve(10, 1500).has_value());
    EXPECT_EQ(bounded.capacity(), 1500u);
    EXPECT_EQ(message(bounded.reserve(1501, 1500).error()), "audio decoded sample capacity exceeds its limit (1501 > 1500)");
}

TEST(InterleavedDecodeStorage, UnrepresentableRoomIsAnAllocationFailure) {
    InterleavedDecode acc(DecodeLimits::UNLIMITED, {});
    // At 4 bytes a sample this is 2^64 + 32 bytes, more than 64 bits hold. The message must show
    // that full number, not the wrapped value 32.
    const std::uint64_t needed = (std::uint64_t{1} << 62) + 8;
    auto r = acc.reserve(needed, u64max);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), "audio allocation failed for decoded audio samples (18446744073709551648 bytes requested)");
    EXPECT_EQ(acc.capacity(), 0u);
}

TEST(InterleavedDecodeStorage, DeclaredCountIsReservedUpFront) {
    InterleavedDecode acc(DecodeLimits::RECORDING, TrackDeclaration{44100, 2, 441000, std::nullopt, std::nullopt});
    EXPECT_GE(acc.capacity(), 882000u);
    // 441000 stereo frames need 882000 samples; the reservation may exceed that by a 32nd plus
    // 32768, which comes to 942330 at most.
    EXPECT_LE(acc.capacity(), 882000u + 882000u / 32 + 32768u);
}

TEST(InterleavedDecodeStorage, DurationInTimeUnitsIsReservedAndCheckedAtTheFirstPacket) {
    // 600 s in units of 1/14112000 s, the rate known only from the first decoded buffer.
    const DeclaredDuration ten_minutes{8'467'200'000, 1, 14'112'000};
    EXPECT_EQ(ten_minutes.frames_at(44100), 26'460'000u);
    TrackDeclaration track;
    track.duration = ten_minutes;
    InterleavedDecode acc(DecodeLimits::RECORDING, track);
    // A duration in time units gives no frame count until a rate is known, so nothing is reserved
    // yet.
    EXPECT_EQ(acc.capacity(), 0u);
    const Floats f = floats({0.1f, 0.2f});
    ASSERT_EQ(text_of(acc.append_packet(f.view(44100, 2))), "(appended)");
    // The packet holds a single stereo frame, yet room is made for the whole declared track.
    EXPECT_GE(acc.capacity(), 2u * 26'460'000u);

    DecodeLimits short_limits = DecodeLimits::RECORDING;
    // 60 s at 44100 Hz allow 2646000 frames. The declared 26460000 are refused at the first
    // packet, long before that much audio has been decoded.
    short_limits.max_duration_seconds = 60;
    InterleavedDecode refused(short_limits, track);
    EXPECT_EQ(text_of(refused.append_packet(f.view(44100, 2))),
              "audio decoded duration frame count exceeds its limit (26460000 > 2646000)");
}

}  // namespace
}  // namespace velmora::codec::decode
