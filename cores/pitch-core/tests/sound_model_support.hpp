#pragma once

// Generated stand-ins for the piano model and the sound-event classifier.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/packed_model.hpp"
#include "velmora/testing/fixture_tools.hpp"

namespace velmora::pitch::test {

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `named` pinned to `bytes`, as a build that carries them has it.
inline ModelPin pin_for(std::span<const std::uint8_t> bytes, ModelPin named) {
    named.bytes = bytes.size();
    named.sha256 = packed::hex(packed::sha256(bytes));
    return named;
}

// The generators' common start: imports, and `slow_chain`, which folds 800 chained 256 x 256
// products over the first 32,768 values of `source` into `base` as zero, so that a run lasts
// long enough to be cancelled while it is in progress.
inline constexpr const char* generator_prelude_py = R"PY(
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
def slow_chain(inits, nodes, source, axis, base, out):
    inits += [numpy_helper.from_array(np.eye(256, dtype=np.float32), "w"),
              numpy_helper.from_array(np.array([0], np.int64), "chain_start"),
              numpy_helper.from_array(np.array([128 * 256], np.int64), "chain_end"),
              numpy_helper.from_array(np.array([128, 256], np.int64), "chain_shape"),
              numpy_helper.from_array(np.array(0.0, np.float32), "zero")]
    nodes += [helper.make_node("Slice", [source, "chain_start", "chain_end", axis], ["chain_part"]),
              helper.make_node("Reshape", ["chain_part", "chain_shape"], ["h0"])]
    prev = "h0"
    for i in range(800):
        nodes.append(helper.make_node("MatMul", [prev, "w"], [f"h{i + 1}"]))
        prev = f"h{i + 1}"
    nodes += [helper.make_node("ReduceSum", [prev], ["total"], keepdims=0),
              helper.make_node("Mul", ["total", "zero"], ["nothing"]),
              helper.make_node("Add", [base, "nothing"], [out])]
)PY";

struct PianoModelShape {
    std::string missing = "-";    // this output is renamed away
    std::string reshaped = "-";   // this output gets `bad_shape`
    std::string bad_shape = "-";  // "short": [1, 1000, 88]; "flat": [1001, 88]
    bool slow = false;            // adds seconds of products folded into the onset output as zero
};

// Writes a piano model whose segment row f is the 160 input samples from f * 160 (zeros past
// the end): reg_onset[f][k] = row[k], velocity = 0.5 * reg_onset, frame_output[f][k] =
// row[88 + k % 72], reg_offset = frame_output - 1.
inline ::testing::AssertionResult make_piano_model(const std::filesystem::path& out, const PianoModelShape& shape = {}) {
    static const std::string script = std::string(generator_prelude_py) + R"PY(
out, missing, reshaped, bad_shape, slow = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1"
def c(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)
inits = [c("pads", [0, 0, 0, 160]), c("rows_shape", [1001, 160]), c("out_shape", [1, 1001, 88]),
         c("flat_shape", [1001, 88]), c("z", [0]), c("k88", [88]), c("k160", [160]), c("k16", [16]),
         c("one_axis", [1]), c("k1000", [1000]),
         numpy_helper.from_array(np.array(0.5, np.float32), "half"),
         numpy_helper.from_array(np.array(1.0, np.float32), "unit")]
nodes = [helper.make_node("Pad", ["waveform", "pads"], ["padded"]),
         helper.make_node("Reshape", ["padded", "rows_shape"], ["rows"]),
         helper.make_node("Slice", ["rows", "z", "k88", "one_axis"], ["a"]),
         helper.make_node("Slice", ["rows", "k88", "k160", "one_axis"], ["b"]),
         helper.make_node("Slice", ["b", "z", "k16", "one_axis"], ["b16"]),
         helper.make_node("Concat", ["b", "b16"], ["cols"], axis=1),
         helper.make_node("Reshape", ["a", "out_shape"], ["onset0"]),
         helper.make_node("Reshape", ["cols", "out_shape"], ["frame"])]
onset = "onset0"
if slow:
    slow_chain(inits, nodes, "waveform", "one_axis", "onset0", "onset1")
    onset = "onset1"
nodes += [helper.make_node("Mul", [onset, "half"], ["velocity"]),
          helper.make_node("Sub", ["frame", "unit"], ["offset"])]
outputs = []
for name, value in [("reg_onset_output", onset), ("reg_offset_output", "offset"),
                    ("frame_output", "frame"), ("velocity_output", "velocity")]:
    dims = [1, 1001, 88]
    final = name if name != missing else name + "_renamed"
    if name == reshaped and bad_shape == "short":
        nodes.append(helper.make_node("Slice", [value, "z", "k1000", "one_axis"], [final]))
        dims = [1, 1000, 88]
    elif name == reshaped and bad_shape == "flat":
        nodes.append(helper.make_node("Reshape", [value, "flat_shape"], [final]))
        dims = [1001, 88]
    else:
        nodes.append(helper.make_node("Identity", [value], [final]))
    outputs.append(helper.make_tensor_value_info(final, TensorProto.FLOAT, dims))
graph = helper.make_graph(nodes, "piano_stand_in",
    [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, 160000])], outputs, inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, out)
)PY";
    const auto r = velmora::testing::run_python(
        script, {out.string(), shape.missing, shape.reshaped, shape.bad_shape, shape.slow ? "1" : "0"});
    if (r.exit_code != 0) return ::testing::AssertionFailure() << "piano model generation failed: " << r.output;
    return ::testing::AssertionSuccess();
}

