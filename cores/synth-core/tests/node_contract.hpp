#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/render_contract.hpp"

namespace velmora::synth::modular::testing {

// Renders one node for N frames the way the dispatchers call it: the output buffer starts
// filled with a pattern no render produces, is cleared, rendered and sanitised, and every
// frame's outputs are checked against the sanitising rule.
enum class RenderForm { Binary32, Binary64, NarrowedBinary64 };

inline constexpr double output_pattern = -7.25e9;

using Inputs64 = std::function<std::vector<double>(std::size_t frame)>;
using Render32 = std::function<void(std::span<const float>, std::span<float>)>;
using Render64 = std::function<void(std::span<const double>, std::span<double>)>;

// The widened outputs of every frame. `render32` serves the binary32 and narrowed forms.
inline std::vector<std::vector<double>> render_node(RenderForm form, std::size_t frames, std::size_t outputs,
                                                    const Inputs64& inputs, const Render32& render32,
                                                    const Render64& render64 = {}) {
    std::vector<std::vector<double>> result;
    std::vector<float> out32(outputs);
    std::vector<double> out64(outputs);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::vector<double> in64 = inputs(f);
        std::vector<float> in32(in64.size());
        narrow_values(in64, in32);
        std::vector<double> frame(outputs);
        if (form == RenderForm::Binary64) {
            std::fill(out64.begin(), out64.end(), output_pattern);
            clear_outputs<double>(out64);
            render64(in64, out64);
            sanitise_outputs<double>(out64);
            frame = out64;
        } else {
            std::fill(out32.begin(), out32.end(), static_cast<float>(output_pattern));
            clear_outputs<float>(out32);
            render32(in32, out32);
            if (form == RenderForm::NarrowedBinary64) {
                widen_sanitised(out32, frame);
            } else {
                sanitise_outputs<float>(out32);
                for (std::size_t i = 0; i < outputs; ++i) frame[i] = out32[i];
            }
        }
        for (double v : frame) {
            EXPECT_TRUE(std::isfinite(v)) << "frame " << f;
            EXPECT_LE(std::abs(v), node_output_bound) << "frame " << f;
        }
        result.push_back(std::move(frame));
    }
    return result;
}

}  // namespace velmora::synth::modular::testing
