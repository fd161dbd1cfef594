"""A small numpy evaluator for the ONNX ops the note-model converter writes.

It follows the ONNX operator definitions (opset 13) directly, so a wrong mapping in the
converter shows up as a difference from the TF.js reference run of the original graph.
Convolutions accumulate in 32-bit floats like a runtime does; reductions in 64-bit floats.
"""

import numpy as np
from onnx import numpy_helper


def _attrs(node):
    out = {}
    for a in node.attribute:
        if a.type == a.INT:
            out[a.name] = a.i
        elif a.type == a.INTS:
            out[a.name] = list(a.ints)
        elif a.type == a.FLOAT:
            out[a.name] = a.f
        elif a.type == a.STRING:
            out[a.name] = a.s.decode()
        else:
            raise NotImplementedError(f"attribute {a.name} of {node.op_type}")
    return out


def _conv(x, w, b, strides, pads, group):
    if group != 1:
        raise NotImplementedError("grouped convolution")
    n, c, h, wd = x.shape
    cout, cin, kh, kw = w.shape
    x = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    sh, sw = strides
    oh = (x.shape[2] - kh) // sh + 1
    ow = (x.shape[3] - kw) // sw + 1
    out = np.zeros((n, cout, oh, ow), dtype=np.float32)
    w32 = w.astype(np.float32)
    x32 = x.astype(np.float32)
    for i in range(kh):
        for j in range(kw):
            patch = x32[:, :, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
            out += np.einsum("nchw,oc->nohw", patch, w32[:, :, i, j], optimize=True)
    if b is not None:
        out += b.astype(np.float32).reshape(1, cout, 1, 1)
    return out.astype(np.float32)


def _axes(inputs, attrs, index):
    if len(inputs) > index and inputs[index] is not None:
        return [int(a) for a in inputs[index]]
    return attrs.get("axes")


def run(model, feeds):
    values = {init.name: numpy_helper.to_array(init) for init in model.graph.initializer}
    values.update(feeds)
    for node in model.graph.node:
        ins = [values[i] if i else None for i in node.input]
        a = _attrs(node)
        op = node.op_type
        if op == "Identity":
            out = ins[0]
        elif op == "Transpose":
            out = np.transpose(ins[0], a["perm"])
        elif op == "Unsqueeze":
            out = ins[0]
            for axis in sorted(int(v) % (out.ndim + 1) for v in ins[1]):
                out = np.expand_dims(out, axis)
        elif op == "Squeeze":
            out = np.squeeze(ins[0], tuple(int(v) for v in ins[1]))
        elif op == "Reshape":
            out = ins[0].reshape([int(v) for v in ins[1]])
        elif op == "Concat":
            out = np.concatenate(ins, axis=a["axis"])
        elif op == "Slice":
            data, starts, ends, axes, steps = ins
            index = [slice(None)] * data.ndim
            for s, e, ax, st in zip(starts, ends, axes, steps):
                index[int(ax)] = slice(int(s), int(e), int(st))
            out = data[tuple(index)]
        elif op == "Pad":
            pads = [int(v) for v in ins[1]]
            r = ins[0].ndim
            width = [(pads[i], pads[i + r]) for i in range(r)]
            mode = a.get("mode", "constant")
            out = np.pad(ins[0], width, mode="reflect" if mode == "reflect" else "constant")
        elif op == "Conv":
            out = _conv(ins[0], ins[1], ins[2] if len(ins) > 2 else None,
                        a.get("strides", [1, 1]), a.get("pads", [0, 0, 0, 0]), a.get("group", 1))
        elif op == "Relu":
            out = np.maximum(ins[0], np.float32(0))
        elif op == "Sigmoid":
            out = (1.0 / (1.0 + np.exp(-ins[0].astype(np.float64)))).astype(np.float32)
        elif op == "Neg":
            out = -ins[0]
        elif op == "Sqrt":
            out = np.sqrt(ins[0])
        elif op == "Log":
            out = np.log(ins[0])
        elif op == "Mul":
            out = ins[0] * ins[1]
        elif op == "Add":
            out = ins[0] + ins[1]
        elif op == "Sub":
            out = ins[0] - ins[1]
        elif op == "Div":
            with np.errstate(divide="ignore", invalid="ignore"):
                out = ins[0] / ins[1]
        elif op == "Equal":
            out = ins[0] == ins[1]
        elif op == "Where":
            out = np.where(ins[0], ins[1], ins[2])
        elif op in ("ReduceSum", "ReduceMin", "ReduceMax"):
            axes = _axes(ins, a, 1)
            keep = bool(a.get("keepdims", 1))
            fn = {"ReduceSum": np.sum, "ReduceMin": np.min, "ReduceMax": np.max}[op]
            src = ins[0].astype(np.float64) if op == "ReduceSum" else ins[0]
            out = fn(src, axis=tuple(axes), keepdims=keep).astype(np.float32)
        else:
            raise NotImplementedError(f"op {op}")
        values[node.output[0]] = np.asarray(out)
    return {o.name: values[o.name] for o in model.graph.output}
