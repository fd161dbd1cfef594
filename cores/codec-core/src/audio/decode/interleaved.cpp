/*
 * Collects decoded packets of any sample type into one interleaved float buffer while holding
 * every count to the decode limits. Memory comes in two forms: a head vector reserved from the
 * declared length, and extra chunks once the head is full or could not be reserved.
 * `append_packet` checks a packet, makes room for it, converts it into a scratch buffer and copies
 * that into head and chunks; `finish` joins the pieces. Sums and products that could pass 64 bits
 * use 128-bit arithmetic or checked operations, so an oversized count is refused rather than
 * wrapped.
 */
#include "audio/decode/interleaved.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "velmora/base/huge_pages.hpp"

namespace velmora::codec::decode {

namespace {

constexpr const char* no_channels = "decoded audio contains no channels";
constexpr const char* audio_samples_label = "decoded audio samples";

std::string rate_outside(std::uint32_t rate, const DecodeLimits& limits) {
    return "decoded sample rate " + std::to_string(rate) + " Hz is outside " + std::to_string(limits.min_sample_rate) +
           "..=" + std::to_string(limits.max_sample_rate) + " Hz";
}

bool rate_in_range(std::uint32_t rate, const DecodeLimits& limits) {
    // Both ends are inclusive: under RECORDING, 8000 Hz and 192000 Hz both pass.
    return rate >= limits.min_sample_rate && rate <= limits.max_sample_rate;
}

uint128 duration_frames(std::uint32_t rate, const DecodeLimits& limits) {
    // Widened first, because under UNLIMITED the product does not fit 64 bits. RECORDING at 48000
    // Hz gives 48000 × 1800 = 86400000 frames.
    return uint128{rate} * limits.max_duration_seconds;
}

// Checks one declared frame count (the total or the largest packet).
std::expected<void, CodecError> check_declared_frames(std::uint64_t frames, const TrackDeclaration& track,
                                                      const DecodeLimits& limits) {
    if (frames > limits.max_frames)
        return std::unexpected(CodecError::limit_exceeded("decoded frame count", frames, limits.max_frames));
    // The duration and sample limits need the rate and the channel count. When either is
    // undeclared its check is skipped here, and `append_packet` applies it to the real values.
    if (track.sample_rate) {
        const uint128 limit = duration_frames(*track.sample_rate, limits);
        if (frames > limit) return std::unexpected(CodecError::limit_exceeded("decoded duration frame count", frames, limit));
    }
    if (track.channels) {
        const uint128 samples = uint128{frames} * *track.channels;
        if (samples > limits.max_samples)
            return std::unexpected(CodecError::limit_exceeded("decoded sample count", samples, limits.max_samples));
    }
    return {};
}

// The most samples the limits allow at this rate and channel count.
std::uint64_t sample_bound(std::uint32_t rate, std::uint64_t channels, const DecodeLimits& limits) {
    // For RECORDING in stereo, 48000 Hz allows 86400000 frames, so 172800000 samples. At 96000 Hz
    // the duration allows 172800000 frames, but their 345600000 samples are cut to the 180000000
    // limit.
    const uint128 frames = std::min<uint128>(duration_frames(rate, limits), limits.max_frames);
    return static_cast<std::uint64_t>(std::min<uint128>(uint128{channels} * frames, limits.max_samples));
}

template <typename T>
T load(const std::uint8_t* base, std::uint64_t index) {
    // Copying the bytes avoids an aligned typed read, which the raw byte pointer does not promise
    // to support.
    T value;
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}

// Full scale to -1..1 for each sample type a decoder delivers.
float scale(std::uint8_t x) { return static_cast<float>(x) / 128.0f - 1.0f; }
// Dividing by the magnitude of the most negative value maps -32768 to exactly -1 and 32767 to just
// below 1.
float scale(std::int16_t x) { return static_cast<float>(x) * 0x1.0p-15f; }
// A float holds 24 significant bits, so large values are rounded: 2147483647 becomes 2147483648
// and scales to exactly 1.
float scale(std::int32_t x) { return static_cast<float>(x) * 0x1.0p-31f; }
float scale(std::int64_t x) { return static_cast<float>(x) * 0x1.0p-63f; }
float scale(float x) { return x; }
float scale(double x) { return static_cast<float>(x); }

// A non-finite sample would play and then fail every later save; it becomes silence here.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

template <typename T>
void convert(const PacketView& p, float* out) {
    constexpr bool is_float = std::is_floating_point_v<T>;
    auto one = [](const std::uint8_t* base, std::uint64_t i) {
        const float x = scale(load<T>(base, i));
        // Scaled integers are finite by construction, so only the float types pay for the test.
        return is_float ? finite_or_zero(x) : x;
    };
    // A single planar channel is laid out like interleaved data, so plane 0 holds everything in
    // both cases.
    if (!p.planar || p.channels == 1) {
        const std::uint64_t n = p.frames * p.channels;
        for (std::uint64_t i = 0; i < n; ++i) out[i] = one(p.planes[0], i);
        return;
    }
    for (std::uint64_t c = 0; c < p.channels; ++c) {
        const std::uint8_t* plane = p.planes[c];
        // Sample `i` of channel `c` lands at `i * channels + c`: in stereo, sample 2 of channel 1
        // goes to out[5].
        for (std::uint64_t i = 0; i < p.frames; ++i) out[i * p.channels + c] = one(plane, i);
    }
}

void convert_packet(const PacketView& p, float* out) {
    switch (p.kind) {
    case SampleKind::U8: return convert<std::uint8_t>(p, out);
    case SampleKind::S16: return convert<std::int16_t>(p, out);
    case SampleKind::S32: return convert<std::int32_t>(p, out);
    case SampleKind::S64: return convert<std::int64_t>(p, out);
    case SampleKind::F32: return convert<float>(p, out);
    case SampleKind::F64: return convert<double>(p, out);
    }
}

}  // namespace

// Fields that are absent pass, since a container need not declare them. Rate and channels are
// tested before the frame counts, whose limits are computed from them.
std::expected<void, CodecError> check_declaration(const TrackDeclaration& track, const DecodeLimits& limits) {
    if (track.sample_rate && !rate_in_range(*track.sample_rate, limits))
        return std::unexpected(CodecError::invalid_input(rate_outside(*track.sample_rate, limits)));
    if (track.channels) {
        if (*track.channels == 0) return std::unexpected(CodecError::invalid_input(no_channels));
        if (*track.channels > limits.max_channels)
            return std::unexpected(
                CodecError::limit_exceeded("decoded channel count", *track.channels, limits.max_channels));
    }
    // The largest packet is held to the same limits as the whole track, as one packet can never
    // exceed the total allowed.
    for (const auto& count : {track.frames, track.max_frames_per_packet}) {
        if (!count) continue;
        if (auto ok = check_declared_frames(*count, track, limits); !ok) return ok;
    }
    return {};
}

std::uint64_t DeclaredDuration::frames_at(std::uint32_t rate) const {
    if (ticks <= 0 || num <= 0 || den <= 0) return 0;
    // Ticks of up to 63 bits, a 31-bit numerator and a 32-bit rate need at most 126 bits, so the
    // product fits.
    const uint128 scaled = uint128{static_cast<std::uint64_t>(ticks)} * static_cast<std::uint64_t>(num) * rate;
    // Adding half the divisor rounds to the nearest frame: 1 tick of 1/1000 s at 44100 Hz is 44.1
    // frames, and (44100 + 500) / 1000 gives 44.
    const uint128 frames = (scaled + static_cast<std::uint64_t>(den) / 2) / static_cast<std::uint64_t>(den);
    // Saturates instead of truncating, so that an enormous duration cannot pass a limit check as a
    // small count.
    return frames > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(frames);
}

InterleavedDecode::InterleavedDecode(const DecodeLimits& limits, const TrackDeclaration& track)
    : limits_(limits), declared_rate_(track.sample_rate), declared_channels_(track.channels),
      declared_duration_(track.duration) {
    if (track.frames && track.sample_rate && track.channels && *track.channels > 0)
        reserve_declared(*track.frames, *track.sample_rate, *track.channels);
}

void InterleavedDecode::reserve_declared(std::uint64_t frames, std::uint32_t rate, std::uint64_t channels) {
    // Lossy codecs may deliver a little more than declared (delay and padding).
    const uint128 declared = uint128{frames} * channels;
    // For 441000 stereo frames, `declared` is 882000 samples and the slack 13781 + 32768 = 46549,
    // so 928549 are reserved, unless the limits allow fewer.
    const uint128 slack = declared / 64 + uint128{16384} * channels;
    const std::uint64_t bound = sample_bound(rate, channels, limits_);
    const auto want = static_cast<std::uint64_t>(std::min<uint128>(declared + slack, bound));
    try {
        head_.reserve(static_cast<std::size_t>(want));
        base::advise_huge_pages(head_.data(), head_.capacity() * sizeof(float));
    } catch (const std::exception&) {
        // Chunks take over and report a failing allocation with its size.
    }
}

// Counts the slots reserved in head and chunks, whether filled or not; the number of samples held
// is `samples_`.
std::uint64_t InterleavedDecode::capacity() const {
    std::uint64_t total = head_.capacity();
    for (const std::uint64_t s : chunk_sizes_) total += s;
    return total;
}

std::expected<void, CodecError> InterleavedDecode::reserve(std::uint64_t needed, std::uint64_t bound) {
    if (needed > bound) return std::unexpected(CodecError::limit_exceeded("decoded sample capacity", needed, bound));
    const std::uint64_t have = capacity();
    if (have >= needed) return {};
    // Chunks double from a small first one up to `chunk_samples`, and never pass the bound.
    const std::uint64_t step = std::min(std::max(have, first_chunk_samples), chunk_samples);
    // Here `have < needed <= bound`, so `bound - have` cannot wrap and is at least what is
    // missing: one new chunk is always enough. With 1000 slots, 1500 needed, a bound of 1800 and a
    // step of 1000, the chunk gets 800.
    const std::uint64_t grow = std::min(std::max(step, needed - have), bound - have);
    const uint128 requested_bytes = (uint128{have} + grow) * sizeof(float);
    if (grow > std::numeric_limits<std::size_t>::max() / sizeof(float))
        return std::unexpected(CodecError::allocation_failed(audio_samples_label, requested_bytes));
    // The floats are left uninitialised, which avoids a pass over the memory, and the nothrow form
    // reports failure as null.
    std::unique_ptr<float[]> chunk(new (std::nothrow) float[static_cast<std::size_t>(grow)]);
    if (!chunk) return std::unexpected(CodecError::allocation_failed(audio_samples_label, requested_bytes));
    base::advise_huge_pages(chunk.get(), grow * sizeof(float));
    try {
        chunks_.push_back(std::move(chunk));
        chunk_sizes_.push_back(grow);
    } catch (const std::exception&) {
        // The two vectors are indexed together and must stay equal in length; if only the second
        // push fails, the first is undone.
        if (chunks_.size() > chunk_sizes_.size()) chunks_.pop_back();
        return std::unexpected(CodecError::allocation_failed(audio_samples_label, requested_bytes));
    }
    return {};
}

// Expects `reserve` to have made room for `count` more samples, and `samples_` to still hold the
// total from before this packet.
void InterleavedDecode::store(const float* data, std::uint64_t count) {
    const std::uint64_t head_room = head_.capacity() - head_.size();
    const std::uint64_t into_head = std::min(head_room, count);
    // The insert stays within the head's capacity, so it never reallocates.
    head_.insert(head_.end(), data, data + into_head);
    data += into_head;
    count -= into_head;
    // Every chunk before the first one with room is full; `reserve` made room for all of it.
    std::size_t index = 0;
    // The number of samples already in chunks. With a full head of 100, `samples_` at 90 and 30
    // arriving, 10 go to the head and this gives 90 - 100 + 10 = 0, so the other 20 start at chunk
    // 0. The unsigned wrap in between cancels out.
    std::uint64_t filled = samples_ - head_.size() + into_head;
    while (index < chunk_sizes_.size() && filled >= chunk_sizes_[index]) {
        filled -= chunk_sizes_[index];
        ++index;
    }
    while (count > 0) {
        const std::uint64_t take = std::min(count, chunk_sizes_[index] - filled);
        std::memcpy(chunks_[index].get() + filled, data, static_cast<std::size_t>(take) * sizeof(float));
        data += take;
        count -= take;
        // Only the first chunk written can be partly full; later ones start empty.
        filled = 0;
        ++index;
    }
}

std::expected<void, CodecError> InterleavedDecode::append_packet(const PacketView& p) {
    if (!rate_in_range(p.sample_rate, limits_))
        return std::unexpected(CodecError::invalid_input(rate_outside(p.sample_rate, limits_)));
    if (p.channels == 0) return std::unexpected(CodecError::invalid_input(no_channels));
    if (p.channels > limits_.max_channels)
        return std::unexpected(CodecError::limit_exceeded("decoded channel count", p.channels, limits_.max_channels));
    // The first packet fixes the format and later ones must match it, because one interleaved
    // buffer has a single rate and channel count. A differing declaration is not an error: the
    // packet's values win.
    if ((rate_ && *rate_ != p.sample_rate) || (channels_ && *channels_ != p.channels))
        return std::unexpected(
            CodecError::decode_failed("decoded stream changed sample rate or channel count between packets"));
    // Has to be read before `rate_` is set on the next line.
    const bool first = !rate_;
    rate_ = p.sample_rate;
    channels_ = p.channels;
    // A duration declared in the container's time units becomes a frame count once the rate is known.
    if (first && declared_duration_ && head_.capacity() == 0 && chunks_.empty()) {
        const std::uint64_t declared = declared_duration_->frames_at(p.sample_rate);
        // The converted duration goes through the same check as a declared frame count, before
        // memory is reserved for it.
        const TrackDeclaration now{p.sample_rate, p.channels, declared, std::nullopt, std::nullopt};
        if (auto ok = check_declaration(now, limits_); !ok) return ok;
        if (declared > 0) reserve_declared(declared, p.sample_rate, p.channels);
    }

    std::uint64_t capacity_samples = 0;
    // The packet's capacity is checked apart from its frame count, although `append_frame` sets
    // both to the same number.
    if (__builtin_mul_overflow(p.capacity_frames, p.channels, &capacity_samples))
        return std::unexpected(CodecError::invalid_input("decoded packet capacity multiplication overflowed"));
    if (p.capacity_frames > limits_.max_frames)
        return std::unexpected(
            CodecError::limit_exceeded("decoded packet frame capacity", p.capacity_frames, limits_.max_frames));
    if (capacity_samples > limits_.max_samples)
        return std::unexpected(
            CodecError::limit_exceeded("decoded packet sample capacity", capacity_samples, limits_.max_samples));
    std::uint64_t packet_samples = 0;
    if (__builtin_mul_overflow(p.frames, p.channels, &packet_samples))
        return std::unexpected(CodecError::invalid_input("decoded packet frame/channel multiplication overflowed"));
    std::uint64_t total_frames = 0;
    if (__builtin_add_overflow(frames_, p.frames, &total_frames))
        return std::unexpected(CodecError::invalid_input("decoded frame count overflowed"));
    std::uint64_t total_samples = 0;
    if (__builtin_add_overflow(samples_, packet_samples, &total_samples))
        return std::unexpected(CodecError::invalid_input("decoded sample count overflowed"));
    if (total_frames > limits_.max_frames)
        return std::unexpected(CodecError::limit_exceeded("decoded frame count", total_frames, limits_.max_frames));
    const uint128 duration_limit = duration_frames(p.sample_rate, limits_);
    if (total_frames > duration_limit)
        return std::unexpected(CodecError::limit_exceeded("decoded duration frame count", total_frames, duration_limit));
    const uint128 frame_samples = uint128{total_frames} * p.channels;
    if (frame_samples > limits_.max_samples)
        return std::unexpected(CodecError::limit_exceeded("decoded sample count", frame_samples, limits_.max_samples));
    if (total_samples > limits_.max_samples)
        return std::unexpected(CodecError::limit_exceeded("decoded sample count", total_samples, limits_.max_samples));
    // Must come before `store`, which writes into chunks without checking that they exist.
    if (auto ok = reserve(total_samples, sample_bound(p.sample_rate, p.channels, limits_)); !ok) return ok;

    try {
        // Scratch is kept between packets, so it reallocates only when a packet is larger than
        // those before it.
        scratch_.resize(static_cast<std::size_t>(packet_samples));
    } catch (const std::exception&) {
        return std::unexpected(CodecError::allocation_failed(audio_samples_label, uint128{packet_samples} * 4));
    }
    // Conversion needs one contiguous target, while the final place may straddle the head and a
    // chunk; `store` makes the split.
    float* out = scratch_.data();
    convert_packet(p, out);
    store(out, packet_samples);
    // The totals move only after the samples are stored, since `store` derives its write position
    // from the old value.
    frames_ = total_frames;
    samples_ = total_samples;
    return {};
}

std::expected<pcm::AudioBuffer, CodecError> InterleavedDecode::finish() && {
    // A stream without any decoded packet falls back to its declaration, then to 44100 Hz and two
    // channels, and yields an empty buffer. These fallbacks have not passed `append_packet`, so
    // the limits are tested again below.
    const std::uint32_t rate = rate_.value_or(declared_rate_.value_or(44100));
    const std::uint64_t channels = channels_.value_or(declared_channels_.value_or(2));
    if (!rate_in_range(rate, limits_)) return std::unexpected(CodecError::invalid_input(rate_outside(rate, limits_)));
    if (channels == 0) return std::unexpected(CodecError::invalid_input(no_channels));
    if (channels > limits_.max_channels)
        return std::unexpected(CodecError::limit_exceeded("decoded channel count", channels, limits_.max_channels));

    std::vector<float> samples;
    try {
        if (chunks_.empty()) {
            // With 1000000 samples, up to 190536 unused slots are tolerated (125000 + 65536);
            // beyond that the vector is shrunk.
            samples = std::move(head_);
            // A declared count far above the real one leaves a large unused reservation.
            if (samples.capacity() - samples.size() > samples.size() / 8 + 65536) samples.shrink_to_fit();
        } else {
            samples = std::move(head_);
            // Reserving the exact total once keeps the inserts below from reallocating as the
            // chunks are joined.
            samples.reserve(static_cast<std::size_t>(samples_));
            base::advise_huge_pages(samples.data(), samples.capacity() * sizeof(float));
            std::uint64_t left = samples_ - samples.size();
            // Each chunk is freed as soon as it is copied, so the join needs about one chunk more.
            for (std::size_t i = 0; i < chunks_.size() && left > 0; ++i) {
                // The last chunk may be only partly filled; `left` keeps its uninitialised tail
                // out of the result.
                const std::uint64_t take = std::min(left, chunk_sizes_[i]);
                samples.insert(samples.end(), chunks_[i].get(), chunks_[i].get() + take);
                chunks_[i].reset();
                left -= take;
            }
        }
    } catch (const std::exception&) {
        return std::unexpected(CodecError::allocation_failed(audio_samples_label, uint128{samples_} * 4));
    }
    return pcm::AudioBuffer{pcm::ChannelLayout::for_channels(channels), std::move(samples), rate, false};
}

}  // namespace velmora::codec::decode
