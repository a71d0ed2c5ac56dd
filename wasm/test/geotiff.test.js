// geotiff.js with the rowpack decoder reads PackBits TIFFs written by libtiff
// (tiffcp) and by the rowpack tool to the pixels the tool's own decode gives,
// registered with register() and as the bare default export with geotiff's
// own parameters, and in the workers of a geotiff Pool; a TIFF whose strips
// hold 0x80 no-ops reads correctly with rowpack and not with geotiff's
// built-in PackBits decoder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { addDecoder, BaseDecoder, fromArrayBuffer, getDecoder, Pool } from 'geotiff';
import Worker from 'web-worker';

import { outputDir, packageDir, packStrips, readPnm, writeGray16, writeTiff } from './support.js';

const geotiffModule = pathToFileURL(join(packageDir, 'geotiff.js')).href;
const { register, decoderParameters, createWorker, default: RowpackDecoder } = await import(geotiffModule);

const tool = process.env.ROWPACK_TOOL;
const tiffcp = process.env.ROWPACK_TIFFCP;
const dataDir = process.env.ROWPACK_DATA;
const dir = join(outputDir, 'geotiff');
mkdirSync(dir, { recursive: true });

// geotiff's own PackBits decoder class, taken before rowpack replaces it, so
// that a test can switch between the two.
const builtin = (await getDecoder(32773, { predictor: 1 })).constructor;
const useBuiltin = () => addDecoder(32773, async () => builtin);
const useRowpack = () => register(addDecoder, BaseDecoder);
// As geotiff's documentation shows a custom decoder: geotiff's own parameters.
const useBareDefault = () => addDecoder(32773, () => import(geotiffModule).then((m) => m.default));

const path = (name) => join(dir, name);
const run = (program, ...args) => execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });

// The samples geotiff reads, pixel-interleaved, as plain numbers.
async function readWithGeotiff(file, pool) {
  const bytes = readFileSync(file);
  const tiff = await fromArrayBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const image = await tiff.getImage();
  const raster = await image.readRasters({ interleave: true, pool });
  return { width: image.getWidth(), height: image.getHeight(), samples: Array.from(raster) };
}

// The tool's own decode of `file`, as samples.
function readWithTool(file) {
  const out = `${file}.pnm`;
  run(tool, 'decode', file, out);
  return readPnm(readFileSync(out));
}

async function expectSamePixels(file, pool) {
  const ours = await readWithGeotiff(file, pool);
  const truth = readWithTool(file);
  assert.equal(ours.width, truth.width);
  assert.equal(ours.height, truth.height);
  assert.equal(ours.samples.length, truth.samples.length);
  const i = ours.samples.findIndex((v, k) => v !== truth.samples[k]);
  assert.equal(i, -1, `sample ${i}: geotiff with rowpack ${ours.samples[i]}, the tool ${truth.samples[i]}`);
}

// Name, how it is made from the tool's TIFFs (tool.tif: what the tool wrote).
// The tool writes strips of about 8 KiB of rows, the last one shorter; with
// -r, tiffcp's last strip holds what is left of the image's height.
const cases = [
  ['tool: 8-bit grey, strips, odd width', 'camera.tif'],
  ['tool: RGB, strips', 'astronaut.tif'],
  ['tool: 1-bit, strips, the last strip shorter', 'page.tif'],
  ['tool: 16-bit grey, strips', 'gray16.tif'],
  ['libtiff: 8-bit grey, strips of 1 row', 'camera.tif', '-r', '1'],
  ['libtiff: 8-bit grey, 64-row strips, the last one 22 rows', 'camera.tif', '-r', '64'],
  ['libtiff: 8-bit grey, 16 x 16 tiles, edge tiles cropped', 'camera.tif', '-t', '-w', '16', '-l', '16'],
  ['libtiff: RGB, 64 x 48 tiles', 'astronaut.tif', '-t', '-w', '64', '-l', '48'],
  ['libtiff: RGB, planar strips of 7 rows', 'astronaut.tif', '-p', 'separate', '-r', '7'],
  ['libtiff: RGB, planar 32 x 32 tiles', 'astronaut.tif', '-p', 'separate', '-t', '-w', '32', '-l', '32'],
  ['libtiff: 1-bit, 64-row strips', 'page.tif', '-r', '64'],
  ['libtiff: 1-bit, 100-row strips, the last one 40 rows', 'page.tif', '-r', '100'],
  ['libtiff: 1-bit, 128 x 64 tiles', 'page.tif', '-t', '-w', '128', '-l', '64'],
  ['libtiff: 16-bit grey, 32 x 16 tiles', 'gray16.tif', '-t', '-w', '32', '-l', '16'],
  ['libtiff: 16-bit grey, big-endian file, 100-row strips', 'gray16.tif', '-B', '-r', '100'],
];

