/*
 * Turns rendered stereo audio into whatever sample format and channel count the device wants.
 * make_data_callback wraps one DeviceCallback as a function of raw pointer and sample count; each
 * typed wrapper gives render its silence value and converter, and render pulls chunks from the
 * renderer, shifts their pitch and spreads them over the channels. The playing state waits in a
 * CallbackSlot and moves into the first callback that runs, so two callbacks built over one slot
 * cannot both play it.
 */
#include "velmora/device/device_callback.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "velmora/device/sample_convert.hpp"

namespace velmora::device {

namespace {

struct Promotion {
    bool promoted = false;
    std::uint32_t attempts = 0;
};
thread_local Promotion promotion;

}  // namespace

bool promote_callback_thread(std::uint32_t frames, std::uint32_t rate) noexcept {
    // A promoted thread makes no further system calls; a refused one counts a new attempt at each
    // call.
    if (promotion.promoted) return true;
    ++promotion.attempts;
    (void)frames;
    (void)std::max<std::uint32_t>(rate, 8000);
    sched_param param{};
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    // Both queries give -1 on failure, which must not reach the clamp. Linux allows 1 to 99, so 70
    // stays as it is there.
    if (lo < 0 || hi < 0) return false;
    // Above ordinary real-time work, below the kernel's own threads.
    param.sched_priority = std::clamp(70, lo, hi);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return false;
    promotion.promoted = true;
    return true;
}

std::uint32_t promotion_attempts_on_this_thread() noexcept { return promotion.attempts; }

bool DeviceCallback::installed() noexcept {
    if (state_) return true;
    if (!slot_) return false;
    std::uint8_t expected = 0;
    // The exchange from 0 to 1 succeeds for one caller. A callback that loses it gets no state,
    // and its render writes silence.
    if (slot_->claim.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        // The move happens once per slot, before real-time work starts in earnest; the
        // optional's storage is in place, so nothing is allocated here.
        if (slot_->state) {
            state_.emplace(std::move(*slot_->state));
            slot_->state.reset();
        }
    }
    return state_.has_value();
}

template <class T, class Convert>
void DeviceCallback::render(std::span<T> out, T silence, Convert convert) noexcept {
    if (!installed()) {
        std::fill(out.begin(), out.end(), silence);
        return;
    }
    CallbackState& s = *state_;
    const std::uint64_t c = std::max<std::uint64_t>(s.channels, 1);
    // Promotion acts on the calling thread, so it has to happen inside the callback. The flag is
    // cleared first, so a refusal is not retried at every buffer.
    if (s.promote_pending == 1) {
        s.promote_pending = 0;
        (void)promote_callback_thread(s.promote_frames, s.promote_rate);
    }
    // The scratch vectors bound the chunk as well as n, so the spans below stay within their
    // storage.
    const std::uint64_t usable = std::min<std::uint64_t>({s.n, s.left.size(), s.right.size()});
    if (usable == 0) {
        std::fill(out.begin(), out.end(), silence);
        return;
    }
    // Counted in samples, not frames: 512 usable frames on 2 channels make 1024, so 2500 samples
    // are rendered as 1024, 1024 and 452, the last being 226 frames.
    const std::uint64_t chunk = std::max<std::uint64_t>(usable * c, 1);
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t t = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - at, chunk));
        const std::size_t u = static_cast<std::size_t>(t / c);
        if (u >= 1) {
            const float semitones = s.pitch ? s.pitch->semitones() : 0.0f;
            s.left_shifter.set_semitones(semitones);
            s.right_shifter.set_semitones(semitones);
            std::span<float> left(s.left.data(), u);
            std::span<float> right(s.right.data(), u);
            s.renderer.render(left, right);
            for (float& x : left) x = s.left_shifter.process(x);
            for (float& x : right) x = s.right_shifter.process(x);
        }
        T* dst = out.data() + at;
        for (std::size_t i = 0; i < u; ++i)
            for (std::uint64_t w = 0; w < c; ++w)
                *dst++ = convert(output_channel_sample(s.left[i], s.right[i], w, c));
        // Samples past the last whole frame get silence: 5 samples on 2 channels give u = 2 and
        // leave one. When t is below c, u is 0 and the renderer does not advance.
        for (std::size_t k = u * c; k < t; ++k) *dst++ = silence;
        at += t;
    }
}

