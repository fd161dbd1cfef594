#include "velmora/synth/sample/prepared_sample.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

std::string_view sample_error_message(SampleError) noexcept { return "sample region requires source frames"; }

std::expected<std::shared_ptr<const PreparedSample>, SampleError> PreparedSample::create(std::vector<float> left,
                                                                                       std::vector<float> right,
                                                                                       double frame_rate) {
    if (left.empty() || right.size() != left.size()) return std::unexpected(SampleError::NoFrames);
    const double rate = std::isfinite(frame_rate) && frame_rate > 0.0 ? frame_rate : 48000.0;
    return std::shared_ptr<const PreparedSample>(new PreparedSample(std::move(left), std::move(right), rate));
}

StereoFrame PreparedSample::read(double position, double) const noexcept {
    return {interpolate_table_cubic(left_, position), interpolate_table_cubic(right_, position)};
}

SampleRegion sample_region(float start, float end, std::uint64_t frames) noexcept {
    if (frames == 0) fatal("prepared sample has frames");
    const double s = std::isfinite(start) ? std::clamp(static_cast<double>(start), 0.0, 1.0) : 0.0;
    const double e = std::isfinite(end) ? std::clamp(static_cast<double>(end), 0.0, 1.0) : 1.0;
    const auto n = static_cast<double>(frames);
    SampleRegion r;
    r.first = std::min(static_cast<std::uint64_t>(std::floor(s * n)), frames - 1);
    const auto end_frame = std::min(static_cast<std::uint64_t>(std::floor(e * n)), frames);
    r.end = end_frame > r.first ? end_frame : r.first + 1;
    return r;
}

double sanitize_speed(double speed) noexcept { return std::isfinite(speed) ? std::clamp(speed, -1e6, 1e6) : 0.0; }

}  // namespace velmora::synth