// The file of case i, made once.
function caseFile(i) {
  const [, source, ...options] = cases[i];
  if (!options.length) return path(source);
  const file = path(`libtiff-${i}.tif`);
  run(tiffcp, '-c', 'packbits', ...options, path(source), file);
  return file;
}

const ways = [
  ['register(addDecoder, BaseDecoder)', useRowpack],
  ['the bare default export, geotiff\'s own parameters', useBareDefault],
];

describe('geotiff.js with the rowpack decoder reads what libtiff and the tool write', () => {
  const files = [];
  before(() => {
    writeGray16(join(dataDir, 'camera_crop.pgm'), path('gray16.pgm'));
    run(tool, 'encode', join(dataDir, 'camera_crop.pgm'), path('camera.tif'));
    run(tool, 'encode', join(dataDir, 'astronaut_crop.ppm'), path('astronaut.tif'));
    run(tool, 'encode', join(dataDir, 'page_crop.pbm'), path('page.tif'));
    run(tool, 'encode', path('gray16.pgm'), path('gray16.tif'));
    cases.forEach((c, i) => { if (c.length === 2 || tiffcp) files[i] = caseFile(i); });
  });

  for (const [way, use] of ways) {
    describe(way, () => {
      before(use);
      cases.forEach(([what, , ...options], i) => {
        test(what, { skip: options.length > 0 && !tiffcp ? 'no tiffcp' : false }, () => expectSamePixels(files[i]));
      });
    });
  }

  test('one strip of the whole image, RowsPerStrip 2^32 - 1, reads both ways', async () => {
    // TIFF's "all the rows": geotiff's own parameters pass it on as the strip's height.
    const { width, height, samples } = readPnm(readFileSync(join(dataDir, 'camera_crop.pgm')));
    const file = path('one-strip.tif');
    const [strip] = packStrips(Uint8Array.from(samples), width, height);
    writeFileSync(file, writeTiff({ width, height, rowsPerStrip: 0xffffffff, strips: [strip] }));
    for (const [way, use] of ways) {
      use();
      assert.deepEqual((await readWithGeotiff(file)).samples, samples, way);
    }
    useRowpack();
  });

  test('a strip whose data ends inside a row, or before the first, is an error both ways', async () => {
    // The tool's camera image: its first strip cut inside a row, then cut to nothing.
    const { width, height, samples } = readPnm(readFileSync(join(dataDir, 'camera_crop.pgm')));
    const rowsPerStrip = 64;
    const strips = packStrips(Uint8Array.from(samples), width, rowsPerStrip);
    const inRow = path('cut-in-row.tif');
    writeFileSync(inRow, writeTiff({ width, height, rowsPerStrip, strips: strips.map((s, i) => (i ? s : s.subarray(0, s.length - 3))) }));
    const empty = path('cut-empty.tif');
    writeFileSync(empty, writeTiff({ width, height, rowsPerStrip, strips: strips.map((s, i) => (i ? s : Uint8Array.of(0x80))) }));
    for (const [way, use] of ways) {
      use();
      await assert.rejects(readWithGeotiff(inRow), { name: 'RowpackDataError', message: /ran out in row 63 of 64/ }, way);
      await assert.rejects(readWithGeotiff(empty), { name: 'RowpackDataError', message: /ran out in row 0 of 64/ }, way);
    }
    useRowpack();
  });
});

