// decode, runs and encode against the native library: the corpus in strips of
// 1 and 64 rows, hand-made streams (packets carried across row ends, 0x80
// no-ops), data that ends early, bad arguments, and the module's memory.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { corpus, firstDifference, joinStrips, packageDir, reference, rowpack, splitStrips } from './support.js';

const { decode, encode, runs, memoryBytes, RowpackDataError } = rowpack;

describe('the corpus, strip by strip, byte for byte as the native library', () => {
  for (const image of corpus) {
    for (const stripRows of [1, 64]) {
      test(`${image.name}, ${stripRows} rows per strip`, () => {
        const { rowBytes, height, data } = image;
        const native = reference(['encode', rowBytes, height, stripRows], data);
        assert.equal(native.status, 0, native.stderr);
        const nativeStrips = splitStrips(native.stdout);
        assert.equal(nativeStrips.length, Math.ceil(height / stripRows));

        const decoded = new Uint8Array(data.length);
        const ours = [];
        nativeStrips.forEach((strip, i) => {
          const top = i * stripRows;
          const rows = Math.min(stripRows, height - top);
          const rowsBytes = data.subarray(top * rowBytes, (top + rows) * rowBytes);
          const encoded = encode(rowsBytes, rowBytes);
          ours.push(encoded);
          decoded.set(decode(strip, rows, rowBytes), top * rowBytes);
        });
        assert.equal(firstDifference(joinStrips(ours), native.stdout), null, 'encoded strips');

        const nativeDecoded = reference(['decode', rowBytes, height, stripRows], native.stdout);
        assert.equal(nativeDecoded.status, 0, nativeDecoded.stderr);
        assert.equal(firstDifference(decoded, nativeDecoded.stdout), null, 'decoded rows');
        assert.equal(firstDifference(decoded, data), null, 'decoded rows against the image');

        if (image.depth === 1) {
          const nativeRuns = reference(['runs', image.width, height, stripRows], native.stdout);
          assert.equal(nativeRuns.status, 0, nativeRuns.stderr);
          const triples = [];
          nativeStrips.forEach((strip, i) => {
            const top = i * stripRows;
            const r = runs(strip, Math.min(stripRows, height - top), image.width);
            for (let j = 0; j < r.length; j += 3) triples.push(r[j] + top, r[j + 1], r[j + 2]);
          });
          const expected = new Int32Array(nativeRuns.stdout.buffer, nativeRuns.stdout.byteOffset,
            nativeRuns.stdout.length / 4);
          assert.ok(expected.length > 3000, 'a text page has runs');
          assert.deepEqual(Int32Array.from(triples), expected);
        }
      });
    }
  }
});

const literal128 = Array.from({ length: 128 }, (_, i) => (i * 7) & 0xff);
const decodeCases = [
  { what: 'a replicate packet carried into the next row', rows: 2, rowBytes: 3, data: [0xfb, 7], out: [7, 7, 7, 7, 7, 7] },
  { what: 'a literal packet carried into the next rows', rows: 3, rowBytes: 2, data: [5, 1, 2, 3, 4, 5, 6], out: [1, 2, 3, 4, 5, 6] },
  { what: '0x80 no-ops before a packet', rows: 1, rowBytes: 2, data: [0x80, 0x80, 0x01, 5, 6], out: [5, 6] },
  { what: '0x80 between rows', rows: 2, rowBytes: 1, data: [0x00, 9, 0x80, 0x00, 8], out: [9, 8] },
  { what: '0x80 as the last byte after the rows', rows: 1, rowBytes: 1, data: [0x00, 9, 0x80], out: [9] },
  { what: 'bytes after the last row ignored', rows: 1, rowBytes: 1, data: [0x00, 4, 0xff, 0xff], out: [4] },
  { what: 'the longest replicate, 128 copies', rows: 1, rowBytes: 128, data: [0x81, 3], out: Array(128).fill(3) },
  { what: 'the longest literal, 128 bytes', rows: 1, rowBytes: 128, data: [0x7f, ...literal128], out: literal128 },
  { what: 'no rows', rows: 0, rowBytes: 5, data: [], out: [] },
  { what: 'rows of no bytes', rows: 4, rowBytes: 0, data: [0x00], out: [] },
];

