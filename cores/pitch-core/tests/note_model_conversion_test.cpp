/*
 * Runs the project's model tools as child processes and judges them by exit code and printed
 * output. One test compares the converted note model with a TensorFlow.js run of the source graph;
 * the other converts the graph twice and compares the checksums with each other and with the
 * installed model. Both look for their inputs first, so a missing prerequisite is named before any
 * tool starts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::pitch {
namespace {

namespace fs = std::filesystem;
using velmora::testing::source_dir;

// The converted model against TensorFlow.js running the published graph on three windows.
TEST(NoteModelConversion, AgreesWithTheTfjsReference) {
    const fs::path root = source_dir();
    const fs::path graph = root / "third-party/basic-pitch/model";
    const fs::path model = root / "resources/models/basic-pitch-onnx/model.onnx";
    if (!velmora::testing::tool_available("node")) VELMORA_SKIP_UNLESS_CI("node");
    if (!fs::exists(root / "tools/node_modules/@tensorflow/tfjs-converter/package.json")) {
        VELMORA_SKIP_UNLESS_CI("TensorFlow.js in tools/node_modules");
    }
    if (!fs::exists(graph / "model.json") || !fs::exists(model)) VELMORA_SKIP_UNLESS_CI("note model at " << model);
    const auto result = velmora::testing::run_tool(
        {velmora::testing::debian_python3, (root / "tools/check-note-model").string(), graph.string(), model.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // A zero exit code alone could also come from a run that compared nothing, so one concrete
    // line about the first window is required too.
    EXPECT_NE(result.output.find("window 0: strongest note key index 48"), std::string::npos) << result.output;
}

// The converter writes the same bytes on every run.
TEST(NoteModelConversion, ConverterIsDeterministic) {
    const fs::path root = source_dir();
    const fs::path graph = root / "third-party/basic-pitch/model";
    const fs::path model = root / "resources/models/basic-pitch-onnx/model.onnx";
    if (!fs::exists(graph / "model.json") || !fs::exists(model)) VELMORA_SKIP_UNLESS_CI("note model at " << model);
    velmora::testing::TempDir temp;
    for (const char* name : {"a.onnx", "b.onnx"}) {
        const auto r = velmora::testing::run_tool({velmora::testing::debian_python3,
                                                   (root / "tools/convert-note-model").string(),
                                                   graph.string(), temp.file(name).string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // These two lines pin which graph output becomes which model output. A swap would exchange
        // the note and onset matrices without changing their shapes.
        EXPECT_NE(r.output.find("Identity_1:0 -> StatefulPartitionedCall:1"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Identity_2:0 -> StatefulPartitionedCall:2"), std::string::npos) << r.output;
    }
    // The files are listed in a fixed order, one output line each, and the comparisons below rely
    // on it.
    const auto sums = velmora::testing::run_tool(
        {"sha256sum", temp.file("a.onnx").string(), temp.file("b.onnx").string(),
         model.string()});
    ASSERT_EQ(sums.exit_code, 0) << sums.output;
    // A SHA-256 digest is printed as 64 hexadecimal digits at the start of its line, so the second
    // one begins right after the first line break.
    const std::string first = sums.output.substr(0, 64);
    EXPECT_EQ(sums.output.substr(sums.output.find('\n') + 1, 64), first);
    EXPECT_NE(sums.output.find(first, 65 + 64), std::string::npos) << "set-up's model differs: " << sums.output;
}

}  // namespace
}  // namespace velmora::pitch
