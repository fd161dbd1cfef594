#pragma once

// Shared by the onnx-core tests: generated models, packed containers, the real runtime's
// location and a way to run a scenario that latches process-wide state in its own process.

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/onnx/packed_model.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::onnx_test {

inline std::filesystem::path runtime_library() {
    return velmora::testing::source_dir() / "resources/onnxruntime/libonnxruntime.so.1";
}

// Writes the named test graphs into `dir` with tools/make-test-models.
inline ::testing::AssertionResult make_test_models(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& names) {
    std::vector<std::string> argv{velmora::testing::debian_python3,
                                  (velmora::testing::source_dir() / "tools/make-test-models").string(), dir.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    const auto result = velmora::testing::run_tool(argv);
    if (result.exit_code != 0) return ::testing::AssertionFailure() << "make-test-models failed: " << result.output;
    return ::testing::AssertionSuccess();
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> bytes, int level = 3) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(n)) std::abort();
    out.resize(n);
    return out;
}

// Splits `model` into `stride` byte planes (the inverse of unpacking).
inline std::vector<std::uint8_t> split_planes(std::span<const std::uint8_t> model, unsigned stride) {
    std::vector<std::uint8_t> planes(model.begin(), model.end());
    if (stride == 1) return planes;
    const std::size_t p = model.size() / stride;
    for (unsigned j = 0; j < stride; ++j) {
        for (std::size_t k = 0; k < p; ++k) planes[j * p + k] = model[j + k * stride];
    }
    return planes;
}

struct ContainerFields {
    unsigned version = 1;
    unsigned stride = 4;
    std::uint64_t length = 0;  // written as given; `make_container` fills it from the model
    std::array<std::uint8_t, 32> sha256{};
};

inline std::vector<std::uint8_t> container_header(const ContainerFields& fields) {
    std::vector<std::uint8_t> out{'X', 'P', 'A', 'K', static_cast<std::uint8_t>(fields.version),
                                  static_cast<std::uint8_t>(fields.stride)};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(fields.length >> (8 * i)));
    out.insert(out.end(), fields.sha256.begin(), fields.sha256.end());
    return out;
}

// A well-formed container of `model`.
inline std::vector<std::uint8_t> make_container(std::span<const std::uint8_t> model, unsigned stride = 4,
                                                int level = 3) {
    ContainerFields fields{1, stride, model.size(), velmora::packed::sha256(model)};
    auto out = container_header(fields);
    const auto payload = zstd_compress(split_planes(model, stride), level);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Runs `scenario` in a fresh process (a re-executed copy of the test program), so that what it
// binds or latches does not reach other tests. Its assertions decide the exit code.
inline void in_own_process(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            scenario();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace velmora::onnx_test
