/*
 * Plays a region of a prepared sample, one output frame for each `step`. A step finds the region,
 * handles gate and trigger edges, reads at the cursor and only then moves it, so a start is heard
 * from its exact position. Mode 0 runs once, mode 1 loops with a crossfade at the seam, and other
 * modes go back and forth. The region and mode of the previous step are kept, so that a change can
 * be noticed and the cursor carried over.
 */
#include "velmora/synth/sample/sample_playback.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/sample/remainder.hpp"

namespace velmora::synth {

namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// The ratio reads `sample` before it is moved away. Members are initialised in declaration order,
// so `frame_ratio_` must be declared ahead of `sample_`.
SamplePlayback::SamplePlayback(std::shared_ptr<const PreparedSample> sample, double sample_rate)
    : frame_ratio_(sample->frame_rate() /
                   (std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0) : 48000.0)),
      sample_(std::move(sample)) {}

PlaybackFrame SamplePlayback::step(const SamplePlayerSettings& s, double playback_speed, float displacement,
                                   bool trigger, bool gate) noexcept {
    const SampleRegion region = sample_region(s.region_start, s.region_end, sample_->frame_count());
    const auto first = static_cast<double>(region.first);
    const auto end = static_cast<double>(region.end);
    const auto n = static_cast<double>(region.last_offset());
    const double speed = sanitize_speed(playback_speed) * frame_ratio_;

    const bool gate_edge = gate && !previous_gate_;
    const bool trigger_edge = trigger && !previous_trigger_;
    previous_gate_ = gate;
    previous_trigger_ = trigger;
    // A gate edge restarts playback whatever the settings, while a trigger edge does so only when
    // `restart_on_note` is set or nothing has started yet.
    bool start = gate_edge || (trigger_edge && (s.restart_on_note != 0 || !started_));
    if (armed_) {
        // The first step after building counts as a trigger edge.
        start = gate_edge || s.restart_on_note != 0 || !started_;
        armed_ = false;
    }
    if (start) {
        const float p = std::clamp(finite_or(s.note_start, 0.0f), 0.0f, 1.0f);
        // Backward playback measures the start from the region's end: with first 100, n 99 and a
        // note start of 0, the cursor begins at 199.
        cursor_ = first + n * (speed < 0.0 ? 1.0 - p : static_cast<double>(p));
        phase_ = cursor_ - first;
        started_ = true;
        ended_ = false;
    } else if (region.first != first_ || region.end != end_ || s.mode != mode_) {
        const double old_n = static_cast<double>(end_ - first_ - 1);
        // In mode 2 a phase beyond the old last offset means the cursor was on its way back.
        const bool descending = mode_ == 2 && phase_ > old_n;
        cursor_ = std::clamp(cursor_, first, end - 1.0);
        // Keeps the direction of travel: with n = 10 and the cursor 4 frames in while descending,
        // the phase becomes 16, and the next forward step brings the cursor closer to the start.
        phase_ = s.mode == 2 && descending ? 2.0 * n - (cursor_ - first) : cursor_ - first;
    }
    first_ = region.first;
    end_ = region.end;
    mode_ = s.mode;

    PlaybackFrame out;
    out.cursor = cursor_;
    if (!started_ || ended_) {
        out.ended = ended_;
        return out;
    }
    const float d = std::clamp(finite_or(displacement, 0.0f), -4.0f, 4.0f);
    // The displacement is a multiple of the region's last offset. It moves only the reads, not the
    // cursor, so the seams and the end are unaffected by it.
    const double shift = static_cast<double>(d) * n;
    StereoFrame frame = sample_->read(cursor_ + shift, speed);

    double overlap = 0.0;
    if (s.mode == 1) {
        const float ms = std::clamp(finite_or(s.loop_overlap_ms, 0.0f), 0.0f, 2000.0f);
        // Limited to half the region so that the fades at its two ends cannot overlap. At 48000
        // frames per second, 10 ms is 480 frames.
        overlap = std::min((end - first) / 2.0, sample_->frame_rate() * static_cast<double>(ms) / 1000.0);
        const bool forward_seam = speed >= 0.0 && cursor_ >= end - overlap;
        const bool backward_seam = speed < 0.0 && cursor_ < first + overlap;
        if (overlap > 0.0 && (forward_seam || backward_seam)) {
            const double into = forward_seam ? cursor_ - (end - overlap) : first + overlap - cursor_;
            const double x = into / overlap;
            // The matching place at the other end of the region. For a region 0 to 1000 with
            // overlap 100, cursor 950 going forward is half faded into frame 50, and cursor 50
            // going backward into frame 950.
            const double mirror = forward_seam ? cursor_ - (end - overlap) + first : cursor_ - first + end - overlap;
            const double c = std::clamp(static_cast<double>(finite_or(s.cosine_blend, 1.0f)), 0.0, 1.0);
            const double w = c * (0.5 - 0.5 * std::cos(std::numbers::pi * x)) + (1.0 - c) * x;
            const StereoFrame other = sample_->read(mirror + shift, speed);
            frame.left = static_cast<float>((1.0 - w) * frame.left + w * other.left);
            frame.right = static_cast<float>((1.0 - w) * frame.right + w * other.right);
        }
    }
    out.left = frame.left;
    out.right = frame.right;

    if (s.freeze == 0) {
        if (s.mode == 0) {
            cursor_ += speed;
            if (cursor_ < first || cursor_ >= end) ended_ = true;
        } else if (s.mode == 1) {
            cursor_ += speed;
            // The overlap has already been heard in the fade, so a wrap skips it: in that region,
            // cursor 1002 continues at 102 and cursor -3 at 897.
            const double loop = end - first - overlap;
            if (cursor_ >= end) {
                cursor_ = first + overlap + non_negative_remainder(cursor_ - end, loop);
            } else if (cursor_ < first) {
                cursor_ = end - overlap - non_negative_remainder(first - cursor_, loop);
                // Without overlap a zero remainder lands on `end`, which is outside the region.
                if (cursor_ == end) cursor_ = first;
            }
        } else if (n == 0.0) {
            // A region of one frame would give the remainder below a period of zero.
            cursor_ = first;
            phase_ = 0.0;
        } else {
            // With n = 10, phase 9 and speed 3, the phase becomes 12 and the cursor lies 8 frames
            // in, heading back.
            phase_ = non_negative_remainder(phase_ + speed, 2.0 * n);
            cursor_ = first + (phase_ <= n ? phase_ : 2.0 * n - phase_);
        }
    }
    out.ended = ended_;
    return out;
}

}  // namespace velmora::synth
