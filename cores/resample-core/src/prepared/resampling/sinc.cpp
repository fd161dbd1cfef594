/*
 * Resamples a source into separate left and right vectors by feeding it in pieces of chunk_frames
 * through two mono resamplers. resample_stereo allocates the workspaces and targets first, then
 * calls run_side once per channel, with the left one on a helper thread when the output is long.
 * The two runs read the same source, but each has its own resampler, buffers and target, so they
 * need no locking between them.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "alloc.hpp"
#include "velmora/resample/prepared.hpp"
#include "velmora/resample/sinc_resampler.hpp"

namespace velmora::resample::prepared {

namespace {

// Below this many output frames the second thread costs more than it saves.
constexpr std::uint64_t parallel_threshold = 1u << 16;

// Sticks at the maximum instead of wrapping, so the position in the chunk loop cannot fall back
// below frames and repeat input.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Everything one run_side call works on. The pointers are borrowed from resample_stereo, which
// must keep the objects alive until both runs have ended.
struct SideRun {
    const SampleView* source;
    SincResampler* resampler;
    bool right;
    std::vector<float>* input;    // chunk_frames floats
    std::vector<float>* output;   // the largest output of a chunk
    std::vector<float>* target;
    // Size the target must reach, counting any samples already in it.
    std::uint64_t required;
};

// The chunk loop of one channel; both channels run the same loop and produce the same counts.
std::expected<void, ResampleError> run_side(const SideRun& run) {
    const SampleView& source = *run.source;
    const std::uint64_t frames = source.frames();
    std::vector<float>& in = *run.input;
    std::vector<float>& out = *run.output;
    std::vector<float>& target = *run.target;
    const float* in_ptr = in.data();
    float* out_ptr = out.data();
    auto process_chunk = [&]() -> std::expected<void, ResampleError> {
        auto made = run.resampler->process(std::span<const float* const>(&in_ptr, 1), std::span<float* const>(&out_ptr, 1),
                                           out.size());
        if (!made) {
            return std::unexpected(ResampleError::resample_failed(made.error()));
        }
        // The last chunk may yield more than is missing: with 1000 required, 900 present and 150
        // made, 100 are taken. Both call sites first check that the target is short, so the
        // subtraction cannot wrap.
        const std::uint64_t take = std::min<std::uint64_t>(run.required - target.size(), *made);
        // resample_stereo has made sure of the capacity, so this does not reallocate. An exception
        // leaving run_side on the helper thread would end the process.
        target.insert(target.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take));
        return {};
    };

    // Mono and stereo read their channel directly (the fold of one or two channels is a copy).
    const bool direct = source.channels <= 2;
    // Mono has only channel 0, so the right side reads it as well.
    const std::uint64_t channel = run.right && source.channels == 2 ? 1 : 0;
    // A planar channel starts at channel × frames and advances by 1; an interleaved one starts at
    // its own index and advances by the channel count. For 100 stereo frames the right side starts
    // at sample 100 in planar data, or at sample 1 with stride 2 in interleaved data.
    const float* base = source.samples.data() + (source.planar ? channel * frames : channel);
    const std::uint64_t stride = source.planar ? 1 : source.channels;
    std::uint64_t p = 0;
    while (p < frames && target.size() < run.required) {
        const std::size_t inside = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, frames - p));
        for (std::size_t i = 0; i < inside; ++i) {
            if (direct) {
                in[i] = base[(p + i) * stride];
            } else {
                const auto lr = source_frame(source, p + i);
                in[i] = run.right ? lr.second : lr.first;
            }
        }
        // The resampler is given the whole buffer even when the source ends inside it, so the
        // remainder must be silence and not samples left from the previous chunk.
        std::fill(in.begin() + static_cast<std::ptrdiff_t>(inside), in.end(), 0.0f);
        if (auto ok = process_chunk(); !ok) {
            return ok;
        }
        p = saturating_add(p, chunk_frames);
    }
    // The input can run out while the filter still holds back the last frames. One chunk of
    // silence pushes them out, and it is tried only at ratios where flush_bounded accepts a single
    // chunk as enough.
    if (target.size() < run.required && flush_bounded(run.resampler->ratio())) {
        std::fill(in.begin(), in.end(), 0.0f);
        if (auto ok = process_chunk(); !ok) {
            return ok;
        }
    }
    if (target.size() < run.required) {
        return std::unexpected(ResampleError::resample_failed("resampler produced " + std::to_string(target.size()) +
                                                              " of " + std::to_string(run.required) + " required frames"));
    }
    return {};
}

}  // namespace

// Decides whether one chunk of zeros can flush the filter, with ratio taken as output frames per
// input frame. The input step of one output frame, rounded up, plus 258 frames must fit in a
// chunk: a ratio of 0.5 needs 2 + 258 = 260. NaN, infinite, zero and negative ratios give false.
bool flush_bounded(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0.0) {
        return false;
    }
    const double inverse = 1.0 / ratio;
    // The inverse of a very small subnormal ratio overflows to infinity.
    if (!std::isfinite(inverse) || inverse == 0.0) {
        return false;
    }
    const double expected = std::floor(static_cast<double>(chunk_frames) * ratio + 10.0);
    if (!(expected >= 1.0 && expected <= 196618.0)) {
        return false;
    }
    const double c = std::ceil(inverse);
    return c > 0.0 && c <= static_cast<double>(chunk_frames) && c + 258.0 <= static_cast<double>(chunk_frames);
}

std::expected<void, ResampleError> resample_stereo(const SampleView& source, std::uint32_t output_rate,
                                                   std::uint64_t required_frames, std::vector<float>& left,
                                                   std::vector<float>& right) {
    // Serves as the template for the two mono resamplers below and supplies the output size for
    // their workspaces; it processes no audio itself.
    auto stereo = SincResampler::create(source.sample_rate, output_rate, chunk_frames, 2);
    if (!stereo) {
        return std::unexpected(ResampleError::resample_failed(stereo.error()));
    }
    std::vector<float> left_in;
    std::vector<float> right_in;
    std::vector<float> left_out;
    std::vector<float> right_out;
    constexpr uint128 input_bytes = chunk_frames * sizeof(float);
    if (!detail::try_assign(left_in, chunk_frames)) {
        return std::unexpected(ResampleError::allocation_failed("resampler left input workspace", input_bytes));
    }
    if (!detail::try_assign(right_in, chunk_frames)) {
        return std::unexpected(ResampleError::allocation_failed("resampler right input workspace", input_bytes));
    }
    const std::uint64_t out_frames = stereo->output_frames_max();
    const uint128 output_bytes = static_cast<uint128>(out_frames) * sizeof(float);
    if (!detail::try_assign(left_out, out_frames)) {
        return std::unexpected(ResampleError::allocation_failed("resampler left output workspace", output_bytes));
    }
    if (!detail::try_assign(right_out, out_frames)) {
        return std::unexpected(ResampleError::allocation_failed("resampler right output workspace", output_bytes));
    }
    // prepare_source arrives with this capacity in place, so the reserve runs only for a caller
    // that has not provided it.
    if (left.capacity() < required_frames && !detail::try_reserve(left, required_frames)) {
        return std::unexpected(ResampleError::allocation_failed("left playback channel",
                                                                static_cast<uint128>(required_frames) * sizeof(float)));
    }
    if (right.capacity() < required_frames && !detail::try_reserve(right, required_frames)) {
        return std::unexpected(ResampleError::allocation_failed("right playback channel",
                                                                static_cast<uint128>(required_frames) * sizeof(float)));
    }

    // The channels are independent: each runs its own loop over a mono resampler on the shared filter.
    SincResampler left_resampler = stereo->with_channels(1);
    SincResampler right_resampler = stereo->with_channels(1);
    const SideRun left_run{&source, &left_resampler, false, &left_in, &left_out, &left, required_frames};
    const SideRun right_run{&source, &right_resampler, true, &right_in, &right_out, &right, required_frames};

    // Starts out as success. The helper writes it through a reference, so it must not be read
    // before the join.
    std::expected<void, ResampleError> left_result;
    std::thread helper;
    if (required_frames >= parallel_threshold) {
        try {
            helper = std::thread([&] { left_result = run_side(left_run); });
        } catch (const std::system_error&) {
            // No thread to be had: both channels run here.
        }
    }
    // Not joinable means either that the output is short or that the thread could not be started.
    if (!helper.joinable()) {
        left_result = run_side(left_run);
    }
    std::expected<void, ResampleError> right_result = run_side(right_run);
    // The join has to come before any return: destroying a joinable std::thread calls
    // std::terminate.
    if (helper.joinable()) {
        helper.join();
    }
    // When both channels fail, the left one's error is reported.
    if (!left_result) {
        return left_result;
    }
    return right_result;
}

}  // namespace velmora::resample::prepared
