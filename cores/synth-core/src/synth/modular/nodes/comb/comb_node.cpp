/*
 * Runs a comb filter one sample at a time: a ring buffer of past samples is read at a fractional
 * delay, smoothed by a one-pole damper, scaled and fed back with the new input. Pitch, feedback or
 * decay, and the other settings go through a preparation step that render repeats only when their
 * bits change. The ring is cleared by zeroing its position and fill count, because reads beyond
 * the fill count give silence.
 */
#include "velmora/synth/modular/nodes/comb_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Applied to whatever enters the loop, where one NaN would otherwise circulate until the next
// clear.
double finite_or_zero(double v) noexcept { return std::isfinite(v) ? v : 0.0; }

// Compares bits because NaN never equals itself, which would count as a change each time.
bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Render and prepare read one control fewer than note_start, which needs the restart slot as well.
void require(std::size_t in, std::size_t c) noexcept {
    if (in < CombNode::inputs || c < CombNode::controls - 1) fatal("index out of bounds: comb node slots");
}

// The history samples a checkpoint copy moves. Until the ring first wraps, the write index equals
// the fill count and the samples are in [0, filled): reads reach back at most `filled` samples,
// and every later entry is written again before a read reaches it.
std::uint64_t samples_in_use(const CombState& c) noexcept {
    // With a capacity of 4096 and 300 samples written since a clear, only 300 are copied. Once the
    // ring has filled, the whole of it is.
    return c.filled < c.layout.capacity && c.write_position == c.filled ? c.filled : c.layout.capacity;
}

}  // namespace

std::array<float, 10> CombNode::narrow_parameters(const std::array<double, 10>& values) noexcept {
    constexpr double top = std::numeric_limits<float>::max();
    std::array<float, 10> out{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Clamped first, since converting a double outside the float range is undefined: 1e39
        // becomes the largest float, while infinity and NaN become 0.
        out[i] = std::isfinite(v) ? static_cast<float>(v < -top ? -top : (v > top ? top : v)) : 0.0f;
    }
    return out;
}

CombNode CombNode::make(const CombLayout* prepared, const CombLayout& planned, CombMode mode) {
    if (prepared == nullptr || prepared->sample_rate != planned.sample_rate ||
        prepared->minimum_frequency_hz != planned.minimum_frequency_hz || prepared->capacity != planned.capacity ||
        prepared->bytes != planned.bytes || planned.capacity == 0) {
        fatal("prepared comb layout");
    }
    CombNode n;
    n.comb = CombLaw::defaults(planned, mode);
    n.design = CombLaw::design(n.comb.law, planned.sample_rate, mode);
    // All ones is a NaN pattern that ordinary control values do not match, so the first render
    // runs prepare.
    n.law_key.fill(0xFFFFFFFFu);
    return n;
}

void CombNode::prepare(std::span<const float> in, std::span<const float> c) noexcept {
    require(in.size(), c.size());
    const double requested = tuning::pitch_ratio_at(cache, in[1], in[2], in[3], c[0], c[1], c[2]);
    const bool feedback_mode = comb.mode == CombMode::Feedback;
    // The same control slot means feedback in one mode and decay in the other. The value the mode
    // does not use is held constant.
    const double feedback = feedback_mode ? static_cast<double>(in[4] + c[3]) : 0.8;
    const double decay = feedback_mode ? 1000.0 : static_cast<double>(in[6] + c[3]);
    const CombLaw law = CombLaw::prepare(
        {requested, feedback, static_cast<double>(in[5] + c[4]), decay, c[5], c[6], static_cast<double>(in[7] + c[7])},
        comb.layout);
    const double requested_hz = std::isfinite(requested) ? requested : 440.0;
    // A reference into the live state, so the new law may be stored only after the comparisons
    // below.
    const CombLaw& old = comb.law;
    if (!same_bits(law.frequency_hz, old.frequency_hz) || !same_bits(law.feedback, old.feedback) ||
        !same_bits(law.damping, old.damping) || !same_bits(law.decay_ms, old.decay_ms) ||
        !same_bits(requested_hz, design.requested_hz)) {
        design = CombLaw::design(law, comb.layout.sample_rate, comb.mode);
        // Stored after the design is replaced, so the next comparison is against the same finite
        // value.
        design.requested_hz = requested_hz;
    }
    comb.law = law;
}

