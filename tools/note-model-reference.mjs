// Runs the Basic Pitch TF.js graph on audio windows with TensorFlow.js's pure-JavaScript CPU
// backend, the reference the converted ONNX model is checked against.
//
//   node tools/note-model-reference.mjs <model folder> <windows.f32> <outputs.f32>
//
// windows.f32 holds whole windows of 43,844 little-endian 32-bit floats. For each window,
// outputs.f32 receives Identity:0 [172, 264], Identity_1:0 [172, 88] and Identity_2:0 [172, 88]
// in that order. Timing per window goes to standard error.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, 'node_modules', 'x.js'));
const tf = require('@tensorflow/tfjs-core');
require('@tensorflow/tfjs-backend-cpu');
const converter = require('@tensorflow/tfjs-converter');

const WINDOW = 43844;
const OUTPUTS = ['Identity:0', 'Identity_1:0', 'Identity_2:0'];

async function main() {
  const [folder, windowsPath, outputsPath] = process.argv.slice(2);
  if (!outputsPath) {
    console.error('usage: note-model-reference.mjs <model folder> <windows.f32> <outputs.f32>');
    process.exit(2);
  }
  await tf.setBackend('cpu');
  const model = JSON.parse(readFileSync(path.join(folder, 'model.json'), 'utf8'));
  const specs = [];
  const shards = [];
  for (const group of model.weightsManifest) {
    specs.push(...group.weights);
    for (const p of group.paths) shards.push(readFileSync(path.join(folder, p)));
  }
  const joined = Buffer.concat(shards);
  const weightData = joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.byteLength);
  const graph = await converter.loadGraphModel(tf.io.fromMemory({
    modelTopology: model.modelTopology,
    weightSpecs: specs,
    weightData,
    format: model.format,
    generatedBy: model.generatedBy,
    convertedBy: model.convertedBy,
    signature: model.signature,
  }));

  const raw = readFileSync(windowsPath);
  if (raw.byteLength % (WINDOW * 4) !== 0) {
    console.error(`windows file holds ${raw.byteLength} bytes, not whole windows`);
    process.exit(1);
  }
  const samples = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  const count = samples.length / WINDOW;
  const parts = [];
  for (let w = 0; w < count; ++w) {
    const started = process.hrtime.bigint();
    const input = tf.tensor3d(samples.subarray(w * WINDOW, (w + 1) * WINDOW), [1, WINDOW, 1]);
    const results = graph.execute({ 'input_2': input }, OUTPUTS);
    for (const r of results) {
      parts.push(Buffer.from((await r.data()).buffer));
      r.dispose();
    }
    input.dispose();
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    console.error(`window ${w}: ${ms.toFixed(0)} ms`);
  }
  writeFileSync(outputsPath, Buffer.concat(parts));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