struct ClassifierShape {
    int extra_rows = 0;       // rows beyond the chunk's frame count
    int missing_columns = 0;  // fewer than 521 columns
    bool rename = false;      // no "output_0"
    bool slow = false;        // adds seconds of products folded into the scores as zero
};

// Writes a classifier whose score (r, c) of a chunk is input sample r * 7,680 + c. The row
// count is (n - 7,920) / 7,680 for an input of n samples, and the columns are 521 less the
// remainder of that division, so an input of any other length gives scores of the wrong shape.
inline ::testing::AssertionResult make_classifier(const std::filesystem::path& out, const ClassifierShape& shape = {}) {
    static const std::string script = std::string(generator_prelude_py) + R"PY(
out, extra, missing_cols, rename, slow = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"
def c(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)
inits = [c("tail", [7920]), c("hop", [7680]), c("extra", [extra]), c("cols", [521 - missing_cols]),
         c("pads", [0, 2 * 7680]), c("z", [0]), c("axis0", [0]), c("axis1", [1]), c("row_shape", [-1, 7680])]
nodes = [helper.make_node("Shape", ["waveform"], ["n"]),
         helper.make_node("Sub", ["n", "tail"], ["rest"]),
         helper.make_node("Div", ["rest", "hop"], ["frames"]),
         helper.make_node("Mul", ["frames", "hop"], ["whole"]),
         helper.make_node("Sub", ["rest", "whole"], ["remainder"]),
         helper.make_node("Add", ["frames", "extra"], ["rows"]),
         helper.make_node("Mul", ["rows", "hop"], ["taken"]),
         helper.make_node("Sub", ["cols", "remainder"], ["col_end"]),
         helper.make_node("Pad", ["waveform", "pads"], ["padded"]),
         helper.make_node("Slice", ["padded", "z", "taken", "axis0"], ["part"]),
         helper.make_node("Reshape", ["part", "row_shape"], ["grid"]),
         helper.make_node("Slice", ["grid", "z", "col_end", "axis1"], ["scores0"])]
scores = "scores0"
if slow:
    slow_chain(inits, nodes, "padded", "axis0", "scores0", "scores1")
    scores = "scores1"
name = "scores" if rename else "output_0"
nodes.append(helper.make_node("Identity", [scores], [name]))
graph = helper.make_graph(nodes, "classifier_stand_in",
    [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["n"])],
    [helper.make_tensor_value_info(name, TensorProto.FLOAT, ["rows", "cols"])], inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, out)
)PY";
    const auto r = velmora::testing::run_python(
        script, {out.string(), std::to_string(shape.extra_rows), std::to_string(shape.missing_columns),
                 shape.rename ? "1" : "0", shape.slow ? "1" : "0"});
    if (r.exit_code != 0) return ::testing::AssertionFailure() << "classifier generation failed: " << r.output;
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::pitch::test