void CombNode::render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept {
    require(in.size(), c.size());
    if (out.size() != outputs) fatal("length mismatch: comb node outputs");
    // Any positive level clears, not the 0.5 gate rule: a trigger that barely lifts off zero
    // still empties the loop.
    const bool high = in[8] > 0.0f;
    // Acts on the rising edge only, since a held input would otherwise empty the loop on each
    // sample.
    if (high && clear_level == 0) {
        damping_state = 0.0;
        comb.write_position = 0;
        comb.filled = 0;
    }
    clear_level = high ? 1 : 0;
    // The law depends on nothing else: unchanged bits skip the tuning and the sanitising.
    std::uint32_t changed = 0;
    // The key holds controls 0 to 7, then inputs 1 to 7 in places 8 to 14. The audio and clear
    // inputs are left out, as they do not affect the law.
    for (std::size_t i = 0; i < 8; ++i) changed |= std::bit_cast<std::uint32_t>(c[i]) ^ law_key[i];
    for (std::size_t i = 1; i < 8; ++i) changed |= std::bit_cast<std::uint32_t>(in[i]) ^ law_key[7 + i];
    if (changed != 0) {
        for (std::size_t i = 0; i < 8; ++i) law_key[i] = std::bit_cast<std::uint32_t>(c[i]);
        for (std::size_t i = 1; i < 8; ++i) law_key[7 + i] = std::bit_cast<std::uint32_t>(in[i]);
        prepare(in, c);
    }

    const std::uint64_t capacity = comb.layout.capacity, b = design.delay, n = comb.filled;
    const std::uint64_t write = comb.write_position;
    // d <= n <= capacity: one wrap at most, no division.
    const auto at_delay = [&](std::uint64_t d) { return comb.history[write >= d ? write - d : write + capacity - d]; };
    // The shorter delay needs b samples in the ring and the longer needs b + 1. Until they exist,
    // each reads as silence.
    const double newer = b >= 1 && b <= n ? at_delay(b) : 0.0;
    const double older = b < n ? at_delay(b + 1) : 0.0;
    const double j = design.weight;
    // Linear interpolation: delay 100 with weight 0.25 takes 0.75 of sample 100 and 0.25 of sample
    // 101, for a delay of 100.25.
    const double tap = finite_or_zero(j * older + (1.0 - j) * newer);
    const double u = design.damping;
    // A damping of 0 passes the tap unchanged, and values nearer 1 remove more of the highs on
    // each trip round the loop.
    damping_state = finite_or_zero(u * damping_state + (1.0 - u) * tap);

    const double excitation = std::isfinite(in[0]) ? static_cast<double>(in[0]) : 0.0;
    const double x = finite_or_zero(comb.law.excitation_gain * excitation);
    const double fb = finite_or_zero(design.gain * damping_state);
    const double w = finite_or_zero(x + fb);
    // Written after both reads, because a delay equal to the capacity reads this same slot.
    comb.history[write] = w;
    comb.write_position = write + 1 == capacity ? 0 : write + 1;
    if (n < capacity) comb.filled = n + 1;

    const double mix = comb.law.mix;
    const double main = finite_or_zero((mix * tap + (1.0 - mix) * x) * comb.law.output_gain);
    const std::array<float, 10> narrowed = narrow_parameters(
        {main, tap, x, w, damping_state, fb, design.gain, static_cast<double>(design.delay) + design.weight,
         design.saturated ? 1.0 : 0.0, design.frequency_hz});
    std::copy(narrowed.begin(), narrowed.end(), out.begin());
}

void CombNode::note_start(std::span<const float> c) noexcept {
    if (c.size() < controls) fatal("index out of bounds: comb node slots");
    if (c[8] >= 0.5f) reset();
}

void CombNode::reset() noexcept {
    damping_state = 0.0;
    comb.write_position = 0;
    comb.filled = 0;
    // A clear input that is still high therefore counts as a new edge in the next render.
    clear_level = 0;
}

void CombNode::copy_checkpoint(CombNode& checkpoint, const CombNode& live) noexcept {
    if (checkpoint.comb.layout.capacity != live.comb.layout.capacity) fatal("length mismatch: comb history");
    // The samples are copied into the checkpoint's own buffer, which is why the capacities must
    // match. Entries beyond those in use keep old data that reads do not reach.
    std::copy_n(live.comb.history.get(), samples_in_use(live.comb), checkpoint.comb.history.get());
    checkpoint.cache = live.cache;
    checkpoint.comb.layout = live.comb.layout;
    checkpoint.comb.write_position = live.comb.write_position;
    checkpoint.comb.filled = live.comb.filled;
    checkpoint.comb.law = live.comb.law;
    checkpoint.comb.loop = live.comb.loop;
    checkpoint.comb.mode = live.comb.mode;
    checkpoint.comb.state = live.comb.state;
    checkpoint.damping_state = live.damping_state;
    checkpoint.design = live.design;
    checkpoint.clear_level = live.clear_level;
    checkpoint.law_key = live.law_key;
}

}  // namespace velmora::synth::modular
