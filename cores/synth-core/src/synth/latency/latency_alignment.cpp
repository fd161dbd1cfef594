/*
 * Delays signals of differing latency so that they meet at one shared target. common_latency picks
 * the target from the instruments' own latencies, and build or admit then turns each own/target
 * pair into a plan and the plan into a ring. The target should come from common_latency, because
 * plan_alignment refuses a fractional gap shorter than the kernel needs. build stops the program
 * on a pair it cannot serve, while admit reports it and can charge the ring to a memory budget.
 */
#include <algorithm>
#include "velmora/synth/latency/latency_alignment.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

// The fractional kernel reaches 31 frames behind and 32 ahead of its centre.
constexpr std::uint64_t minimum_fractional_frames = 32;
constexpr std::uint64_t kernel_behind = 31;
// A ring needs n + 33 slots: the 64 taps read delays n − 31 to n + 32, and the frame just written
// takes slot zero.
constexpr std::uint64_t kernel_ahead = 33;
constexpr std::uint64_t line_length_limit = std::uint64_t{1} << 60;

bool valid_latency(float latency) { return std::isfinite(latency) && latency >= 0.0f && latency <= maximum_latency_frames; }

// The shortest text that reads back as the same float, without an exponent.
std::string float_text(float value) {
    // Non-finite values are spelled out here, so the buffer only has to hold finite floats, whose
    // fixed form fits in 64 characters.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

struct AlignmentPlan {
    AlignmentKind kind = AlignmentKind::None;
    LatencyDelaySpec line;
};

// Takes the whole and fractional parts of target − own. A gap of 40.25 gives n = 40 and fraction
// 0.25, so length 73 and delay 9; a gap of exactly 40 gives an integer line of 40 slots. A target
// below own, or one that is not finite, is InvalidShape.
std::expected<AlignmentPlan, dsp::StorageError> plan_alignment(float own, float target) {
    if (!valid_latency(own) || !std::isfinite(target) || target < own) {
        return std::unexpected(dsp::StorageError::InvalidShape);
    }
    const float d = target - own;
    if (!(d > 0.0f)) return AlignmentPlan{};
    const std::uint64_t n = saturate_cast<std::uint64_t>(std::floor(d));
    const float fraction = d - std::trunc(d);
    AlignmentPlan plan;
    if (fraction == 0.0f) {
        plan.kind = AlignmentKind::Integer;
        // As many slots as frames of delay suffice, because process reads the old frame before
        // overwriting it.
        plan.line = {DelayMode::Integer, 0.0f, n, n};
    } else {
        // Also keeps n − kernel_behind from wrapping below zero.
        if (n < minimum_fractional_frames) return std::unexpected(dsp::StorageError::InvalidShape);
        if (n > std::numeric_limits<std::uint64_t>::max() - kernel_ahead) {
            return std::unexpected(dsp::StorageError::CapacityOverflow);
        }
        plan.kind = AlignmentKind::Fractional;
        plan.line = {DelayMode::Fractional, fraction, n + kernel_ahead, n - kernel_behind};
    }
    if (plan.line.length >= line_length_limit) return std::unexpected(dsp::StorageError::CapacityOverflow);
    return plan;
}

}  // namespace

float LatencyPlan::common_latency(std::span<const float> own_latencies) {
    float target = 0.0f;
    for (const float own : own_latencies) {
        if (!valid_latency(own)) fatal("invalid instrument latency: " + float_text(own));
        target = std::fmax(target, own);
    }
    // One fractional gap is enough to raise the target for all. Latencies 10 and 12.5 differ by
    // 2.5, so the target becomes 44.5 and the gaps 34.5 and 32, both long enough. An empty list
    // yields 0.
    for (const float own : own_latencies) {
        const float d = target - own;
        if (d - std::trunc(d) == 0.0f) continue;  // NaN differences fall through as fractional
        float raised = target + static_cast<float>(minimum_fractional_frames);
        // The sum can round to less than 32 above a large target; the next float up restores the
        // margin.
        if (raised - target < static_cast<float>(minimum_fractional_frames) && std::isfinite(raised)) {
            raised = std::nextafter(raised, std::numeric_limits<float>::infinity());
        }
        return raised;
    }
    return target;
}

LatencyAlignment LatencyAlignment::build(float own_latency, float target_latency) {
    auto alignment = admit(own_latency, target_latency, nullptr);
    if (!alignment) fatal("valid addressable track alignment");
    return std::move(*alignment);
}

std::expected<LatencyAlignment, AdmissionError> LatencyAlignment::admit(float own_latency, float target_latency,
                                                                        const dsp::SynthesisMemoryBudget* budget) {
    const auto plan = plan_alignment(own_latency, target_latency);
    if (!plan) return std::unexpected(AdmissionError::from_layout(plan.error()));
    LatencyAlignment alignment;
    alignment.kind_ = plan->kind;
    alignment.own_latency_ = own_latency;
    alignment.target_latency_ = target_latency;
    // Equal latencies need no ring, so nothing is reserved or allocated.
    if (plan->kind == AlignmentKind::None) return alignment;
    if (budget != nullptr) {
        // Reserved before the ring is created, so a refused budget costs no allocation.
        auto reservation = budget->reserve(plan->line.storage_bytes(), 1);
        if (!reservation) return std::unexpected(AdmissionError::from_memory(reservation.error()));
        alignment.reservation_ = std::move(*reservation);
    }
    alignment.line_ = LatencyDelay::create(plan->line);
    // A ring the system cannot allocate is as unaddressable as one past the length limit.
    if (!alignment.line_) return std::unexpected(AdmissionError::from_layout(dsp::StorageError::CapacityOverflow));
    return alignment;
}

void LatencyAlignment::swap_matching(std::span<LatencyAlignment> a, std::span<LatencyAlignment> b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Own and target latency together fix the plan, so exact equality means both lines have
        // the same shape. The swap moves everything, ring contents and reservation included; other
        // pairs stay where they are.
        if (a[i].own_latency_ == b[i].own_latency_ && a[i].target_latency_ == b[i].target_latency_) {
            std::swap(a[i], b[i]);
        }
    }
}

}  // namespace velmora::synth