describe('hand-made streams decode as the native library decodes them', () => {
  for (const c of decodeCases) {
    test(c.what, () => {
      const data = Uint8Array.from(c.data);
      const ours = decode(data, c.rows, c.rowBytes);
      assert.deepEqual(Array.from(ours), c.out);
      const native = reference(['decode', c.rowBytes, c.rows, Math.max(c.rows, 1)], joinStrips([data]));
      assert.equal(native.status, 0, native.stderr);
      assert.deepEqual(Array.from(native.stdout), c.out);
    });
  }

  test('runs of a row read across a carried packet and no-ops', () => {
    // Rows of 12 pixels (2 bytes): 0xff 0xf0 then 0x0f 0x00, one literal across the row end.
    const data = Uint8Array.from([0x80, 0x03, 0xff, 0xf0, 0x0f, 0x00]);
    assert.deepEqual(Array.from(runs(data, 2, 12)), [0, 0, 12, 1, 4, 8]);
    const native = reference(['runs', 12, 2, 2], joinStrips([data]));
    assert.deepEqual(Array.from(new Int32Array(native.stdout.buffer, 0, 6)), [0, 0, 12, 1, 4, 8]);
  });

  test('the whole result is written into out, and is a view of it', () => {
    const out = new Uint8Array(10).fill(0xee);
    const result = decode(Uint8Array.from([0xfd, 1]), 1, 4, { out });
    assert.equal(result.buffer, out.buffer);
    assert.deepEqual(Array.from(out), [1, 1, 1, 1, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee]);
  });

  test('any typed array or ArrayBuffer is read as bytes', () => {
    const bytes = Uint8Array.from([0x01, 0x34, 0x12, 0xfd, 0]);
    for (const data of [bytes.buffer, new DataView(bytes.buffer), new Uint8ClampedArray(bytes)]) {
      assert.deepEqual(Array.from(decode(data, 1, 6)), [0x34, 0x12, 0, 0, 0, 0]);
    }
    const rows = new Uint16Array([0x0101, 0x0101]);
    assert.deepEqual(Array.from(encode(rows, 4)), [0xfd, 1]);
  });
});

// Data that ends early: the row it ends in, the bytes that decoded, and the
// decoded bytes missing (from the first one missing to the end of the rows),
// as the Python module counts them; with strict: false (and in the error's
// partial) the rows with those bytes 0.
const shortCases = [
  { what: 'no data at all', rows: 1, rowBytes: 4, data: [], row: 0, decoded: [] },
  { what: 'a replicate header without its value', rows: 1, rowBytes: 3, data: [0xfd], row: 0, decoded: [] },
  { what: 'a literal cut short', rows: 1, rowBytes: 4, data: [3, 1, 2], row: 0, decoded: [1, 2] },
  { what: 'the data ends at a row end', rows: 2, rowBytes: 1, data: [0x00, 1], row: 1, decoded: [1] },
  { what: 'a carried literal cut in the third row', rows: 3, rowBytes: 2, data: [5, 1, 2, 3, 4, 5], row: 2, decoded: [1, 2, 3, 4, 5] },
  { what: 'no-ops only', rows: 1, rowBytes: 1, data: [0x80, 0x80], row: 0, decoded: [] },
  { what: 'a replicate after whole rows, value missing', rows: 3, rowBytes: 2, data: [0xfd, 6, 0xff], row: 2, decoded: [6, 6, 6, 6] },
  { what: 'rows after the cut row missing too', rows: 4, rowBytes: 3, data: [0x00, 7, 0xfe, 8], row: 1, decoded: [7, 8, 8, 8] },
];