void DeviceCallback::render_i8(std::span<std::int8_t> out) noexcept { render<std::int8_t>(out, 0, to_i8); }
void DeviceCallback::render_i16(std::span<std::int16_t> out) noexcept { render<std::int16_t>(out, 0, to_i16); }
void DeviceCallback::render_i32(std::span<std::int32_t> out) noexcept { render<std::int32_t>(out, 0, to_i32); }
void DeviceCallback::render_i64(std::span<std::int64_t> out) noexcept { render<std::int64_t>(out, 0, to_i64); }
// Unsigned formats have their zero level at mid-range, so silence is 0x80 here; a plain 0 would be
// the negative extreme.
void DeviceCallback::render_u8(std::span<std::uint8_t> out) noexcept { render<std::uint8_t>(out, 0x80, to_u8); }
void DeviceCallback::render_u16(std::span<std::uint16_t> out) noexcept { render<std::uint16_t>(out, 0x8000, to_u16); }
void DeviceCallback::render_u32(std::span<std::uint32_t> out) noexcept {
    render<std::uint32_t>(out, 0x80000000u, to_u32);
}
void DeviceCallback::render_u64(std::span<std::uint64_t> out) noexcept {
    render<std::uint64_t>(out, 0x8000000000000000ull, to_u64);
}
void DeviceCallback::render_f32(std::span<float> out) noexcept {
    render<float>(out, 0.0f, [](float x) { return x; });
}
void DeviceCallback::render_f64(std::span<double> out) noexcept {
    render<double>(out, 0.0, [](float x) { return static_cast<double>(x); });
}

DataCallback make_data_callback(SampleFormat format, std::shared_ptr<CallbackSlot> slot) {
    // std::function needs a copyable target; the shared pointer lets every copy of the closure
    // work on the same DeviceCallback and its state.
    auto cb = std::make_shared<DeviceCallback>(std::move(slot));
    switch (format) {
    case SampleFormat::I8: return [cb](void* d, std::size_t n) { cb->render_i8({static_cast<std::int8_t*>(d), n}); };
    case SampleFormat::I16: return [cb](void* d, std::size_t n) { cb->render_i16({static_cast<std::int16_t*>(d), n}); };
    case SampleFormat::I32: return [cb](void* d, std::size_t n) { cb->render_i32({static_cast<std::int32_t*>(d), n}); };
    case SampleFormat::I64: return [cb](void* d, std::size_t n) { cb->render_i64({static_cast<std::int64_t*>(d), n}); };
    case SampleFormat::U8: return [cb](void* d, std::size_t n) { cb->render_u8({static_cast<std::uint8_t*>(d), n}); };
    case SampleFormat::U16: return [cb](void* d, std::size_t n) { cb->render_u16({static_cast<std::uint16_t*>(d), n}); };
    case SampleFormat::U32: return [cb](void* d, std::size_t n) { cb->render_u32({static_cast<std::uint32_t*>(d), n}); };
    case SampleFormat::U64: return [cb](void* d, std::size_t n) { cb->render_u64({static_cast<std::uint64_t*>(d), n}); };
    case SampleFormat::F32: return [cb](void* d, std::size_t n) { cb->render_f32({static_cast<float*>(d), n}); };
    case SampleFormat::F64: return [cb](void* d, std::size_t n) { cb->render_f64({static_cast<double*>(d), n}); };
    }
    // A value outside the enumeration is handled as F32, and sample_bytes falls back to the
    // matching 4 bytes.
    return [cb](void* d, std::size_t n) { cb->render_f32({static_cast<float*>(d), n}); };
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    }
    return 4;
}

}  // namespace velmora::device
