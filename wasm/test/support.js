// What the tests share: the built package, the native reference program, the
// corpus, and the strips files the reference reads and writes.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest`);
  return value;
}

export const packageDir = setting('ROWPACK_WASM_PACKAGE');
export const corpusDir = setting('ROWPACK_CORPUS');
export const outputDir = setting('ROWPACK_TEST_TMP');
mkdirSync(outputDir, { recursive: true });

export const rowpack = await import(pathToFileURL(join(packageDir, 'rowpack.js')).href);
await rowpack.init();

// The corpus images: rows of rowBytes bytes (1-bit rows packed, MSB first).
export const corpus = ['photo_gray8', 'photo_rgb24', 'page_bilevel1', 'random_gray8', 'runs_gray8'].map((name) => {
  const [width, height, depth] = readFileSync(join(corpusDir, `${name}.txt`), 'utf8').trim().split(/\s+/).map(Number);
  const rowBytes = Math.ceil((width * depth) / 8);
  const data = new Uint8Array(readFileSync(join(corpusDir, `${name}.raw`)));
  if (data.length !== rowBytes * height) throw new Error(`${name}.raw is not ${height} rows of ${rowBytes} bytes`);
  return { name, width, height, depth, rowBytes, data };
});

// Runs the native reference; returns { status, stdout (Uint8Array), stderr }.
export function reference(args, input) {
  const result = spawnSync(setting('ROWPACK_WASM_REFERENCE'), args.map(String), {
    input, maxBuffer: 1 << 30,
  });
  if (result.error) throw result.error;
  return { status: result.status, stdout: new Uint8Array(result.stdout), stderr: result.stderr.toString() };
}

// A strips file: each strip's length (32-bit little-endian), then its bytes.
export function joinStrips(strips) {
  const total = strips.reduce((n, s) => n + 4 + s.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const strip of strips) {
    view.setUint32(at, strip.length, true);
    out.set(strip, at + 4);
    at += 4 + strip.length;
  }
  return out;
}

export function splitStrips(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const strips = [];
  for (let at = 0; at < bytes.length;) {
    const n = view.getUint32(at, true);
    strips.push(bytes.subarray(at + 4, at + 4 + n));
    at += 4 + n;
  }
  return strips;
}

// Assert-friendly equality of two byte arrays: the first difference, or null.
export function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `byte ${i}: ${a[i]} and ${b[i]}`;
  return null;
}
