// geotiff.js end to end: readRasters() of whole PackBits TIFFs with rowpack
// as geotiff's PackBits decoder, against geotiff's built-in one and against
// reading an uncompressed copy of the same file, on the calling thread; and
// with a geotiff Pool whose workers decode with rowpack against a Pool of the
// same size with geotiff's own workers (its built-in decoder).
//
//   node bench/wasm/readrasters.js [--repetitions N] [--pool N] [--repeat N] [--package DIR]
//                                  [--tool PATH] [--tiffcp PATH] [--report]
//
// The TIFFs are made in a temporary folder: the corpus images, and a 64 MiB
// grey image (the photo 16 x 16 times over; --repeat N: N x N), encoded by
// the rowpack tool, then laid out by tiffcp in its default strips (about
// 8 KiB each), strips of 64 rows and 256 x 256 tiles, each also
// uncompressed (tiffcp -c none). Every reader's rasters are checked against
// the uncompressed copy's before anything is timed; a sample is one
// readRasters() of an image opened beforehand (enough of them to last
// 50 ms), the readers in a new random order for each repetition; the table
// gives medians. --report writes it into bench/README.md.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { flag, measuredOn, median, option, packageDir, peerVersions, repository, shuffled, writeReport } from './common.js';

const repetitions = Number(option('--repetitions', 9));
const poolSize = Number(option('--pool', 8));
const repeat = Number(option('--repeat', 16));
const tool = option('--tool', join(repository, 'build', 'default', 'tools', 'rowpack'));
const tiffcp = option('--tiffcp', 'tiffcp');

// geotiff's module build and web-worker, from the package's dev dependencies.
const modules = join(repository, 'wasm', 'node_modules');
const geotiffURL = pathToFileURL(join(modules, 'geotiff', 'dist-module', 'geotiff.js')).href;
const { addDecoder, BaseDecoder, fromArrayBuffer, getDecoder, Pool } = await import(geotiffURL);
const Worker = createRequire(join(repository, 'wasm', 'package.json'))('web-worker');
const { register, createWorker } = await import(pathToFileURL(join(packageDir, 'geotiff.js')).href);
const builtin = (await getDecoder(32773, { predictor: 1 })).constructor;  // taken before rowpack replaces it

const dir = mkdtempSync(join(tmpdir(), 'rowpack-readrasters-'));
const run = (program, ...args) => execFileSync(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });

// A corpus image as a PNM file, or the grey photo repeated `times` x `times`.
function writePnm(name, times = 1) {
  const [width, height, depth] = readFileSync(join(repository, 'bench', 'corpus', `${name}.txt`), 'utf8')
    .trim().split(/\s+/).map(Number);
  let data = readFileSync(join(repository, 'bench', 'corpus', `${name}.raw`));
  let w = width;
  let h = height;
  if (times > 1) {
    w = width * times;
    h = height * times;
    const big = Buffer.alloc(w * h);
    for (let y = 0; y < h; ++y) for (let t = 0; t < times; ++t) data.copy(big, y * w + t * width, (y % height) * width, (y % height + 1) * width);
    data = big;
  }
  const magic = { 1: 'P4', 8: 'P5', 24: 'P6' }[depth];
  const file = join(dir, `${name}${times > 1 ? `_x${times}` : ''}.pnm`);
  writeFileSync(file, Buffer.concat([Buffer.from(`${magic}\n${w} ${h}\n${depth === 1 ? '' : '255\n'}`), data]));
  return { file, label: `${name}${times > 1 ? ` x ${times * times} (${w} x ${h}, ${((w * h * depth) / 8 / 2 ** 20).toFixed(0)} MiB)` : ` (${w} x ${h})`}` };
}

const layouts = [
  ['tiffcp\'s default strips (8 KiB)', []],
  ['strips of 64 rows', ['-r', '64']],
  ['256 x 256 tiles', ['-t', '-w', '256', '-l', '256']],
];

async function open(file) {
  const bytes = readFileSync(file);
  return (await fromArrayBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))).getImage();
}

const useRowpack = () => register(addDecoder, BaseDecoder);
const useBuiltin = () => addDecoder(32773, async () => builtin);

