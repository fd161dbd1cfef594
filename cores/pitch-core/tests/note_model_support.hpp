#pragma once

// Generated stand-ins for the note model and the runtime they run on.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::pitch::test {

// The verified runtime library of the source tree, when set-up fetched it.
inline std::optional<OnnxRuntimeIdentity> runtime_identity() {
    const auto path = velmora::testing::source_dir() / "resources/onnxruntime/libonnxruntime.so.1";
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto identity = onnx_identity::verify_library(path);
    if (!identity) return std::nullopt;
    return *identity;
}

// Writes a model with the note model's input and two [1, frames, 88] outputs (or [frames, 88]
// with `two_dims`): note value (r, k) is input sample r*88 + k, onset is that plus 1. `slow`
// adds a long chain of products whose result is folded into the note output as zero.
// `onset_name` renames the onset output.
inline ::testing::AssertionResult make_note_model(const std::filesystem::path& out, int frames,
                                                  bool two_dims = false, bool slow = false,
                                                  const std::string& onset_name = "StatefulPartitionedCall:2") {
    static const char* script = R"PY(
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
out, frames, two_dims, slow, onset_name = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4] == "1", sys.argv[5]
inits = [numpy_helper.from_array(np.array([0], np.int64), "start"),
         numpy_helper.from_array(np.array([frames * 88], np.int64), "end"),
         numpy_helper.from_array(np.array([1], np.int64), "axis"),
         numpy_helper.from_array(np.array([frames, 88] if two_dims else [1, frames, 88], np.int64), "shape"),
         numpy_helper.from_array(np.array(1.0, np.float32), "one")]
nodes = [helper.make_node("Slice", ["serving_default_input_2:0", "start", "end", "axis"], ["part"]),
         helper.make_node("Reshape", ["part", "shape"], ["rows"])]
note = "rows"
if slow:
    inits.append(numpy_helper.from_array(np.eye(256, dtype=np.float32), "w"))
    inits.append(numpy_helper.from_array(np.array([128 * 256], np.int64), "chain_end"))
    inits.append(numpy_helper.from_array(np.array([128, 256], np.int64), "chain_shape"))
    inits.append(numpy_helper.from_array(np.array(0.0, np.float32), "zero"))
    nodes += [helper.make_node("Slice", ["serving_default_input_2:0", "start", "chain_end", "axis"], ["chain_part"]),
              helper.make_node("Reshape", ["chain_part", "chain_shape"], ["h0"])]
    prev = "h0"
    for i in range(800):
        nodes.append(helper.make_node("MatMul", [prev, "w"], [f"h{i + 1}"]))
        prev = f"h{i + 1}"
    nodes += [helper.make_node("ReduceSum", [prev], ["total"], keepdims=0),
              helper.make_node("Add", ["total", "serving_default_input_2:0"], ["mixed"]),
              helper.make_node("ReduceMin", ["mixed"], ["low"], keepdims=0),
              helper.make_node("Mul", ["low", "zero"], ["nothing"]),
              helper.make_node("Add", ["rows", "nothing"], ["note_rows"])]
    note = "note_rows"
nodes += [helper.make_node("Identity", [note], ["StatefulPartitionedCall:1"]),
          helper.make_node("Add", ["rows", "one"], [onset_name])]
dims = [frames, 88] if two_dims else [1, frames, 88]
graph = helper.make_graph(nodes, "note_stand_in",
    [helper.make_tensor_value_info("serving_default_input_2:0", TensorProto.FLOAT, [1, 43844, 1])],
    [helper.make_tensor_value_info("StatefulPartitionedCall:1", TensorProto.FLOAT, dims),
     helper.make_tensor_value_info(onset_name, TensorProto.FLOAT, dims)], inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, out)
)PY";
    const auto r = velmora::testing::run_python(
        script, {out.string(), std::to_string(frames), two_dims ? "1" : "0", slow ? "1" : "0", onset_name});
    if (r.exit_code != 0) return ::testing::AssertionFailure() << "model generation failed: " << r.output;
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::pitch::test