describe('data that ends early', () => {
  for (const c of shortCases) {
    test(c.what, () => {
      const data = Uint8Array.from(c.data);
      const total = c.rows * c.rowBytes;
      const missing = total - c.decoded.length;
      const filled = [...c.decoded, ...Array(missing).fill(0)];
      assert.throws(() => decode(data, c.rows, c.rowBytes), (error) => {
        assert.ok(error instanceof RowpackDataError);
        assert.ok(error instanceof Error);
        assert.equal(error.name, 'RowpackDataError');
        assert.equal(error.row, c.row);
        assert.equal(error.rowsComplete, c.row);
        assert.equal(error.bytesMissing, missing);
        assert.equal(error.bytesDecoded, c.decoded.length);
        assert.deepEqual(Array.from(error.partial), filled);
        assert.equal(error.message, `rowpack: the data ran out in row ${c.row} of ${c.rows}: ${missing} of ${total} `
          + `decoded bytes are missing (${c.row} ${c.row === 1 ? 'row' : 'rows'} complete)`);
        return true;
      });
      const loose = decode(data, c.rows, c.rowBytes, { strict: false });
      assert.deepEqual(Array.from(loose), filled);
      assert.equal(loose.rowsComplete, c.row);
      assert.equal(loose.bytesMissing, missing);

      // The native codec finds the shortfall in the same row, and what decoded
      // before it are the same bytes.
      const native = reference(['decode', c.rowBytes, c.rows, c.rows], joinStrips([data]));
      assert.equal(native.status, 3);
      assert.equal(native.stderr.trim(), `row ${c.row}`);
      assert.deepEqual(Array.from(native.stdout.subarray(0, c.decoded.length)), c.decoded);

      // Into out, over bytes that were there: the same rows, missing bytes 0.
      const out = new Uint8Array(total + 2).fill(0xee);
      const view = decode(data, c.rows, c.rowBytes, { out, strict: false });
      assert.equal(view.buffer, out.buffer);
      assert.deepEqual(Array.from(out), [...filled, 0xee, 0xee]);
      assert.equal(view.rowsComplete, c.row);
    });
  }

  test('whole data with strict: false: every row complete, nothing missing', () => {
    const whole = decode(Uint8Array.from([0xfd, 1]), 2, 2, { strict: false });
    assert.deepEqual([Array.from(whole), whole.rowsComplete, whole.bytesMissing], [[1, 1, 1, 1], 2, 0]);
    const triples = runs(Uint8Array.from([0x00, 0xf0]), 1, 8, { strict: false });
    assert.deepEqual([Array.from(triples), triples.rowsComplete, triples.bytesMissing], [[0, 0, 4], 1, 0]);
  });

  test('a cut deep in a long row is found to the byte', () => {
    // Rows of 20,000 bytes, literals of 128: the second row cut at every
    // offset in a window that spans a 4 KiB piece's end.
    const rowBytes = 20000;
    const image = Uint8Array.from({ length: 2 * rowBytes }, (_, i) => (i * 31 + (i >> 7)) & 0xff);
    const packed = encode(image, rowBytes);
    const firstRow = encode(image.subarray(0, rowBytes), rowBytes).length;
    for (let length = firstRow + 4100; length < firstRow + 4400; length += 7) {
      const loose = decode(packed.subarray(0, length), 2, rowBytes, { strict: false });
      // Literal packets: 129 packed bytes give 128; what a cut leaves of one
      // packet decodes as far as its bytes go.
      const inRow = length - firstRow;
      const expected = 128 * Math.floor(inRow / 129) + Math.max(0, (inRow % 129) - 1);
      assert.equal(loose.bytesMissing, rowBytes - expected, `cut at ${length}`);
      assert.equal(firstDifference(loose.subarray(0, rowBytes + expected), image.subarray(0, rowBytes + expected)), null);
      assert.ok(loose.subarray(rowBytes + expected).every((v) => v === 0), 'the rest 0');
    }
  });

  test('runs: the row the data ends in, its pixels from the first byte missing 0', () => {
    // Two rows of 16 pixels; the second row's literal is cut after one byte
    // (0xaa, then 0 bits).
    const data = Uint8Array.from([0xff, 0x0f, 0x01, 0xaa]);
    const expected = [0, 4, 8, 0, 12, 16, 1, 0, 1, 1, 2, 3, 1, 4, 5, 1, 6, 7];
    assert.throws(() => runs(data, 2, 16), (error) => {
      assert.ok(error instanceof RowpackDataError);
      assert.equal(error.rowsComplete, 1);
      assert.equal(error.bytesMissing, 1);
      assert.deepEqual(Array.from(error.partial), expected);
      return true;
    });
    const loose = runs(data, 2, 16, { strict: false });
    assert.deepEqual([Array.from(loose), loose.rowsComplete, loose.bytesMissing], [expected, 1, 1]);
    const native = reference(['runs', 16, 2, 2], joinStrips([data]));
    assert.equal(native.status, 3);
    assert.equal(native.stderr.trim(), 'row 1');
  });

  test('rows of no bytes return at once, however many', () => {
    // 2^31 - 1 rows of nothing: no row reads a byte, so none is decoded.
    const data = Uint8Array.from([0x00, 1]);
    const start = performance.now();
    assert.equal(decode(data, 0x7fffffff, 0).length, 0);
    assert.equal(decode(data, 0x7fffffff, 0, { strict: false }).rowsComplete, 0x7fffffff);
    assert.equal(runs(data, 0x7fffffff, 0).length, 0);
    const ms = performance.now() - start;
    assert.ok(ms < 1000, `${ms.toFixed(0)} ms`);
  });
});