describe('0x80 and damaged strips', () => {
  // An 8-bit grey image whose every row is two 0x80 no-ops, then the row's
  // packets. geotiff's own decoder reads each 0x80 as a header of 129 copies,
  // the next byte (here the second 0x80) their value, and carries on in step:
  // no error, and every row 129 bytes late.
  const { width, height, samples } = readPnm(readFileSync(join(dataDir, 'camera_crop.pgm')));
  const rowsPerStrip = 16;
  const strips = packStrips(Uint8Array.from(samples), width, rowsPerStrip, [0x80, 0x80]);
  const noOps = path('noops.tif');
  writeFileSync(noOps, writeTiff({ width, height, rowsPerStrip, strips }));

  test('rowpack reads a TIFF with 0x80 no-ops as the tool does; geotiff\'s own decoder does not', async () => {
    assert.deepEqual(readWithTool(noOps).samples, samples, 'the tool reads the image that was written');
    useBuiltin();
    const builtinRead = (await readWithGeotiff(noOps).finally(useRowpack)).samples;
    assert.deepEqual(builtinRead.slice(0, 129), Array(129).fill(0x80), 'geotiff\'s decoder: 129 bytes of 0x80 first');
    assert.notEqual(samples[0], 0x80);
    assert.notDeepEqual(builtinRead, samples);
    assert.deepEqual((await readWithGeotiff(noOps)).samples, samples);
  });

  test('a strip cut short rejects with a RowpackDataError naming the row', async () => {
    const cut = strips.map((s, i) => (i === 2 ? s.subarray(0, s.length - 10) : s));
    const file = path('cut.tif');
    writeFileSync(file, writeTiff({ width, height, rowsPerStrip, strips: cut }));
    useRowpack();
    await assert.rejects(readWithGeotiff(file), (error) => {
      assert.equal(error.name, 'RowpackDataError');
      assert.equal(error.row, rowsPerStrip - 1);
      assert.equal(error.rowsComplete, rowsPerStrip - 1);
      return true;
    });
  });

  test('a horizontal predictor is undone when registered with geotiff\'s BaseDecoder', async () => {
    // Each row as differences from the sample to its left (TIFF Predictor 2).
    const rows = Uint8Array.from(samples, (v, i) => (i % width ? (v - samples[i - 1]) & 0xff : v));
    const differenced = packStrips(rows, width, rowsPerStrip);
    const file = path('predictor.tif');
    writeFileSync(file, writeTiff({ width, height, rowsPerStrip, strips: differenced, predictor: 2 }));
    useRowpack();
    assert.deepEqual((await readWithGeotiff(file)).samples, samples);

    // Registered without BaseDecoder, the decoder refuses rather than return the differences.
    addDecoder(32773, async () => RowpackDecoder, decoderParameters, false);
    await assert.rejects(readWithGeotiff(file).finally(useRowpack), /a predictor needs register\(addDecoder, BaseDecoder\)/);
  });
});

describe('a geotiff Pool whose workers decode with rowpack', () => {
  // Two workers, each loading geotiff and the module once; compression
  // 32773 goes to them (preferWorker), the rest as geotiff sends it.
  let pool;
  before(() => {
    register(addDecoder, BaseDecoder, { workers: true });
    // The package is built outside wasm/, where 'geotiff' would not resolve.
    const geotiff = import.meta.resolve('geotiff');
    pool = new Pool(2, () => createWorker(Worker, geotiff));
  });
  after(async () => {
    await pool.destroy();
    useRowpack();
  });

  cases.forEach(([what, , ...options], i) => {
    if (![0, 1, 2, 5, 7, 9].includes(i)) return;
    test(what, { skip: options.length > 0 && !tiffcp ? 'no tiffcp' : false }, async () => {
      const file = path(`pool-${i}.tif`);
      writeFileSync(file, readFileSync(options.length ? caseFile(i) : path(cases[i][1])));
      await expectSamePixels(file, pool);
    });
  });

  test('the 0x80 no-ops read right in the workers (geotiff\'s own decoder there would not)', async () => {
    const { samples } = readPnm(readFileSync(join(dataDir, 'camera_crop.pgm')));
    assert.deepEqual((await readWithGeotiff(path('noops.tif'), pool)).samples, samples);
  });

  test('a cut strip rejects with the decoder\'s message', async () => {
    await assert.rejects(readWithGeotiff(path('cut-in-row.tif'), pool), /ran out in row 63 of 64/);
  });
});
