/*
 * Cuts a prepared signal into overlapping windows and joins the model's trimmed output rows into
 * two continuous activation lists. plan_windows fixes the padded samples and the frame target,
 * run_windows feeds each window to the caller's callback until that target is met, and finish cuts
 * the surplus. append_rows is the step a callback uses to check one raw output and append its
 * middle rows. The lists belong to run_windows and are dropped on an error or a cancel, so no
 * partial result gets out.
 */
#include "velmora/pitch/basic_pitch_windows.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "velmora/cancel_flag.hpp"

namespace velmora::pitch {
namespace basic_pitch {

std::uint64_t expected_frames(std::uint64_t n) {
    // Whole hops and the remainder are scaled apart, so neither product can overflow. For n =
    // 100,000: 2 hops give 284, the remaining 27,672 samples give 108, together 392. Fewer than
    // 255 samples give 0.
    return n / hop_samples * kept_rows + n % hop_samples * kept_rows / hop_samples;
}

WindowPlan plan_windows(std::span<const float> prepared) {
    WindowPlan plan;
    plan.samples.reserve(leading_zeros + prepared.size());
    plan.samples.assign(leading_zeros, 0.0f);
    plan.samples.insert(plan.samples.end(), prepared.begin(), prepared.end());
    plan.expected_frames = expected_frames(prepared.size());
    return plan;
}

unsigned intra_op_threads(std::optional<unsigned> parallelism) {
    const unsigned n = parallelism.value_or(2);
    // Examples: 5 gives 2, 6 gives 3, 8 gives 4, and from 12 upwards the result stays at 6.
    if (n <= 5) return 2;
    return std::min(n / 2, 6u);
}

std::expected<KeyActivations, PitchError> finish(std::vector<float> note, std::vector<float> onset,
                                                 std::uint64_t expected) {
    // If the product would wrap, the limit is beyond any possible list size, so there is nothing
    // to cut.
    if (expected <= std::numeric_limits<std::uint64_t>::max() / key_count) {
        const std::uint64_t limit = expected * key_count;
        if (note.size() > limit) note.resize(limit);
        if (onset.size() > limit) onset.resize(limit);
    }
    return KeyActivations::from_outputs(std::move(note), std::move(onset));
}

std::expected<KeyActivations, PitchError> run_windows(WindowPlan& plan, const CancelFlag& cancel,
                                                      const WindowRun& run, const Progress& progress) {
    std::vector<float> note;
    std::vector<float> onset;
    const std::uint64_t expected = plan.expected_frames;
    const std::uint64_t padded = plan.samples.size();
    // With 100,000 prepared samples the starts are 0, 36,164 and 72,328. At 142 kept rows per
    // window the list reaches 284, then 426 frames, which passes the expected 392 and ends the
    // loop; finish removes the other 34. If the starts run out first, the shorter lists are kept.
    for (plan.next_start = 0; plan.next_start < padded; plan.next_start += plan.hop) {
        const std::uint64_t s = plan.next_start;
        std::vector<float> window(window_samples, 0.0f);
        const std::uint64_t end = std::min<std::uint64_t>(padded, s + window_samples);
        std::copy(plan.samples.begin() + static_cast<std::ptrdiff_t>(s),
                  plan.samples.begin() + static_cast<std::ptrdiff_t>(end), window.begin());
        if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
        if (auto done = run(window, note, onset); !done) return std::unexpected(done.error());
        if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
        const std::uint64_t frames = note.size() / key_count;
        if (expected > 0 && progress) {
            progress(frames >= expected ? 1.0f
                                        : static_cast<float>(static_cast<double>(frames) / static_cast<double>(expected)));
        }
        if (frames >= expected) break;
    }
    // Covers a cancel raised after the last poll, for instance from inside the progress callback.
    if (cancel.is_cancelled()) return std::unexpected(PitchError::cancelled());
    if (progress) progress(1.0f);
    return finish(std::move(note), std::move(onset), expected);
}

}  // namespace basic_pitch

namespace tensor_output {

std::string shape_text(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

namespace {

std::unexpected<PitchError> failed(std::string text) {
    return std::unexpected(PitchError::analysis_failed(std::move(text)));
}

}  // namespace

std::expected<void, PitchError> append_rows(std::string_view name, std::span<const std::int64_t> shape,
                                            std::span<const float> values, std::vector<float>& target) {
    const std::string label = "Basic Pitch output " + std::string(name);
    std::int64_t batch = 1, frames = 0, bins = 0;
    if (shape.size() == 3) {
        batch = shape[0];
        frames = shape[1];
        bins = shape[2];
        // Zero items with zero values would pass the count check below and silently add no rows.
        if (batch == 0) return failed(label + " has zero batch dimension");
        if (batch < 0) return failed(label + " has invalid shape " + shape_text(shape));
    } else if (shape.size() == 2) {
        frames = shape[0];
        bins = shape[1];
    } else {
        return failed(label + " has invalid shape " + shape_text(shape));
    }
    // At least 31 rows keeps the subtraction of 30 below from wrapping and leaves one row to
    // append; it also rules out negative counts before the casts.
    if (frames < static_cast<std::int64_t>(basic_pitch::minimum_window_rows) ||
        bins != static_cast<std::int64_t>(key_count)) {
        return failed(label + " shape is not a note matrix");
    }
    const auto b = static_cast<std::uint64_t>(batch);
    const auto f = static_cast<std::uint64_t>(frames);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Tested by division, since the products themselves could wrap and then match a wrong element
    // count.
    if (b > max / f || b * f > max / key_count) return failed(label + " shape overflows buffer size");
    const std::uint64_t count = b * f * key_count;
    if (values.size() != count) {
        return failed(label + " contains " + std::to_string(values.size()) + " values, expected " +
                      std::to_string(count));
    }
    const std::uint64_t kept = f - 2 * basic_pitch::trimmed_rows;
    for (std::uint64_t item = 0; item < b; ++item) {
        // Trimming applies to each item separately: with 172 rows per item, item 1 is copied from
        // row 187, 142 rows long.
        const float* first = values.data() + (item * f + basic_pitch::trimmed_rows) * key_count;
        target.insert(target.end(), first, first + kept * key_count);
    }
    return {};
}

}  // namespace tensor_output
}  // namespace velmora::pitch