// Seconds for `passes` readRasters() of `image`, with the decoder `use` registers.
async function timeOnce(reader, passes) {
  reader.use?.();
  const start = process.hrtime.bigint();
  for (let p = 0; p < passes; ++p) await reader.image.readRasters({ pool: reader.pool });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function sameRasters(reader, truth, what) {
  reader.use?.();
  const got = await reader.image.readRasters({ pool: reader.pool });
  for (let s = 0; s < truth.length; ++s) {
    if (got[s].length !== truth[s].length || got[s].some((v, i) => v !== truth[s][i])) {
      throw new Error(`${what}: ${reader.name} reads sample ${s} wrongly`);
    }
  }
}

// Medians of each reader's seconds per readRasters().
async function measure(readers, truth, what) {
  for (const reader of readers) await sameRasters(reader, truth, what);
  const passes = new Map();
  for (const reader of readers) {
    for (let i = 0; i < 2; ++i) await timeOnce(reader, 1);
    passes.set(reader, Math.max(1, Math.ceil(0.05 / await timeOnce(reader, 1))));
  }
  const times = new Map(readers.map((r) => [r, []]));
  for (let r = 0; r < repetitions; ++r) {
    for (const reader of shuffled(readers)) times.get(reader).push((await timeOnce(reader, passes.get(reader))) / passes.get(reader));
  }
  return Object.fromEntries(readers.map((reader) => [reader.name, median(times.get(reader))]));
}

const ms = (seconds) => `${(seconds * 1000).toFixed(seconds < 0.01 ? 2 : 1)} ms`;

const loadBefore = loadavg()[0];
const mainRows = [];
const poolRows = [];
try {
  const sources = [writePnm('page_bilevel1'), writePnm('photo_rgb24'), writePnm('photo_gray8'), writePnm('photo_gray8', repeat)];
  for (const [i, source] of sources.entries()) {
    const base = join(dir, `${i}.tif`);
    run(tool, 'encode', source.file, base);
    const big = i === sources.length - 1;
    for (const [layout, options] of layouts) {
      const packed = join(dir, `${i}-${layout.length}-packbits.tif`);
      const plain = join(dir, `${i}-${layout.length}-none.tif`);
      run(tiffcp, '-c', 'packbits', ...options, base, packed);
      run(tiffcp, '-c', 'none', ...options, base, plain);
      const packedImage = await open(packed);
      const plainImage = await open(plain);
      const truth = await plainImage.readRasters();
      const what = `${source.label}, ${layout}`;
      const t = await measure([
        { name: 'rowpack', image: packedImage, use: useRowpack },
        { name: 'builtin', image: packedImage, use: useBuiltin },
        { name: 'uncompressed', image: plainImage },
      ], truth, what);
      mainRows.push(`| ${source.label} | ${layout} | ${ms(t.rowpack)} | ${ms(t.builtin)} | ${(t.builtin / t.rowpack).toFixed(2)}x `
        + `| ${ms(t.uncompressed)} | ${(t.rowpack / t.uncompressed).toFixed(2)}x |`);
      console.log(mainRows.at(-1));

      if (big) {
        // Pools of the same size: rowpack's workers, geotiff's own.
        const rowpackPool = new Pool(poolSize, () => createWorker(Worker, geotiffURL));
        const builtinPool = new Pool(poolSize);
        try {
          const p = await measure([
            { name: 'rowpack', image: packedImage, pool: rowpackPool, use: () => register(addDecoder, BaseDecoder, { workers: true }) },
            { name: 'builtin', image: packedImage, pool: builtinPool, use: () => addDecoder(32773, async () => builtin, undefined, true) },
          ], truth, `${what}, Pool(${poolSize})`);
          poolRows.push(`| ${source.label} | ${layout} | ${ms(p.rowpack)} | ${ms(p.builtin)} | ${(p.builtin / p.rowpack).toFixed(2)}x `
            + `| ${ms(t.rowpack)} |`);
          console.log(poolRows.at(-1));
        } finally {
          await rowpackPool.destroy();
          await builtinPool.destroy();
        }
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const table = [
  measuredOn(peerVersions(['geotiff', 'web-worker']), loadBefore),
  '',
  '| image | layout | readRasters, rowpack | geotiff\'s built-in decoder | built-in / rowpack | an uncompressed copy | rowpack / uncompressed |',
  '|---|---|---:|---:|---:|---:|---:|',
  ...mainRows,
  '',
  `With a geotiff Pool of ${poolSize} workers (rowpack's, from createWorker(), against geotiff's own):`,
  '',
  `| image | layout | Pool(${poolSize}), rowpack | Pool(${poolSize}), built-in | built-in / rowpack | rowpack, no pool |`,
  '|---|---|---:|---:|---:|---:|',
  ...poolRows,
  '',
  `Medians of ${repetitions} repetitions of one whole readRasters() of an image opened beforehand.`,
].join('\n');
console.log(table);
if (flag('--report')) writeReport('bench/wasm readRasters', table);
