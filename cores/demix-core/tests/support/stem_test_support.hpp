#pragma once

// Shared by the separator tests: generated stem models, the real runtime, and the signal the
// generated model should give back after overlap-add.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::demix_test {

inline constexpr std::uint64_t L = 343'980;
inline constexpr std::uint64_t H = 257'985;

// Writes the named test graphs into `dir` with tools/make-test-models.
inline ::testing::AssertionResult make_models(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    std::vector<std::string> argv{velmora::testing::debian_python3,
                                  (velmora::testing::source_dir() / "tools/make-test-models").string(), dir.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    const auto result = velmora::testing::run_tool(argv);
    if (result.exit_code != 0) return ::testing::AssertionFailure() << "make-test-models failed: " << result.output;
    return ::testing::AssertionSuccess();
}

// Binds the runtime that scripts/setup fetched; every test here binds the same one.
inline ::testing::AssertionResult bind_runtime() {
    auto identity =
        onnx_identity::verify_library(velmora::testing::source_dir() / "resources/onnxruntime/libonnxruntime.so.1");
    if (!identity) return ::testing::AssertionFailure() << message(identity.error());
    if (auto bound = onnx_runtime::bind_verified(*identity); !bound) {
        return ::testing::AssertionFailure() << message(bound.error());
    }
    return ::testing::AssertionSuccess();
}

inline float left_at(std::uint64_t n) { return 0.9f * std::sin(0.01f * static_cast<float>(n)); }
inline float right_at(std::uint64_t n) { return 0.7f * std::sin(0.0123f * static_cast<float>(n) + 1.0f); }

// Interleaved stereo at 44,100 Hz, with left and right unlike each other.
inline pcm::AudioBuffer stereo_input(std::uint64_t frames) {
    pcm::AudioBuffer buffer{pcm::ChannelLayout::stereo(), std::vector<float>(2 * frames), 44'100, false};
    for (std::uint64_t n = 0; n < frames; ++n) {
        buffer.samples[2 * n] = left_at(n);
        buffer.samples[2 * n + 1] = right_at(n);
    }
    return buffer;
}

// The generated model's gain of stem s, channel c.
inline double gain(std::size_t s, std::size_t c) {
    return ((s + c) % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(2 * s + c + 1) / 16.0;
}

inline double window_at(std::uint64_t i) {
    const std::uint64_t n = L / 4;
    if (i < n) return static_cast<double>(i) / static_cast<double>(n - 1);
    if (i >= L - n) return static_cast<double>(L - 1 - i) / static_cast<double>(n - 1);
    return 1.0;
}

// The blended value of stem s, channel c at input frame `frame` for a model that returns
// `model_frames` positions per segment, as the 16-bit sample it should be written as.
inline double expected_sample(std::size_t s, std::size_t c, std::uint64_t frame, std::uint64_t frames,
                              std::uint64_t model_frames = L) {
    const double x = c == 0 ? left_at(frame) : right_at(frame);
    double sum = 0.0;
    double weight = 0.0;
    for (std::uint64_t first = 0; first <= frame && first < frames; first += H) {
        const std::uint64_t i = frame - first;
        if (i >= L || i >= model_frames) continue;
        const double w = window_at(i);
        sum += w * gain(s, c) * x * (0.25 + 0.75 * static_cast<double>(i) / static_cast<double>(L));
        weight += w;
    }
    const double v = sum / std::max(weight, 1e-8);
    return std::trunc(std::clamp(v, -1.0, 1.0) * 32767.0);
}

}  // namespace velmora::demix_test
