// What the tests share: the built package, the native reference program, the
// corpus, and the strips files the reference reads and writes.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

// Reads a PNM file (P4, P5, P6, or P7 of any depth; maxval up to 65535) into
// its samples, one number per sample, rows top to bottom; P4's 1 bits
// (black) are 1s.
export function readPnm(bytes) {
  let at = 0;
  const token = () => {
    for (;;) {
      while (/\s/.test(String.fromCharCode(bytes[at]))) at += 1;
      if (bytes[at] !== 0x23) break;
      while (bytes[at] !== 0x0a) at += 1;  // a comment, to the line end
    }
    const start = at;
    while (!/\s/.test(String.fromCharCode(bytes[at]))) at += 1;
    return String.fromCharCode(...bytes.subarray(start, at));
  };
  const magic = token();
  let width;
  let height;
  let maxval;
  let channels;
  if (magic === 'P7') {
    const header = {};
    for (let key = token(); key !== 'ENDHDR'; key = token()) header[key] = token();
    [width, height, maxval, channels] = ['WIDTH', 'HEIGHT', 'MAXVAL', 'DEPTH'].map((k) => Number(header[k]));
  } else {
    width = Number(token());
    height = Number(token());
    maxval = magic === 'P4' ? 1 : Number(token());
    channels = magic === 'P6' ? 3 : 1;
  }
  at += 1;  // the one whitespace byte before the samples
  const samples = new Array(width * height * channels);
  if (magic === 'P4') {
    const rowBytes = Math.ceil(width / 8);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        samples[y * width + x] = (bytes[at + y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
      }
    }
  } else if (maxval > 255) {
    for (let i = 0; i < samples.length; ++i) samples[i] = (bytes[at + 2 * i] << 8) | bytes[at + 2 * i + 1];
  } else {
    for (let i = 0; i < samples.length; ++i) samples[i] = bytes[at + i];
  }
  return { magic, width, height, maxval, channels, samples };
}

// A 16-bit grey PGM from an 8-bit one (`source`): high byte the picture, low
// byte a ramp, so that both bytes of a sample matter.
export function writeGray16(source, file) {
  const { width, height, samples } = readPnm(readFileSync(source));
  const header = Buffer.from(`P5\n${width} ${height}\n65535\n`);
  const body = Buffer.alloc(2 * width * height);
  samples.forEach((v, i) => { body[2 * i] = v; body[2 * i + 1] = (i * 3) & 0xff; });
  writeFileSync(file, Buffer.concat([header, body]));
}

// Rows of rowBytes bytes in strips of rowsPerStrip rows, packed by rowpack,
// each row after `prefix` (bytes such as 0x80 no-ops).
export function packStrips(rows, rowBytes, rowsPerStrip, prefix = []) {
  const height = rows.length / rowBytes;
  const strips = [];
  for (let top = 0; top < height; top += rowsPerStrip) {
    const parts = [];
    for (let y = top; y < Math.min(top + rowsPerStrip, height); ++y) {
      parts.push(...prefix, ...rowpack.encode(rows.subarray(y * rowBytes, (y + 1) * rowBytes), rowBytes));
    }
    strips.push(Uint8Array.from(parts));
  }
  return strips;
}

// A classic little-endian TIFF of one image in strips of `rowsPerStrip`
// rows, the strips' bytes as given (compression 32773, PackBits).
// `predictor` adds a Predictor tag (317) with that value; `bitsPerSample`
// null leaves BitsPerSample out (TIFF's default, 1).
export function writeTiff({ width, height, bitsPerSample = 8, samplesPerPixel = 1, photometric = 1, rowsPerStrip, strips, predictor }) {
  const entries = [
    [256, 4, [width]], [257, 4, [height]], [258, 3, Array(samplesPerPixel).fill(bitsPerSample)],
    [259, 3, [32773]], [262, 3, [photometric]], [273, 4, null], [277, 3, [samplesPerPixel]],
    [278, 4, [rowsPerStrip]], [279, 4, strips.map((s) => s.length)],
  ].filter(([tag]) => !(tag === 258 && bitsPerSample === null));
  if (predictor) entries.push([317, 3, [predictor]]);
  const stripBytes = strips.reduce((n, s) => n + s.length, 0);
  const ifdAt = 8 + stripBytes + (stripBytes & 1);
  const extraAt = ifdAt + 2 + 12 * entries.length + 4;
  const offsets = [];
  strips.reduce((at, s) => { offsets.push(at); return at + s.length; }, 8);
  entries.find(([tag]) => tag === 273)[2] = offsets;
  const extras = entries.filter(([, type, values]) => values.length * (type === 3 ? 2 : 4) > 4);
  const total = extraAt + extras.reduce((n, [, , values]) => n + 4 * values.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  out.set([0x49, 0x49, 42, 0]);
  view.setUint32(4, ifdAt, true);
  let at = 8;
  for (const strip of strips) { out.set(strip, at); at += strip.length; }
  view.setUint16(ifdAt, entries.length, true);
  let extra = extraAt;
  entries.forEach(([tag, type, values], i) => {
    const entry = ifdAt + 2 + 12 * i;
    view.setUint16(entry, tag, true);
    view.setUint16(entry + 2, type, true);
    view.setUint32(entry + 4, values.length, true);
    const size = type === 3 ? 2 : 4;
    let where = entry + 8;
    if (values.length * size > 4) {
      view.setUint32(entry + 8, extra, true);
      where = extra;
      extra += values.length * 4;
    }
    values.forEach((v, j) => (size === 2 ? view.setUint16(where + 2 * j, v, true) : view.setUint32(where + 4 * j, v, true)));
  });
  return out;
}
