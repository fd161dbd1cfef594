/*
 * Limits stereo peaks with look-ahead, working out gains per block of frames. For each frame,
 * process scales the input, lets the detector's peaks lower the required gain of the blocks they
 * touch, and stores the frame in a delay. At the end of a block, finish_block turns the preceding
 * block's required gains into final ones using hold, release and stereo linking. Delayed frames
 * then leave with a gain that moves from one block's final value to the next. The slots form a
 * ring of eight indexed by block number, so frames must arrive one at a time and in order.
 */
#include "velmora/fx/loudness/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/dsp/invariant.hpp"

namespace velmora::fx {

namespace {

// An infinite value takes the fallback, not the nearer bound.
float sanitised(float v, float fallback, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback; }

float db_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// min(required, t), a NaN required gain taking t.
float lowered(float required, float t) { return std::isnan(required) || t < required ? t : required; }

std::uint32_t hold_blocks(float hold_ms, float block_ms) {
    // Rounds up to whole blocks: a 10 ms hold at 48000 Hz, with blocks of about 2.667 ms, is 3.75
    // and becomes 4. The checks below catch NaN and values too large for the cast.
    const float blocks = std::ceil(hold_ms / block_ms);
    if (!(blocks > 0.0f)) return 0;
    if (blocks >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(blocks);
}

}  // namespace

LimiterSettings LimiterSettings::sanitize() const {
    return {sanitised(input_trim_db, 0.0f, -24.0f, 24.0f), sanitised(ceiling_dbtp, -1.0f, -24.0f, 0.0f),
            sanitised(release_ms, 75.0f, 5.0f, 1000.0f),   sanitised(hold_ms, 0.0f, 0.0f, 200.0f),
            sanitised(program_release, 0.35f, 0.0f, 1.0f), sanitised(transient_link, 1.0f, 0.0f, 1.0f),
            sanitised(release_link, 1.0f, 0.0f, 1.0f),     sanitised(gain_contour, 0.65f, 0.0f, 1.0f)};
}

LimiterSettings LimiterSettings::from_values(std::span<const double> v) {
    if (v.size() != Limiter::value_count) dsp::detail::stop_broken("limiter descriptor shape");
    auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
    // Value 5 is the gain contour, the last field of the struct, so values 6 and 7 come before it.
    return {f(0), f(1), f(2), f(3), f(4), f(6), f(7), f(5)};
}

Limiter Limiter::create(float sample_rate, std::span<const double> values) {
    return create(sample_rate, LimiterSettings::from_values(values));
}

Limiter Limiter::create(float fs, const LimiterSettings& s) {
    Limiter l;
    l.settings = s.sanitize();
    l.detector = TruePeakDetector::create();
    l.sample_rate = std::isfinite(fs) ? std::max(fs, 1.0f) : 48000.0f;
    l.block_ms = 128000.0f / l.sample_rate;
    // −expm1(−x) is 1 − e^−x without losing precision for small x. This coefficient is applied
    // once per block with a 120 ms time constant, the next one once per sample with 6 ms.
    l.envelope_coefficient = -std::expm1(-l.block_ms / 120.0f);
    l.input_gain_coefficient = -std::expm1(-1.0f / (0.006f * l.sample_rate));
    l.input_gain = l.input_gain_target = db_gain(l.settings.input_trim_db);
    l.ceiling_gain = db_gain(l.settings.ceiling_dbtp) * ceiling_margin;
    return l;
}

void Limiter::update_parameters(std::span<const double> values) {
    const LimiterSettings s = LimiterSettings::from_values(values).sanitize();
    // Only the target moves, and process glides towards it; a new ceiling applies at once.
    if (s.input_trim_db != settings.input_trim_db) input_gain_target = db_gain(s.input_trim_db);
    if (s.ceiling_dbtp != settings.ceiling_dbtp) ceiling_gain = db_gain(s.ceiling_dbtp) * ceiling_margin;
    settings = s;
}

void Limiter::reset() {
    detector.clear();
    for (auto& frame : delay) frame.fill(0.0f);
    slots.fill(Slot{});
    sample_counter = 0;
    delay_nonzero = 0;
    previous_left = previous_right = 1.0f;
    hold_left = hold_right = 0;
    program_left = program_right = 0.0f;
    input_gain = input_gain_target;
}

void Limiter::finish_block(std::uint64_t number) {
    Slot& slot = slots[number % 8];
    const float ml = slot.required_left, mr = slot.required_right;
    // std::min already returns ml when mr is NaN, so only a NaN ml needs its own case.
    const float m = std::isnan(ml) ? mr : std::min(ml, mr);
    const float link = settings.transient_link;
    // Link 0 keeps each channel's own gain and link 1 gives both the lower one. With 0.5 and 1.0
    // at link 0.5 the targets are 0.5 and 0.75.
    const float targets[2] = {ml + (m - ml) * link, mr + (m - mr) * link};
    const float previous[2] = {previous_left, previous_right};
    float* envelopes[2] = {&program_left, &program_right};
    std::uint32_t* holds[2] = {&hold_left, &hold_right};
    float gains[2];
    for (std::size_t c = 0; c < 2; ++c) {
        const float t = targets[c], p = previous[c];
        float& e = *envelopes[c];
        std::uint32_t& h = *holds[c];
        e += ((1.0f - t) - e) * envelope_coefficient;
        // A drop is taken in full at once and restarts the hold; the crossfade in process smooths
        // it over a block.
        if (p > t) {
            h = hold_blocks(settings.hold_ms, block_ms);
            gains[c] = t;
        } else if (h > 0) {
            --h;
            gains[c] = p;
        } else {
            // Sustained reduction lengthens the release up to five times.
            const float k = -std::expm1(-block_ms / (settings.release_ms * (1.0f + 4.0f * settings.program_release * e)));
            gains[c] = t - p < 1e-6f ? t : p + (t - p) * k;
        }
    }
    if (previous_left < 1.0f && previous_right < 1.0f) {
        // Both channels release by the smaller of their rises.
        auto rise = [](float g, float p) {
            const float d = std::max(0.0f, g - p);
            return std::isnan(d) ? 0.0f : d;
        };
        const float dl = rise(gains[0], previous_left), dr = rise(gains[1], previous_right);
        const float smaller = std::min(dl, dr);
        // With rises of 0.2 and 0.1 and a full release link, the first channel gives back 0.1, so
        // both rise by 0.1.
        gains[0] -= settings.release_link * (dl - smaller);
        gains[1] -= settings.release_link * (dr - smaller);
    }
    slot.final_left = previous_left = gains[0];
    slot.final_right = previous_right = gains[1];
}

std::pair<float, float> Limiter::process(float left, float right) {
    const std::uint64_t n = sample_counter;
    const std::uint64_t pos = n % block;
    const std::uint64_t b = n / block;
    // The detector can lower the next block's slot from this frame on, so the old contents, seven
    // blocks behind, must go first. The current slot was cleared one block earlier.
    if (pos == 0) slots[(b + 1) % 8] = Slot{};

    if (input_gain != input_gain_target) {
        const float next = input_gain + (input_gain_target - input_gain) * input_gain_coefficient;
        // A step too small to move the value would leave the gain short of its target for good.
        input_gain = std::fabs(input_gain_target - input_gain) < 1e-7f || next == input_gain ? input_gain_target : next;
    }

    // Contour 0: a linear ramp; 1: the smootherstep 6u⁵ − 15u⁴ + 10u³.
    const float u = static_cast<float>(pos) / 128.0f;
    const float w = u + (u * u * u * (10.0f + u * (6.0f * u - 15.0f)) - u) * settings.gain_contour;

    auto scaled = [this](float x) { return std::isfinite(x) ? std::clamp(x * input_gain, -1e6f, 1e6f) : 0.0f; };
    const float x = scaled(left), y = scaled(right);
    // The last two entries are the share of the sample that follows the next block's gain; the
    // remainder follows its own.
    const std::array<float, 4> frame{x, y, x * w, y * w};

    const TruePeakResult r = detector.push(frame, static_cast<std::uint32_t>(block - pos));
    // A peak of 2 under a ceiling of 0.5 requires a gain of 0.25.
    const float tl = r.peak_left > ceiling_gain ? ceiling_gain / r.peak_left : 1.0f;
    const float tr = r.peak_right > ceiling_gain ? ceiling_gain / r.peak_right : 1.0f;
    auto lower = [&](Slot& s) {
        s.required_left = lowered(s.required_left, tl);
        s.required_right = lowered(s.required_right, tr);
    };
    // Adding 7 modulo 8 steps back one block without going below zero in unsigned arithmetic.
    if (r.previous_block) lower(slots[(b + 7) % 8]);
    if (r.current_block) lower(slots[b % 8]);
    if (r.next_block) lower(slots[(b + 1) % 8]);

    // Must follow the lowering above, since this frame can still reduce block b − 1; from the next
    // frame on, that slot is no longer lowered. The first block has no predecessor to finish.
    if (pos == block - 1 && n >= block) finish_block(b - 1);

    auto& stored = delay[n % delay_frames];
    const std::array<float, 4> old = stored;
    delay_nonzero = delay_nonzero + ((x != 0.0f || y != 0.0f) ? 1u : 0u) - ((old[0] != 0.0f || old[1] != 0.0f) ? 1u : 0u);
    stored = frame;

    sample_counter = n + 1;
    if (n < delay_frames) return {0.0f, 0.0f};
    // These are blocks b − 3 and b − 2, both already finished when block b starts.
    const Slot& from = slots[(b + 5) % 8];
    const Slot& to = slots[(b + 6) % 8];
    // Equals v times a gain moving from a to bb: for v = 1, weight 0.25 and gains 0.5 and 1 it
    // gives 0.375 + 0.25 = 0.625. Equal gains multiply directly, so a gain of 1 returns the sample
    // unchanged.
    auto out = [](float v, float vw, float a, float bb) { return a == bb ? v * a : a * (v - vw) + bb * vw; };
    return {out(old[0], old[2], from.final_left, to.final_left), out(old[1], old[3], from.final_right, to.final_right)};
}

}  // namespace velmora::fx