describe('bad arguments throw before any work', () => {
  const data = Uint8Array.from([0x00, 1]);
  const cases = [
    ['decode: data a string', () => decode('abc', 1, 1), TypeError],
    ['decode: data an array', () => decode([0, 1], 1, 1), TypeError],
    ['decode: data missing', () => decode(undefined, 1, 1), TypeError],
    ['decode: rows a string', () => decode(data, '1', 1), TypeError],
    ['decode: rows negative', () => decode(data, -1, 1), RangeError],
    ['decode: rows fractional', () => decode(data, 1.5, 1), RangeError],
    ['decode: rows NaN', () => decode(data, NaN, 1), RangeError],
    ['decode: rowBytes infinite', () => decode(data, 1, Infinity), RangeError],
    ['decode: rows x rowBytes over 2^31 - 1', () => decode(data, 65536, 32768), RangeError],
    ['decode: options not an object', () => decode(data, 1, 1, 5), TypeError],
    ['decode: options null', () => decode(data, 1, 1, null), TypeError],
    ['decode: out an array', () => decode(data, 1, 1, { out: [0] }), TypeError],
    ['decode: out an Int8Array', () => decode(data, 1, 1, { out: new Int8Array(1) }), TypeError],
    ['decode: out too short', () => decode(data, 2, 2, { out: new Uint8Array(3) }), RangeError],
    ['decode: strict not a boolean', () => decode(data, 1, 1, { strict: 0 }), TypeError],
    ['runs: options null', () => runs(data, 1, 8, null), TypeError],
    ['runs: strict a string', () => runs(data, 1, 8, { strict: 'no' }), TypeError],
    ['runs: width a string', () => runs(data, 1, '8'), TypeError],
    ['runs: width negative', () => runs(data, 1, -8), RangeError],
    ['runs: rows fractional', () => runs(data, 0.5, 8), RangeError],
    ['runs: rows x row bytes over 2^31 - 1', () => runs(data, 1 << 30, 64), RangeError],
    ['encode: rows a number', () => encode(5, 1), TypeError],
    ['encode: rowBytes missing', () => encode(data, undefined), TypeError],
    ['encode: not whole rows', () => encode(new Uint8Array(5), 2), RangeError],
    ['encode: bytes but rows of none', () => encode(new Uint8Array(1), 0), RangeError],
  ];
  for (const [what, call, type] of cases) {
    test(what, () => assert.throws(call, type));
  }

  test('a refused call leaves out as it was', () => {
    const out = new Uint8Array(4).fill(0xee);
    assert.throws(() => decode(data, 2, 2, { out, strict: 'no' }), TypeError);
    assert.deepEqual(Array.from(out), [0xee, 0xee, 0xee, 0xee]);
  });

  test('more than the module can hold: a RangeError, and the module still works', () => {
    assert.throws(() => decode(data, 1, 0x7fffffff), { name: 'RangeError', message: /no memory/ });
    assert.throws(() => runs(data, 1, 0x7fffffff), { name: 'RangeError', message: /no memory/ });
    assert.deepEqual(Array.from(decode(Uint8Array.from([0xfd, 1]), 1, 4)), [1, 1, 1, 1]);
  });

  test('the wrapper and the module agree on the calls between them', () => {
    // Every rowpack_ function rowpack.js calls is one the module exports, and
    // every one it exports is called: a renamed or dropped export fails here
    // rather than at a user's first call. (The buffers have a function each,
    // and the failure value is the module's own, rowpack_failed(), so no
    // number is written on both sides.)
    const wrapper = readFileSync(join(packageDir, 'rowpack.js'), 'utf8');
    const called = new Set([...wrapper.matchAll(/\.(rowpack_\w+)\(/g)].map((m) => m[1]));
    const module = new WebAssembly.Module(readFileSync(join(packageDir, 'rowpack.wasm')));
    const exported = new Set(WebAssembly.Module.exports(module).map((e) => e.name).filter((n) => n.startsWith('rowpack_')));
    assert.deepEqual([...called].sort(), [...exported].sort());
  });

  test('empty rows encode to nothing', () => {
    assert.equal(encode(new Uint8Array(0), 0).length, 0);
    assert.equal(encode(new Uint8Array(0), 7).length, 0);
  });
});

describe('memory', () => {
  test('results are the caller\'s own, unchanged when the module\'s memory grows', () => {
    const small = decode(Uint8Array.from([0xfd, 9]), 1, 4);
    const encoded = encode(Uint8Array.from([1, 2, 3]), 3);
    const triples = runs(Uint8Array.from([0x00, 0xf0]), 1, 8);
    for (const result of [small, encoded, triples]) {
      assert.equal(result.byteOffset, 0);
      assert.equal(result.buffer.byteLength, result.byteLength);
    }
    const before = memoryBytes();
    const big = Math.ceil(before / 4096) * 4096;  // rows as large as the module's memory
    const bigRows = new Uint8Array(big);
    decode(encode(bigRows, 4096), big / 4096, 4096);
    assert.ok(memoryBytes() > before, 'the module grew its memory');
    assert.deepEqual(Array.from(small), [9, 9, 9, 9]);
    assert.deepEqual(Array.from(encoded), [2, 1, 2, 3]);
    assert.deepEqual(Array.from(triples), [0, 0, 4]);
  });

  test('10,000 calls of sizes already seen take no more memory', () => {
    const image = corpus.find((i) => i.name === 'photo_gray8');
    const page = corpus.find((i) => i.name === 'page_bilevel1');
    const strips = [];
    for (let top = 0; top < image.height; top += 64) {
      strips.push(encode(image.data.subarray(top * image.rowBytes, (top + 64) * image.rowBytes), image.rowBytes));
    }
    const pageRows = page.data.subarray(0, 64 * page.rowBytes);
    const pageStrip = encode(pageRows, page.rowBytes);
    const round = (i) => {
      const strip = strips[i % strips.length];
      decode(strip, 64, image.rowBytes);
      decode(strip.subarray(0, strip.length >> 1), 64, image.rowBytes, { strict: false });
      if (i % 10 === 0) runs(pageStrip, 64, page.width);
      if (i % 10 === 5) encode(pageRows, page.rowBytes);
    };
    for (let i = 0; i < 100; ++i) round(i);
    const settled = memoryBytes();
    for (let i = 0; i < 10000; ++i) round(i);
    assert.equal(memoryBytes(), settled);
  });
});
