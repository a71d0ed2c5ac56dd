// rowpack-wasm against the JavaScript PackBits decoders of geotiff.js and UTIF,
// in one node process: the corpus images in strips of 64 rows, each decoder
// handed the strips one by one and returning each strip's rows in a new array
// of its own (rowpack-wasm's copies into and out of its memory included).
//
//   node bench/wasm/bench.js [--repetitions N] [--package DIR] [--report]
//
// Every decoder's output is checked against the image before anything is
// timed. A repetition decodes every strip of an image once with each decoder,
// in an order shuffled anew for each repetition, so the decoders compared ran
// under the same conditions; the table gives each decoder's median over the
// repetitions. --report writes the table into bench/README.md. Exit status 2
// when a target is missed.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { flag, measuredOn, median, option, packageDir, peerVersions, repository, shuffled, writeReport } from './common.js';

const repetitions = Number(option('--repetitions', 9));
const report = flag('--report');
const stripRows = 64;
const targets = { geotiff: 20, utif: 3 };
const sizeTarget = 32 * 1024;

const rowpack = await import(pathToFileURL(join(packageDir, 'rowpack.js')).href);
await rowpack.init();
// The peers, from the package's dev dependencies (wasm/node_modules).
const require = createRequire(join(repository, 'wasm', 'package.json'));
const { getDecoder } = require('geotiff');
const UTIF = require('utif');
const geotiffPackBits = await getDecoder(32773, { predictor: 1 });
const versions = peerVersions(['geotiff', 'utif']);

// An image's strips, packed by rowpack's encoder (which the tests hold to the
// native library's bytes), laid one after another in one buffer as in a file.
function loadImage(name) {
  const [width, height, depth] = readFileSync(join(repository, 'bench', 'corpus', `${name}.txt`), 'utf8')
    .trim().split(/\s+/).map(Number);
  const rowBytes = Math.ceil((width * depth) / 8);
  const data = new Uint8Array(readFileSync(join(repository, 'bench', 'corpus', `${name}.raw`)));
  const packed = [];
  for (let top = 0; top < height; top += stripRows) {
    const rows = Math.min(stripRows, height - top);
    packed.push({ rows, bytes: rowpack.encode(data.subarray(top * rowBytes, (top + rows) * rowBytes), rowBytes) });
  }
  const file = new Uint8Array(packed.reduce((n, s) => n + s.bytes.length, 0));
  const strips = [];
  let at = 0;
  for (const { rows, bytes } of packed) {
    file.set(bytes, at);
    // geotiff is handed each strip as an ArrayBuffer of its own, as geotiff
    // slices it from the file; the slice is made here, not timed.
    strips.push({ rows, offset: at, length: bytes.length, view: file.subarray(at, at + bytes.length), buffer: bytes.slice().buffer });
    at += bytes.length;
  }
  return { name, rowBytes, data, file, strips };
}

// Each decoder: one strip in, a new array of its rows out.
const decoders = {
  rowpack: (image, strip) => rowpack.decode(strip.view, strip.rows, image.rowBytes),
  geotiff: (image, strip) => new Uint8Array(geotiffPackBits.decodeBlock(strip.buffer)),
  utif: (image, strip) => {
    const out = new Uint8Array(strip.rows * image.rowBytes);
    UTIF.decode._decodePackBits(image.file, strip.offset, strip.length, out, 0);
    return out;
  },
};

function verify(image) {
  for (const [name, decoder] of Object.entries(decoders)) {
    let top = 0;
    for (const strip of image.strips) {
      const rows = decoder(image, strip);
      const expected = image.data.subarray(top * image.rowBytes, (top + strip.rows) * image.rowBytes);
      if (rows.length !== expected.length || rows.some((v, i) => v !== expected[i])) {
        throw new Error(`${name} decodes a strip of ${image.name} at row ${top} wrongly`);
      }
      top += strip.rows;
    }
  }
}

let sink = 0;  // keeps the results alive, so no decode can be left out
// Seconds for `passes` decodes of every strip of the image.
function timeOnce(image, decoder, passes = 1) {
  const start = process.hrtime.bigint();
  for (let p = 0; p < passes; ++p) for (const strip of image.strips) sink += decoder(image, strip).length;
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const loadBefore = loadavg()[0];
const rows = [];
let missed = false;
for (const name of ['photo_gray8', 'photo_rgb24', 'page_bilevel1', 'random_gray8', 'runs_gray8']) {
  const image = loadImage(name);
  verify(image);
  const times = { rowpack: [], geotiff: [], utif: [] };
  // Warm-up (each decoder's code compiled, the module's buffers grown), and
  // the passes over the image that make a sample of each decoder last about
  // 20 ms, long enough for the clock.
  const passes = {};
  for (const d of Object.keys(decoders)) {
    for (let i = 0; i < 3; ++i) timeOnce(image, decoders[d]);
    passes[d] = Math.max(1, Math.ceil(0.02 / timeOnce(image, decoders[d])));
  }
  for (let r = 0; r < repetitions; ++r) {
    for (const d of shuffled(Object.keys(decoders))) times[d].push(timeOnce(image, decoders[d], passes[d]));
  }
  const mbs = Object.fromEntries(Object.entries(times)
    .map(([d, t]) => [d, (passes[d] * image.data.length) / median(t) / 1e6]));
  for (const peer of ['geotiff', 'utif']) {
    const ratio = mbs.rowpack / mbs[peer];
    const met = ratio >= targets[peer];
    missed ||= !met;
    rows.push(`| ${name} | ${mbs.rowpack.toFixed(0)} MB/s | ${peer === 'geotiff' ? "geotiff.js's PackBits decoder" : "UTIF's PackBits decoder"} `
      + `| ${mbs[peer].toFixed(0)} MB/s | ${ratio.toFixed(2)}x | >= ${targets[peer]}x: ${met ? 'met' : 'MISSED'} |`);
  }
}

const gzipped = ['rowpack.wasm', 'rowpack.js'].map((f) => gzipSync(readFileSync(join(packageDir, f)), { level: 9 }).length);
const size = gzipped[0] + gzipped[1];
missed ||= size > sizeTarget;
const sizeLine = `| module + wrapper, gzipped | ${size} B (rowpack.wasm ${gzipped[0]} B, rowpack.js ${gzipped[1]} B) `
  + `| | | | <= ${sizeTarget} B: ${size <= sizeTarget ? 'met' : 'MISSED'} |`;

const table = [
  measuredOn(versions, loadBefore),
  '',
  '| image | rowpack-wasm decode | against | its value | ratio | target |',
  '|---|---:|---|---:|---:|---|',
  ...rows,
  sizeLine,
  '',
  `Strips of ${stripRows} rows; medians of ${repetitions} repetitions; MB/s counts decoded bytes (10^6 per MB).`,
].join('\n');
console.log(table);
if (sink === 0) console.log('(nothing decoded)');

if (report) writeReport('bench/wasm', table);
process.exitCode = missed ? 2 : 0;
